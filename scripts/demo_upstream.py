"""A small local upstream for the demo: serves a folder below the base path
/wps on loopback, read-only, the way the add-in's real server would."""

import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def translate_path(self, path):
        if not path.startswith("/wps/"):
            return "/nonexistent"
        return super().translate_path(path[len("/wps"):])

    def log_message(self, fmt, *args):
        sys.stderr.write("upstream: " + fmt % args + "\n")


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    handler = functools.partial(Handler, directory=folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as httpd:
        httpd.serve_forever()


if __name__ == "__main__":
    main()

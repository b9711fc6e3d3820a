"""The benchmark's upstream on loopback: answers below /wps like the add-in's
server and counts what it was asked.

  /wps/version.json   {"version": NAME}, at once
  /wps/filelist.json  [], at once
  /wps/<other>        after --delay-ms, 200 with --body-bytes of text
  /_stats             the request count per path, as JSON

With --delay-ms 0 it stands in for an upstream that only names the version
already in the cache, so the program starts without downloading anything."""

import argparse
import http.server
import json
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--delay-ms", type=int, default=0)
    ap.add_argument("--body-bytes", type=int, default=16384)
    args = ap.parse_args()

    counts = {}
    counts_mu = threading.Lock()
    body = b"x" * args.body_bytes

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"  # keeps connections, as a real upstream does

        def reply(self, status, data, ctype):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/_stats":
                with counts_mu:
                    data = json.dumps(counts).encode()
                self.reply(200, data, "application/json")
                return
            with counts_mu:
                counts[path] = counts.get(path, 0) + 1
            if path == "/wps/version.json":
                self.reply(200, json.dumps({"version": args.version}).encode(), "application/json")
            elif path == "/wps/filelist.json":
                self.reply(200, b"[]", "application/json")
            elif path.startswith("/wps/"):
                time.sleep(args.delay_ms / 1000)
                self.reply(200, body, "text/javascript")
            else:
                self.reply(404, b"not found\n", "text/plain")

        def log_message(self, fmt, *a):
            pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 256

        def handle_error(self, request, client_address):
            pass  # clients that hang up (a server being stopped) are no news

    with Server(("127.0.0.1", args.port), Handler) as httpd:
        httpd.serve_forever()


if __name__ == "__main__":
    main()

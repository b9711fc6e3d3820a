"""A version switch while clients keep loading a page of several files: every
response is one whole file of one version, its body and its content type
from the same version, always a cache hit; and once a client has seen the
new version it never sees the old one again."""

import http.client
import threading
import time
import unittest

from harness import E2ETest, figures, send_reply

CLIENTS = 8
PAGE = ["index.html", "js/app.js", "css/app.css", "js/lib.js"]
SIZES = {"index.html": 600, "js/app.js": 4000, "css/app.css": 1500, "js/lib.js": 200000}
PATIENCE = 60


def body_of(version, name):
    piece = ("%s|%s|" % (version, name)).encode()
    return (piece * (SIZES[name] // len(piece) + 1))[:SIZES[name]]


def type_of(version):
    return "text/x-page-v" + version


def version_of(body):
    return body.split(b"|", 1)[0].decode("ascii", "replace")


class PageLoader(threading.Thread):
    """Loads the page over one kept-alive connection, again and again, and
    keeps (version, problem) for every response."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port, self.stop = port, stop
        self.seen = []
        self.problems = []

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            while not self.stop.is_set():
                for name in PAGE:
                    conn.request("GET", "/" + name)
                    reply = conn.getresponse()
                    body = reply.read()
                    self.check(name, reply, body)
        except Exception as e:  # reported by the test, not swallowed
            self.problems.append("connection failed: %r" % e)
        finally:
            conn.close()

    def check(self, name, reply, body):
        version = version_of(body)
        wrong = []
        if reply.status != 200:
            wrong.append("status %d" % reply.status)
        if body != body_of(version, name):
            wrong.append("body is no whole file of one version")
        if reply.getheader("Content-Type") != type_of(version):
            wrong.append("type %r with a body of version %s" % (reply.getheader("Content-Type"), version))
        if reply.getheader("X-Quorbell-Cache") != "hit":
            wrong.append("served as %r" % reply.getheader("X-Quorbell-Cache"))
        if self.seen and version < self.seen[-1]:
            wrong.append("version %s after %s" % (version, self.seen[-1]))
        if wrong:
            self.problems.append("/%s: %s" % (name, ", ".join(wrong)))
        self.seen.append(version)


class SwitchUnderLoad(E2ETest):
    def publish(self, version, list_gate):
        files = {name: body_of(version, name) for name in PAGE}
        self.upstream.set_version(version, files)
        for name, body in files.items():
            self.upstream.set("/" + name, body, ctype=type_of(version))
        # The file list waits for the test, so the switch comes under load.
        listing = self.upstream.routes["/filelist.json"]

        def held_list(handler):
            list_gate.wait(PATIENCE)
            send_reply(handler, *listing)

        self.upstream.routes["/filelist.json"] = held_list

    def test_every_response_comes_whole_from_one_version(self):
        opened = threading.Event()
        opened.set()
        self.publish("1", opened)
        s = self.serve()
        s.wait_log("缓存已切换到版本 1（%d 个文件）" % len(PAGE))
        s.stop()
        self.servers.remove(s)

        totals = []
        for version in ("2", "3", "4"):
            previous = str(int(version) - 1)
            gate = threading.Event()
            self.publish(version, gate)
            s = self.serve()
            stop = threading.Event()
            loaders = [PageLoader(self.port, stop) for _ in range(CLIENTS)]
            for loader in loaders:
                loader.start()
            try:
                # Steady load on the old version first, then the switch, then
                # the new version under the same load.
                self.assertTrue(self.wait_for(loaders, previous, 50), s.stderr_text())
                gate.set()
                s.wait_log("缓存已切换到版本 %s（%d 个文件）" % (version, len(PAGE)))
                self.assertTrue(self.wait_for(loaders, version, 50), s.stderr_text())
            finally:
                stop.set()
                gate.set()
                for loader in loaders:
                    loader.join(PATIENCE)
            s.stop()
            self.servers.remove(s)
            for loader in loaders:
                self.assertEqual(loader.problems[:5], [])
            responses = [v for loader in loaders for v in loader.seen]
            totals.append("%d responses (%d of version %s, %d of %s)" %
                          (len(responses), responses.count(previous), previous,
                           responses.count(version), version))
        figures("switches under the load of %d page loaders: %s" % (CLIENTS, "; ".join(totals)))

    def wait_for(self, loaders, version, responses_each):
        """True once every loader has had that many responses of the version."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            if any(loader.problems for loader in loaders):
                return True  # the problems are reported by the caller
            if all(loader.seen.count(version) >= responses_each for loader in loaders):
                return True
            time.sleep(0.02)
        return False


if __name__ == "__main__":
    unittest.main()

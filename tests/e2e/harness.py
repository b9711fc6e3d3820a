"""Runs the built program, Linux or the Windows exe under Wine, against a
fake upstream on loopback. QPD_BIN names the binary and QPD_EMULATOR the
loader that runs it (empty for a native binary)."""

import contextlib
import http.client
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("QPD_BIN", os.path.join(os.path.dirname(__file__), "../../build/quorbell-plugdock"))
EMULATOR = os.environ.get("QPD_EMULATOR", "").split()
BUILD_VERSION = os.environ.get("QPD_BUILD_VERSION", "1.2.4")
UNDER_WINE = bool(EMULATOR)
TMP_BASE = os.environ.get("QPD_TEST_TMP") or tempfile.gettempdir()


def native_path(p):
    """A Linux path as the program sees it: Z:\\... under Wine."""
    if not UNDER_WINE:
        return p
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def program_env(extra=None):
    env = dict(os.environ)
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    if UNDER_WINE:
        env.setdefault("WINEDEBUG", "-all")
        # Wine decodes the Unix command line in the locale's character set;
        # UTF-8 lets non-ASCII arguments reach the program as typed.
        env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return env


def command(args):
    return EMULATOR + [BIN] + list(args)


def run(args, env=None, timeout=60, cwd=None):
    """Runs the program to its end; returns (status, stdout bytes, stderr bytes)."""
    p = subprocess.run(command(args), env=program_env(env), capture_output=True, timeout=timeout, cwd=cwd)
    return p.returncode, p.stdout, p.stderr


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Workdir:
    """A fresh directory below the test temp folder, removed afterwards."""

    def __init__(self):
        os.makedirs(TMP_BASE, exist_ok=True)
        self.path = tempfile.mkdtemp(prefix="qpd-e2e-", dir=TMP_BASE)

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def http_request(port, method, target, headers=None, host="127.0.0.1", timeout=30):
    """One request on a new connection; returns (status, headers dict with lower-case names, body)."""
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.putrequest(method, target, skip_host=False, skip_accept_encoding=True)
        for k, v in (headers or {}).items():
            conn.putheader(k, v)
        conn.endheaders()
        r = conn.getresponse()
        body = r.read()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, body
    finally:
        conn.close()


def raw_request(port, data, host="127.0.0.1", timeout=15):
    """Sends raw bytes and reads until the server closes or the timeout passes."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect((host, port))
        s.sendall(data)
        chunks = []
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                chunks.append(b)
                if b"\r\n\r\n" in b"".join(chunks) and data.startswith(b"HEAD"):
                    break
        except socket.timeout:
            pass
        return b"".join(chunks)


class Server:
    """A running `serve`; stderr is collected so its log lines can be read."""

    def __init__(self, args, env=None, wait_health=True, port=None):
        self.port = port
        self.proc = subprocess.Popen(command(args), env=program_env(env), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self._err = []
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()
        if wait_health:
            self.wait_health()

    def _collect(self):
        for line in self.proc.stderr:
            self._err.append(line)

    def stderr_text(self):
        return b"".join(self._err).decode("utf-8", "replace")

    def wait_health(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("serve ended early: %s" % self.stderr_text())
            try:
                status, _, _ = http_request(self.port, "GET", "/__health", timeout=2)
                if status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise AssertionError("serve did not answer: %s" % self.stderr_text())

    def wait_log(self, text, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.stderr_text():
                return
            time.sleep(0.05)
        raise AssertionError("log line %r not seen in: %s" % (text, self.stderr_text()))

    def health(self):
        status, headers, body = http_request(self.port, "GET", "/__health")
        assert status == 200
        return json.loads(body)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=30)
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()


def send_reply(handler, status, body, headers):
    """Answers a request of the fake upstream: the status, the headers, the
    body's length and the body."""
    handler.send_response(status)
    for k, v in headers.items():
        handler.send_header(k, v)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def figures(text):
    """Reports what a stress test measured; the test log keeps it."""
    print("figures: " + text, file=sys.stderr)


class FakeUpstream:
    """A small HTTP upstream on 127.0.0.1: routes map a path (after the base
    "/wps") to (status, body, headers) or to a callable that handles the
    request. Every request's path and headers are recorded."""

    def __init__(self, base="/wps"):
        self.base = base
        self.routes = {}
        self.requests = []
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with outer.lock:
                    outer.requests.append((self.path, dict(self.headers)))
                path = self.path
                if path.startswith(outer.base):
                    path = path[len(outer.base):]
                route = outer.routes.get(path)
                if callable(route):
                    route(self)
                    return
                if route is None:
                    route = (404, b"not found", {"Content-Type": "text/plain"})
                send_reply(self, *route)

        class QuietServer(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # clients that reset their connection are part of the tests

        self.httpd = QuietServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.url = "http://127.0.0.1:%d%s" % (self.port, base)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def set(self, path, body, status=200, ctype="application/octet-stream", headers=None):
        h = {"Content-Type": ctype} if ctype is not None else {}
        h.update(headers or {})
        self.routes[path] = (status, body if isinstance(body, bytes) else body.encode(), h)

    def set_version(self, version, files):
        """Publishes a version: version.json, filelist.json and the files."""
        self.set("/version.json", json.dumps({"version": version}), ctype="application/json")
        self.set("/filelist.json", json.dumps(list(files)), ctype="application/json")
        for name, body in files.items():
            self.set("/" + name.lstrip("/"), body, ctype="text/plain")

    def paths(self):
        with self.lock:
            return [p for p, _ in self.requests]

    def count(self, path):
        return sum(1 for p in self.paths() if p == self.base + path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class E2ETest(unittest.TestCase):
    """Gives each test a work directory, an upstream and a port; servers it
    starts are stopped at the end."""

    def setUp(self):
        self.work = Workdir()
        self.upstream = FakeUpstream()
        self.port = free_port()
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        self.upstream.close()
        self.work.cleanup()

    def cache_root(self):
        return self.work.join("cache")

    def serve(self, *extra, env=None, wait_health=True, port=None, log=""):
        port = port or self.port
        args = ["serve", "-port", str(port), "-upstream", self.upstream.url,
                "-cache", native_path(self.cache_root()), "-log=" + log] + list(extra)
        s = Server(args, env=env, wait_health=wait_health, port=port)
        self.servers.append(s)
        return s


def wait_until(predicate, timeout=30, interval=0.05):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return False


@contextlib.contextmanager
def listening_socket(host="127.0.0.1", port=0):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((host, port))
    s.listen(16)
    try:
        yield s
    finally:
        s.close()

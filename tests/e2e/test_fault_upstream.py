"""An upstream that misbehaves: it resets in the middle of a body, announces
more bytes than it sends, sends garbage, hangs, or redirects in a loop.
Every request gets the reply for a failed fetch, nothing half-written lands
in the cache, and after many such requests the server holds no more threads,
descriptors or memory than before them."""

import concurrent.futures
import os
import socket
import struct
import threading
import time
import unittest

from harness import E2ETest, figures, http_request, wait_until
from stress import ProcessFigures

UNREACHABLE = "上游不可达，且本地无缓存："
# The fetch of a cache miss gives up after this long.
MISS_LIMIT = 20.0
PATIENCE = 60.0
OK_BODY = b"a healthy file\n" * 64


def reset_mid_body(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n")
    conn.sendall(b"x" * 5000)
    time.sleep(0.05)
    # A close with unread data and a zero linger time sends a reset.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def body_shorter_than_announced(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n")
    conn.sendall(b"y" * 5000)


def garbage(conn):
    conn.sendall(bytes(range(256)) * 8)


def garbage_status_line(conn):
    conn.sendall(b"HTTP/1.1 two hundred OK\r\nContent-Length: 2\r\n\r\nok")


def garbage_chunks(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n")


def header_cut_off(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/pl")


def redirect_to_itself(conn, path):
    conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + path.encode() +
                 b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def healthy(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n" % len(OK_BODY) + OK_BODY)


def not_found(conn):
    conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


# The first path element below the base picks the behaviour; what follows
# it only makes paths distinct, so that each is a fetch of its own.
FAULTS = {
    "reset": reset_mid_body,
    "short": body_shorter_than_announced,
    "garbage": garbage,
    "status": garbage_status_line,
    "chunks": garbage_chunks,
    "cut": header_cut_off,
    "loop": None,  # redirect_to_itself, which needs the path
}
HANGS = ("hang", "hang-body", "hang-unread")


class RawUpstream:
    """An upstream on a plain socket that answers each connection's request
    by the behaviour its path names, one request per connection. Hanging
    connections stay open until close()."""

    def __init__(self, base="/wps"):
        self.base = base
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(512)
        self.port = self.listener.getsockname()[1]
        self.url = "http://127.0.0.1:%d%s" % (self.port, base)
        self.lock = threading.Lock()
        self.requests = []
        self.held = []
        self.closing = threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closing.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        hold = False
        try:
            if self.behaviour_path(conn) == "hang-unread":
                hold = True  # the request is never even read
                return
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                head += chunk
            path = head.split(b" ", 2)[1].decode()
            with self.lock:
                self.requests.append(path)
            kind = path[len(self.base):].split("/")[1]
            if kind in HANGS:
                hold = True
                if kind == "hang-body":
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
            elif kind == "loop":
                redirect_to_itself(conn, path)
            elif kind in FAULTS:
                FAULTS[kind](conn)
            elif kind == "ok":
                healthy(conn)
            else:
                not_found(conn)
        except OSError:
            hold = False
        finally:
            with self.lock:
                if hold and not self.closing.is_set():
                    self.held.append(conn)
                else:
                    conn.close()

    def behaviour_path(self, conn):
        """Peeks at the request line without taking it from the socket."""
        conn.settimeout(30)
        try:
            line = conn.recv(256, socket.MSG_PEEK)
        finally:
            conn.settimeout(None)
        parts = line.split(b" ")
        if len(parts) < 2 or not parts[1].startswith(self.base.encode() + b"/"):
            return ""
        return parts[1][len(self.base) + 1:].split(b"/")[0].decode(errors="replace")

    def count(self, path):
        with self.lock:
            return self.requests.count(self.base + path)

    def close(self):
        self.closing.set()
        self.listener.close()
        with self.lock:
            for conn in self.held:
                conn.close()
            self.held.clear()


class FaultyUpstream(E2ETest):
    def setUp(self):
        super().setUp()
        self.upstream.close()
        self.upstream = RawUpstream()
        self.server = self.serve()
        self.server.wait_log("启动版本校验失败")

    def get(self, target):
        return http_request(self.port, "GET", target, timeout=3 * MISS_LIMIT)

    def assert_unreachable(self, reply, target):
        status, headers, body = reply
        self.assertEqual(status, 502, (target, body))
        self.assertTrue(body.decode().startswith(UNREACHABLE), (target, body))
        self.assertTrue(body.endswith(b"\n"))
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertNotIn("x-quorbell-cache", headers)

    def cache_files(self):
        """Every file below the cache root, as paths relative to it."""
        found = []
        for top, _, names in os.walk(self.cache_root()):
            for name in names:
                found.append(os.path.relpath(os.path.join(top, name), self.cache_root()))
        return sorted(found)

    def assert_only_healthy_files_stored(self, healthy_paths):
        expected = []
        for p in healthy_paths:
            rel = os.path.join("live", *p.strip("/").split("/"))
            expected += [rel, rel + ".meta"]
            with open(os.path.join(self.cache_root(), rel), "rb") as f:
                self.assertEqual(f.read(), OK_BODY, p)
        self.assertEqual(self.cache_files(), sorted(expected))

    def request_all(self, targets, workers=32):
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            return list(zip(targets, pool.map(self.get, targets)))

    def fault_round(self, tag, copies=2, check=True):
        """Each fault on a few paths of its own, each path asked for by
        `copies` clients at once, plus a healthy miss per fault; checks every
        reply when asked to, and returns the healthy paths."""
        targets, healthy_paths = [], []
        for kind in FAULTS:
            for i in range(4):
                targets += ["/%s/%s-%d" % (kind, tag, i)] * copies
            healthy_paths.append("/ok/%s-%s" % (tag, kind))
        targets += healthy_paths
        for target, reply in self.request_all(targets):
            if not check:
                continue
            if target.startswith("/ok/"):
                self.assertEqual((reply[0], reply[2], reply[1].get("x-quorbell-cache")),
                                 (200, OK_BODY, "miss"), target)
            else:
                self.assert_unreachable(reply, target)
        return healthy_paths

    def test_every_fault_gets_the_failed_fetch_reply_and_nothing_is_stored(self):
        for kind in FAULTS:
            target = "/%s/once" % kind
            self.assert_unreachable(self.get(target), target)
        # A redirect loop is followed ten times, the eleventh redirect ends it.
        self.assertEqual(self.upstream.count("/loop/once"), 11)
        healthy_paths = self.fault_round("a")
        # A failed fetch is not remembered: the next request tries again.
        before = self.upstream.count("/garbage/once")
        self.assert_unreachable(self.get("/garbage/once"), "/garbage/once")
        self.assertEqual(self.upstream.count("/garbage/once"), before + 1)
        self.assert_only_healthy_files_stored(healthy_paths)
        self.assertEqual(self.get("/ok/a-reset")[1]["x-quorbell-cache"], "hit")

    def test_hanging_upstream_gets_the_reply_at_the_deadline_while_others_are_served(self):
        # More hanging fetches at once than the server has transfer threads.
        hanging = ["/%s/%d" % (HANGS[i % len(HANGS)], i) for i in range(24)]
        replies = {}

        def ask(target):
            replies[target] = (self.get(target), time.monotonic())

        started = time.monotonic()
        askers = [threading.Thread(target=ask, args=(t,)) for t in hanging]
        for t in askers:
            t.start()
        self.assertTrue(self.wait_for_upstream(lambda: len(self.upstream.held) >= 16))
        # While they hang: health, a cached file and a healthy miss.
        self.assertEqual(self.get("/__health")[0], 200)
        healthy_reply = self.get("/ok/during-hang")
        healthy_at = time.monotonic()
        self.assertEqual((healthy_reply[0], healthy_reply[2]), (200, OK_BODY))
        self.assertEqual(self.get("/ok/during-hang")[1]["x-quorbell-cache"], "hit")
        for t in askers:
            t.join()
        for target in hanging:
            self.assert_unreachable(replies[target][0], target)
        answered = sorted(at - started for _, at in replies.values())
        # The healthy miss did not queue behind the hanging fetches.
        self.assertLess(healthy_at, started + answered[0])
        # None of them gave up before its deadline.
        self.assertGreaterEqual(answered[0], MISS_LIMIT - 0.5)
        self.assert_only_healthy_files_stored(["/ok/during-hang"])
        figures("%d hanging fetches at once answered 502 after %.1f-%.1f s; a healthy miss "
                "meanwhile after %.2f s" % (len(hanging), answered[0], answered[-1],
                                           healthy_at - started))

    def wait_for_upstream(self, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.upstream.lock:
                if predicate():
                    return True
            time.sleep(0.05)
        return False

    @unittest.skipUnless(ProcessFigures.available(), "memory and threads are read from /proc of "
                         "the native binary; under Wine the process is the loader's")
    def test_no_thread_descriptor_or_memory_growth_after_many_faults(self):
        proc = ProcessFigures(self.server.proc.pid)
        idle_threads = proc.threads()
        # The replies themselves are the other tests' concern.
        self.fault_round("warm", copies=4, check=False)
        settle()
        base = (proc.rss_kib(), idle_threads, proc.open_fds())
        rounds = 20
        hangs = [threading.Thread(target=self.get, args=("/hang/leak-%d" % i,)) for i in range(4)]
        for t in hangs:
            t.start()
        requests = 0
        for n in range(rounds):
            self.fault_round("r%d" % n, copies=4, check=False)
            requests += len(FAULTS) * 4 * 4 + len(FAULTS)
        for t in hangs:
            t.join()
        settle()
        # Transfer threads end after ten idle seconds.
        wait_until(lambda: proc.threads() <= base[1], PATIENCE)
        after = (proc.rss_kib(), proc.threads(), proc.open_fds())
        self.assertLessEqual(after[1], base[1], "threads")
        # Up to four idle upstream handles are kept, each with a wake-up pair
        # of descriptors and perhaps a connection: a few may come and go; a
        # leak would show hundreds.
        self.assertLessEqual(after[2], base[2] + 8, "open descriptors")
        if not proc.sanitized():
            self.assertLessEqual(after[0], base[0] + max(8192, base[0] // 4), "resident KiB")
        figures("%d requests to a faulty upstream (%d hanging): resident memory %d -> %d KiB, "
                "threads %d -> %d, descriptors %d -> %d" %
                (requests + len(hangs), len(hangs), base[0], after[0], base[1], after[1],
                 base[2], after[2]))


def settle():
    """Gives closed connections and finished transfers a moment to be
    released before the process is measured."""
    time.sleep(1.0)


if __name__ == "__main__":
    unittest.main()

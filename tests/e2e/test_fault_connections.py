"""Many clients at once: slow clients that send their request header one
byte at a time are closed when their 10 s for the header have passed, while
normal requests go on being answered; thousands of kept-alive connections
are held open together and each one answers again."""

import asyncio
import os
import threading
import time
import unittest

from harness import E2ETest, UNDER_WINE, figures, http_request, wait_until
from stress import ProcessFigures, close_all, open_many, raise_open_file_limit, read_response

# Wine passes every socket event of the exe through its wineserver; with
# 2,000 clients dripping bytes the exe under Wine takes longer to accept
# them all than the 10 s they may take, so there is never a moment when all
# are open. 500 keep that moment under Wine; the Linux binary takes 2,000.
SLOW_CLIENTS = 500 if UNDER_WINE else 2000
KEPT_ALIVE = 5000
HEADER_LIMIT = 10.0
# One byte every half second: a header of this length cannot be complete
# within the limit, however late the server starts counting.
DRIP_INTERVAL = 0.5
SLOW_HEADER = b"GET /hit.txt HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 200 + b"\r\n\r\n"
HIT_BODY = b"cached page " * 100
# How long a test waits for the server before it counts as a failure.
PATIENCE = 60.0


class SlowClient:
    """One connection that sends a header byte by byte until the server
    closes it. `kept_alive` clients first make one whole request, so the
    limit runs from the first byte of their second header."""

    def __init__(self, kept_alive):
        self.kept_alive = kept_alive
        self.first_reply = None  # (status, body) of the whole first request
        # When the server's limit can have started at the earliest: before
        # connecting, or before the first byte of the second header.
        self.started = None
        self.closed_after = None  # seconds from then to the server's close
        self.unexpected = b""  # anything the server sent for the dripped header

    async def run(self, port, handshakes, connected):
        async with handshakes:
            self.started = time.monotonic()
            reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port),
                                                    PATIENCE)
        try:
            if self.kept_alive:
                writer.write(b"GET /hit.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                status, _, body = await asyncio.wait_for(read_response(reader), PATIENCE)
                self.first_reply = (status, body)
                self.started = time.monotonic()
            connected()
            dripper = asyncio.ensure_future(self.drip(writer))
            try:
                self.unexpected = await asyncio.wait_for(reader.read(65536), PATIENCE)
            except (ConnectionResetError, BrokenPipeError):
                pass  # closed; a reset is a close too
            except asyncio.TimeoutError:
                return
            finally:
                dripper.cancel()
            self.closed_after = time.monotonic() - self.started
        finally:
            writer.transport.abort()

    async def drip(self, writer):
        for i in range(len(SLOW_HEADER)):
            writer.write(SLOW_HEADER[i:i + 1])
            await asyncio.sleep(DRIP_INTERVAL)


class NormalTraffic(threading.Thread):
    """Keeps making ordinary requests, each on a new connection, and records
    when each was answered and whether the answer was right."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.stop = threading.Event()
        self.answered = []  # monotonic times of right answers
        self.wrong = []

    def run(self):
        while not self.stop.is_set():
            for target, check in (("/hit.txt", lambda r: (r[0], r[2]) == (200, HIT_BODY)),
                                  ("/__health", lambda r: r[0] == 200)):
                try:
                    reply = http_request(self.port, "GET", target, timeout=PATIENCE)
                    if check(reply):
                        self.answered.append(time.monotonic())
                    else:
                        self.wrong.append((target, reply[0]))
                except OSError as e:
                    self.wrong.append((target, repr(e)))
            time.sleep(0.02)

    def answered_between(self, start, end):
        return sum(1 for t in self.answered if start <= t <= end)


class ManyClients(E2ETest):
    def setUp(self):
        super().setUp()
        limit = raise_open_file_limit(KEPT_ALIVE + 1000)
        if limit < KEPT_ALIVE + 200:
            self.skipTest("this test process may open only %d files" % limit)
        live = os.path.join(self.cache_root(), "live")
        os.makedirs(live)
        with open(os.path.join(live, "hit.txt"), "wb") as f:
            f.write(HIT_BODY)
        self.upstream.set("/version.json", b"", status=404)
        self.server = self.serve()
        self.server.wait_log("启动版本校验失败")

    def test_slow_headers_are_closed_after_ten_seconds_while_others_are_served(self):
        clients = [SlowClient(kept_alive=i % 2 == 1) for i in range(SLOW_CLIENTS)]
        traffic = NormalTraffic(self.port)
        traffic.start()
        marks = {}

        async def main():
            ready = []

            def connected():
                ready.append(1)
                if len(ready) == SLOW_CLIENTS:
                    marks["all_connected"] = time.monotonic()

            handshakes = asyncio.Semaphore(200)
            await asyncio.gather(*(c.run(self.port, handshakes, connected) for c in clients))

        try:
            asyncio.run(asyncio.wait_for(main(), 4 * PATIENCE))
        finally:
            traffic.stop.set()
            traffic.join()

        self.assertEqual({c.first_reply for c in clients if c.kept_alive}, {(200, HIT_BODY)})
        never_closed = [c for c in clients if c.closed_after is None]
        self.assertEqual(never_closed, [], "slow clients still open after %d s" % PATIENCE)
        self.assertEqual([c.unexpected for c in clients if c.unexpected], [])
        earliest = min(c.closed_after for c in clients)
        latest = max(c.closed_after for c in clients)
        # The server counts from accepting the connection (or from the first
        # byte of a later header), never before the client's own start.
        self.assertGreaterEqual(earliest, HEADER_LIMIT - 0.05)
        self.assertEqual(traffic.wrong, [])
        first_close = min(c.started + c.closed_after for c in clients)
        during = traffic.answered_between(marks["all_connected"], first_close)
        self.assertGreater(during, 0, "no normal request answered while the slow clients were open")
        figures("%d slow clients (%d on kept-alive connections) closed %.2f-%.2f s after "
                "connecting or after the first byte of a later header; %d normal requests "
                "answered while all were open, %d in all, none wrong" %
                (SLOW_CLIENTS, SLOW_CLIENTS // 2, earliest, latest, during, len(traffic.answered)))

    def test_five_thousand_kept_alive_connections_are_held_and_served(self):
        proc = ProcessFigures(self.server.proc.pid) if ProcessFigures.available() else None
        base = proc and (proc.open_fds(), proc.rss_kib())
        held = []  # (descriptors, resident KiB) of the server while all are open

        async def main():
            pairs = await open_many(self.port, KEPT_ALIVE)
            try:
                async def ask(pair):
                    reader, writer = pair
                    writer.write(b"GET /hit.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                    return await read_response(reader)

                rounds = []
                for _ in range(2):
                    replies = await asyncio.gather(*(ask(p) for p in pairs))
                    rounds.append(sum(1 for status, headers, body in replies
                                      if (status, body, headers.get("x-quorbell-cache"))
                                      == (200, HIT_BODY, "hit")))
                    if proc:
                        held.append((proc.open_fds(), proc.rss_kib()))
                # A newcomer is still answered while all of them are held.
                health = await asyncio.get_running_loop().run_in_executor(
                    None, lambda: http_request(self.port, "GET", "/__health")[0])
                return rounds, health
            finally:
                close_all(pairs)

        rounds, health = asyncio.run(asyncio.wait_for(main(), 4 * PATIENCE))
        self.assertEqual(rounds, [KEPT_ALIVE, KEPT_ALIVE])
        self.assertEqual(health, 200)
        text = "%d kept-alive connections held at once, each answered twice (%d requests)" % (
            KEPT_ALIVE, 2 * KEPT_ALIVE)
        if proc:
            self.assertGreaterEqual(min(fds for fds, _ in held), KEPT_ALIVE)
            # Every connection is let go once its client has gone.
            self.assertTrue(wait_until(lambda: proc.open_fds() <= base[0], PATIENCE),
                            "%d descriptors open, %d before" % (proc.open_fds(), base[0]))
            text += ("; server descriptors %d -> %d -> %d, resident memory %d -> %d -> %d KiB "
                     "(before, while held, after)" % (base[0], max(f for f, _ in held),
                                                      proc.open_fds(), base[1],
                                                      max(r for _, r in held), proc.rss_kib()))
        figures(text)


if __name__ == "__main__":
    unittest.main()

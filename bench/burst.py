"""Sends N requests for one path at once, each on its own connection, and
prints one JSON line: the slowest and fastest client's latency in
milliseconds (from the moment its request left to the last byte of its
reply) and whether every reply was a 200.

All connections are opened first; then the requests go out back to back from
one thread and the replies are read as they come (epoll), so the clock of one
client never waits for another client's work."""

import argparse
import json
import selectors
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--path", required=True)
    ap.add_argument("-n", type=int, default=50)
    ap.add_argument("--timeout", type=float, default=20)
    args = ap.parse_args()

    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (args.path, args.port)).encode()
    socks = [socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout) for _ in range(args.n)]
    sel = selectors.DefaultSelector()
    state = {}
    for s in socks:
        state[s] = {"data": b"", "need": None, "status": None, "sent": time.perf_counter(), "done": None}
        s.sendall(request)
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)

    deadline = time.perf_counter() + args.timeout
    open_count = len(socks)
    while open_count and time.perf_counter() < deadline:
        for key, _ in sel.select(timeout=deadline - time.perf_counter()):
            s, st = key.fileobj, state[key.fileobj]
            chunk = s.recv(1 << 20)
            st["data"] += chunk
            if st["need"] is None and b"\r\n\r\n" in st["data"]:
                head, _, _ = st["data"].partition(b"\r\n\r\n")
                lines = head.split(b"\r\n")
                st["status"] = int(lines[0].split()[1])
                length = 0
                for line in lines[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                st["need"] = len(head) + 4 + length
            if (st["need"] is not None and len(st["data"]) >= st["need"]) or not chunk:
                st["done"] = time.perf_counter()
                sel.unregister(s)
                open_count -= 1
    for s in socks:
        s.close()

    latencies = [(st["done"] - st["sent"]) * 1000 for st in state.values() if st["done"]]
    ok = len(latencies) == args.n and all(st["status"] == 200 for st in state.values())
    print(json.dumps({"slowest_ms": max(latencies, default=None), "fastest_ms": min(latencies, default=None),
                      "all_200": ok, "answered": len(latencies)}))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

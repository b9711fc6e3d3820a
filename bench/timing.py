"""Times a server program from its exec; prints one JSON line.

  startup    --port P --path /__health --runs 20 -- CMD...
             starts CMD, asks P for the path as fast as it can until a 200
             arrives, stops CMD; the median over the runs.
  until-line --text TEXT --timeout S [--log FILE] -- CMD...
             starts CMD and times it until a line of its standard error
             contains TEXT; then stops it.

CMD is always stopped (SIGTERM, then SIGKILL) and waited for before the
next run and before the script ends."""

import argparse
import json
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import time


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def answered(port, path):
    """True when the server answered 200; False while nothing listens yet."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
            return reply.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def startup(args, cmd):
    times = []
    for _ in range(args.runs):
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            deadline = start + args.timeout
            while not answered(args.port, args.path):
                if time.perf_counter() > deadline or proc.poll() is not None:
                    sys.exit("no answer from %s (exit status %s)" % (cmd[0], proc.poll()))
                time.sleep(0.0002)
            times.append((time.perf_counter() - start) * 1000)
        finally:
            stop(proc)
    print(json.dumps({"median_ms": statistics.median(times), "min_ms": min(times),
                      "max_ms": max(times), "runs": len(times)}))


def until_line(args, cmd):
    log = open(args.log, "wb") if args.log else None
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    try:
        deadline = start + args.timeout
        pending = b""
        while True:
            left = deadline - time.perf_counter()
            if left <= 0:
                sys.exit("timed out waiting for %r" % args.text)
            ready, _, _ = select.select([proc.stderr], [], [], left)
            if not ready:
                continue
            chunk = os.read(proc.stderr.fileno(), 65536)
            if not chunk:
                sys.exit("%s ended before %r" % (cmd[0], args.text))
            if log:
                log.write(chunk)
            pending += chunk
            lines = pending.split(b"\n")
            pending = lines.pop()
            if any(args.text.encode() in line for line in lines):
                elapsed = (time.perf_counter() - start) * 1000
                break
    finally:
        stop(proc)
        if log:
            log.close()
    print(json.dumps({"ms": elapsed}))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("startup")
    s.add_argument("--port", type=int, required=True)
    s.add_argument("--path", default="/__health")
    s.add_argument("--runs", type=int, default=20)
    s.add_argument("--timeout", type=float, default=10)
    u = sub.add_parser("until-line")
    u.add_argument("--text", required=True)
    u.add_argument("--timeout", type=float, default=120)
    u.add_argument("--log")
    argv = sys.argv[1:]
    if "--" not in argv:
        ap.error("the command follows --")
    cut = argv.index("--")
    args = ap.parse_args(argv[:cut])
    cmd = argv[cut + 1:]
    if args.mode == "startup":
        startup(args, cmd)
    else:
        until_line(args, cmd)


if __name__ == "__main__":
    main()

"""Opens N keep-alive connections to a server, sends one GET on each and reads
its reply, then holds them all open and idle. Prints "ready" once every
connection has had its reply and keeps them until it is stopped or --hold
seconds have passed."""

import argparse
import resource
import socket
import sys
import time


def read_reply(sock):
    """Reads one response with a Content-Length body; False when the server
    closed the connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        body += chunk
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--path", default="/")
    ap.add_argument("-n", type=int, default=1000)
    ap.add_argument("--hold", type=float, default=120)
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < args.n + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.n + 1024), hard))

    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (args.path, args.port)).encode()
    socks = []
    for _ in range(args.n):
        s = socket.create_connection(("127.0.0.1", args.port), timeout=20)
        s.sendall(request)
        if not read_reply(s):
            print("closed by server", flush=True)
            sys.exit(1)
        socks.append(s)
    print("ready", flush=True)
    time.sleep(args.hold)
    for s in socks:
        s.close()


if __name__ == "__main__":
    main()

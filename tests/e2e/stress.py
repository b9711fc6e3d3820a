"""Tools of the fault tests: many client connections at once, the process
figures of a running server (Linux binary only), the file-descriptor limit
of this test process, and mounts for a read-only or full cache root."""

import asyncio
import ctypes
import os
import resource
import select
import struct
import subprocess
import time

from harness import UNDER_WINE


def raise_open_file_limit(wanted):
    """Raises this process's soft limit on open files towards the hard limit;
    returns the soft limit in force afterwards."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if soft != resource.RLIM_INFINITY and soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class ProcessFigures:
    """Resident memory, threads and open descriptors of the native server,
    read from /proc; under Wine the process is the loader's, so none."""

    def __init__(self, pid):
        self.pid = pid

    @staticmethod
    def available():
        return not UNDER_WINE and os.path.isdir("/proc/self")

    def status(self, name):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
        raise AssertionError("%s missing from /proc/%d/status" % (name, self.pid))

    def rss_kib(self):
        return self.status("VmRSS")

    def threads(self):
        return self.status("Threads")

    def open_fds(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def sanitized(self):
        """True for a build with a sanitizer, whose allocator keeps freed
        memory in quarantine or shadow, so resident memory says nothing
        about leaks. The build says so (QPD_SANITIZED); clang links its
        runtime into the binary, so the maps show no library for it."""
        if os.environ.get("QPD_SANITIZED") == "1":
            return True
        with open("/proc/%d/maps" % self.pid) as f:
            maps = f.read()
        return "libasan" in maps or "libtsan" in maps


async def read_response(reader):
    """Reads one HTTP/1.1 response with a Content-Length body; returns
    (status, headers with lower-case names, body)."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    body = await reader.readexactly(int(headers.get("content-length", "0")))
    return status, headers, body


async def open_many(port, count, host="127.0.0.1", parallel=200):
    """Opens count connections, at most `parallel` handshakes at a time;
    returns their (reader, writer) pairs."""
    gate = asyncio.Semaphore(parallel)

    async def one():
        async with gate:
            return await asyncio.open_connection(host, port)

    return await asyncio.gather(*(one() for _ in range(count)))


def close_all(pairs):
    for _, writer in pairs:
        writer.transport.abort()


class Mounts:
    """Mounts made by a test, undone in reverse order by undo()."""

    def __init__(self):
        self.points = []

    @staticmethod
    def unavailable_reason(scratch):
        """Why this environment cannot mount (None when it can): the tests
        that need a read-only or a full file system run as root with
        CAP_SYS_ADMIN; a read-only directory made by chmod does not stop root."""
        point = os.path.join(scratch, "mount-probe")
        os.makedirs(point, exist_ok=True)
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", point],
                           capture_output=True, text=True)
        if p.returncode != 0:
            return "cannot mount a file system here (needs root with CAP_SYS_ADMIN): " + p.stderr.strip()
        subprocess.run(["umount", point], check=True)
        os.rmdir(point)
        return None

    def _mount(self, args, point):
        subprocess.run(["mount"] + args, check=True, capture_output=True)
        self.points.append(point)

    def tmpfs(self, point, size):
        os.makedirs(point, exist_ok=True)
        self._mount(["-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", point], point)

    def read_only(self, directory):
        """Makes directory read-only in place: a bind mount of itself,
        remounted read-only."""
        self._mount(["--bind", directory, directory], directory)
        subprocess.run(["mount", "-o", "remount,bind,ro", directory], check=True, capture_output=True)

    def undo(self):
        while self.points:
            subprocess.run(["umount", "-l", self.points.pop()], capture_output=True)


class DirectoryWatch:
    """Names created in or moved into one directory, as they happen (Linux
    inotify), so that a test can act at the moment a file appears."""

    CREATE = 0x100
    MOVED_TO = 0x80
    _EVENT = struct.Struct("iIII")

    def __init__(self, directory):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(directory), self.CREATE | self.MOVED_TO) < 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + directory)
        self.pending = []

    def next(self, timeout):
        """The next (name, kind, monotonic time) with kind CREATE or MOVED_TO;
        None when nothing happened within timeout seconds."""
        deadline = time.monotonic() + timeout
        while not self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            now = time.monotonic()
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, size = self._EVENT.unpack_from(data, offset)
                name = data[offset + self._EVENT.size:offset + self._EVENT.size + size]
                offset += self._EVENT.size + size
                self.pending.append((os.fsdecode(name.rstrip(b"\0")), mask & (self.CREATE | self.MOVED_TO), now))
        return self.pending.pop(0)

    def wait_for(self, wanted, timeout):
        """Waits for the first event for which wanted(name, kind) holds;
        returns its time, or None."""
        deadline = time.monotonic() + timeout
        while True:
            event = self.next(max(0.0, deadline - time.monotonic()))
            if event is None:
                return None
            if wanted(event[0], event[1]):
                return event[2]

    def close(self):
        os.close(self.fd)

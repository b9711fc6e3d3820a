"""A cache root that cannot be written: mounted read-only, or on a file
system with no space left. Cached files are still served, misses are still
relayed from the upstream, the failures are logged, and nothing on the disk
is changed or left half-written."""

import errno
import os
import unittest

from harness import E2ETest, Workdir, http_request
from stress import Mounts

OLD = {"index.html": b"<h1>1.0</h1>", "js/app.js": b"console.log('1.0')"}
NEW = {"index.html": b"<h1>2.0</h1>", "js/app.js": b"console.log('2.0')",
       "img/big.bin": bytes(range(256)) * 512}
MISS_BODY = b"fresh from upstream " * 2000


def snapshot(root):
    """Every file and directory below root with its content."""
    found = {}
    for top, dirs, names in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(top, name), root) + "/"] = None
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def fill(directory):
    """Writes a file until the file system refuses another byte."""
    with open(os.path.join(directory, "filler"), "wb", buffering=0) as f:
        for size in (1 << 20, 1 << 16, 1 << 12, 1):
            while True:
                try:
                    f.write(b"\0" * size)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break


class UnwritableCacheRoot(E2ETest):
    @classmethod
    def setUpClass(cls):
        scratch = Workdir()
        try:
            reason = Mounts.unavailable_reason(scratch.path)
        finally:
            scratch.cleanup()
        if reason:
            raise unittest.SkipTest(reason)

    def setUp(self):
        super().setUp()
        self.mounts = Mounts()

    def tearDown(self):
        for s in self.servers:
            s.stop()
        self.mounts.undo()  # before the work directory is removed
        super().tearDown()

    def populate(self):
        """Version 1.0 active and complete, upstream offering 2.0."""
        root = self.cache_root()
        version = os.path.join(root, "versions", "1.0")
        for name, body in OLD.items():
            path = os.path.join(version, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(body)
            with open(path + ".meta", "wb") as f:
                f.write(b"text/plain")
        with open(os.path.join(version, ".complete"), "wb") as f:
            f.write(b"ok\n")
        with open(os.path.join(root, "current.txt"), "wb") as f:
            f.write(b"1.0\n")
        os.makedirs(os.path.join(root, "live"), exist_ok=True)
        self.upstream.set_version("2.0", NEW)
        self.upstream.set("/miss.txt", MISS_BODY, ctype="text/plain")
        self.upstream.set("/gone.html", b"<p>gone</p>", status=404, ctype="text/html")

    def check_serving(self, server, switch_failure):
        server.wait_log("启动版本校验失败（继续使用本地缓存）：" + switch_failure)
        self.assertEqual(server.health()["version"], "1.0")
        for name, body in OLD.items():
            status, headers, got = http_request(self.port, "GET", "/" + name)
            self.assertEqual((status, got, headers["x-quorbell-cache"]), (200, body, "hit"), name)
        for _ in range(2):  # not stored, so the second is a miss again
            status, headers, got = http_request(self.port, "GET", "/miss.txt")
            self.assertEqual((status, got, headers["x-quorbell-cache"]), (200, MISS_BODY, "miss"))
        status, headers, got = http_request(self.port, "GET", "/gone.html")
        self.assertEqual((status, got, headers["x-quorbell-cache"]), (200, b"<p>gone</p>", "upstream"))
        server.wait_log("写缓存失败 /miss.txt：")
        self.assertEqual(server.stderr_text().count("写缓存失败 /miss.txt："), 2)

    def test_read_only_cache_root(self):
        self.populate()
        before = snapshot(self.cache_root())
        self.mounts.read_only(self.cache_root())
        s = self.serve()
        # The staging directory cannot be made: the file system's own error.
        self.check_serving(s, "")
        s.stop()
        self.servers.remove(s)
        self.assertEqual(snapshot(self.cache_root()), before)

    def test_full_cache_file_system(self):
        self.mounts.tmpfs(self.cache_root(), "256k")
        self.populate()
        fill(self.cache_root())
        before = snapshot(self.cache_root())
        s = self.serve()
        self.check_serving(s, "预取 3 个文件失败（示例 [")
        self.assertIn("]），保留旧缓存", s.stderr_text())
        self.assertEqual(snapshot(self.cache_root()), before)
        # Once there is room again, a miss is stored and then served from disk.
        os.remove(os.path.join(self.cache_root(), "filler"))
        self.assertEqual(http_request(self.port, "GET", "/miss.txt")[1]["x-quorbell-cache"], "miss")
        self.assertEqual(http_request(self.port, "GET", "/miss.txt")[1]["x-quorbell-cache"], "hit")
        with open(os.path.join(self.cache_root(), "versions", "1.0", "miss.txt"), "rb") as f:
            self.assertEqual(f.read(), MISS_BODY)


if __name__ == "__main__":
    unittest.main()

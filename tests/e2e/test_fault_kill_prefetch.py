"""The process killed (SIGKILL) at random moments while it downloads a new
version: after every kill the cache names either the previous version or
the new one as active, and the active one is complete, file for file."""

import json
import os
import random
import signal
import socket
import threading
import time
import unittest

from harness import E2ETest, figures, send_reply
from stress import DirectoryWatch

ROUNDS = 100
FILES_PER_VERSION = 40
PATIENCE = 60
SEED = int(os.environ.get("QPD_FAULT_SEED") or time.time_ns() % 1000000)


def version_files(version):
    """The files of a version; every version has its own contents."""
    return {"f/%03d.txt" % i: ("%s:%d;" % (version, i)).encode() * (20 + i * 37 % 2000)
            for i in range(FILES_PER_VERSION)}


class KilledDuringPrefetch(E2ETest):
    def setUp(self):
        super().setUp()
        self.list_asked = threading.Event()
        self.list_gate = threading.Event()
        self.last_file_going = threading.Event()
        self.sent_lock = threading.Lock()
        self.sent = 0
        self.rng = random.Random(SEED)

    def publish(self, version):
        """The upstream names this version; its file list is held back until
        the test opens the gate, so the test knows when the prefetch starts."""
        files = version_files(version)
        self.upstream.set_version(version, files)
        listing = json.dumps(sorted(files)).encode()
        for name, body in files.items():
            self.upstream.routes["/" + name] = self.counted(body)
        self.sent = 0
        self.last_file_going.clear()

        def file_list(handler):
            self.list_asked.set()
            self.list_gate.wait(PATIENCE)
            send_reply(handler, 200, listing, {"Content-Type": "application/json"})

        self.upstream.routes["/filelist.json"] = file_list
        self.list_asked.clear()
        self.list_gate.clear()

    def counted(self, body):
        """A file route that tells when the last file of the list starts going out."""

        def send(handler):
            # Header and body leave in two writes; without this the second
            # waits for the client's delayed acknowledgement of the first.
            handler.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            # Marked before the body goes out: the program may have switched
            # before this thread returns from the write.
            with self.sent_lock:
                self.sent += 1
                if self.sent == FILES_PER_VERSION:
                    self.last_file_sent = time.monotonic()
                    self.last_file_going.set()
            send_reply(handler, 200, body, {"Content-Type": "text/plain"})

        return send

    def start(self):
        s = self.serve()
        self.assertTrue(self.list_asked.wait(PATIENCE), s.stderr_text())
        return s

    def active_on_disk(self):
        """The version current.txt names, after checking that its directory
        is complete and holds every file of that version unchanged."""
        with open(os.path.join(self.cache_root(), "current.txt"), "rb") as f:
            current = f.read()
        self.assertIn(current, (b"1\n", b"2\n"))
        version = current.decode().strip()
        directory = os.path.join(self.cache_root(), "versions", version)
        with open(os.path.join(directory, ".complete"), "rb") as f:
            self.assertEqual(f.read(), b"ok\n")
        for name, body in version_files(version).items():
            path = os.path.join(directory, *name.split("/"))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), body, path)
            self.assertTrue(os.path.isfile(path + ".meta"), path)
        return version

    def test_every_kill_leaves_the_old_or_the_new_version_active_and_complete(self):
        # A first download, uninterrupted, times a whole prefetch and its last
        # stage: from the last file sent to current.txt being replaced.
        os.makedirs(self.cache_root())
        self.publish("1")
        watch = DirectoryWatch(self.cache_root())
        try:
            s = self.start()
            opened = time.monotonic()
            self.list_gate.set()
            switched_at = watch.wait_for(lambda name, kind: name == "current.txt" and
                                         kind == DirectoryWatch.MOVED_TO, PATIENCE)
        finally:
            watch.close()
        self.assertIsNotNone(switched_at, s.stderr_text())
        self.assertTrue(self.last_file_going.is_set())
        s.wait_log("缓存已切换到版本 1（%d 个文件）" % FILES_PER_VERSION)
        whole = time.monotonic() - opened
        last_stage = switched_at - self.last_file_sent
        s.stop()
        self.servers.remove(s)
        self.assertEqual(self.active_on_disk(), "1")

        # Half of the kills are spread over the whole prefetch, the other half
        # over its last stage (storing the last files, the completion marker,
        # the rename, current.txt, the clean-up), each half stratified.
        kept = switched = staging_left = 0
        half = ROUNDS // 2
        for round_no in range(ROUNDS):
            active = self.active_on_disk()
            target = "2" if active == "1" else "1"
            self.publish(target)
            s = self.start()
            # The process restarted on what the last kill left behind.
            self.assertEqual(s.health()["version"], active, "round %d" % round_no)
            stratum = (round_no // 2 + self.rng.random()) / half
            self.list_gate.set()
            if round_no % 2 == 0:
                time.sleep(whole * 1.2 * stratum)
            else:
                self.assertTrue(self.last_file_going.wait(PATIENCE))
                time.sleep(last_stage * 2 * stratum)
            os.kill(s.proc.pid, signal.SIGKILL)
            s.stop()
            self.servers.remove(s)
            if self.active_on_disk() == target:
                switched += 1
            else:
                kept += 1
            if os.path.isdir(os.path.join(self.cache_root(), "versions", target + ".tmp")):
                staging_left += 1

        # And it still completes a switch afterwards, starting from a clean
        # staging directory whatever a kill left in it.
        active = self.active_on_disk()
        target = "2" if active == "1" else "1"
        staging = os.path.join(self.cache_root(), "versions", target + ".tmp")
        os.makedirs(staging, exist_ok=True)
        with open(os.path.join(staging, "left-by-a-kill.txt"), "wb") as f:
            f.write(b"stale")
        self.publish(target)
        s = self.start()
        self.list_gate.set()
        s.wait_log("缓存已切换到版本 %s（%d 个文件）" % (target, FILES_PER_VERSION))
        self.assertEqual(s.health()["version"], target)
        self.assertEqual(self.active_on_disk(), target)
        self.assertFalse(os.path.exists(staging))
        self.assertFalse(os.path.exists(os.path.join(self.cache_root(), "versions", target,
                                                     "left-by-a-kill.txt")))
        figures("%d kills during a prefetch of %d files (seed %d; a whole prefetch %.2f s, its "
                "last stage %.1f ms): %d left the previous version active, %d the new one, %d "
                "left a staging directory; the active version complete every time" %
                (ROUNDS, FILES_PER_VERSION, SEED, whole, last_stage * 1000, kept, switched,
                 staging_left))


if __name__ == "__main__":
    unittest.main()

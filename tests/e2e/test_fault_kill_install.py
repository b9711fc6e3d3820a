"""install-addon killed (SIGKILL) at random moments while it rewrites a
large publish.xml: afterwards the file is the old one or the new one, byte
for byte, never a mixture or a truncated file."""

import os
import random
import signal
import subprocess
import time
import unittest

from harness import E2ETest, command, figures, native_path, program_env
from stress import DirectoryWatch

ROUNDS = 100
ENTRIES = 6000
PATIENCE = 60
SEED = int(os.environ.get("QPD_FAULT_SEED") or time.time_ns() % 1000000)


def large_publish_xml():
    """Many add-ins' entries, some with inner XML, and two of the add-in's
    former names, which the rewrite drops."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<jsplugins>']
    for i in range(ENTRIES):
        if i % 10 == 0:
            parts.append('\n    <jsplugin name="offline-%d" type="wps" url="file:///opt/a%d/">'
                         '<note lang="zh">离线 &amp; 本地 %d</note></jsplugin>' % (i, i, i))
        else:
            parts.append('\n    <jspluginonline name="addin-%d" type="et" enable="true" '
                         'url="https://example.invalid/%d/" version="1.%d"></jspluginonline>'
                         % (i, i, i))
    parts.append('\n    <jspluginonline name="morvane" type="et" url="http://old/"></jspluginonline>')
    parts.append('\n    <jspluginonline name="morvanewps" type="et" url="http://x/"></jspluginonline>')
    parts.append("\n</jsplugins>\n")
    return "".join(parts).encode()


class KilledDuringInstall(E2ETest):
    def setUp(self):
        super().setUp()
        self.dir = self.work.join("jsaddons")
        os.makedirs(self.dir)
        self.publish = os.path.join(self.dir, "publish.xml")
        self.args = ["install-addon", "-publish", native_path(self.publish)]
        self.rng = random.Random(SEED)

    def put_old(self, old):
        with open(self.publish, "wb") as f:
            f.write(old)

    def read(self):
        with open(self.publish, "rb") as f:
            return f.read()

    def leftovers(self):
        """Temporary files of replacements that a kill interrupted; they may
        stay behind, and are cleared between rounds."""
        names = [n for n in os.listdir(self.dir) if n.startswith(".tmp-")]
        for n in names:
            os.remove(os.path.join(self.dir, n))
        return len(names)

    def start(self):
        return subprocess.Popen(command(self.args), env=program_env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def timed_run(self):
        """One uninterrupted run: its whole time, and the time from creating
        the temporary file to renaming it over publish.xml."""
        watch = DirectoryWatch(self.dir)
        try:
            started = time.monotonic()
            proc = self.start()
            created = watch.wait_for(lambda name, kind: name.startswith(".tmp-"), PATIENCE)
            renamed = watch.wait_for(lambda name, kind: name == "publish.xml" and
                                     kind == DirectoryWatch.MOVED_TO, PATIENCE)
            self.assertEqual(proc.wait(timeout=PATIENCE), 0)
            self.assertIsNotNone(created)
            self.assertIsNotNone(renamed)
            return time.monotonic() - started, renamed - created
        finally:
            watch.close()

    def test_every_kill_leaves_the_old_or_the_new_file(self):
        old = large_publish_xml()
        timings = []
        for _ in range(3):
            self.put_old(old)
            timings.append(self.timed_run())
        new = self.read()
        self.assertNotEqual(new, old)
        self.assertIn(b'<jspluginonline name="morvanewps" type="et" enable="true" '
                      b'url="http://localhost:58770/" version="0.0.0"></jspluginonline>\n</jsplugins>\n',
                      new)
        whole = sorted(t[0] for t in timings)[1]
        writing = sorted(t[1] for t in timings)[1]

        # Half of the kills are spread over the whole run, the other half over
        # the writing of the new file, each half stratified so that every
        # stage is met.
        outcomes = {"old": 0, "new": 0}
        mid_write = 0
        half = ROUNDS // 2
        for round_no in range(ROUNDS):
            self.put_old(old)
            stratum = (round_no // 2 + self.rng.random()) / half
            watch = DirectoryWatch(self.dir)
            try:
                proc = self.start()
                if round_no % 2 == 0:
                    time.sleep(whole * 1.1 * stratum)
                elif watch.wait_for(lambda name, kind: name.startswith(".tmp-"), PATIENCE):
                    time.sleep(writing * 1.2 * stratum)
                proc.send_signal(signal.SIGKILL)
                proc.wait(timeout=PATIENCE)
            finally:
                watch.close()
            content = self.read()
            self.assertIn(content, (old, new), "round %d: neither the old nor the new file" % round_no)
            outcomes["old" if content == old else "new"] += 1
            if self.leftovers():
                mid_write += 1
            self.assertEqual([n for n in os.listdir(self.dir) if n != "publish.xml"], [])
        figures("%d kills of install-addon rewriting a %d-byte publish.xml (seed %d; a whole run "
                "%.2f s, of which writing the new file %.1f ms): %d left the old file, %d the new "
                "one, %d were killed while writing it (its temporary file was left behind); never "
                "anything else" % (ROUNDS, len(old), SEED, whole, writing * 1000, outcomes["old"],
                                   outcomes["new"], mid_write))


if __name__ == "__main__":
    unittest.main()

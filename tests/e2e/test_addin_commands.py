"""install-addon and remove-addon as an installer runs them: the rewritten
publish.xml and authaddin.json byte for byte, their backups, the output lines,
the usage text and the exit status."""

import os
import re
import subprocess
import time
import unittest

from harness import Workdir, command, native_path, program_env, run

DECL = '<?xml version="1.0" encoding="UTF-8"?>\n'
INSTALLED = "已写入加载项：morvanewps -> http://localhost:58770/\n"
REMOVED = "已移除加载项：morvanewps\n"
INSTALL_WARNING = "警告：清理 authaddin 失败（不影响安装）："
REMOVE_WARNING = "警告：清理 authaddin 失败（不影响卸载）："

INSTALL_USAGE = (
    "Usage of install-addon:\n"
    "  -authaddin string\n    \tauthaddin.json 路径（可选：清掉旧名缓存）\n"
    "  -enable string\n    \tenable 属性 (default \"true\")\n"
    "  -legacy string\n    \t要清掉的旧名（逗号分隔） (default \"morvane,morvane2\")\n"
    "  -name string\n    \t加载项名 (default \"morvanewps\")\n"
    "  -publish string\n    \tpublish.xml 路径\n"
    "  -url string\n    \t加载项 URL (default \"http://localhost:58770/\")\n"
    "  -version string\n    \t加载项版本 (default \"0.0.0\")\n")
REMOVE_USAGE = (
    "Usage of remove-addon:\n"
    "  -authaddin string\n    \tauthaddin.json 路径（可选：清掉旧名缓存）\n"
    "  -legacy string\n    \t旧名（逗号分隔） (default \"morvane,morvane2\")\n"
    "  -name string\n    \t加载项名 (default \"morvanewps\")\n"
    "  -publish string\n    \tpublish.xml 路径\n")

BACKUP = re.compile(r"^(?P<file>.+)\.bak-(?P<stamp>\d{8}-\d{6})$")

# authaddin.json with the entry x cached under a former name; the clean-up
# drops x and rebuilds "namelist" from "a;;b;a;x;c" to "a;b;c;d".
AUTHADDIN_BEFORE = (b'{"et":{"namelist":"a;;b;a;x;c","a":{"name":"a"},"b":{"name":"b"},'
                    b'"c":{"name":"c"},"d":{"name":"d"},"x":{"name":"morvane"}}}')
AUTHADDIN_AFTER = b"""{
    "et": {
        "a": {
            "name": "a"
        },
        "b": {
            "name": "b"
        },
        "c": {
            "name": "c"
        },
        "d": {
            "name": "d"
        },
        "namelist": "a;b;c;d"
    }
}"""
# Nothing here carries a dropped name, although "namelist" is out of step.
AUTHADDIN_NO_MATCH = (b'{"et":{"namelist":"gone;a","a":{"name":"Morvane"},"b":{"name":"other"}},'
                      b'"z":  [1, 2]}\n')


def text(b):
    """Standard stream bytes as text. The program writes its lines with LF on
    every platform, and Wine passes the bytes through unchanged."""
    return b.decode("utf-8")


def entry(name="morvanewps", enable="true", url="http://localhost:58770/", version="0.0.0"):
    return ('<jspluginonline name="%s" type="et" enable="%s" url="%s" version="%s">'
            "</jspluginonline>" % (name, enable, url, version))


def document(*children):
    """The file layout the merge writes."""
    if not children:
        return (DECL + "<jsplugins></jsplugins>\n").encode()
    return (DECL + "<jsplugins>" + "".join("\n    " + c for c in children) +
            "\n</jsplugins>\n").encode()


def local_stamp():
    return time.strftime("%Y%m%d-%H%M%S", time.localtime())


class AddinTest(unittest.TestCase):
    def setUp(self):
        self.work = Workdir()
        self.addCleanup(self.work.cleanup)

    def put(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def listing(self, directory):
        return sorted(os.listdir(directory))

    def publish_path(self, *parts):
        return self.work.join(*(parts or ("wps", "publish.xml")))

    def run_ok(self, args, out):
        """Runs a command that must succeed quietly with the given stdout line."""
        status, stdout, stderr = run(args)
        self.assertEqual((status, text(stdout), text(stderr)), (0, out, ""), args)

    def run_merged(self, args):
        """Runs with standard output and standard error on one pipe, which shows
        the order of the lines written to both."""
        p = subprocess.run(command(args), env=program_env(), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        return p.returncode, text(p.stdout)

    def backups(self, path):
        """The backups beside path: (backup path, time stamp) for each file named
        as the path followed by ".bak-" and a time stamp."""
        directory, base = os.path.split(path)
        found = []
        for name in self.listing(directory):
            m = BACKUP.match(name)
            if m and m.group("file") == base:
                found.append((os.path.join(directory, name), m.group("stamp")))
        return found

    def assert_one_backup(self, path, data, earliest, latest):
        found = self.backups(path)
        self.assertEqual(len(found), 1, self.listing(os.path.dirname(path)))
        backup, stamp = found[0]
        self.assertTrue(earliest <= stamp <= latest, (earliest, stamp, latest))
        self.assertEqual(self.read(backup), data)


class InstallWritesTheEntry(AddinTest):
    def test_only_publish_creates_the_file_and_its_directories(self):
        path = self.publish_path("wps", "deep", "publish.xml")
        self.run_ok(["install-addon", "-publish", native_path(path)], INSTALLED)
        self.assertEqual(self.read(path), document(entry()))
        self.assertEqual(self.listing(os.path.dirname(path)), ["publish.xml"])

    def test_other_entries_stay_and_the_names_of_the_addin_go(self):
        other = '<jspluginonline name="other" type="wpp"></jspluginonline>'
        cases = [
            (b'<?xml version="1.0" encoding="utf-8"?>\n'
             b"<!-- written by WPS -->\n"
             b"<jsplugins>\n"
             b'  <jspluginonline name="other" type="wpp"/>\n'
             b'  <jspluginonline name="morvane" type="et" url="http://old/"/>\n'
             b"</jsplugins>\n",
             document(other, entry())),
            (b'\xef\xbb\xbf<jsplugins xmlns:w="urn:w">'
             b'<jspluginonline name="morvanewps" type="et" url="http://older/"/>'
             b'<jspluginoffline name="morvane2"><x>\r\n</x></jspluginoffline>'
             b'<jspluginonline name="other" type="wpp"/>'
             b'<jspluginonline name="morvane2"></jspluginonline>'
             b"</jsplugins>",
             document('<jspluginoffline name="morvane2"><x>\r\n</x></jspluginoffline>', other,
                      entry())),
        ]
        for i, (before, expected) in enumerate(cases):
            path = self.publish_path("case%d" % i, "publish.xml")
            self.put(path, before)
            for _ in range(2):  # installing again gives the same bytes
                self.run_ok(["install-addon", "-publish", native_path(path)], INSTALLED)
                self.assertEqual(self.read(path), expected)
            self.assertEqual(self.listing(os.path.dirname(path)), ["publish.xml"])

    def test_option_values_are_written_as_given(self):
        cases = [
            (["-enable", "false"], entry(enable="false"), INSTALLED),
            (["--enable=maybe"], entry(enable="maybe"), INSTALLED),
            (["-enable="], entry(enable=""), INSTALLED),
            (["-name", "新名", "-url", 'http://127.0.0.1:9/a?b=1&c="2"', "-version=1.2.3"],
             entry(name="新名", url="http://127.0.0.1:9/a?b=1&amp;c=&#34;2&#34;",
                   version="1.2.3"),
             '已写入加载项：新名 -> http://127.0.0.1:9/a?b=1&c="2"\n'),
        ]
        for i, (options, written, line) in enumerate(cases):
            path = self.publish_path("case%d" % i, "publish.xml")
            self.run_ok(["install-addon", "-publish", native_path(path)] + options, line)
            self.assertEqual(self.read(path), document(written), options)


class LegacyNames(AddinTest):
    BEFORE = (b"<jsplugins>"
              b'<jspluginonline name="a"/><jspluginonline name=" a "/>'
              b'<jspluginonline name="b"/><jspluginonline name="morvane"/>'
              b'<jspluginonline name="morvane2"/><jspluginonline name="morvanewps"/>'
              b'<jspluginonline name="c"/></jsplugins>')

    def test_legacy_list_decides_which_former_names_go(self):
        def kept(*names):
            return ['<jspluginonline name="%s"></jspluginonline>' % n for n in names]
        cases = [
            ("", kept("a", " a ", "b", "morvane", "morvane2", "c")),
            (" a , ,b,", kept(" a ", "morvane", "morvane2", "c")),
            ("\tc\u3000,,morvane2 ", kept("a", " a ", "b", "morvane")),
        ]
        for i, (legacy, children) in enumerate(cases):
            path = self.publish_path("case%d" % i, "publish.xml")
            self.put(path, self.BEFORE)
            self.run_ok(["install-addon", "-publish", native_path(path), "-legacy", legacy],
                        INSTALLED)
            self.assertEqual(self.read(path), document(*children, entry()), repr(legacy))


class CommandLine(AddinTest):
    def test_bare_enable_at_the_end_is_a_parse_error(self):
        path = self.publish_path()
        status, out, err = run(["install-addon", "-publish", native_path(path), "-enable"])
        message = "flag needs an argument: -enable"
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(text(err), message + "\n" + INSTALL_USAGE + "错误: " + message + "\n")
        self.assertFalse(os.path.exists(os.path.dirname(path)))

    def test_help_prints_the_usage_text(self):
        for word, usage in (("install-addon", INSTALL_USAGE), ("remove-addon", REMOVE_USAGE)):
            for flag in ("-h", "--help=x"):
                status, out, err = run([word, flag])
                self.assertEqual((status, out), (1, b""), (word, flag))
                self.assertEqual(text(err), usage + "错误: flag: help requested\n", (word, flag))

    def test_options_unknown_to_remove_addon(self):
        path = self.publish_path()
        status, out, err = run(["remove-addon", "-publish", native_path(path), "-url", "x"])
        message = "flag provided but not defined: -url"
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(text(err), message + "\n" + REMOVE_USAGE + "错误: " + message + "\n")

    def test_publish_missing_or_empty(self):
        path = self.publish_path()
        for args in (["install-addon", "stray", "-publish", native_path(path)],
                     ["install-addon", "--", "-publish", native_path(path)],
                     ["install-addon", "-publish", ""],
                     ["install-addon"],
                     ["remove-addon", "stray", "-publish", native_path(path)],
                     ["remove-addon", "-publish="]):
            status, out, err = run(args)
            self.assertEqual((status, out, text(err)), (1, b"", "错误: 缺少 -publish\n"), args)
        self.assertFalse(os.path.exists(os.path.dirname(path)))

    def test_output_nobody_reads_changes_no_exit_status(self):
        # Both streams go to a pipe whose reading end is already closed, as
        # when an installer script pipes the output into a command that quit.
        path = self.publish_path()
        for args, expected in ((["install-addon", "-publish", native_path(path)], 0),
                               (["remove-addon", "-publish", native_path(path)], 0),
                               (["install-addon", "-nope=1"], 1)):
            reading, writing = os.pipe()
            os.close(reading)
            try:
                status = subprocess.run(command(args), env=program_env(), stdout=writing,
                                        stderr=writing, timeout=60).returncode
            finally:
                os.close(writing)
            self.assertEqual(status, expected, args)
        self.assertEqual(self.read(path), document())


class RemoveTakesTheEntryOut(AddinTest):
    def test_removing_leaves_other_entries(self):
        path = self.publish_path()
        self.put(path, b'<jsplugins><jspluginonline name="morvanewps" url="u"/>'
                       b'<jspluginonline name="keep"/></jsplugins>')
        self.run_ok(["remove-addon", "-publish", native_path(path)], REMOVED)
        self.assertEqual(self.read(path),
                         document('<jspluginonline name="keep"></jspluginonline>'))
        self.run_ok(["remove-addon", "-publish", native_path(path), "-name", "keep"],
                    "已移除加载项：keep\n")
        self.assertEqual(self.read(path), document())
        self.assertEqual(self.listing(os.path.dirname(path)), ["publish.xml"])

    def test_missing_publish_writes_nothing_and_still_cleans_authaddin(self):
        path = self.publish_path("absent", "publish.xml")
        auth = self.work.join("auth", "authaddin.json")
        self.put(auth, AUTHADDIN_BEFORE)
        self.run_ok(["remove-addon", "-publish", native_path(path),
                     "-authaddin", native_path(auth)], REMOVED)
        self.assertFalse(os.path.exists(os.path.dirname(path)))
        self.assertEqual(self.read(auth), AUTHADDIN_AFTER)
        self.assertEqual(len(self.backups(auth)), 1)


class UnreadablePublish(AddinTest):
    def test_unreadable_file_is_backed_up_and_replaced(self):
        cases = [
            ("install-addon", b"\xef\xbb\xbfnot <xml", INSTALLED, document(entry())),
            ("install-addon", b"", INSTALLED, document(entry())),
            ("install-addon", b'<?xml version="1.0" encoding="ISO-8859-1"?><jsplugins/>',
             INSTALLED, document(entry())),
            ("remove-addon", b'<plugins><jspluginonline name="keep"/></plugins>', REMOVED,
             document()),
        ]
        for i, (word, before, line, after) in enumerate(cases):
            path = self.publish_path("case%d" % i, "publish.xml")
            self.put(path, before)
            earliest = local_stamp()
            self.run_ok([word, "-publish", native_path(path)], line)
            latest = local_stamp()
            self.assertEqual(self.read(path), after, before)
            self.assert_one_backup(path, before, earliest, latest)
            self.assertEqual(len(self.listing(os.path.dirname(path))), 2)

    def test_chinese_folder_names(self):
        directory = self.work.join("用户 张三", "WPS 配置（副本）")
        path = os.path.join(directory, "publish.xml")
        auth = os.path.join(directory, "授权", "authaddin.json")
        self.put(auth, AUTHADDIN_BEFORE)
        self.run_ok(["install-addon", "-publish", native_path(path)], INSTALLED)
        self.assertEqual(self.read(path), document(entry()))

        self.put(path, b"<broken")
        earliest = local_stamp()
        self.run_ok(["remove-addon", "-publish", native_path(path),
                     "-authaddin", native_path(auth)], REMOVED)
        latest = local_stamp()
        self.assertEqual(self.read(path), document())
        self.assert_one_backup(path, b"<broken", earliest, latest)
        self.assertEqual(self.read(auth), AUTHADDIN_AFTER)
        self.assert_one_backup(auth, AUTHADDIN_BEFORE, earliest, latest)


class AuthaddinCleanup(AddinTest):
    def test_matching_entries_are_removed_and_the_file_backed_up(self):
        for word, line in (("install-addon", INSTALLED), ("remove-addon", REMOVED)):
            path = self.publish_path(word, "publish.xml")
            auth = self.work.join(word, "wps", "authaddin.json")
            self.put(auth, AUTHADDIN_BEFORE)
            earliest = local_stamp()
            self.run_ok([word, "-publish", native_path(path), "-authaddin", native_path(auth)],
                        line)
            latest = local_stamp()
            self.assertEqual(self.read(auth), AUTHADDIN_AFTER)
            self.assert_one_backup(auth, AUTHADDIN_BEFORE, earliest, latest)

    def test_nothing_matched_leaves_the_file_alone(self):
        path = self.publish_path()
        auth = self.work.join("auth", "authaddin.json")
        self.put(auth, AUTHADDIN_NO_MATCH)
        for word, line in (("install-addon", INSTALLED), ("remove-addon", REMOVED)):
            self.run_ok([word, "-publish", native_path(path), "-authaddin", native_path(auth)],
                        line)
            self.assertEqual(self.read(auth), AUTHADDIN_NO_MATCH)
            self.assertEqual(self.listing(os.path.dirname(auth)), ["authaddin.json"])

    def test_unreadable_authaddin_warns_before_the_success_line(self):
        auth = self.work.join("auth", "authaddin.json")
        os.makedirs(auth)
        for word, warning, line, written in (("install-addon", INSTALL_WARNING, INSTALLED, True),
                                             ("remove-addon", REMOVE_WARNING, REMOVED, False)):
            path = self.publish_path(word, "publish.xml")
            args = [word, "-publish", native_path(path), "-authaddin", native_path(auth)]
            status, out, err = run(args)
            self.assertEqual((status, text(out)), (0, line), word)
            err = text(err)
            self.assertTrue(err.startswith(warning), err)
            self.assertTrue(err.endswith("\n") and err.count("\n") == 1, err)
            self.assertGreater(len(err), len(warning) + 1, err)  # the read error follows
            status, merged = self.run_merged(args)
            self.assertEqual((status, merged), (0, err + line))
            self.assertEqual(os.path.isfile(path), written, word)
        self.assertEqual(os.listdir(auth), [])

    def test_failed_merge_leaves_authaddin_unchanged(self):
        unreadable = self.publish_path()
        os.makedirs(unreadable)  # publish.xml is a directory: it cannot be read
        blocked = self.work.join("file")
        self.put(blocked, b"")  # a file where the directory of publish.xml should be
        auth = self.work.join("auth", "authaddin.json")
        self.put(auth, AUTHADDIN_BEFORE)
        for word, path in (("install-addon", unreadable), ("remove-addon", unreadable),
                           ("install-addon", os.path.join(blocked, "publish.xml"))):
            status, out, err = run([word, "-publish", native_path(path),
                                    "-authaddin", native_path(auth)])
            err = text(err)
            self.assertEqual((status, out), (1, b""), (word, path))
            self.assertTrue(err.startswith("错误: ") and err.endswith("\n"), err)
            self.assertEqual(err.count("\n"), 1, err)
            self.assertGreater(len(err), len("错误: \n"), err)
        self.assertEqual(self.read(auth), AUTHADDIN_BEFORE)
        self.assertEqual(self.listing(os.path.dirname(auth)), ["authaddin.json"])
        self.assertEqual(os.listdir(unreadable), [])
        self.assertEqual(self.read(blocked), b"")

if __name__ == "__main__":
    unittest.main()

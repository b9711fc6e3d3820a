"""The command line as a user meets it: dispatch, the version line, the
option parser's messages and usage text, and the port check."""

import unittest

from harness import BUILD_VERSION, E2ETest, native_path, run

USAGE_SERVE_HEAD = "Usage of serve:\n  -cache string\n    \t缓存目录 (default "


def text(b):
    return b.decode("utf-8").replace("\r\n", "\n")


class VersionLine(unittest.TestCase):
    def test_version_words_print_the_version_line(self):
        for words in (["version"], ["-version"], ["--version"], ["version", "-port", "x", "extra"]):
            status, out, err = run(words)
            self.assertEqual(status, 0, words)
            self.assertEqual(text(out), "quorbell-plugdock %s\n" % BUILD_VERSION, words)
            self.assertEqual(err, b"", words)


class ParserErrors(E2ETest):
    def cases(self):
        cache = native_path(self.work.join("never"))
        return [
            (["serve", "-version"], "flag provided but not defined: -version"),
            (["serve", "--nope=1"], "flag provided but not defined: -nope"),
            (["serve", "---port=1"], "bad flag syntax: ---port=1"),
            (["serve", "-=x"], "bad flag syntax: -=x"),
            (["serve", "-cache", cache, "-port"], "flag needs an argument: -port"),
            (["serve", "-cache", cache, "-port", "80a"], 'invalid value "80a" for flag -port: parse error'),
            (["serve", "-cache", cache, "-port=99999999999999999999"],
             'invalid value "99999999999999999999" for flag -port: value out of range'),
        ]

    def test_each_error_prints_message_usage_and_error_line(self):
        for args, message in self.cases():
            status, out, err = run(args)
            e = text(err)
            self.assertEqual(status, 1, args)
            self.assertEqual(out, b"", args)
            self.assertTrue(e.startswith(message + "\n" + USAGE_SERVE_HEAD), (args, e))
            self.assertTrue(e.endswith("\n错误: " + message + "\n"), (args, e))
            self.assertIn("  -port int\n    \t环回监听端口 (default 58770)\n", e)
            self.assertIn("  -log string\n    \t日志路径（空 = 只输出 stderr） (default ", e)
            self.assertIn("  -upstream string\n    \t上游地址（只读 GET） (default \"https://", e)

    def test_help_prints_usage_only(self):
        for flag in ("-h", "--help", "-help=1"):
            status, out, err = run(["serve", flag])
            e = text(err)
            self.assertEqual(status, 1)
            self.assertTrue(e.startswith(USAGE_SERVE_HEAD), e)
            self.assertTrue(e.endswith("\n错误: flag: help requested\n"), e)

    def test_ports_out_of_range(self):
        for value, shown in (("65536", "65536"), ("0", "0"), ("-1", "-1"), ("0x10000", "65536")):
            status, out, err = run(["serve", "-port", value, "-log=",
                                    "-cache", native_path(self.work.join("c"))])
            self.assertEqual(status, 1)
            self.assertEqual(text(err), "错误: 无效端口 %s\n" % shown)
            self.assertEqual(out, b"")
        self.assertFalse(__import__("os").path.exists(self.work.join("c")))

    def test_an_option_first_goes_to_serve(self):
        status, out, err = run(["-port", "x"])
        self.assertEqual(status, 1)
        self.assertTrue(text(err).endswith('错误: invalid value "x" for flag -port: parse error\n'))


if __name__ == "__main__":
    unittest.main()

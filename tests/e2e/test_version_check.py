"""The version check at start: whole-version download into a staging
directory, the switch, current.txt, clean-up of superseded versions, and
every failure leaving the previous version active."""

import json
import os
import unittest

from harness import E2ETest, http_request, native_path, wait_until

FILES = {"index.html": "<h1>v</h1>", "js/app.js": "console.log(1)", "css/app.css": "body{}"}


class VersionCheck(E2ETest):
    def versions(self):
        d = os.path.join(self.cache_root(), "versions")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def read(self, *rel):
        with open(os.path.join(self.cache_root(), *rel), "rb") as f:
            return f.read()

    def start_and_wait_ready(self, log_text):
        s = self.serve()
        s.wait_log(log_text)
        return s

    def test_first_start_downloads_and_switches(self):
        self.upstream.set_version("1.0", FILES)
        s = self.start_and_wait_ready("缓存已切换到版本 1.0（3 个文件）")
        self.assertEqual(self.read("current.txt"), b"1.0\n")
        self.assertEqual(self.read("versions", "1.0", ".complete"), b"ok\n")
        self.assertEqual(self.read("versions", "1.0", "js", "app.js"), b"console.log(1)")
        self.assertEqual(self.read("versions", "1.0", "js", "app.js.meta"), b"text/plain")
        h = s.health()
        self.assertEqual(h["version"], "1.0")
        self.assertEqual(h["cache_dir"], native_path(os.path.join(self.cache_root(), "versions", "1.0")))
        status, headers, body = http_request(self.port, "GET", "/js/app.js")
        self.assertEqual((status, body, headers["x-quorbell-cache"]), (200, b"console.log(1)", "hit"))
        self.assertEqual(self.versions(), ["1.0"])

    def test_restart_on_the_same_version_asks_only_for_version_json(self):
        self.upstream.set_version("1.0", FILES)
        first = self.start_and_wait_ready("缓存已切换到版本 1.0")
        first.stop()
        self.servers.remove(first)
        before = len(self.upstream.paths())
        mtime = os.stat(os.path.join(self.cache_root(), "current.txt")).st_mtime_ns
        s = self.serve()
        self.assertTrue(wait_until(lambda: len(self.upstream.paths()) > before))
        http_request(self.port, "GET", "/nothing-here")  # waits for readiness, then goes upstream
        self.assertEqual(self.upstream.paths()[before:before + 1], ["/wps/version.json"])
        self.assertEqual(self.upstream.count("/filelist.json"), 1)
        self.assertEqual(os.stat(os.path.join(self.cache_root(), "current.txt")).st_mtime_ns, mtime)
        self.assertNotIn("缓存已切换", s.stderr_text())

    def test_new_version_switches_and_cleans_up(self):
        versions = os.path.join(self.cache_root(), "versions")
        for d in ("0.9", "keep.tmp", "1.0"):
            os.makedirs(os.path.join(versions, d))
        with open(os.path.join(versions, "0.9", ".complete"), "w") as f:
            f.write("ok\n")
        with open(os.path.join(versions, "stray-file"), "w") as f:
            f.write("x")
        with open(os.path.join(self.cache_root(), "current.txt"), "w") as f:
            f.write("0.9\n")
        self.upstream.set_version("2.0", FILES)
        self.start_and_wait_ready("缓存已切换到版本 2.0（3 个文件）")
        self.assertEqual(self.versions(), ["2.0", "keep.tmp", "stray-file"])

    def test_version_member_in_capitals_and_empty_list(self):
        self.upstream.set("/version.json", '{"Version":"3.0","extra":1}')
        self.upstream.set("/filelist.json", "[]")
        s = self.start_and_wait_ready("缓存已切换到版本 3.0（0 个文件）")
        self.assertEqual(sorted(os.listdir(os.path.join(self.cache_root(), "versions", "3.0"))),
                         [".complete"])
        self.assertEqual(s.health()["version"], "3.0")

    def test_failures_keep_the_previous_version(self):
        long_name = "v" * 65
        cases = [
            ({"/version.json": (500, "x")}, "version.json 状态 500"),
            ({"/version.json": (200, "{not json")}, "解析 version.json："),
            ({"/version.json": (200, '{"version":1}')}, "解析 version.json："),
            ({"/version.json": (200, "{}")}, '非法版本号 ""'),
            ({"/version.json": (200, json.dumps({"version": ".."}))}, '非法版本号 ".."'),
            ({"/version.json": (200, json.dumps({"version": long_name}))}, '非法版本号 "%s"' % long_name),
            ({"/version.json": (200, json.dumps({"version": "a/b"}))}, '非法版本号 "a/b"'),
            ({"/version.json": (200, json.dumps({"version": "版本1"}))}, '非法版本号 "版本1"'),
            ({"/version.json": (200, json.dumps({"version": ["1.0"]}))}, "解析 version.json："),
            ({"/version.json": (200, "[" * 100000)}, "解析 version.json："),
            ({"/version.json": (200, " " * 33554433)}, "拉取 version.json：上游响应过大"),
            ({"/version.json": (200, '{"version":"v2"}'), "/filelist.json": (404, "")},
             "filelist.json 状态 404"),
            ({"/version.json": (200, '{"version":"v2"}'), "/filelist.json": (200, '{"a":1}')},
             "解析 filelist.json："),
            ({"/version.json": (200, '{"version":"v2"}'),
              "/filelist.json": (200, json.dumps(["ok.js", "//app.js", "", "/", "missing.js"])),
              "/ok.js": (200, "ok")},
             "预取 4 个文件失败（示例 ["),
            ({"/version.json": (200, '{"version":"v2"}'),
              "/filelist.json": (200, json.dumps(["../x", "a\\b", "C:\\x", "a\u0000b", "/a/../b"]))},
             "预取 5 个文件失败（示例 [/"),
        ]
        os.makedirs(os.path.join(self.cache_root(), "versions", "1.0"))
        with open(os.path.join(self.cache_root(), "versions", "1.0", ".complete"), "w") as f:
            f.write("ok\n")
        with open(os.path.join(self.cache_root(), "current.txt"), "w") as f:
            f.write("1.0\n")
        for routes, message in cases:
            self.upstream.routes.clear()
            for path, (status, body) in routes.items():
                self.upstream.set(path, body, status=status)
            s = self.serve()
            s.wait_log("启动版本校验失败（继续使用本地缓存）：" + message)
            if message.startswith("预取"):
                # Workers record failures as they happen: three examples, any order.
                line = s.stderr_text().split("（示例 [", 1)[1].split("]）", 1)[0]
                self.assertEqual(line.count("（"), 3, line)
                self.assertIn("]），保留旧缓存", s.stderr_text())
            self.assertEqual(s.health()["version"], "1.0", message)
            s.stop()
            self.servers.remove(s)
            self.assertEqual(self.versions(), ["1.0"], message)
            self.assertEqual(self.read("current.txt"), b"1.0\n")
            # Nothing written anywhere else either.
            written = sorted(os.path.relpath(os.path.join(top, name), self.work.path)
                             for top, dirs, files in os.walk(self.work.path) for name in dirs + files)
            self.assertEqual(written, ["cache", "cache/current.txt", "cache/live", "cache/versions",
                                       "cache/versions/1.0", "cache/versions/1.0/.complete"], message)

    def test_upstream_down_is_logged_and_serving_goes_on(self):
        self.upstream.close()
        s = self.serve()
        s.wait_log("启动版本校验失败（继续使用本地缓存）：拉取 version.json：")
        self.assertEqual(s.health()["version"], "")


if __name__ == "__main__":
    unittest.main()

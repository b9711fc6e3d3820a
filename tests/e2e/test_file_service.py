"""File requests as WPS makes them: the checks on method and path, answers
from the cache ("hit"), through the upstream ("miss", "upstream"), the error
replies, the wait for the first version check, and hostile paths."""

import os
import threading
import time
import unittest
import urllib.parse

from harness import E2ETest, free_port, http_request, raw_request, send_reply


class FileService(E2ETest):
    def put(self, rel, content, meta=None):
        p = os.path.join(self.cache_root(), "live", *rel.split("/"))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content)
        if meta is not None:
            with open(p + ".meta", "wb") as f:
                f.write(meta)

    def live(self, *rel):
        return os.path.join(self.cache_root(), "live", *rel)

    def start(self):
        # No version upstream: the first check ends at once and live serves.
        self.upstream.set("/version.json", b"", status=404)
        s = self.serve()
        s.wait_log("启动版本校验失败")
        return s

    def get(self, target, method="GET"):
        return http_request(self.port, method, target)

    def assert_error(self, reply, status, message):
        got_status, headers, body = reply
        self.assertEqual(got_status, status, body)
        self.assertEqual(body, message.encode() + b"\n")
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        self.assertNotIn("x-quorbell-cache", headers)

    def test_hit_headers_and_head(self):
        self.put("js/app.js", b"console.log(1)", b"  text/javascript; charset=utf-8 \n")
        self.start()
        status, headers, body = self.get("/js/app.js?v=3")
        self.assertEqual((status, body), (200, b"console.log(1)"))
        self.assertEqual(headers["content-type"], "text/javascript; charset=utf-8")
        self.assertEqual(headers["cache-control"], "no-store")
        self.assertEqual(headers["x-quorbell-cache"], "hit")
        self.assertEqual(headers["content-length"], "14")
        status, head_headers, body = self.get("/js/app.js", "HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(head_headers["content-length"], "14")
        self.assertEqual(head_headers["x-quorbell-cache"], "hit")
        reply = raw_request(self.port, b"GET /js/app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertIn(b"\r\nX-Quorbell-Cache: hit\r\n", reply)
        self.assertEqual(self.upstream.paths(), ["/wps/version.json"])

    def test_root_is_index_html(self):
        self.put("index.html", b"<h1>x</h1>")
        self.start()
        status, headers, body = self.get("/")
        self.assertEqual((status, body, headers["x-quorbell-cache"]), (200, b"<h1>x</h1>", "hit"))
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")

    def test_empty_entry_blank_sidecar_and_meta_request(self):
        self.put("empty.txt", b"")
        self.put("img/logo.png", b"PNG", b" \t\n")
        self.put("js/app.js", b"x", b"text/javascript")
        self.start()
        status, headers, body = self.get("/empty.txt")
        self.assertEqual((status, body, headers["content-length"], headers["x-quorbell-cache"]),
                         (200, b"", "0", "hit"))
        self.assertEqual(self.get("/img/logo.png")[1]["content-type"], "image/png")
        status, headers, body = self.get("/js/app.js.meta")
        self.assertEqual((status, body, headers["x-quorbell-cache"]), (200, b"text/javascript", "hit"))
        self.assertEqual(headers["content-type"], "application/octet-stream")

    def test_stored_type_with_a_line_break_is_sent_on_one_line(self):
        self.put("a.txt", b"a", b"text/plain;\r\n charset=utf-8")
        self.start()
        reply = raw_request(self.port, b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        head = reply.split(b"\r\n\r\n", 1)[0]
        self.assertIn(b"\r\nContent-Type: text/plain;   charset=utf-8\r\n", head + b"\r\n")

    def test_miss_is_stored_then_hit(self):
        self.upstream.set("/js/new.js", b"fresh", ctype="application/javascript")
        self.start()
        status, headers, body = self.get("/js/new.js")
        self.assertEqual((status, body, headers["x-quorbell-cache"]), (200, b"fresh", "miss"))
        self.assertEqual(headers["content-type"], "application/javascript")
        with open(self.live("js", "new.js.meta"), "rb") as f:
            self.assertEqual(f.read(), b"application/javascript")
        status, headers, body = self.get("/js/new.js")
        self.assertEqual((status, body, headers["x-quorbell-cache"]), (200, b"fresh", "hit"))
        self.assertEqual(self.upstream.count("/js/new.js"), 1)

    def test_blank_upstream_type(self):
        self.upstream.set("/style.css", b"body{}", ctype="  ")
        self.upstream.set("/blob", b"raw", ctype=None)
        self.start()
        status, headers, _ = self.get("/style.css")
        self.assertEqual((headers["content-type"], headers["x-quorbell-cache"]),
                         ("application/octet-stream", "miss"))
        with open(self.live("style.css.meta"), "rb") as f:
            self.assertEqual(f.read(), b"text/css; charset=utf-8")
        self.assertEqual(self.get("/style.css")[1]["content-type"], "text/css; charset=utf-8")
        self.assertEqual(self.get("/blob")[1]["content-type"], "application/octet-stream")

    def test_head_of_an_absent_file_fetches_and_stores(self):
        self.upstream.set("/h.txt", b"hello")
        self.start()
        status, headers, body = self.get("/h.txt", "HEAD")
        self.assertEqual((status, body, headers["x-quorbell-cache"], headers["content-length"]),
                         (200, b"", "miss", "5"))
        self.assertTrue(os.path.exists(self.live("h.txt")))

    def test_upstream_status_with_body_is_relayed_not_stored(self):
        self.upstream.set("/gone.html", b"<p>gone</p>", status=404, ctype="text/html")
        self.start()
        for _ in range(2):
            status, headers, body = self.get("/gone.html")
            self.assertEqual((status, body, headers["x-quorbell-cache"]), (200, b"<p>gone</p>", "upstream"))
            self.assertEqual(headers["content-type"], "text/html")
        self.assertEqual(self.upstream.count("/gone.html"), 2)
        self.assertFalse(os.path.exists(self.live("gone.html")))

    def test_upstream_status_without_body(self):
        self.upstream.set("/nothing", b"", status=204, ctype=None)
        self.start()
        self.assert_error(self.get("/nothing"), 502, "上游返回 204，且本地无缓存")

    def test_unreachable_upstream(self):
        self.upstream.close()
        self.upstream.url = "http://127.0.0.1:%d/wps" % free_port()
        s = self.serve()
        s.wait_log("启动版本校验失败")
        status, headers, body = self.get("/other")
        self.assertEqual(status, 502)
        self.assertTrue(body.decode().startswith("上游不可达，且本地无缓存："), body)
        self.assertTrue(body.endswith(b"\n"))
        self.assertEqual(headers["x-content-type-options"], "nosniff")

    def test_directory_entry_goes_upstream(self):
        os.makedirs(self.live("js"))
        self.upstream.set("/js/", b"listing", ctype="text/plain")
        self.start()
        status, headers, body = self.get("/js/")
        self.assertEqual((status, body, headers["x-quorbell-cache"]), (200, b"listing", "miss"))

    def test_refusals(self):
        self.start()
        for method in ("POST", "OPTIONS", "get", "DELETE"):
            for target in ("/index.html", "/api/x", "/a..b"):
                reply = self.get(target, method)
                self.assert_error(reply, 405, "method not allowed")
                self.assertEqual(reply[1]["allow"], "GET, HEAD")
        for target in ("/api/x", "/api/", "/__x", "/__health/", "/api/../../x"):
            if target == "/api/../../x":
                continue  # not canonical: the router redirects it first
            self.assert_error(self.get(target), 404, "404 page not found")
        for target in ("/a%5Cb", "/a%00b", "/a..b", "/x..%2Fy", "/a%5C..%5C..%5Cb"):
            self.assert_error(self.get(target), 400, "bad path")
        # Paths out of canonical form are redirected by the router before any check.
        self.assertEqual(self.get("/js//app.js")[0], 301)
        self.assertEqual(self.get("/x/..%2F..%2Fy")[2], b'<a href="/y">Moved Permanently</a>.\n')
        self.assertEqual(self.upstream.paths(), ["/wps/version.json"])

    def test_api_without_slash_and_capitals_are_files(self):
        self.upstream.set("/api", b"a")
        self.upstream.set("/API/x", b"b")
        self.start()
        self.assertEqual(self.get("/api")[2], b"a")
        self.assertEqual(self.get("/API/x")[2], b"b")

    def test_ten_concurrent_misses_make_one_upstream_request(self):
        def slow(handler):
            time.sleep(1.0)
            send_reply(handler, 200, b"slow body", {"Content-Type": "text/plain"})

        self.upstream.routes["/slow.txt"] = slow
        self.start()
        results = []
        lock = threading.Lock()

        def fetch():
            r = self.get("/slow.txt")
            with lock:
                results.append((r[0], r[2], r[1]["x-quorbell-cache"]))

        threads = [threading.Thread(target=fetch) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [(200, b"slow body", "miss")] * 10)
        self.assertEqual(self.upstream.count("/slow.txt"), 1)

    def test_hostile_paths_never_leave_the_active_directory(self):
        outside = self.work.join("secret.txt")
        with open(outside, "wb") as f:
            f.write(b"secret")
        self.start()
        targets = ["/../secret.txt", "/..%2fsecret.txt", "/%2e%2e/secret.txt", "/..%5csecret.txt",
                   "/%2e%2e%5csecret.txt", "/./../secret.txt", "//../secret.txt", "/a/../../secret.txt",
                   "/%c0%ae%c0%ae/secret.txt", "/%ff%fe/x", "/" + "a" * 5000,
                   "/C:%5Cwindows%5Cwin.ini", "/..;/secret.txt", "/%00", "/a/%2e%2e%2f%2e%2e%2fsecret.txt",
                   "/....//secret.txt", "/.%2e/secret.txt", "/live/../../secret.txt"]
        for target in targets:
            try:
                status, _, body = self.get(target)
            except Exception as e:  # the server may refuse a raw non-ASCII target outright
                self.fail("%r: %s" % (target, e))
            self.assertIn(status, (200, 301, 400, 404), target)
            self.assertNotEqual(body, b"secret", target)
        raw = raw_request(self.port, b"GET /\xff\xfe/../secret.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertRegex(raw, rb"^HTTP/1.1 (301|400|404) ")
        for p in self.upstream.paths():
            self.assertTrue(p.startswith("/wps/"), p)
            self.assertNotIn("/../", urllib.parse.unquote(p) + "/", p)
        self.assertEqual(sorted(os.listdir(self.work.path)), ["cache", "secret.txt"])


class ReadinessWait(E2ETest):
    def test_cached_file_at_once_absent_file_after_about_two_seconds(self):
        release = threading.Event()

        def hang(handler):
            release.wait(20)
            handler.send_response(404)
            handler.send_header("Content-Length", "0")
            handler.end_headers()

        self.upstream.routes["/version.json"] = hang
        self.upstream.set("/absent.txt", b"late")
        os.makedirs(os.path.join(self.cache_root(), "live"))
        with open(os.path.join(self.cache_root(), "live", "here.txt"), "wb") as f:
            f.write(b"here")
        try:
            self.serve()
            started = time.time()
            self.assertEqual(http_request(self.port, "GET", "/here.txt")[2], b"here")
            self.assertEqual(self.upstream.count("/absent.txt"), 0)
            status, headers, body = http_request(self.port, "GET", "/absent.txt")
            waited = time.time() - started
            self.assertEqual((status, body, headers["x-quorbell-cache"]), (200, b"late", "miss"))
            # The version check is still hanging: the request went on after its 2 s wait.
            self.assertGreaterEqual(waited, 1.9)
        finally:
            release.set()

    def test_no_wait_once_the_check_has_ended(self):
        self.upstream.set("/version.json", b"", status=500)
        self.upstream.set("/absent.txt", b"now")
        s = self.serve()
        s.wait_log("启动版本校验失败（继续使用本地缓存）：version.json 状态 500")
        self.assertEqual(http_request(self.port, "GET", "/absent.txt")[2], b"now")


if __name__ == "__main__":
    unittest.main()

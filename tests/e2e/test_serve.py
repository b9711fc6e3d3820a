"""serve as a client meets it: the health reply, the router's redirects, the
listeners on both loopback addresses, and the active version at start."""

import json
import os
import socket
import unittest

from harness import (BUILD_VERSION, E2ETest, http_request, native_path, raw_request, run,
                     wait_until)


class Health(E2ETest):
    def test_health_reply_bytes(self):
        s = self.serve()
        status, headers, body = http_request(self.port, "GET", "/__health")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        live = native_path(os.path.join(self.cache_root(), "live"))
        want = '{"app":"quorbell-plugdock","build":"%s","cache_dir":%s,"upstream":"%s","version":""}\n' % (
            BUILD_VERSION, json.dumps(live, ensure_ascii=False), self.upstream.url)
        self.assertEqual(body.decode("utf-8"), want)
        for method in ("POST", "PUT"):
            self.assertEqual(http_request(self.port, method, "/__health?x=1")[2], body)
        status, headers, head_body = http_request(self.port, "HEAD", "/__health")
        self.assertEqual((status, head_body), (200, b""))
        del s

    def test_health_escapes_html_characters(self):
        self.upstream.base = "/wps&<x>"
        self.upstream.url = "http://127.0.0.1:%d/wps&<x>" % self.upstream.port
        self.serve()
        body = http_request(self.port, "GET", "/__health")[2].decode()
        self.assertIn('"upstream":"http://127.0.0.1:%d/wps\\u0026\\u003cx\\u003e"' % self.upstream.port, body)

    def test_credentials_in_the_upstream_url_are_neither_sent_nor_shown(self):
        url = self.upstream.url.replace("http://", "http://admin:s3cret@")
        shown = url.replace("s3cret", "xxxxx")
        self.upstream.routes["/a.js"] = (200, b"x", {"Content-Type": "text/javascript"})
        s = self.serve("-upstream", url)
        status, headers, body = http_request(self.port, "GET", "/a.js")
        self.assertEqual((status, headers["x-quorbell-cache"], body), (200, "miss", b"x"))
        self.assertEqual(s.health()["upstream"], shown)
        s.wait_log("，上游 %s）" % shown)
        self.assertNotIn("s3cret", s.stderr_text())
        paths = [path for path, _ in self.upstream.requests]
        self.assertIn("/wps/a.js", paths)
        for path, sent in self.upstream.requests:
            self.assertNotIn("authorization", {name.lower() for name in sent}, path)


class Router(E2ETest):
    def test_non_canonical_paths_redirect(self):
        self.serve()
        cases = [
            ("//__health", "/__health"),
            ("/./__health?a=1&b", "/__health?a=1&b"),
            ("/x/../__health", "/__health"),
            ("/a//b/", "/a/b/"),
            ("/a/%2e%2e/b", "/b"),
            ("/sp%20ace//x", "/sp%20ace/x"),
        ]
        for target, location in cases:
            status, headers, _ = http_request(self.port, "GET", target)
            self.assertEqual(status, 301, target)
            self.assertEqual(headers["location"], location, target)

    def test_star_target_is_refused(self):
        self.serve()
        reply = raw_request(self.port, b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply)
        self.assertIn(b"\r\nConnection: close\r\n", reply)

    def test_health_on_ipv6_too(self):
        self.serve()
        status, _, body = http_request(self.port, "GET", "/__health", host="::1")
        self.assertEqual(status, 200)
        self.assertIn(b'"app":"quorbell-plugdock"', body)


class ActiveVersionAtStart(E2ETest):
    def write(self, rel, content):
        p = os.path.join(self.cache_root(), rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content)

    def test_complete_version_named_in_current_is_active(self):
        self.write("versions/1.0/.complete", b"")
        self.write("current.txt", b" 1.0\r\n")
        self.upstream.set("/version.json", b"garbage", status=500)
        s = self.serve()
        h = s.health()
        self.assertEqual(h["version"], "1.0")
        self.assertEqual(h["cache_dir"], native_path(os.path.join(self.cache_root(), "versions", "1.0")))
        self.assertTrue(os.path.isdir(os.path.join(self.cache_root(), "live")))

    def test_bad_names_fall_back_to_live(self):
        self.write("versions/ok/.complete", b"")
        self.write("outside/.complete", b"")
        for name in (b"..", b"../outside", b"a" * 65, "版本".encode(), b"ok/../ok", b"nomarker"):
            self.write("current.txt", name)
            self.upstream.set("/version.json", b"", status=503)
            s = self.serve()
            self.assertEqual(s.health()["version"], "", name)
            s.stop()
            self.servers.remove(s)


class Listeners(E2ETest):
    def test_second_copy_cannot_share_the_port(self):
        first = self.serve()
        # The second copy's probe finds the first one and it leaves quietly.
        status, out, err = run(["serve", "-port", str(self.port), "-log=",
                                "-upstream", self.upstream.url,
                                "-cache", native_path(self.work.join("second"))], timeout=60)
        self.assertEqual(status, 0, err)
        self.assertIn("已有一个 quorbell-plugdock 在 127.0.0.1:%d 运行，本次退出" % self.port,
                      err.decode())
        self.assertFalse(os.path.exists(self.work.join("second")))
        first.health()

    def test_both_addresses_taken_ends_with_error(self):
        # Plain sockets that accept but never answer: the probe hears nothing.
        a = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        a.bind(("127.0.0.1", self.port))
        a.listen(4)
        b = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        b.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        b.bind(("::1", self.port))
        b.listen(4)
        try:
            status, out, err = run(["serve", "-port", str(self.port), "-log=",
                                    "-upstream", self.upstream.url,
                                    "-cache", native_path(self.cache_root())], timeout=60)
        finally:
            a.close()
            b.close()
        e = err.decode("utf-8")
        self.assertEqual(status, 1, e)
        self.assertIn("IPv4 监听失败：", e)
        self.assertIn("IPv6 监听失败：", e)
        # The version check runs on in the background and may log after this line.
        self.assertIn("\n错误: 无法监听 127.0.0.1:%d（端口被占用？）\n" % self.port, "\n" + e)

    def test_ipv4_taken_serves_on_ipv6(self):
        a = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        a.bind(("127.0.0.1", self.port))
        a.listen(4)
        try:
            s = self.serve(wait_health=False)
            s.wait_log("IPv4 监听失败：")
            self.assertTrue(wait_until(lambda: self._health6()))
        finally:
            a.close()

    def _health6(self):
        try:
            return http_request(self.port, "GET", "/__health", host="::1", timeout=2)[0] == 200
        except OSError:
            return False


if __name__ == "__main__":
    unittest.main()

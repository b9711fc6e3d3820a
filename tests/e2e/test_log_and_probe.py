"""The log file (format, rotation at start) and the single-instance probe as
another program on the port meets it."""

import http.server
import os
import re
import subprocess
import threading
import time
import unittest

from harness import (BIN, EMULATOR, UNDER_WINE, E2ETest, command, http_request, native_path,
                     program_env, send_reply, wait_until)

LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*$")


class LogFile(E2ETest):
    def log_path(self):
        return self.work.join("logs", "deep", "shim.log")

    def read_log(self):
        with open(self.log_path(), "rb") as f:
            return f.read().decode("utf-8")

    def test_lines_go_to_stderr_and_file_in_the_line_format(self):
        self.upstream.set_version("1.0", {"a.txt": "a"})
        s = self.serve(log=native_path(self.log_path()))
        s.wait_log("缓存已切换到版本 1.0（1 个文件）")
        text = self.read_log()
        lines = text.splitlines()
        self.assertTrue(text.endswith("\n"))
        for line in lines:
            self.assertRegex(line, LINE)
        self.assertIn(" quorbell-plugdock v", lines[0])
        self.assertTrue(any(l.endswith("缓存已切换到版本 1.0（1 个文件）") for l in lines))
        self.assertIn("缓存已切换到版本 1.0（1 个文件）", s.stderr_text())

    def test_rotation_happens_only_above_five_mebibytes(self):
        os.makedirs(os.path.dirname(self.log_path()))
        for size, rotated in ((5242880, False), (5242881, True)):
            with open(self.log_path(), "wb") as f:
                f.write(b"x" * size)
            with open(self.log_path() + ".1", "wb") as f:
                f.write(b"older")
            s = self.serve(log=native_path(self.log_path()))
            s.wait_log("监听 :%d" % self.port)
            self.assertTrue(wait_until(lambda: " 监听 :" in self.read_log()[-4096:]))
            s.stop()
            self.servers.remove(s)
            with open(self.log_path() + ".1", "rb") as f:
                older = f.read()
            current = os.path.getsize(self.log_path())
            if rotated:
                self.assertEqual(len(older), size)
                self.assertLess(current, 4096)
            else:
                self.assertEqual(older, b"older")
                self.assertGreater(current, size)

    def test_log_reaches_the_file_without_standard_handles(self):
        self.upstream.set_version("1.0", {"a.txt": "a"})
        args = ["serve", "-port", str(self.port), "-upstream", self.upstream.url,
                "-cache", native_path(self.cache_root()), "-log", native_path(self.log_path())]
        if UNDER_WINE:
            # Started the way Explorer starts a shortcut's GUI program: through
            # ShellExecute, detached, with no standard handles of its own.
            subprocess.run(EMULATOR + ["start", "/unix", BIN] + args, env=program_env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60, check=True)
            stop = lambda: subprocess.run(["pkill", "-f", "quorbell-plugdock.exe serve -port %d " % self.port])
        else:
            proc = subprocess.Popen(command(args), env=program_env(), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    preexec_fn=lambda: [os.close(fd) for fd in (0, 1, 2)])
            stop = lambda: (proc.kill(), proc.wait())
        try:
            self.assertTrue(wait_until(lambda: os.path.exists(self.log_path()) and
                                       "缓存已切换到版本 1.0" in self.read_log()), self.log_path())
        finally:
            stop()


class ForeignServer:
    """An HTTP server on 127.0.0.1 only; answer(handler) replies to every request."""

    def __init__(self, port, answer):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                answer(self)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def replying(status, body, ctype="text/html"):
    return lambda handler: send_reply(handler, status, body, {"Content-Type": ctype})


def raw(data):
    """Sends these bytes as the whole reply and closes the connection."""

    def answer(handler):
        handler.wfile.write(data)
        handler.close_connection = True

    return answer


class Probe(E2ETest):
    def test_a_foreign_server_is_reported_and_ipv6_serves(self):
        for status, body in ((200, b"<html>hello</html>"), (404, b""),
                             (200, b'{"app":"Quorbell-Plugdock"}'), (200, b'{"app":"other"}')):
            foreign = ForeignServer(self.port, replying(status, body))
            try:
                s = self.serve(wait_health=False)
                s.wait_log("端口探测：端口 %d 已被其他程序占用" % self.port)
                s.wait_log("IPv4 监听失败：")
                self.assertTrue(wait_until(lambda: self._health6_ok()))
                s.stop()
                self.servers.remove(s)
            finally:
                foreign.close()

    def test_replies_that_name_this_program_count_as_running(self):
        def redirected(handler):
            if handler.path == "/__health":
                handler.send_response(302)
                handler.send_header("Location", "/elsewhere")
                handler.send_header("Content-Length", "0")
                handler.end_headers()
            else:
                send_reply(handler, 200, b'{"app":"quorbell-plugdock"}', {})

        for what, answer in (
                ("a server error", replying(500, b'{"APP":"quorbell-plugdock"} trailing',
                                            "text/plain")),
                ("a redirect", redirected)):
            foreign = ForeignServer(self.port, answer)
            try:
                s = self.serve(wait_health=False)
                self.assertEqual(s.proc.wait(timeout=60), 0, what)
                s.wait_log("已有一个 quorbell-plugdock 在 127.0.0.1:%d 运行，本次退出" % self.port)
                self.assertFalse(os.path.exists(os.path.join(self.cache_root(), "live")), what)
                self.servers.remove(s)
            finally:
                foreign.close()

    def test_a_reply_that_is_not_whole_http_means_nobody_answers(self):
        for data in (b"HTTP/1.1 200 OK\r\n",
                     b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nbroken line\r\n\r\n",
                     b"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n{}"):
            foreign = ForeignServer(self.port, raw(data))
            try:
                s = self.serve(wait_health=False)
                s.wait_log("IPv4 监听失败：")
                self.assertNotIn("端口探测", s.stderr_text(), data)
                s.stop()
                self.servers.remove(s)
            finally:
                foreign.close()

    def test_a_silent_listener_delays_start_up_about_a_second(self):
        import socket
        silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        silent.bind(("127.0.0.1", self.port))
        silent.listen(8)
        try:
            started = time.time()
            s = self.serve(wait_health=False)
            s.wait_log("IPv4 监听失败：")
            self.assertGreaterEqual(time.time() - started, 0.9)
            self.assertNotIn("端口探测", s.stderr_text())
        finally:
            silent.close()

    def _health6_ok(self):
        try:
            return http_request(self.port, "GET", "/__health", host="::1", timeout=2)[0] == 200
        except OSError:
            return False


if __name__ == "__main__":
    unittest.main()

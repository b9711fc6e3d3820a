"""An HTTPS upstream whose certificate no system trusts (self-signed, or
issued by an authority that is neither sent nor trusted) is refused by the
certificate check: a file request gets the failed-fetch reply naming the
certificate, the upstream never sees an HTTP request, and nothing is
cached. The same upstream answers a client that skips the check, so the
refusal is the check and nothing else."""

import http.client
import os
import ssl
import subprocess
import unittest

from harness import E2ETest, http_request

UNREACHABLE = "上游不可达，且本地无缓存："


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def make_certificate(directory, signer):
    """Writes cert.pem and key.pem for 127.0.0.1; returns their paths."""
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    if signer == "self":
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert)
        return cert, key
    ca_cert, ca_key = os.path.join(directory, "ca.pem"), os.path.join(directory, "ca.key")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=qpd test CA",
            "-keyout", ca_key, "-out", ca_cert)
    csr, ext = os.path.join(directory, "leaf.csr"), os.path.join(directory, "leaf.ext")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-days", "1",
            "-extfile", ext, "-out", cert)
    return cert, key


def serve_over_tls(upstream, cert, key):
    """Switches the harness's upstream to TLS with the given certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake happens in the handler thread, so a refused one holds up
    # no other connection.
    upstream.httpd.socket = context.wrap_socket(upstream.httpd.socket, server_side=True,
                                                do_handshake_on_connect=False)
    upstream.url = upstream.url.replace("http://", "https://", 1)


class UntrustedCertificateTest(E2ETest):
    def check_refused(self, signer):
        directory = self.work.join("tls-" + signer)
        os.makedirs(directory)
        cert, key = make_certificate(directory, signer)
        self.upstream.set("/app.js", "console.log(1)", ctype="text/javascript")
        serve_over_tls(self.upstream, cert, key)
        server = self.serve()

        status, _, body = http_request(server.port, "GET", "/app.js")
        text = body.decode("utf-8", "replace")
        self.assertEqual(status, 502, text)
        self.assertTrue(text.startswith(UNREACHABLE), text)
        self.assertIn("certificate", text)
        self.assertEqual(self.upstream.paths(), [])
        cached = os.path.join(self.cache_root(), "live", "app.js")
        self.assertFalse(os.path.exists(cached))

        # A client that does not check certificates gets the file.
        unchecked = ssl.create_default_context()
        unchecked.check_hostname = False
        unchecked.verify_mode = ssl.CERT_NONE
        conn = http.client.HTTPSConnection("127.0.0.1", self.upstream.port, context=unchecked, timeout=30)
        try:
            conn.request("GET", "/wps/app.js")
            reply = conn.getresponse()
            self.assertEqual((reply.status, reply.read()), (200, b"console.log(1)"))
        finally:
            conn.close()

    def test_self_signed_certificate_is_refused(self):
        self.check_refused("self")

    def test_certificate_of_an_unknown_authority_is_refused(self):
        self.check_refused("unknown-authority")


if __name__ == "__main__":
    unittest.main()

"""--config-refuse-connections: the first connections to the Config host are
refused before a request can be written, through the proxy and by server
name; and the server name read from a ClientHello before the handshake."""

import re
import socket
import ssl
import unittest

from emulator import client_hello
from tests import support
from tests.support import Emulator
from tests.test_protocols import put_evaluations

BUCKET = "examplebucket-1250000000"
REFUSED = "refused (--config-refuse-connections)"


def client_hello_bytes(server_name):
    """The first flight of a real TLS client naming `server_name` (None:
    no server name)."""
    context = ssl.create_default_context()
    if server_name is None:
        context.check_hostname = False
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname=server_name)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass  # it waits for the server's answer: the hello is written
    return outgoing.read()


class RefusedConfigConnectionsTest(unittest.TestCase):
    def check_refusals(self, listen):
        emulator = Emulator("--config-refuse-connections", "2",
                            "--bucket", BUCKET + "=encrypted", listen=listen)
        try:
            for _ in range(2):
                with self.assertRaises(OSError):
                    support.client(emulator, support.CONFIG_HOST, "http/1.1")
                # Other hosts are served meanwhile, and not counted.
                host = support.bucket_host(BUCKET)
                bucket = support.client(emulator, host, "h2")
                self.assertEqual(bucket.request("GET", "/?encryption",
                                                support.encryption_query_headers(host)
                                                ).status, 200)
                bucket.close()
            # The third connection is served, every request on it.
            config = support.client(emulator, support.CONFIG_HOST, "h2")
            for token in ("t-after-1", "t-after-2"):
                self.assertEqual(put_evaluations(config, token).status, 200)
            config.close()
            self.assertTrue(emulator.wait_for_log("[tls] connection 5 to "))
            self.assertEqual([r["ResultToken"] for r in emulator.records()],
                             ["t-after-1", "t-after-2"])
            # No request of a refused connection reached the service.
            self.assertEqual([r["host"] for r in emulator.requests()],
                             [support.bucket_host(BUCKET)] * 2 + [support.CONFIG_HOST] * 2)
        finally:
            emulator.stop()
        log = emulator.log()
        # One sequence numbers the refused connections and the sessions.
        self.assertEqual(re.findall(r"\[tls\] connection (\d+) to ([^:]+): (\w+)", log), [
            ("1", support.CONFIG_HOST, "refused"), ("2", support.bucket_host(BUCKET), "HTTP"),
            ("3", support.CONFIG_HOST, "refused"), ("4", support.bucket_host(BUCKET), "HTTP"),
            ("5", support.CONFIG_HOST, "HTTP")])
        self.assertIn("[tls] connection 1 to %s: %s\n" % (support.CONFIG_HOST, REFUSED), log)
        self.assertIn("refused on purpose: 2 connections to the Config host", log)
        return log

    def test_proxy_opens_the_tunnel_and_closes_it_before_the_handshake(self):
        log = self.check_refusals(listen=False)
        self.assertIn("proxy: 3 tunnels opened, 0 CONNECT requests refused, "
                      "0 TLS handshakes failed", log)

    def test_listener_closes_the_connection_before_answering_the_handshake(self):
        log = self.check_refusals(listen=True)
        self.assertIn("listener: 3 connections by server name, 0 TLS handshakes failed",
                      log)

    def test_proxy_answers_the_connect_then_sends_nothing(self):
        emulator = Emulator("--config-refuse-connections", "1")
        try:
            with socket.create_connection(("127.0.0.1", emulator.port), timeout=5) as raw:
                raw.sendall(b"CONNECT %s:443 HTTP/1.1\r\n\r\n" % support.CONFIG_HOST.encode())
                received = b""
                while True:
                    chunk = raw.recv(4096)
                    if not chunk:
                        break
                    received += chunk
        finally:
            emulator.stop()
        self.assertEqual(received, b"HTTP/1.1 200 Connection established\r\n\r\n")

    def test_listener_answers_a_refused_hello_with_nothing(self):
        emulator = Emulator("--config-refuse-connections", "1", listen=True)
        try:
            with socket.create_connection(("127.0.0.1", emulator.port), timeout=5) as raw:
                raw.sendall(client_hello_bytes(support.CONFIG_HOST))
                try:
                    received = raw.recv(4096)
                except ConnectionResetError:
                    received = b""
        finally:
            emulator.stop()
        self.assertEqual(received, b"")


class ServerNameOfClientHelloTest(unittest.TestCase):
    def test_server_name_of_whole_and_partial_hellos(self):
        named = client_hello_bytes(support.CONFIG_HOST)
        unnamed = client_hello_bytes(None)
        cases = [
            ("named", named, support.CONFIG_HOST),
            ("named, more bytes after the record", named + b"\x17\x03\x03", support.CONFIG_HOST),
            ("no server name", unnamed, ""),
            ("cut inside the record", named[:len(named) // 2], None),
            ("record head only", named[:5], None),
            ("nothing", b"", None),
            ("not TLS", b"GET / HTTP/1.1\r\n\r\n", None),
            ("handshake record that is no ClientHello", b"\x16\x03\x01\x00\x01\x02", None),
            ("ClientHello shorter than it says", b"\x16\x03\x01\x00\x04\x01\x00\x00\x09", None),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                self.assertEqual(client_hello.server_name(data), expected)

    def test_record_end(self):
        cases = [(b"", 5), (b"\x16\x03", 5), (b"\x16\x03\x01\x01\x00", 261),
                 (b"GET", None), (b"\x17\x03\x03\x00\x10", None)]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(client_hello.record_end(data), expected)


if __name__ == "__main__":
    unittest.main()

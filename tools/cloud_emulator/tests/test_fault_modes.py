"""The emulator's fault modes: slow and cut-off storage replies, and Config
replies that are cut off, outsized or never reached."""

import json
import ssl
import time
import unittest

from emulator import config_api
from emulator import object_store
from tests import support
from tests.support import Emulator, signed_encryption_query
from tests.test_emulator import connect_status, evaluations_body, post_evaluations

SLOW = "slowbucket-1250000000"
CUT = "cutbucket-1250000000"


def raw_tunnel(emulator, host):
    """A TLS socket through the proxy to `host`, for reading replies byte by
    byte (http.client hides where a body stops); no ALPN, so HTTP/1.1."""
    return support.open_tls(emulator, host, alpn=None)


def raw_exchange(emulator, host, head, body=b""):
    """Sends one request by hand on a fresh tunnel to `host`; returns the
    status line, the reply headers and every body byte sent until the
    emulator closed the connection."""
    tls = raw_tunnel(emulator, host)
    tls.sendall(head.encode("latin-1") + body)
    data = b""
    while True:
        try:
            chunk = tls.recv(65536)
        except (ssl.SSLError, ConnectionError):
            break  # closed without a TLS close: what a cut-off reply looks like
        if not chunk:
            break
        data += chunk
    tls.close()
    reply_head, _, reply_body = data.partition(b"\r\n\r\n")
    lines = reply_head.decode("latin-1").split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    return lines[0], headers, reply_body


class StorageFaultStatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emulator = Emulator("--bucket", SLOW + "=slow", "--bucket",
                                CUT + "=truncated", "--slow-seconds", "0.6")

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def test_slow_bucket_answers_encrypted_after_the_delay(self):
        host = support.bucket_host(SLOW)
        connection = self.emulator.connect(host)
        started = time.monotonic()
        reply, body = signed_encryption_query(connection, host)
        elapsed = time.monotonic() - started
        connection.close()
        self.assertEqual(reply.status, 200)
        self.assertIn(b"<SSEAlgorithm>AES256</SSEAlgorithm>", body)
        self.assertGreaterEqual(elapsed, 0.6)
        self.assertTrue(self.emulator.wait_for_log("-> 200 slow (encrypted, "
                                                   "answered after 0.6 s"))

    def test_truncated_bucket_announces_more_than_it_sends_and_closes(self):
        host = support.bucket_host(CUT)
        authorization = support.cos_authorization(
            support.SECRET_ID, support.SECRET_KEY, "GET", "/",
            [("encryption", "")], {"Host": host})
        status, headers, body = raw_exchange(
            self.emulator, host, "GET /?encryption HTTP/1.1\r\nHost: %s\r\n"
            "Authorization: %s\r\n\r\n" % (host, authorization))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(len(body), int(headers["Content-Length"]) // 2)
        self.assertTrue(object_store.ENCRYPTION_CONFIGURATION.startswith(body))
        self.assertTrue(self.emulator.wait_for_log("-> 200 truncated (encrypted, "
                                                   "body cut after"))


class ConfigReplyModesTest(unittest.TestCase):
    def post_raw(self, emulator, token):
        """A signed PutEvaluations sent by hand; see raw_exchange."""
        body = evaluations_body(token)
        headers = support.tc3_headers(support.SECRET_ID, support.SECRET_KEY,
                                      support.CONFIG_HOST, body)
        head = "POST / HTTP/1.1\r\n" + "".join(
            "%s: %s\r\n" % item for item in headers.items())
        head += "Content-Length: %d\r\n\r\n" % len(body)
        return raw_exchange(emulator, support.CONFIG_HOST, head, body)

    def test_truncated_reply_is_cut_in_half_after_recording(self):
        emulator = Emulator("--config-reply", "truncated")
        try:
            status, headers, body = self.post_raw(emulator, "t-cut")
        finally:
            emulator.stop()
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(len(body), int(headers["Content-Length"]) // 2)
        self.assertTrue(body.startswith(b'{"Response":{"RequestId":"'))
        self.assertEqual([r["ResultToken"] for r in emulator.records()], ["t-cut"])
        self.assertIn("reply cut after", emulator.log())

    def test_huge_reply_is_a_whole_envelope_of_ten_mebibytes(self):
        emulator = Emulator("--config-reply", "huge")
        try:
            reply, raw = post_evaluations(emulator, evaluations_body("t-huge"), timeout=20)
        finally:
            emulator.stop()
        self.assertEqual(reply.status, 200)
        self.assertEqual(len(raw), config_api.HUGE_REPLY_BYTES)
        response = json.loads(raw)["Response"]
        self.assertEqual(sorted(response), ["Padding", "RequestId"])
        self.assertEqual(emulator.records()[0]["RequestId"], response["RequestId"])

    def test_unreachable_refuses_only_the_config_tunnel(self):
        emulator = Emulator("--config-reply", "unreachable")
        try:
            self.assertEqual(connect_status(emulator, support.CONFIG_HOST + ":443"),
                             "HTTP/1.1 502 Bad Gateway")
            self.assertEqual(
                connect_status(emulator, support.bucket_host(SLOW) + ":443"),
                "HTTP/1.1 200 Connection established")
        finally:
            emulator.stop()
        self.assertIn("the config host is made unreachable", emulator.log())


if __name__ == "__main__":
    unittest.main()

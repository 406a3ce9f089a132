"""The emulator's hostile replies: redirects off the cloud or to plain http,
bodies that show no encryption, compression bombs, oversized bodies and
error texts with line breaks."""

import gzip
import json
import unittest
import zlib

from emulator import config_api
from emulator import object_store
from tests import support
from tests.support import Emulator, signed_encryption_query
from tests.test_emulator import evaluations_body, post_evaluations

STATES = ("redirect-foreign", "redirect-http", "empty200", "no-rule",
          "gzip-bomb", "huge", "deep-xml")


def bucket(state):
    return state.replace("-", "x") + "bucket-1250000000"


class HostileBucketStatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        arguments = []
        for state in STATES:
            arguments += ["--bucket", "%s=%s" % (bucket(state), state)]
        cls.emulator = Emulator(*arguments)

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def query(self, state):
        host = support.bucket_host(bucket(state))
        connection = self.emulator.connect(host, timeout=20)
        try:
            return host, signed_encryption_query(connection, host)
        finally:
            connection.close()

    def test_redirects_lead_off_the_cloud_or_to_plain_http(self):
        host, (reply, _) = self.query("redirect-foreign")
        self.assertEqual(reply.status, 307)
        self.assertEqual(reply.getheader("Location"),
                         "https://collector.example.net/?encryption")
        host, (reply, _) = self.query("redirect-http")
        self.assertEqual(reply.status, 301)
        self.assertEqual(reply.getheader("Location"), "http://%s/?encryption" % host)

    def test_successes_that_show_no_encryption(self):
        _, (reply, body) = self.query("empty200")
        self.assertEqual((reply.status, body), (200, b""))
        _, (reply, body) = self.query("no-rule")
        self.assertEqual(reply.status, 200)
        self.assertNotIn(b"<Rule>", body)

    def test_gzip_bomb_and_huge_body(self):
        _, (reply, body) = self.query("gzip-bomb")
        self.assertEqual(reply.getheader("Content-Encoding"), "gzip")
        self.assertLess(len(body), 1024 * 1024)
        self.assertEqual(len(zlib.decompressobj(31).decompress(body, 1 << 20)), 1 << 20)
        self.assertEqual(len(gzip.decompress(body[:len(body) // 32])),
                         object_store.BOMB_BYTES // 32)
        _, (reply, body) = self.query("huge")
        self.assertEqual(len(body), object_store.HUGE_BYTES)
        self.assertTrue(body.startswith(object_store.ENCRYPTION_CONFIGURATION))

    def test_deep_xml_opens_elements_it_never_closes(self):
        _, (reply, body) = self.query("deep-xml")
        self.assertEqual(reply.getheader("Content-Encoding"), "gzip")
        self.assertLess(len(body), 64 * 1024)
        xml = gzip.decompress(body)
        self.assertEqual(len(xml), object_store.DEEP_BYTES)
        self.assertTrue(xml.startswith(b"<ServerSideEncryptionConfiguration><Rule>"))
        self.assertGreater(xml.count(b"<a>"), 1000000)
        self.assertNotIn(b"</a>", xml)


class HostileConfigModesTest(unittest.TestCase):
    def call(self, mode):
        emulator = Emulator("--config-reply", mode)
        try:
            reply, raw = post_evaluations(emulator, evaluations_body("t-" + mode), timeout=20)
        finally:
            emulator.stop()
        # The call itself was served before its reply was replaced.
        self.assertEqual([r["ResultToken"] for r in emulator.records()], ["t-" + mode])
        return reply, raw

    def test_bombs_inflate_to_hundreds_of_mebibytes(self):
        for mode, wbits in (("gzip-bomb", 31), ("deflate-bomb", -15)):
            reply, raw = self.call(mode)
            self.assertEqual(reply.getheader("Content-Encoding"), mode.split("-")[0])
            self.assertLess(len(raw), 1024 * 1024)
            self.assertEqual(len(zlib.decompressobj(wbits).decompress(raw, 1 << 20)), 1 << 20)

    def test_error_texts_hold_line_breaks(self):
        reply, raw = self.call("html-error")
        self.assertEqual(reply.status, 502)
        self.assertIn(b"\n" + config_api.FORGED_LINE.encode() + b"\n", raw)
        reply, raw = self.call("error-newline")
        message = json.loads(raw)["Response"]["Error"]["Message"]
        self.assertEqual(message, "first\r\n" + config_api.FORGED_LINE + "\n")

    def test_redirects(self):
        reply, _ = self.call("redirect-foreign")
        self.assertEqual((reply.status, reply.getheader("Location")),
                         (307, "https://collector.example.net/"))
        reply, _ = self.call("redirect-http")
        self.assertEqual((reply.status, reply.getheader("Location")),
                         (307, "http://%s/" % support.CONFIG_HOST))


if __name__ == "__main__":
    unittest.main()

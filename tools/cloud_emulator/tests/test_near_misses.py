"""Replies that resemble a clean answer but are not one: 404s that only look
like "no encryption configuration", and the encryption configuration marked
with a content coding it does not have."""

import unittest
from xml.etree import ElementTree

from emulator import object_store
from tests import support
from tests.support import Emulator, encryption_body, set_encryption_headers

TAIL = "-1250000000"
NEAR_MISSES = ("nsec-unclosed", "nsec-two-codes", "nsec-br")
MARKED = {"encrypted-deflate": "deflate", "encrypted-br": "br"}
PROTOCOLS = ("http/1.1", "h2")


def bucket(state):
    return state.replace("-", "") + TAIL


def codes(body):
    """The texts of the Code elements of a well-formed Error body."""
    return [code.text for code in ElementTree.fromstring(body).findall("Code")]


class NearMissStatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emulator = Emulator(*[
            argument for state in NEAR_MISSES + tuple(MARKED)
            for argument in ("--bucket", "%s=%s" % (bucket(state), state))])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def query(self, state, protocol="http/1.1"):
        host = support.bucket_host(bucket(state))
        client = support.client(self.emulator, host, protocol)
        try:
            return client.request("GET", "/?encryption",
                                  support.encryption_query_headers(host))
        finally:
            client.close()

    def test_near_miss_404s(self):
        for protocol in PROTOCOLS:
            with self.subTest(protocol=protocol):
                unclosed = self.query("nsec-unclosed", protocol)
                self.assertEqual(unclosed.status, 404)
                self.assertTrue(unclosed.complete)
                self.assertEqual(unclosed.body, object_store.UNCLOSED_NO_CONFIGURATION)
                self.assertTrue(unclosed.body.startswith(
                    b'<?xml version="1.0" encoding="UTF-8"?><Error>'
                    b"<Code>NoSuchEncryptionConfiguration</Code><Message>"))
                with self.assertRaises(ElementTree.ParseError):
                    ElementTree.fromstring(unclosed.body)

                two = self.query("nsec-two-codes", protocol)
                self.assertEqual(two.status, 404)
                self.assertEqual(codes(two.body),
                                 ["NoSuchBucket", "NoSuchEncryptionConfiguration"])
                self.assertIsNone(two.header("content-encoding"))

                marked = self.query("nsec-br", protocol)
                self.assertEqual(marked.status, 404)
                self.assertEqual(marked.header("content-encoding"), "br")
                self.assertEqual(codes(marked.body), ["NoSuchEncryptionConfiguration"])
        log = self.emulator.log()
        for state in NEAR_MISSES:
            self.assertIn("[cos] GET %s/?encryption -> 404 %s (" % (
                support.bucket_host(bucket(state)), state), log)

    def test_configuration_marked_with_a_coding_it_does_not_have(self):
        for state, coding in MARKED.items():
            for protocol in PROTOCOLS:
                with self.subTest(state, protocol=protocol):
                    answer = self.query(state, protocol)
                    self.assertEqual(answer.status, 200)
                    self.assertEqual(answer.header("content-encoding"), coding)
                    self.assertEqual(answer.body, object_store.ENCRYPTION_CONFIGURATION)
            self.assertIn("[cos] GET %s/?encryption -> 200 %s (the plain AES256 configuration "
                          "marked Content-Encoding: %s; signature ok)\n"
                          % (support.bucket_host(bucket(state)), state, coding),
                          self.emulator.log())

    def test_set_request_is_unexpected_and_changes_nothing(self):
        body = encryption_body("AES256")
        for state in NEAR_MISSES + tuple(MARKED):
            with self.subTest(state):
                host = support.bucket_host(bucket(state))
                before = self.query(state)
                client = support.client(self.emulator, host, "http/1.1")
                answer = client.request("PUT", "/?encryption",
                                        set_encryption_headers(host, body), body)
                client.close()
                self.assertEqual(answer.status, 409)
                self.assertIn("<Code>UnexpectedPut</Code>", answer.body.decode())
                after = self.query(state)
                self.assertEqual((after.status, after.header("content-encoding")),
                                 (before.status, before.header("content-encoding")))
                self.assertTrue(self.emulator.wait_for_log(
                    "[cos] PUT %s/?encryption -> 409 UnexpectedPut (bucket %s %s"
                    % (host, bucket(state), "is %s, whose query answers a near miss"
                       % state if state in NEAR_MISSES else
                       "already has an encryption configuration (state %s)" % state)))


if __name__ == "__main__":
    unittest.main()

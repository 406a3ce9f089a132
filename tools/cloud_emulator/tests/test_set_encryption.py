"""The request that sets a bucket's default encryption, PUT /?encryption:
stored and shown by the next query when it passes its checks, refused as the
real store refuses it otherwise, and the bucket states that refuse or drop it."""

import re
import unittest

from tests import support
from tests.support import Emulator, encryption_body, set_encryption_headers

TOKEN = "session-token-1"
TAIL = "-1250000000"
PROTOCOLS = {"h1": "http/1.1", "h2": "h2"}
NO_CONFIGURATION = "<Code>NoSuchEncryptionConfiguration</Code>"

# Accepted set requests: bucket name prefix, SSEAlgorithm, KMSMasterKeyID
# element text as sent (None: no element), the same as the next query shows
# it, and how the log line names what was set.
SETS = [
    ("aes", "AES256", None, None, "SSEAlgorithm AES256"),
    ("sm4", "SM4", None, None, "SSEAlgorithm SM4"),
    ("kms", "KMS", "key-1", "key-1", "SSEAlgorithm KMS, KMSMasterKeyID key-1"),
    ("kmsdefault", "KMS", None, None, "SSEAlgorithm KMS"),
    # XML special characters, escaped as the rule may escape them, come back
    # escaped as the store escapes them.
    ("kmsxml", "KMS", "qcs::kms:&lt;k&amp;1&gt;&quot;&apos;",
     "qcs::kms:&lt;k&amp;1&gt;\"'", "SSEAlgorithm KMS, KMSMasterKeyID qcs::kms:<k&1>\"'"),
]

# Bucket states for the set request other than "unencrypted".
STATES = {"putdenied": "put-denied", "putbusy": "put-error503",
          "putdropped": "put-unapplied", "sealed": "encrypted",
          "sealedkms": "encrypted:KMS:key-1", "locked": "denied"}

GOOD = encryption_body("AES256")
DTD = (b'<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "AES256">]>'
       b"<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
       b"<SSEAlgorithm>&a;</SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule>"
       b"</ServerSideEncryptionConfiguration>")
TWO_RULES = GOOD.replace(b"</Rule>", b"</Rule><Rule></Rule>")


def bucket(prefix, protocol="h1"):
    return prefix + "-" + protocol + TAIL


def gist(answer):
    """Status and body of an answer, without the ids that differ each time."""
    return answer.status, re.sub(rb"<(RequestId|TraceId)>[^<]*</", b"<\\1></", answer.body)


class SetEncryptionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        buckets = {bucket(prefix, protocol): "unencrypted"
                   for prefix, *_ in SETS for protocol in PROTOCOLS}
        buckets[bucket("refusals")] = "unencrypted"
        buckets.update({bucket(prefix): state for prefix, state in STATES.items()})
        cls.emulator = Emulator("--token", TOKEN, *[
            argument for name, state in buckets.items()
            for argument in ("--bucket", "%s=%s" % (name, state))])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def exchange(self, name, protocol="h1"):
        """The host of bucket `name` and a function that sends on one
        connection to it the query (no arguments) or a set request (a body,
        and headers: by default those of a correctly signed one)."""
        host = support.bucket_host(name)
        client = support.client(self.emulator, host, PROTOCOLS[protocol])
        self.addCleanup(client.close)

        def request(body=None, headers=None):
            if body is None:
                return client.request("GET", "/?encryption",
                                      support.encryption_query_headers(host, token=TOKEN))
            return client.request("PUT", "/?encryption", headers or set_encryption_headers(
                host, body, token=TOKEN), body)
        return host, request

    def test_set_is_stored_and_shown_by_the_next_query(self):
        for prefix, algorithm, sent_key, shown_key, logged in SETS:
            for protocol in PROTOCOLS:
                with self.subTest(prefix, protocol=protocol):
                    host, request = self.exchange(bucket(prefix, protocol), protocol)
                    self.assertEqual(request().status, 404)
                    body = encryption_body(algorithm, sent_key)
                    answer = request(body)
                    self.assertEqual((answer.status, answer.body), (200, b""))
                    self.assertTrue(answer.header("x-cos-request-id"))
                    self.assertTrue(answer.header("x-cos-trace-id"))
                    answer = request()
                    self.assertEqual(answer.status, 200)
                    self.assertEqual(answer.body, encryption_body(algorithm, shown_key))
                    # The bucket has a configuration now: a second set is refused.
                    self.assertEqual(request(body).status, 409)
                    self.assertIn("[cos] PUT %s/?encryption -> 200 set (%s; signature ok)\n"
                                  % (host, logged), self.emulator.log())
                    sent = [r for r in self.emulator.requests()
                            if r["host"] == host and r["method"] == "PUT"]
                    self.assertEqual(sent[0]["body"], body.decode())

    def test_refused_set_requests_change_nothing(self):
        host, request = self.exchange(bucket("refusals"))
        signed = set_encryption_headers(host, GOOD, token=TOKEN)
        cases = [
            # name, body, headers (None: correctly signed), status, code, logged reason
            ("no Content-MD5", GOOD, set_encryption_headers(host, GOOD, token=TOKEN, md5=False),
             400, "InvalidDigest", "Content-MD5 is missing"),
            ("Content-MD5 of another body", GOOD, set_encryption_headers(
                host, GOOD, token=TOKEN, md5=support.content_md5(GOOD + b" ")),
             400, "InvalidDigest", "is not the MD5 of the %d-byte body" % len(GOOD)),
            ("Content-MD5 not base64", GOOD, set_encryption_headers(
                host, GOOD, token=TOKEN, md5="not-a-digest"),
             400, "InvalidDigest", "is not the base64 of an MD5 digest"),
            # The signature covers the Content-* headers as received.
            ("Content-MD5 changed after signing", GOOD,
             dict(signed, **{"Content-MD5": support.content_md5(b"")}),
             403, "SignatureDoesNotMatch", "signature does not verify"),
            ("Content-Type changed after signing", GOOD,
             dict(signed, **{"Content-Type": "text/xml"}),
             403, "SignatureDoesNotMatch", "signature does not verify"),
            ("wrong key", GOOD, set_encryption_headers(host, GOOD, "not-the-key", TOKEN),
             403, "SignatureDoesNotMatch", "signature does not verify"),
            ("no session token", GOOD, set_encryption_headers(host, GOOD),
             403, "AccessDenied", "x-cos-security-token is missing"),
            ("not XML", GOOD, set_encryption_headers(
                host, GOOD, token=TOKEN, content_type="text/plain"),
             400, "MalformedXML", "Content-Type is 'text/plain'"),
            ("not well-formed", GOOD[:-1], None,
             400, "MalformedXML", "not well-formed XML"),
            ("document type declaration", DTD, None,
             400, "MalformedXML", "document type declaration (refused unparsed)"),
            ("no algorithm", encryption_body(""), None,
             400, "MalformedXML", "names no SSEAlgorithm"),
            ("unknown algorithm", encryption_body("aes256"), None,
             400, "MalformedXML", "SSEAlgorithm 'aes256' is none of AES256, SM4, KMS"),
            ("key without KMS", encryption_body("AES256", "key-1"), None,
             400, "MalformedXML", "KMSMasterKeyID is given with SSEAlgorithm AES256"),
            ("empty key", encryption_body("KMS", ""), None,
             400, "MalformedXML", "KMSMasterKeyID is empty"),
            ("two rules", TWO_RULES, None,
             400, "MalformedXML", "must hold one Rule, it holds Rule, Rule"),
            ("stray text", GOOD.replace(b"<Rule>", b"<Rule>x"), None,
             400, "MalformedXML", "Rule holds text beside its elements"),
        ]
        for name, body, headers, status, code, reason in cases:
            with self.subTest(name):
                answer = request(body, headers)
                self.assertEqual(answer.status, status)
                self.assertIn("<Code>%s</Code>" % code, answer.body.decode())
                self.assertTrue(self.emulator.wait_for_log(
                    "-> %d %s (" % (status, code)))
                self.assertIn(reason, self.emulator.log())
                answer = request()
                self.assertEqual(answer.status, 404)
                self.assertIn(NO_CONFIGURATION, answer.body.decode())
        # None of them spoilt the bucket for a correct request.
        self.assertEqual(request(GOOD).status, 200)
        self.assertEqual(request().status, 200)

    def test_states_that_refuse_or_drop_the_set_request(self):
        cases = [
            # bucket prefix, set status, code (None: accepted), status of the
            # query before and after, logged reason
            ("putdenied", 403, "AccessDenied", 404,
             "is put-denied: the role may not set its encryption"),
            ("putbusy", 503, "ServiceUnavailable", 404, "is put-error503"),
            ("putdropped", 200, None, 404,
             "-> 200 unapplied (SSEAlgorithm AES256 accepted but not stored: bucket %s "
             "is put-unapplied; signature ok)" % bucket("putdropped")),
            ("sealed", 409, "UnexpectedPut", 200,
             "already has an encryption configuration (state encrypted): nothing changed"),
            ("sealedkms", 409, "UnexpectedPut", 200,
             "already has an encryption configuration (state encrypted:KMS:key-1)"),
            ("locked", 409, "UnexpectedPut", 403,
             "is denied, whose query does not answer 404 NoSuchEncryptionConfiguration"),
        ]
        for prefix, status, code, query_status, reason in cases:
            with self.subTest(prefix):
                _, request = self.exchange(bucket(prefix))
                before = request()
                self.assertEqual(before.status, query_status)
                answer = request(GOOD)
                self.assertEqual(answer.status, status)
                self.assertIn("<Code>%s</Code>" % code if code else "", answer.body.decode())
                after = request()
                self.assertEqual(gist(after), gist(before))
                self.assertIn(reason, self.emulator.log())

    def test_unknown_bucket_other_methods_and_other_targets(self):
        host = support.bucket_host(bucket("sealed"))

        def signed(method, param):
            return {"Host": host, "x-cos-security-token": TOKEN,
                    "Authorization": support.cos_authorization(
                        support.SECRET_ID, support.SECRET_KEY, method, "/",
                        [(param, "")], {"Host": host})}
        cases = [
            # host, method, target, headers, status, code
            (support.bucket_host("nobucket" + TAIL), "PUT", "/?encryption", None,
             404, "NoSuchBucket"),
            (host, "DELETE", "/?encryption", signed("DELETE", "encryption"),
             405, "MethodNotAllowed"),
            (host, "PUT", "/?acl", signed("PUT", "acl"), 501, "NotImplemented"),
        ]
        for target_host, method, target, headers, status, code in cases:
            with self.subTest(method=method, target=target, host=target_host):
                client = support.client(self.emulator, target_host, "http/1.1")
                self.addCleanup(client.close)
                answer = client.request(method, target, headers or set_encryption_headers(
                    target_host, GOOD, token=TOKEN), GOOD if method == "PUT" else b"")
                self.assertEqual(answer.status, status)
                self.assertIn("<Code>%s</Code>" % code, answer.body.decode())


class SetEncryptionSummaryTest(unittest.TestCase):
    def test_summary_counts_set_requests_apart_from_queries(self):
        name = "plain" + TAIL
        emulator = Emulator("--bucket", name + "=unencrypted")
        try:
            host = support.bucket_host(name)
            client = support.client(emulator, host, "http/1.1")
            for _ in range(2):
                client.request("PUT", "/?encryption",
                               set_encryption_headers(host, GOOD), GOOD)
            client.request("GET", "/?encryption", support.encryption_query_headers(host))
            client.close()
        finally:
            emulator.stop()
        self.assertIn("object storage: 3 requests, 0 signature failures (1 x 200 encrypted, "
                      "1 x 200 set (PUT), 1 x 409 UnexpectedPut (PUT))", emulator.log())


if __name__ == "__main__":
    unittest.main()

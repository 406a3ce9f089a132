"""The emulator's two signature checks, without a server."""

import time
import unittest

from emulator import cos_signature, tc3_signature
from emulator.http1 import Headers
from tests import support

NOW = 1700000000
HOST = support.bucket_host("examplebucket-1250000000")


class ObjectStoreSignedTextTest(unittest.TestCase):
    def test_query_pairs_and_lists(self):
        cases = [
            # raw query, parameter pairs text, parameter list
            (b"encryption", "encryption=", "encryption"),
            (b"a=1&a=0&B=x", "a=0&a=1&b=x", "a;a;b"),
            (b"x*=x*", "x%2a=x%2A", "x%2a"),
            # values sort before they are encoded: "~" (0x7e) before "é" (0xc3..)
            (b"k=%C3%A9&k=~", "k=~&k=%C3%A9", "k;k"),
            (b"a;b=1&c=2", "c=2", "c"),
            (b"a=%zz&b=1", "b=1", "b"),
            (b"a+b=c+d&&", "a%20b=c%20d", "a%20b"),
        ]
        for raw, pairs, names in cases:
            with self.subTest(query=raw):
                entries = [(cos_signature.sign_key(name), value)
                           for name, value in cos_signature.parse_query(raw)]
                self.assertEqual(cos_signature.pairs_text(entries), pairs)
                self.assertEqual(";".join(sorted(k for k, _ in entries)), names)

    def test_http_string_of_the_encryption_query(self):
        text = cos_signature.http_string(
            "GET", "/", [("encryption", b"")], [("host", HOST.encode())])
        self.assertEqual(text, b"get\n/\nencryption=\nhost=" + HOST.encode() + b"\n")

    def test_host_with_port_encodes_the_colon(self):
        self.assertEqual(cos_signature.sign_encode("h.example:8443"),
                         "h.example%3A8443")

    def test_signers_covered_headers(self):
        headers = Headers([("Host", HOST), ("User-Agent", "x"),
                           ("X-Cos-Sdk-Retry", "true"),
                           ("x-cos-security-token", "t"), ("Content-MD5", "m")])
        self.assertEqual(cos_signature.expected_header_list(headers),
                         ["content-md5", "host", "x-cos-sdk-retry"])


class ObjectStoreVerifyTest(unittest.TestCase):
    SECRETS = {support.SECRET_ID: support.SECRET_KEY}

    def verify(self, headers, target="/?encryption", now=NOW):
        return cos_signature.verify("GET", target, Headers(headers.items()),
                                    self.SECRETS, now)

    def signed(self, secret_key=support.SECRET_KEY, signed=None, extra=None,
               secret_id=support.SECRET_ID, signed_at=NOW):
        headers = {"Host": HOST}
        headers.update(extra or {})
        headers["Authorization"] = support.cos_authorization(
            secret_id, secret_key, "GET", "/", [("encryption", "")],
            signed if signed is not None else {"Host": HOST}, now=signed_at)
        return headers

    def test_correct_signature_verifies_without_notes(self):
        verdict = self.verify(self.signed(extra={"User-Agent": "ua",
                                                 "x-cos-security-token": "t"}))
        self.assertTrue(verdict.ok, verdict.reason)
        self.assertEqual(verdict.warnings, [])

    def test_retry_header_is_covered(self):
        retry = {"Host": HOST, "X-Cos-Sdk-Retry": "true"}
        verdict = self.verify(self.signed(signed=retry, extra=retry))
        self.assertTrue(verdict.ok, verdict.reason)
        self.assertIn("x-cos-sdk-retry=true", verdict.details[0])

    def test_failures(self):
        cases = [
            ("wrong key", self.signed(secret_key="other-key"),
             "SignatureDoesNotMatch", "expected "),
            ("unknown id", self.signed(secret_id="AKIDOTHER"),
             "InvalidAccessKeyId", "AKIDOTHER"),
            ("expired", self.signed(signed_at=NOW - 3601),
             "AccessDenied", "does not cover"),
            ("not yet valid", self.signed(signed_at=NOW + 3600),
             "AccessDenied", "does not cover"),
            ("no header", {"Host": HOST}, "AccessDenied", "no Authorization"),
            ("malformed", {"Host": HOST, "Authorization": "q-sign-algorithm=sha1"},
             "AccessDenied", "missing field"),
            ("listed header absent", self.signed(
                signed={"Host": HOST, "x-cos-acl": "private"}),
             "SignatureDoesNotMatch", "x-cos-acl"),
        ]
        for name, headers, code, reason in cases:
            with self.subTest(name):
                verdict = self.verify(headers)
                self.assertFalse(verdict.ok)
                self.assertEqual(verdict.code, code)
                self.assertIn(reason, verdict.reason)

    def test_mismatch_shows_texts_but_never_the_key(self):
        verdict = self.verify(self.signed(secret_key="other-key"))
        shown = "\n".join([verdict.reason] + verdict.details)
        self.assertIn("string to sign: sha1\\n%d;%d\\n" % (NOW, NOW + 3600), shown)
        self.assertIn("http string: get\\n/\\nencryption=\\nhost=", shown)
        self.assertNotIn(support.SECRET_KEY, shown)

    def test_set_request_signature_covers_its_content_headers(self):
        body = support.encryption_body("AES256")
        headers = support.set_encryption_headers(HOST, body, token="t")
        verdict = cos_signature.verify("PUT", "/?encryption", Headers(headers.items()),
                                       self.SECRETS, int(time.time()))
        self.assertTrue(verdict.ok, verdict.reason)
        self.assertEqual(verdict.warnings, [])
        self.assertIn("http string: put\\n/\\nencryption=\\ncontent-length=%d&content-md5=%s"
                      "&content-type=application%%2Fxml&host=" % (
                          len(body), cos_signature.sign_encode(support.content_md5(body))),
                      verdict.details[0])

    def test_uncovered_header_is_noted(self):
        verdict = self.verify(self.signed(extra={"X-Cos-Sdk-Retry": "true"}))
        self.assertTrue(verdict.ok)
        self.assertIn("host;x-cos-sdk-retry", verdict.warnings[0])


class CloudApiVerifyTest(unittest.TestCase):
    BODY = (b'{"ResultToken":"t-1","Evaluations":[{"ComplianceResourceId":"r-1"'
            b',"ComplianceResourceType":"y-1","ComplianceRegion":"g-1",'
            b'"ComplianceType":"COMPLIANT","Annotation":{"Configuration":"",'
            b'"DesiredValue":""}}]}')

    def verify(self, headers, body=BODY, now=NOW):
        return tc3_signature.verify("POST", "", Headers(headers.items()), body,
                                    support.SECRET_ID, support.SECRET_KEY,
                                    "config", now)

    def signed(self, **overrides):
        arguments = dict(secret_id=support.SECRET_ID, secret_key=support.SECRET_KEY,
                         host=support.CONFIG_HOST, body=self.BODY, timestamp=NOW)
        arguments.update(overrides)
        return support.tc3_headers(**arguments)

    def test_utc_date_of_the_timestamp(self):
        self.assertEqual(tc3_signature.utc_date(1700006399), "2023-11-14")
        self.assertEqual(tc3_signature.utc_date(1700006400), "2023-11-15")

    def test_canonical_request_layout(self):
        headers = Headers([("Content-Type", "application/json"),
                           ("Host", support.CONFIG_HOST)])
        text, absent = tc3_signature.canonical_request(
            "POST", "", headers, "content-type;host", "h")
        self.assertEqual(text, "POST\n/\n\ncontent-type:application/json\nhost:"
                         + support.CONFIG_HOST + "\n\ncontent-type;host\nh")
        self.assertEqual(absent, [])

    def test_correct_signature_verifies(self):
        verdict = self.verify(self.signed())
        self.assertTrue(verdict.ok, verdict.reason)
        self.assertEqual(verdict.warnings, [])

    def test_signature_at_the_end_of_a_utc_day(self):
        verdict = self.verify(self.signed(timestamp=1700006399), now=1700006400)
        self.assertTrue(verdict.ok, verdict.reason)

    def test_failures(self):
        wrong_date = self.signed()
        wrong_date["Authorization"] = wrong_date["Authorization"].replace(
            "2023-11-14", "2023-11-13")
        cases = [
            ("wrong key", self.signed(secret_key="other"), self.BODY,
             "AuthFailure.SignatureFailure", "does not verify"),
            ("body changed", self.signed(), self.BODY + b" ",
             "AuthFailure.SignatureFailure", "does not verify"),
            ("wrong scope date", wrong_date, self.BODY,
             "AuthFailure.SignatureFailure", "UTC date 2023-11-14"),
            ("unknown id", self.signed(secret_id="AKIDOTHER"), self.BODY,
             "AuthFailure.SecretIdNotFound", "AKIDOTHER"),
            ("old", self.signed(timestamp=NOW - 301), self.BODY,
             "AuthFailure.SignatureExpire", "more than 300 s"),
            ("malformed", {"Authorization": "TC3-HMAC-SHA256 Credential=x"},
             self.BODY, "AuthFailure.InvalidAuthorization", "missing"),
        ]
        for name, headers, body, code, reason in cases:
            with self.subTest(name):
                verdict = self.verify(headers, body)
                self.assertFalse(verdict.ok)
                self.assertEqual(verdict.code, code)
                self.assertIn(reason, verdict.reason)


if __name__ == "__main__":
    unittest.main()

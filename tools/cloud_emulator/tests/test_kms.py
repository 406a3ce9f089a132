"""The key service's DescribeKey on the KMS host: keys by spec, the special
specs, unknown keys, the checks every API call passes, and its reply modes."""

import calendar
import datetime
import json
import os
import re
import subprocess
import tempfile
import time
import unittest

import cloud_emulator
from emulator import kms_keys
from emulator import object_store
from tests import support
from tests.support import Emulator, describe_key_headers

KEYS_FILE = {
    "key-1": "Enabled",
    "key-disabled": "Disabled,owner=cloud_product,rotation=off",
    "key-pending": "PendingDelete, deletion=2027-01-10",
    "key-pending-default": "PendingDelete",
    "key-import": "PendingImport",
    "key-archived": "Archived,rotation=off,owner=user",
    "key-throttled": "throttled",
    "key-forbidden": "forbidden",
    "key-nostate": "no-state",
    "key-wrongtype": "wrong-type",
    "key-nometadata": "no-metadata",
    "key-overridden": "Disabled",
}
# --key wins over --keys.
KEY_OPTIONS = ("--key", "key-overridden=Enabled,owner=cloud_product")
METADATA_FIELDS = ["Alias", "CreateTime", "CreatorUin", "DeletionDate", "Description",
                   "KeyId", "KeyRotationEnabled", "KeyState", "KeyUsage", "NextRotateTime",
                   "Origin", "Owner", "ValidTo"]
DAY = 24 * 3600
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def key_body(key_id):
    return json.dumps({"KeyId": key_id}).encode()


def start(*arguments, listen=False):
    """An emulator serving KEYS_FILE (and KEY_OPTIONS) besides `arguments`."""
    work = tempfile.mkdtemp(prefix="kms-keys-")
    path = os.path.join(work, "keys.json")
    with open(path, "w") as out:
        json.dump(KEYS_FILE, out)
    try:
        return Emulator("--keys", path, *KEY_OPTIONS, *arguments, listen=listen)
    finally:
        os.remove(path)
        os.rmdir(work)


class DescribeKeyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emulators = {"proxy": start(), "server name": start(listen=True)}
        cls.emulator = cls.emulators["proxy"]

    @classmethod
    def tearDownClass(cls):
        for emulator in cls.emulators.values():
            emulator.stop()

    def describe(self, body, headers=None, emulator=None, protocol="http/1.1"):
        """The answer to one DescribeKey call (headers: by default a correctly
        signed call's)."""
        client = support.client(emulator or self.emulator, support.KMS_HOST, protocol)
        try:
            return client.request("POST", "/", headers or describe_key_headers(body), body)
        finally:
            client.close()

    def response(self, key_id, **kwargs):
        answer = self.describe(key_body(key_id), **kwargs)
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.header("content-type"), "application/json")
        response = json.loads(answer.body)["Response"]
        self.assertRegex(response["RequestId"], UUID)
        return response

    def test_keys_with_a_state_over_both_ways_in_and_both_protocols(self):
        cases = [
            # key id, KeyState, Owner, KeyRotationEnabled, DeletionDate, logged
            ("key-1", "Enabled", "user", True, 0, "Enabled, owner user, rotation on"),
            ("key-disabled", "Disabled", "cloud_product", False, 0,
             "Disabled, owner cloud_product, rotation off"),
            ("key-pending", "PendingDelete", "user", True,
             calendar.timegm((2027, 1, 10, 0, 0, 0)),
             "PendingDelete, owner user, rotation on, deletion 2027-01-10"),
            ("key-import", "PendingImport", "user", True, 0,
             "PendingImport, owner user, rotation on"),
            ("key-archived", "Archived", "user", False, 0, "Archived, owner user, rotation off"),
            ("key-overridden", "Enabled", "cloud_product", True, 0,
             "Enabled, owner cloud_product, rotation on"),
        ]
        for way, emulator in self.emulators.items():
            for protocol in ("http/1.1", "h2"):
                for key_id, state, owner, rotation, deletion, logged in cases:
                    with self.subTest(key_id, way=way, protocol=protocol):
                        metadata = self.response(key_id, emulator=emulator,
                                                 protocol=protocol)["KeyMetadata"]
                        self.assertEqual(sorted(metadata), METADATA_FIELDS)
                        self.assertEqual(
                            (metadata["KeyId"], metadata["KeyState"], metadata["Owner"],
                             metadata["KeyRotationEnabled"], metadata["DeletionDate"]),
                            (key_id, state, owner, rotation, deletion))
                        self.assertEqual((metadata["KeyUsage"], metadata["Origin"],
                                          metadata["ValidTo"]),
                                         ("ENCRYPT_DECRYPT", "TENCENT_KMS", 0))
                        self.assertEqual(metadata["NextRotateTime"] > time.time(), rotation)
                        if not rotation:
                            self.assertEqual(metadata["NextRotateTime"], 0)
                        self.assertIn("[kms] DescribeKey %s (region ap-guangzhou) -> %s "
                                      "(signature ok)\n" % (key_id, logged), emulator.log())

    def test_pending_delete_defaults_to_thirty_days_ahead_at_midnight(self):
        deletion = self.response("key-pending-default")["KeyMetadata"]["DeletionDate"]
        self.assertEqual(deletion % DAY, 0)
        self.assertGreater(deletion, time.time() + 29 * DAY)
        self.assertLess(deletion, time.time() + 31 * DAY)

    def test_special_specs(self):
        throttled = self.response("key-throttled")
        self.assertEqual(throttled["Error"]["Code"], "RequestLimitExceeded")
        no_state = self.response("key-nostate")["KeyMetadata"]
        self.assertEqual(sorted(no_state), [f for f in METADATA_FIELDS if f != "KeyState"])
        wrong_type = self.response("key-wrongtype")["KeyMetadata"]
        self.assertIs(type(wrong_type["KeyState"]), int)
        self.assertEqual(wrong_type["KeyState"], 1)
        self.assertEqual(sorted(self.response("key-nometadata")), ["RequestId"])
        forbidden = self.describe(key_body("key-forbidden"))
        self.assertEqual(forbidden.status, 403)
        self.assertEqual(forbidden.header("content-type"), "text/plain")
        self.assertFalse(forbidden.body.startswith(b"{"))
        log = self.emulator.log()
        for key_id, logged in [
                ("key-throttled", "error RequestLimitExceeded (key spec throttled;"),
                ("key-nostate", "no-state (a KeyMetadata without KeyState;"),
                ("key-wrongtype", "wrong-type (KeyState the number 1;"),
                ("key-nometadata", "no-metadata (a Response with only its RequestId;"),
                ("key-forbidden", "403 forbidden (a plain-text refusal;")]:
            self.assertIn("[kms] DescribeKey %s (region ap-guangzhou) -> %s signature ok)\n"
                          % (key_id, logged), log)

    def test_unknown_key_is_not_found(self):
        response = self.response("key-9")
        self.assertEqual(response["Error"], {"Code": "ResourceUnavailable.CmkNotFound",
                                             "Message": "The key is not found"})
        self.assertIn("[kms] DescribeKey key-9 (region ap-guangzhou) -> error "
                      "ResourceUnavailable.CmkNotFound (key key-9 is not emulated; "
                      "signature ok)\n", self.emulator.log())

    def test_region_is_logged_as_sent(self):
        self.response("key-1", headers=describe_key_headers(key_body("key-1"),
                                                            region="ap-shanghai"))
        self.response("key-1", headers=describe_key_headers(key_body("key-1"), region=None))
        log = self.emulator.log()
        self.assertIn("[kms] DescribeKey key-1 (region ap-shanghai) -> Enabled", log)
        self.assertIn("[kms] DescribeKey key-1 (region none: no X-TC-Region) -> Enabled", log)

    def test_refused_calls(self):
        body = key_body("key-1")
        cases = [
            # name, body, headers, code, logged reason
            ("wrong key", body, describe_key_headers(body, secret_key="not-the-key"),
             "AuthFailure.SignatureFailure", "signature does not verify: expected"),
            ("signed for Config's service", body, describe_key_headers(body, service="config"),
             "AuthFailure.SignatureFailure", "credential service 'config' is not 'kms'"),
            ("other action", body, describe_key_headers(body, action="ListKeys"),
             "InvalidAction", "only DescribeKey is emulated"),
            ("Config's action", body, describe_key_headers(body, action="PutEvaluations"),
             "InvalidAction", "only DescribeKey is emulated"),
            ("other version", body, describe_key_headers(body, version="2022-08-02"),
             "NoSuchVersion", "X-TC-Version is '2022-08-02', not 2019-01-18"),
            ("no key id", b"{}", None, "MissingParameter", "KeyId is missing"),
            ("empty key id", key_body(""), None, "InvalidParameter", "KeyId is not"),
            ("key id not text", b'{"KeyId":1}', None, "InvalidParameter", "KeyId is not"),
            ("another parameter", b'{"KeyId":"key-1","Limit":1}', None,
             "UnknownParameter", "unknown parameter Limit"),
            ("not JSON", b"KeyId=key-1", None, "InvalidParameter", "body is not JSON"),
        ]
        for name, sent, headers, code, reason in cases:
            with self.subTest(name):
                answer = self.describe(sent, headers or describe_key_headers(sent))
                self.assertEqual(answer.status, 200)
                response = json.loads(answer.body)["Response"]
                self.assertEqual(response["Error"]["Code"], code)
                self.assertRegex(response["RequestId"], UUID)
                self.assertNotIn("KeyMetadata", response)
                self.assertIn("[kms] %s -> error %s (%s" % (
                    "ListKeys" if name == "other action" else
                    "PutEvaluations" if name == "Config's action" else "DescribeKey",
                    code, reason), self.emulator.log())

    def test_dump_holds_the_request_id_of_json_replies_only(self):
        answered = self.response("key-1")["RequestId"]
        self.describe(key_body("key-forbidden"))
        dumped = [r for r in self.emulator.requests() if r["host"] == support.KMS_HOST]
        self.assertIn(answered, [r.get("request_id") for r in dumped])
        forbidden = [r for r in dumped if r["body"] == key_body("key-forbidden").decode()]
        self.assertTrue(forbidden)
        self.assertNotIn("request_id", forbidden[-1])


class KmsSessionTokenTest(unittest.TestCase):
    def test_token_is_required_and_summary_counts_outcomes(self):
        emulator = start("--token", "session-token-1")
        try:
            client = support.client(emulator, support.KMS_HOST, "h2")
            body = key_body("key-1")
            answers = [client.request("POST", "/", describe_key_headers(body, **arguments),
                                      body)
                       for arguments in ({}, {"token": "session-token-1"},
                                         {"token": "other-token"})]
            missing = key_body("key-9")
            client.request("POST", "/", describe_key_headers(missing, token="session-token-1"),
                           missing)
            client.request("POST", "/", describe_key_headers(body, secret_key="x"), body)
            client.close()
        finally:
            emulator.stop()
        codes = [json.loads(a.body)["Response"].get("Error", {}).get("Code") for a in answers]
        self.assertEqual(codes, ["AuthFailure.TokenFailure", None, "AuthFailure.TokenFailure"])
        self.assertIn("  kms: 5 calls, 1 signature failures (1 x Enabled, "
                      "1 x ResourceUnavailable.CmkNotFound)\n", emulator.log())
        self.assertNotIn("session-token-1", emulator.log())


class KmsNoVerifyTest(unittest.TestCase):
    def test_unsigned_call_is_served_as_verified(self):
        emulator = start("--no-verify", "--token", "session-token-1")
        try:
            client = support.client(emulator, support.KMS_HOST, "http/1.1")
            body = key_body("key-1")
            headers = {"Host": support.KMS_HOST, "Content-Type": "application/json",
                       "X-TC-Action": "DescribeKey", "X-TC-Version": "2019-01-18",
                       "X-TC-Region": "ap-guangzhou"}
            answer = client.request("POST", "/", headers, body)
            client.close()
        finally:
            emulator.stop()
        self.assertEqual(json.loads(answer.body)["Response"]["KeyMetadata"]["KeyState"],
                         "Enabled")
        self.assertIn("[kms] DescribeKey key-1 (region ap-guangzhou) -> Enabled, owner user, "
                      "rotation on (signature not checked)\n", emulator.log())


class KmsReplyModesTest(unittest.TestCase):
    def test_unreachable_refuses_only_the_kms_host(self):
        for listen in (False, True):
            with self.subTest(listen=listen):
                emulator = start("--kms-reply", "unreachable", listen=listen)
                try:
                    with self.assertRaises((AssertionError, OSError)):
                        support.open_tls(emulator, support.KMS_HOST)
                    support.open_tls(emulator, support.CONFIG_HOST).close()
                finally:
                    emulator.stop()
                self.assertIn("made unreachable", emulator.log())
                self.assertIn("replies:     config normal; slow buckets after 2.0 s; "
                              "kms unreachable", emulator.log())

    def test_reply_shapes(self):
        cases = [
            # mode, key id, check of the answer
            ("truncated", "key-1", lambda a: self.assertFalse(a.complete)),
            ("unknown-encoding", "key-1",
             lambda a: self.assertEqual(a.header("content-encoding"), "br")),
            ("huge", "key-1", lambda a: self.assertEqual(
                len(a.body), 10 * 1024 * 1024)),
            # Only JSON envelopes are padded.
            ("huge", "key-forbidden", lambda a: self.assertEqual(
                (a.status, a.body[:10]), (403, b"Forbidden:"))),
            ("redirect-http", "key-1", lambda a: self.assertEqual(
                (a.status, a.header("location")), (307, "http://%s/" % support.KMS_HOST))),
        ]
        for mode, key_id, check in cases:
            with self.subTest(mode, key=key_id):
                emulator = start("--kms-reply", mode, listen=True)
                try:
                    client = support.client(emulator, support.KMS_HOST, "h2", timeout=20)
                    body = key_body(key_id)
                    check(client.request("POST", "/", describe_key_headers(body), body))
                    client.close()
                finally:
                    emulator.stop()
                self.assertIn("[kms]     reply ", emulator.log())


class KmsExamplesTest(unittest.TestCase):
    EXAMPLES = os.path.join(support.HERE, "..", "..", "..", "examples")
    TODAY = datetime.date(2026, 3, 1)

    def test_example_keys_and_the_buckets_that_name_them(self):
        keys = cloud_emulator.load_keys(os.path.join(self.EXAMPLES, "keys.json"), [],
                                        self.TODAY)
        described = {key_id: key.special or kms_keys.describe(key)
                     for key_id, key in keys.items()}
        self.assertEqual(described, {
            "key-1": "Enabled, owner user, rotation on",
            "key-disabled": "Disabled, owner user, rotation on",
            "key-pending": "PendingDelete, owner user, rotation on, deletion 2027-01-10",
            "key-import": "PendingImport, owner user, rotation on",
            "key-archived": "Archived, owner user, rotation on",
            "key-product": "Enabled, owner cloud_product, rotation on",
            "key-norotate": "Enabled, owner user, rotation off",
            "key-throttled": "throttled",
            "key-forbidden": "forbidden",
            "key-nostate": "no-state",
            "key-wrongtype": "wrong-type",
            "key-nometadata": "no-metadata",
        })
        buckets = cloud_emulator.load_buckets(
            os.path.join(self.EXAMPLES, "buckets-kms.json"), [])
        named = {object_store.configured_encryption(state) for state in buckets.values()}
        # A bucket for every key, one for a key the service does not know,
        # one with KMS but no key and one with AES256.
        self.assertEqual(named, {("KMS", key_id) for key_id in keys} | {
            ("KMS", "key-unknown"), ("KMS", None), None})
        self.assertNotIn("key-unknown", keys)


class KeySpecTest(unittest.TestCase):
    TODAY = datetime.date(2026, 3, 1)

    def test_valid_specs(self):
        midnight = kms_keys.midnight
        in_a_year = midnight(datetime.date(2027, 3, 1))
        cases = [
            ("Enabled", ("", "Enabled", "user", True, 0, in_a_year)),
            ("Disabled,rotation=off", ("", "Disabled", "user", False, 0, 0)),
            (" Archived , owner=cloud_product ",
             ("", "Archived", "cloud_product", True, 0, in_a_year)),
            ("PendingDelete", ("", "PendingDelete", "user", True,
                               midnight(datetime.date(2026, 3, 31)), in_a_year)),
            ("PendingDelete,deletion=2027-01-10,rotation=off",
             ("", "PendingDelete", "user", False, midnight(datetime.date(2027, 1, 10)), 0)),
            ("throttled", ("throttled", "Enabled", "user", True, 0, in_a_year)),
            ("no-metadata", ("no-metadata", "Enabled", "user", True, 0, in_a_year)),
        ]
        for spec, expected in cases:
            with self.subTest(spec):
                self.assertEqual(tuple(kms_keys.parse_spec(spec, self.TODAY)), expected)

    def test_invalid_specs(self):
        cases = [
            ("enabled", "is no key state"),
            ("", "is no key state"),
            ("Enabled,owner=root", "owner=root is none of user, cloud_product"),
            ("Enabled,rotation=yes", "rotation=yes is not on or off"),
            ("Enabled,deletion=2027-01-10", "deletion= goes only with PendingDelete"),
            ("PendingDelete,deletion=2027-1-10", "is not a date YYYY-MM-DD"),
            ("PendingDelete,deletion=2027-02-30", "is not a date YYYY-MM-DD"),
            ("Enabled,rotation=on,rotation=off", "rotation is given twice"),
            ("Enabled,colour=blue", "'colour=blue' is not owner=, rotation= or deletion="),
            ("Enabled,", "'' is not owner="),
            ("forbidden,owner=user", "the spec forbidden takes no settings"),
        ]
        for spec, message in cases:
            with self.subTest(spec):
                with self.assertRaises(ValueError) as raised:
                    kms_keys.parse_spec(spec, self.TODAY)
                self.assertIn(message, str(raised.exception))

    def test_program_refuses_a_bad_key(self):
        for arguments, message in [
                (["--key", "k-1=Enabled,owner=root"], "key k-1 has the spec"),
                (["--key", "k-1"], "--key 'k-1' is not ID=SPEC"),
                (["--keys", "/nonexistent/keys.json"], "cannot read KMS keys")]:
            with self.subTest(arguments):
                done = subprocess.run(["/usr/bin/python3", support.PROGRAM] + arguments,
                                      capture_output=True, text=True, timeout=10)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)


if __name__ == "__main__":
    unittest.main()

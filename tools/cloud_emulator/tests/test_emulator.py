"""The emulator program end to end, through its proxy, over TLS."""

import json
import os
import socket
import subprocess
import unittest

import cloud_emulator
from tests import support
from tests.support import Emulator, send, signed_encryption_query

ENCRYPTED = "examplebucket-1250000000"
BUCKETS = {ENCRYPTED: "encrypted", "plainbucket-1250000000": "unencrypted",
           "lockedbucket-1250000000": "denied", "busybucket-1250000000": "error503",
           "stuckbucket-1250000000": "hang", "kmsbucket-1250000000": "encrypted:KMS:qcs::kms:k<1>",
           "smbucket-1250000000": "encrypted:SM4"}


def evaluations_body(token, resource=ENCRYPTED, compliance="COMPLIANT",
                     annotation=None):
    return json.dumps({"ResultToken": token, "Evaluations": [{
        "ComplianceResourceId": resource, "ComplianceResourceType": "QCS::COS::Bucket",
        "ComplianceRegion": "ap-guangzhou", "ComplianceType": compliance,
        "Annotation": annotation or {"Configuration": "", "DesiredValue": ""}}]},
        separators=(",", ":")).encode()


def post_evaluations(emulator, body, secret_key=support.SECRET_KEY, token="", timeout=5):
    """A signed PutEvaluations call: the reply and its raw body."""
    connection = emulator.connect(support.CONFIG_HOST, timeout=timeout)
    headers = support.tc3_headers(support.SECRET_ID, secret_key,
                                  support.CONFIG_HOST, body, token=token)
    reply, raw = send(connection, "POST", "/", headers, body)
    connection.close()
    return reply, raw


def put_evaluations(emulator, body, secret_key=support.SECRET_KEY, token=""):
    reply, raw = post_evaluations(emulator, body, secret_key, token)
    return reply, json.loads(raw)["Response"]


def connect_status(emulator, target):
    """The proxy's status line for `CONNECT target`."""
    with socket.create_connection(("127.0.0.1", emulator.port), timeout=5) as raw:
        raw.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n"
                    % (target.encode(), target.encode()))
        return raw.recv(4096).split(b"\r\n")[0].decode()


class EmulatedCloudTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emulator = Emulator(*[
            argument for name, state in BUCKETS.items()
            for argument in ("--bucket", "%s=%s" % (name, state))])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def test_encryption_query_answers_by_bucket_state(self):
        cases = [(ENCRYPTED, 200, "<SSEAlgorithm>AES256</SSEAlgorithm>"),
                 ("plainbucket-1250000000", 404, "NoSuchEncryptionConfiguration"),
                 ("lockedbucket-1250000000", 403, "<Code>AccessDenied</Code>"),
                 ("busybucket-1250000000", 503, "<Code>ServiceUnavailable</Code>"),
                 ("nobucket-1250000000", 404, "<Code>NoSuchBucket</Code>"),
                 # A configured algorithm and key id (the key escaped in the XML).
                 ("kmsbucket-1250000000", 200,
                  "<ApplyServerSideEncryptionByDefault><SSEAlgorithm>KMS</SSEAlgorithm>"
                  "<KMSMasterKeyID>qcs::kms:k&lt;1&gt;</KMSMasterKeyID>"
                  "</ApplyServerSideEncryptionByDefault>"),
                 ("smbucket-1250000000", 200,
                  "<ApplyServerSideEncryptionByDefault><SSEAlgorithm>SM4</SSEAlgorithm>"
                  "</ApplyServerSideEncryptionByDefault>")]
        for bucket, status, text in cases:
            with self.subTest(bucket):
                host = support.bucket_host(bucket)
                connection = self.emulator.connect(host)
                # Two requests on one connection: the client reuses them.
                for _ in range(2):
                    reply, body = signed_encryption_query(connection, host)
                    self.assertEqual(reply.status, status)
                    self.assertIn(text, body.decode())
                    self.assertEqual(reply.getheader("Content-Type"),
                                     "application/xml")
                    self.assertTrue(reply.getheader("X-Cos-Request-Id"))
                    self.assertTrue(reply.getheader("X-Cos-Trace-Id"))
                connection.close()
        log = self.emulator.log()
        self.assertIn("[cos] GET %s/?encryption -> 200 encrypted (signature ok)"
                      % support.bucket_host(ENCRYPTED), log)
        self.assertIn("[cos] GET %s/?encryption -> 200 encrypted (KMS, KMSMasterKeyID "
                      "qcs::kms:k<1>; signature ok)" % support.bucket_host("kmsbucket-1250000000"),
                      log)

    def test_wrong_key_is_refused_and_explained(self):
        host = support.bucket_host(ENCRYPTED)
        connection = self.emulator.connect(host)
        reply, body = signed_encryption_query(connection, host,
                                              secret_key="not-the-key")
        connection.close()
        self.assertEqual(reply.status, 403)
        self.assertIn("<Code>SignatureDoesNotMatch</Code>", body.decode())
        self.assertTrue(self.emulator.wait_for_log(
            "signature does not verify for bucket %s: expected" % ENCRYPTED))
        log = self.emulator.log()
        self.assertIn("string to sign: sha1\\n", log)
        self.assertNotIn(support.SECRET_KEY, log)

    def test_unsigned_request_is_denied(self):
        host = support.bucket_host(ENCRYPTED)
        connection = self.emulator.connect(host)
        reply, body = send(connection, "GET", "/?encryption", {"Host": host})
        connection.close()
        self.assertEqual(reply.status, 403)
        self.assertIn("<Code>AccessDenied</Code>", body.decode())

    def test_hanging_bucket_never_answers(self):
        host = support.bucket_host("stuckbucket-1250000000")
        connection = self.emulator.connect(host, timeout=0.5)
        with self.assertRaises(TimeoutError):
            signed_encryption_query(connection, host)
        connection.close()
        self.assertTrue(self.emulator.wait_for_log(
            "client gave up on the unanswered request to " + host))

    def test_signed_evaluations_are_recorded(self):
        reply, response = put_evaluations(self.emulator, evaluations_body("t-rec"))
        self.assertEqual(reply.status, 200)
        self.assertNotIn("Error", response)
        self.assertTrue(response["RequestId"])
        recorded = [r for r in self.emulator.records() if r["ResultToken"] == "t-rec"]
        self.assertEqual(len(recorded), 1)
        self.assertEqual(recorded[0]["ComplianceResourceId"], ENCRYPTED)
        self.assertEqual(recorded[0]["ComplianceType"], "COMPLIANT")
        self.assertIn("[config] PutEvaluations -> recorded %s COMPLIANT (token t-rec)"
                      % ENCRYPTED, self.emulator.log())

    def test_annotations_are_recorded_and_shown_beside_the_outcome(self):
        annotation = {"Configuration": "SSEAlgorithm: AES256", "DesiredValue": "SSEAlgorithm: KMS",
                      "Operator": "In", "Property": "P\n2"}
        reply, _ = put_evaluations(self.emulator, evaluations_body(
            "t-annotated", compliance="NON_COMPLIANT", annotation=annotation))
        self.assertEqual(reply.status, 200)
        recorded = [r for r in self.emulator.records() if r["ResultToken"] == "t-annotated"]
        self.assertEqual(recorded[0]["Annotation"], annotation)
        self.assertIn("[config] PutEvaluations -> recorded %s NON_COMPLIANT (token t-annotated)\n"
                      "[config]     annotation: Configuration=\"SSEAlgorithm: AES256\" "
                      "DesiredValue=\"SSEAlgorithm: KMS\" Operator=\"In\" "
                      "Property=\"P\\n2\"\n" % ENCRYPTED, self.emulator.log())

    def test_bad_evaluation_signature_is_reported(self):
        reply, response = put_evaluations(self.emulator, evaluations_body("t-bad"),
                                          secret_key="not-the-key")
        self.assertEqual(reply.status, 200)
        self.assertEqual(response["Error"]["Code"], "AuthFailure.SignatureFailure")
        self.assertTrue(response["RequestId"])
        self.assertFalse([r for r in self.emulator.records()
                          if r["ResultToken"] == "t-bad"])
        self.assertIn("error AuthFailure.SignatureFailure (signature does not "
                      "verify: expected", self.emulator.log())

    def test_config_error_token_gets_an_api_error(self):
        _, response = put_evaluations(self.emulator,
                                      evaluations_body("config-error-1"))
        self.assertEqual(response["Error"], {"Code": "InternalError",
                                             "Message": "emulated Config failure"})
        self.assertFalse([r for r in self.emulator.records()
                          if r["ResultToken"] == "config-error-1"])

    def test_only_emulated_hosts_are_tunnelled(self):
        for target in ("example.com:443", support.CONFIG_HOST + ":80",
                       "127.0.0.1:443"):
            with self.subTest(target):
                self.assertEqual(connect_status(self.emulator, target),
                                 "HTTP/1.1 403 Forbidden")
        self.assertEqual(connect_status(self.emulator, support.CONFIG_HOST + ":443"),
                         "HTTP/1.1 200 Connection established")
        self.assertIn("[proxy] refused CONNECT example.com:443", self.emulator.log())


class SessionTokenTest(unittest.TestCase):
    TOKEN = "session-token-1"

    def test_token_is_required_and_summary_lists_evaluations(self):
        emulator = Emulator("--token", self.TOKEN, "--bucket", ENCRYPTED + "=encrypted")
        try:
            host = support.bucket_host(ENCRYPTED)
            connection = emulator.connect(host)
            reply, _ = signed_encryption_query(connection, host)
            self.assertEqual(reply.status, 403)
            reply, _ = signed_encryption_query(
                connection, host, extra={"x-cos-security-token": self.TOKEN})
            self.assertEqual(reply.status, 200)
            connection.close()

            _, response = put_evaluations(emulator, evaluations_body("t-1"))
            self.assertEqual(response["Error"]["Code"], "AuthFailure.TokenFailure")
            _, response = put_evaluations(emulator, evaluations_body("t-2"),
                                          token=self.TOKEN)
            self.assertNotIn("Error", response)
            _, response = put_evaluations(emulator, evaluations_body(
                "t-3", annotation={"Configuration": "SSEAlgorithm: SM4",
                                   "DesiredValue": "SSEAlgorithm: any"}), token=self.TOKEN)
            self.assertNotIn("Error", response)
        finally:
            status = emulator.stop()
        self.assertEqual(status, 0)
        log = emulator.log()
        self.assertIn("config: 3 calls, 2 evaluations recorded", log)
        # An unannotated evaluation has no annotation line; an annotated one has.
        self.assertIn("1. %s COMPLIANT (type QCS::COS::Bucket, region ap-guangzhou, "
                      "token t-2)\n    2. " % ENCRYPTED, log)
        self.assertIn("token t-3)\n       annotation: Configuration=\"SSEAlgorithm: SM4\" "
                      "DesiredValue=\"SSEAlgorithm: any\"\n", log)
        self.assertNotIn(self.TOKEN, log)


class ProgramOptionsTest(unittest.TestCase):
    def test_config_error_option_answers_every_call(self):
        emulator = Emulator("--config-error", "LimitExceeded")
        try:
            _, response = put_evaluations(emulator, evaluations_body("t-3"))
        finally:
            emulator.stop()
        self.assertEqual(response["Error"]["Code"], "LimitExceeded")
        self.assertEqual(emulator.records(), [])

    def test_sample_events_match_the_sample_bucket_states(self):
        examples = os.path.join(support.HERE, "..", "..", "..", "examples")
        buckets = cloud_emulator.load_buckets(
            os.path.join(examples, "buckets.json"), [])
        expected = [("event-encrypted.json", "encrypted"),
                    ("event-unencrypted.json", "unencrypted"),
                    ("event-denied.json", "denied"),
                    ("event-config-error.json", "encrypted"),
                    ("event-policy.json", "encrypted"),
                    ("event-remediate.json", "unencrypted")]
        tokens = set()
        resources = {}
        for name, state in expected:
            with open(os.path.join(examples, name)) as source:
                event = json.load(source)
            item = event["InvokingEvent"]["ConfigurationItem"]
            self.assertEqual(buckets[item["ResourceId"]], state, name)
            self.assertEqual(
                event["ResultToken"].startswith("config-error"),
                name == "event-config-error.json", name)
            self.assertEqual("Remediate" in event["RuleParameters"],
                             name == "event-remediate.json", name)
            tokens.add(event["ResultToken"])
            resources.setdefault(item["ResourceId"], []).append(name)
        self.assertEqual(len(tokens), len(expected))
        # The remedy changes its bucket: no other sample may use that bucket.
        remedied = [names for names in resources.values()
                    if "event-remediate.json" in names]
        self.assertEqual(remedied, [["event-remediate.json"]])

    def test_unknown_bucket_state_is_refused(self):
        for state in ("sealed", "encrypted:", "encrypted"[:-1] + ":KMS"):
            with self.subTest(state):
                done = subprocess.run(["/usr/bin/python3", support.PROGRAM,
                                       "--bucket", "b-1=" + state],
                                      capture_output=True, text=True, timeout=10)
                self.assertEqual(done.returncode, 2)
                self.assertIn("bucket b-1 has state %r; the states are" % state, done.stderr)
                self.assertIn("encrypted:ALGORITHM[:KEYID]", done.stderr)


if __name__ == "__main__":
    unittest.main()

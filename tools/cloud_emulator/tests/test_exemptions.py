"""What an exempted or vanished bucket needs: NOT_APPLICABLE evaluations
recorded like the others, and the bucket state "deleted"."""

import re
import unittest

from tests import support
from tests.support import Emulator, encryption_body, set_encryption_headers
from tests.test_emulator import evaluations_body, put_evaluations

DELETED = "gonebucket-1250000000"
UNKNOWN = "nobucket-1250000000"
NOTE = "[config]     note: ComplianceType"


def gist(body):
    """An error body without the ids that differ each time."""
    return re.sub(r"<(RequestId|TraceId)>[^<]*</", r"<\1></", body.decode())


class ExemptionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emulator = Emulator("--bucket", DELETED + "=deleted")

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def test_every_compliance_type_is_recorded_and_logged_alike(self):
        for compliance in ("COMPLIANT", "NON_COMPLIANT", "NOT_APPLICABLE"):
            with self.subTest(compliance):
                token = "t-" + compliance.lower()
                _, response = put_evaluations(self.emulator, evaluations_body(
                    token, resource=DELETED, compliance=compliance))
                self.assertNotIn("Error", response)
                recorded = [r for r in self.emulator.records() if r["ResultToken"] == token]
                self.assertEqual([r["ComplianceType"] for r in recorded], [compliance])
                self.assertIn("[config] PutEvaluations -> recorded %s %s (token %s)\n"
                              % (DELETED, compliance, token), self.emulator.log())
        self.assertNotIn(NOTE, self.emulator.log())

    def test_other_compliance_types_are_recorded_with_a_note(self):
        _, response = put_evaluations(self.emulator, evaluations_body(
            "t-lower", resource=DELETED, compliance="not_applicable"))
        self.assertNotIn("Error", response)
        self.assertIn("recorded %s not_applicable (token t-lower)\n%s \"not_applicable\" is "
                      "none of COMPLIANT, NON_COMPLIANT, NOT_APPLICABLE\n" % (DELETED, NOTE),
                      self.emulator.log())

    def test_deleted_bucket_answers_as_an_unknown_one(self):
        body = encryption_body("AES256")
        answers = {}
        for bucket in (DELETED, UNKNOWN):
            host = support.bucket_host(bucket)
            client = support.client(self.emulator, host, "http/1.1")
            answers[bucket] = [
                client.request("GET", "/?encryption", support.encryption_query_headers(host)),
                client.request("PUT", "/?encryption", set_encryption_headers(host, body), body)]
            client.close()
        for deleted, unknown in zip(answers[DELETED], answers[UNKNOWN]):
            self.assertEqual(deleted.status, 404)
            self.assertIn("<Code>NoSuchBucket</Code>", deleted.body.decode())
            self.assertEqual(gist(deleted.body).replace(DELETED, UNKNOWN), gist(unknown.body))
        self.assertIn("[cos] GET %s/?encryption -> 404 NoSuchBucket (bucket %s is deleted; "
                      "signature ok)\n" % (support.bucket_host(DELETED), DELETED),
                      self.emulator.log())


class NotApplicableSummaryTest(unittest.TestCase):
    def test_summary_lists_not_applicable_evaluations(self):
        emulator = Emulator()
        try:
            put_evaluations(emulator, evaluations_body("t-na", compliance="NOT_APPLICABLE"))
        finally:
            emulator.stop()
        self.assertIn("1. examplebucket-1250000000 NOT_APPLICABLE (type QCS::COS::Bucket",
                      emulator.log())
        self.assertEqual([r["ComplianceType"] for r in emulator.records()],
                         ["NOT_APPLICABLE"])


if __name__ == "__main__":
    unittest.main()

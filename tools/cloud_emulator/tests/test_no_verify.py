"""--no-verify: unsigned requests take the path of requests that verified."""

import json
import unittest

from tests import support
from tests.support import Emulator, send
from tests.test_emulator import ENCRYPTED, evaluations_body


class NoVerifyTest(unittest.TestCase):
    def test_unsigned_requests_are_served_as_verified(self):
        emulator = Emulator("--no-verify", "--token", "session-token-1",
                            "--bucket", ENCRYPTED + "=encrypted")
        try:
            host = support.bucket_host(ENCRYPTED)
            connection = emulator.connect(host)
            reply, body = send(connection, "GET", "/?encryption", {"Host": host})
            connection.close()
            self.assertEqual(reply.status, 200)
            self.assertIn("<SSEAlgorithm>AES256</SSEAlgorithm>", body.decode())

            # No Authorization and no token; the other checks still apply.
            headers = {"Host": support.CONFIG_HOST,
                       "Content-Type": "application/json",
                       "X-TC-Action": "PutEvaluations",
                       "X-TC-Version": "2022-08-02"}
            connection = emulator.connect(support.CONFIG_HOST)
            _, raw = send(connection, "POST", "/", headers,
                          evaluations_body("t-unsigned"))
            headers["X-TC-Action"] = "DescribeRules"
            _, refused = send(connection, "POST", "/", headers,
                              evaluations_body("t-other-action"))
            connection.close()
            self.assertNotIn("Error", json.loads(raw)["Response"])
            self.assertEqual(json.loads(refused)["Response"]["Error"]["Code"],
                             "InvalidAction")
            self.assertEqual([r["ResultToken"] for r in emulator.records()],
                             ["t-unsigned"])
        finally:
            emulator.stop()
        log = emulator.log()
        self.assertIn("signatures:  NOT CHECKED (--no-verify)", log)
        self.assertIn("[cos] GET %s/?encryption -> 200 encrypted (signature not "
                      "checked)" % host, log)
        self.assertIn("0 signature failures", log)


if __name__ == "__main__":
    unittest.main()

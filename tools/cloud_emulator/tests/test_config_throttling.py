"""Config's throttling by result token: RequestLimitExceeded to the first N
calls that carry a "throttle-N-" token (every call, for "throttle-always-"),
then the evaluation recorded as usual."""

import json
import unittest

from emulator import config_api
from tests.support import Emulator
from tests.test_emulator import evaluations_body, post_evaluations


class ConfigThrottlingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emulator = Emulator()

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def call(self, token):
        """The Response of one signed PutEvaluations carrying `token`."""
        reply, raw = post_evaluations(self.emulator, evaluations_body(token))
        self.assertEqual(reply.status, 200)
        return json.loads(raw)["Response"]

    def recorded(self, token):
        return [r for r in self.emulator.records() if r["ResultToken"] == token]

    def assert_throttled(self, response, message):
        self.assertEqual(response["Error"], {"Code": "RequestLimitExceeded",
                                             "Message": message})
        self.assertTrue(response["RequestId"])

    def test_first_n_calls_are_throttled_then_the_call_is_recorded(self):
        token = "throttle-2-report"
        for attempt in (1, 2):
            self.assert_throttled(self.call(token),
                                  "emulated throttling, attempt %d of 2" % attempt)
            self.assertEqual(self.recorded(token), [])
        self.assertNotIn("Error", self.call(token))
        self.assertEqual(len(self.recorded(token)), 1)
        log = self.emulator.log()
        for attempt in (1, 2):
            self.assertIn("[config] PutEvaluations -> RequestLimitExceeded (token %s, "
                          "attempt %d)\n" % (token, attempt), log)
        self.assertNotIn("(token %s, attempt 3)" % token, log)
        self.assertIn("[config] PutEvaluations -> recorded examplebucket-1250000000 "
                      "COMPLIANT (token %s)\n" % token, log)

    def test_each_exact_token_has_its_own_count(self):
        self.assert_throttled(self.call("throttle-1-a"),
                              "emulated throttling, attempt 1 of 1")
        self.assert_throttled(self.call("throttle-1-b"),
                              "emulated throttling, attempt 1 of 1")
        self.assertNotIn("Error", self.call("throttle-1-a"))
        self.assertNotIn("Error", self.call("throttle-1-b"))

    def test_always_throttles_every_call(self):
        for attempt in range(1, 5):
            self.assert_throttled(
                self.call("throttle-always-x"),
                "emulated throttling, attempt %d (every attempt is throttled)" % attempt)
        self.assertEqual(self.recorded("throttle-always-x"), [])


class ThrottleLimitTest(unittest.TestCase):
    def test_limit_of_each_token(self):
        cases = [("throttle-3-x", 3), ("throttle-0-x", 0), ("throttle-12-", 12),
                 ("throttle-always-x", float("inf")), ("throttle-3", 0),
                 ("throttle--3-x", 0), ("throttle-x-3", 0), ("Throttle-3-x", 0),
                 ("token-throttle-3-x", 0), ("throttle-always", 0), ("", 0)]
        for token, limit in cases:
            with self.subTest(token):
                self.assertEqual(config_api.throttle_limit(token), limit)


class ThrottlingSummaryTest(unittest.TestCase):
    def test_summary_counts_throttled_calls_among_the_api_errors(self):
        emulator = Emulator()
        try:
            for _ in range(2):
                post_evaluations(emulator, evaluations_body("throttle-1-s"))
        finally:
            emulator.stop()
        log = emulator.log()
        self.assertIn("config: 2 calls, 1 evaluations recorded, 1 API errors answered", log)
        self.assertIn("throttled on purpose: 1 calls answered RequestLimitExceeded", log)


if __name__ == "__main__":
    unittest.main()

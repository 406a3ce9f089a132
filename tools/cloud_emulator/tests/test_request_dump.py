"""The request dump's time of arrival and the request id each reply gave."""

import json
import time
import unittest

from emulator.http1 import Reply
from emulator.journal import answered_request_id
from tests import support
from tests.support import Emulator
from tests.test_emulator import evaluations_body

BUCKET = "examplebucket-1250000000"
PAUSE = 0.3


class RequestDumpTest(unittest.TestCase):
    def test_times_and_request_ids_of_both_services(self):
        emulator = Emulator("--bucket", BUCKET + "=encrypted")
        try:
            host = support.bucket_host(BUCKET)
            client = support.client(emulator, host, "http/1.1")
            first = client.request("GET", "/?encryption",
                                   support.encryption_query_headers(host))
            time.sleep(PAUSE)
            second = client.request("GET", "/?encryption",
                                    support.encryption_query_headers(host))
            client.close()
            client = support.client(emulator, support.CONFIG_HOST, "h2")
            body = evaluations_body("t-dump")
            call = client.request("POST", "/", support.tc3_headers(
                support.SECRET_ID, support.SECRET_KEY, support.CONFIG_HOST, body), body)
            client.close()
            requests = emulator.requests()
        finally:
            emulator.stop()
        self.assertEqual([r["request_id"] for r in requests], [
            first.header("x-cos-request-id"), second.header("x-cos-request-id"),
            json.loads(call.body)["Response"]["RequestId"]])
        self.assertEqual(len(set(r["request_id"] for r in requests)), 3)
        times = [r["time"] for r in requests]
        for value in times:
            self.assertIsInstance(value, float)
            self.assertEqual(round(value, 3), value)
            self.assertGreaterEqual(value, 0)
        self.assertGreaterEqual(times[1] - times[0], PAUSE)
        self.assertGreaterEqual(times[2], times[1])

    def test_request_id_is_absent_when_the_reply_gives_none(self):
        emulator = Emulator("--config-reply", "html-error")
        try:
            client = support.client(emulator, support.CONFIG_HOST, "http/1.1")
            body = evaluations_body("t-html")
            answer = client.request("POST", "/", support.tc3_headers(
                support.SECRET_ID, support.SECRET_KEY, support.CONFIG_HOST, body), body)
            client.close()
            requests = emulator.requests()
        finally:
            emulator.stop()
        self.assertEqual(answer.status, 502)
        self.assertEqual(len(requests), 1)
        self.assertNotIn("request_id", requests[0])
        self.assertIn("time", requests[0])


class AnsweredRequestIdTest(unittest.TestCase):
    def test_request_id_of_each_kind_of_reply(self):
        json_type = ("Content-Type", "application/json")
        envelope = b'{"Response":{"RequestId":"r-1"}}'
        cases = [
            ("store reply", [("X-Cos-Request-Id", "c-1")], b"<Error/>", "c-1"),
            ("API reply", [json_type], envelope, "r-1"),
            ("API reply with a charset", [("Content-Type", "application/json; charset=utf-8")],
             envelope, "r-1"),
            ("API error", [json_type],
             b'{"Response":{"Error":{"Code":"X","Message":"m"},"RequestId":"r-2"}}', "r-2"),
            ("compressed", [json_type, ("Content-Encoding", "gzip")], envelope, None),
            ("not JSON", [json_type], b"\x1f\x8b\x08", None),
            ("HTML page", [("Content-Type", "text/html")], envelope, None),
            ("no request id", [json_type], b'{"Response":{}}', None),
            ("request id not text", [json_type], b'{"Response":{"RequestId":1}}', None),
            ("not an object", [json_type], b"[1]", None),
            ("no headers", [], b"", None),
        ]
        for name, headers, body, expected in cases:
            with self.subTest(name):
                self.assertEqual(answered_request_id(Reply(200, headers, body)), expected)


if __name__ == "__main__":
    unittest.main()

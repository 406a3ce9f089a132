"""Bucket states that send the client to another bucket's host: always
(redirect-to), for the set request only (put-redirect-CODE), and for the
query once a set request was stored (readback-redirect)."""

import unittest

from emulator import bucket_redirects
from emulator import object_store
from tests import support
from tests.support import Emulator, encryption_body, set_encryption_headers

TAIL = "-1250000000"
HOME = "home" + TAIL
MOVED = "moved" + TAIL
READBACK = "readback" + TAIL
GOOD = encryption_body("AES256")
NO_CONFIGURATION = "<Code>NoSuchEncryptionConfiguration</Code>"


def put_moved(code):
    return "putmoved%d%s" % (code, TAIL)


def location(bucket, target="/?encryption", region="ap-guangzhou"):
    return "https://%s%s" % (support.bucket_host(bucket, region), target)


class RedirectStatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        buckets = {HOME: "encrypted", MOVED: "redirect-to:" + HOME,
                   READBACK: "readback-redirect:" + HOME}
        buckets.update({put_moved(code): "put-redirect-%d:%s" % (code, HOME)
                        for code in bucket_redirects.PUT_REDIRECT_CODES})
        cls.emulator = Emulator(*[
            argument for name, state in buckets.items()
            for argument in ("--bucket", "%s=%s" % (name, state))])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def exchange(self, bucket, region="ap-guangzhou", protocol="http/1.1"):
        """The host of `bucket` and a function that sends on one connection
        to it the query (no argument) or the set request of a body."""
        host = support.bucket_host(bucket, region)
        client = support.client(self.emulator, host, protocol)
        self.addCleanup(client.close)

        def request(body=None):
            if body is None:
                return client.request("GET", "/?encryption",
                                      support.encryption_query_headers(host))
            return client.request("PUT", "/?encryption",
                                  set_encryption_headers(host, body), body)
        return host, request

    def test_redirect_to_sends_query_and_set_request_to_the_other_host(self):
        for protocol in ("http/1.1", "h2"):
            for region in ("ap-guangzhou", "ap-shanghai"):
                with self.subTest(protocol=protocol, region=region):
                    host, request = self.exchange(MOVED, region, protocol)
                    for body in (None, GOOD):
                        answer = request(body)
                        self.assertEqual((answer.status, answer.body), (307, b""))
                        self.assertEqual(answer.header("location"),
                                         location(HOME, region=region))
                        self.assertTrue(answer.header("x-cos-request-id"))
        log = self.emulator.log()
        host = support.bucket_host(MOVED)
        self.assertIn("[cos] GET %s/?encryption -> 307 redirect-to (to %s; signature ok)\n"
                      % (host, location(HOME)), log)
        self.assertIn("[cos] PUT %s/?encryption -> 307 redirect-to (to %s; nothing stored; "
                      "signature ok)\n" % (host, location(HOME)), log)

    def test_redirect_keeps_path_and_query_and_leads_to_a_served_bucket(self):
        host = support.bucket_host(MOVED)
        target = "/?encryption&probe=a%2Fb"
        headers = {"Host": host, "Authorization": support.cos_authorization(
            support.SECRET_ID, support.SECRET_KEY, "GET", "/",
            [("encryption", ""), ("probe", "a/b")], {"Host": host})}
        client = support.client(self.emulator, host, "http/1.1")
        answer = client.request("GET", target, headers)
        client.close()
        self.assertEqual(answer.header("location"), location(HOME, target))
        _, request = self.exchange(HOME)
        self.assertEqual(request().body, object_store.ENCRYPTION_CONFIGURATION)

    def test_put_redirect_sends_only_the_set_request_and_stores_nothing(self):
        for code in bucket_redirects.PUT_REDIRECT_CODES:
            with self.subTest(code=code):
                host, request = self.exchange(put_moved(code))
                before = request()
                self.assertEqual(before.status, 404)
                self.assertIn(NO_CONFIGURATION, before.body.decode())
                answer = request(GOOD)
                self.assertEqual((answer.status, answer.body), (code, b""))
                self.assertEqual(answer.header("location"), location(HOME))
                after = request()
                self.assertEqual(after.status, 404)
                self.assertIn(NO_CONFIGURATION, after.body.decode())
                self.assertIn("[cos] PUT %s/?encryption -> %d put-redirect-%d (to %s; "
                              "nothing stored; signature ok)\n"
                              % (host, code, code, location(HOME)), self.emulator.log())

    def test_readback_redirect_redirects_the_query_once_a_set_is_stored(self):
        host, request = self.exchange(READBACK)
        self.assertEqual(request().status, 404)
        # Refused set requests store nothing: the query still answers 404.
        refused = request(encryption_body("DES"))
        self.assertEqual(refused.status, 400)
        self.assertEqual(request().status, 404)
        self.assertEqual(request(GOOD).status, 200)
        for _ in range(2):
            answer = request()
            self.assertEqual((answer.status, answer.body), (307, b""))
            self.assertEqual(answer.header("location"), location(HOME))
        # Its configuration is set now: a second set request is unexpected.
        self.assertEqual(request(GOOD).status, 409)
        log = self.emulator.log()
        self.assertIn("[cos] PUT %s/?encryption -> 200 set (SSEAlgorithm AES256; bucket %s "
                      "is readback-redirect:%s: from now on its query answers 307 to "
                      "bucket %s; signature ok)\n" % (host, READBACK, HOME, HOME), log)
        self.assertIn("[cos] GET %s/?encryption -> 307 readback-redirect (to %s; "
                      "signature ok)\n" % (host, location(HOME)), log)
        self.assertIn("already has an encryption configuration (state "
                      "readback-redirected:%s)" % HOME, log)


class RedirectStateNamesTest(unittest.TestCase):
    def test_only_well_formed_redirect_states_are_accepted(self):
        cases = [
            ("redirect-to:home-1", True),
            ("readback-redirect:home-1", True),
            ("put-redirect-301:home-1", True),
            ("put-redirect-308:home-1", True),
            ("redirect-to:", False),
            ("redirect-to:Home-1", False),
            ("redirect-to:home-1.cos.ap-guangzhou.myqcloud.com", False),
            ("redirect-to:-home", False),
            ("put-redirect-304:home-1", False),
            ("put-redirect-0308:home-1", False),
            ("put-redirect:home-1", False),
            ("put-redirect-:home-1", False),
            # Only the store itself puts a bucket in this state.
            ("readback-redirected:home-1", False),
        ]
        for state, valid in cases:
            with self.subTest(state):
                self.assertEqual(object_store.is_valid_state(state), valid)


if __name__ == "__main__":
    unittest.main()

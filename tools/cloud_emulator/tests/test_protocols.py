"""The two ways in (the proxy, and the hosts themselves chosen by server name)
and the two protocols (HTTP/1.1 and HTTP/2 by ALPN): the services must answer
alike over every combination."""

import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import types
import unittest

from emulator import config_api
from emulator import object_store
from tests import support
from tests.support import Emulator
from tests.test_emulator import evaluations_body

ENCRYPTED = "examplebucket-1250000000"
PLAIN = "plainbucket-1250000000"
STUCK = "stuckbucket-1250000000"
CUT = "cutbucket-1250000000"
BUCKETS = ("--bucket", ENCRYPTED + "=encrypted", "--bucket", PLAIN + "=unencrypted",
           "--bucket", STUCK + "=hang", "--bucket", CUT + "=truncated")
PROTOCOLS = ("http/1.1", "h2")
DUMPED = {"http/1.1": "HTTP/1.1", "h2": "HTTP/2"}


def put_evaluations(connection, token, secret_key=support.SECRET_KEY):
    body = evaluations_body(token)
    headers = support.tc3_headers(support.SECRET_ID, secret_key,
                                  support.CONFIG_HOST, body)
    return connection.request("POST", "/", headers, body)


def handshake_alert(emulator, host):
    """The TLS failure of a handshake that names `host` (None: no name)."""
    context = ssl.create_default_context(cafile=emulator.root_pem)
    context.check_hostname = host is not None
    with socket.create_connection(("127.0.0.1", emulator.port), timeout=5) as raw:
        try:
            context.wrap_socket(raw, server_hostname=host).close()
        except ssl.SSLError as failure:
            return str(failure)
    return None


class BothWaysInTest(unittest.TestCase):
    """The same exchanges through the proxy and by server name, over both
    protocols: every reply must be the same apart from its ids and date."""

    @classmethod
    def setUpClass(cls):
        cls.emulators = {way: Emulator(*BUCKETS, listen=listen) for way, listen
                         in (("proxy", False), ("server name", True))}

    @classmethod
    def tearDownClass(cls):
        for emulator in cls.emulators.values():
            emulator.stop()

    def test_storage_and_config_answer_alike_over_both_protocols(self):
        seen = {}
        for way, emulator in self.emulators.items():
            for protocol in PROTOCOLS:
                with self.subTest(way=way, protocol=protocol):
                    answers = []
                    for bucket in (ENCRYPTED, PLAIN, "nobucket-1250000000"):
                        host = support.bucket_host(bucket)
                        connection = support.client(emulator, host, protocol)
                        # Two requests on one connection, as the rule reuses them.
                        for _ in range(2):
                            answer = connection.request(
                                "GET", "/?encryption",
                                support.encryption_query_headers(host))
                            answers.append((answer.status, answer.body,
                                            answer.header("content-type")))
                            self.assertTrue(answer.header("x-cos-request-id"))
                        connection.close()
                    self.assertEqual(
                        [status for status, _, _ in answers], [200, 200, 404, 404, 404, 404])
                    self.assertEqual(answers[0][1], object_store.ENCRYPTION_CONFIGURATION)

                    connection = support.client(emulator, support.CONFIG_HOST, protocol)
                    token = "t-%s-%s" % (way.replace(" ", "-"), protocol)
                    answer = put_evaluations(connection, token)
                    refused = put_evaluations(connection, token + "-bad",
                                              secret_key="not-the-key")
                    connection.close()
                    self.assertEqual(answer.status, 200)
                    self.assertNotIn("Error", json.loads(answer.body)["Response"])
                    self.assertEqual(
                        json.loads(refused.body)["Response"]["Error"]["Code"],
                        "AuthFailure.SignatureFailure")
                    recorded = [r["ResultToken"] for r in emulator.records()]
                    self.assertIn(token, recorded)
                    self.assertNotIn(token + "-bad", recorded)
                    # Bodies of the storage answers do not depend on the
                    # protocol or the way in (ids aside, which XML errors hold).
                    seen[(way, protocol)] = [(s, len(b), t) for s, b, t in answers]
        self.assertEqual(len(set(map(tuple, seen.values()))), 1, seen)
        for way, emulator in self.emulators.items():
            log = emulator.log()
            self.assertIn("[cos] GET %s/?encryption -> 200 encrypted (signature ok)"
                          % support.bucket_host(ENCRYPTED), log)
            for protocol in PROTOCOLS:
                self.assertRegex(log, r"\[tls\] connection \d+ to %s: %s, full handshake\n" % (
                    re.escape(support.CONFIG_HOST), DUMPED[protocol]))

    def test_http2_requests_reach_the_services_as_http1_requests_do(self):
        emulator = self.emulators["server name"]
        host = support.bucket_host(ENCRYPTED)
        for protocol in PROTOCOLS:
            connection = support.client(emulator, host, protocol)
            connection.request("GET", "/?encryption",
                               dict(support.encryption_query_headers(host),
                                    **{"x-cos-trace": protocol}))
            connection.close()
        traced = {r["protocol"]: r for r in emulator.requests()
                  if any(k.lower() == "x-cos-trace" for k, _ in r["headers"])}
        self.assertEqual(sorted(traced), ["HTTP/1.1", "HTTP/2"])
        # The host is the first header either way; names differ only in case.
        for record in traced.values():
            self.assertEqual(record["headers"][0], ["host" if record["protocol"]
                                                    == "HTTP/2" else "Host", host])
            self.assertEqual((record["method"], record["target"], record["status"]),
                             ("GET", "/?encryption", 200))


class SessionResumptionTest(unittest.TestCase):
    """The log tells a full handshake from one that resumed the TLS session
    of an earlier connection, both ways in and over both protocols."""

    def test_second_connection_resumes_the_first_ones_session(self):
        host = support.bucket_host(ENCRYPTED)
        for listen in (False, True):
            emulator = Emulator(*BUCKETS, listen=listen)
            try:
                context = ssl.create_default_context(cafile=emulator.root_pem)
                for protocol in PROTOCOLS:
                    with self.subTest(listen=listen, protocol=protocol):
                        first = support.open_tls(emulator, host, alpn=(protocol,),
                                                 context=context)
                        # TLS 1.3 tickets come after the handshake: a read
                        # that times out takes them.
                        first.settimeout(0.3)
                        try:
                            first.recv(1)
                        except (TimeoutError, socket.timeout, ssl.SSLError):
                            pass
                        session = first.session
                        first.close()
                        again = support.open_tls(emulator, host, alpn=(protocol,),
                                                 context=context, session=session)
                        self.assertTrue(again.session_reused)
                        self.assertEqual(again.selected_alpn_protocol(), protocol)
                        again.close()
                self.assertTrue(emulator.wait_for_log("[tls] connection 4 to "))
            finally:
                emulator.stop()
            log = emulator.log()
            for protocol in PROTOCOLS:
                for handshake in ("full", "resumed"):
                    self.assertRegex(log, r"\[tls\] connection \d+ to %s: %s, %s handshake\n"
                                     % (re.escape(host), DUMPED[protocol], handshake))
            self.assertIn("handshakes: 2 full, 2 resumed", log)


class ServerNameTest(unittest.TestCase):
    def test_handshakes_naming_no_emulated_host_are_refused(self):
        emulator = Emulator("--config-reply", "unreachable", listen=True)
        try:
            for name in ("example.com", support.CONFIG_HOST, None):
                with self.subTest(name=name):
                    failure = handshake_alert(emulator, name)
                    self.assertIsNotNone(failure)
                    self.assertIn("UNRECOGNIZED_NAME", failure.upper())
            # Bucket hosts still get their own certificates, also names too
            # long for a certificate's common name.
            for bucket in (ENCRYPTED, "a" * 50 + "-1250000000"):
                host = support.bucket_host(bucket)
                tls = support.open_tls(emulator, host)
                self.assertEqual(tls.getpeercert()["subjectAltName"],
                                 (("DNS", host),))
                tls.close()
            self.assertTrue(emulator.wait_for_log("[tls] connection 2 to "))
        finally:
            emulator.stop()
        log = emulator.log()
        self.assertIn("[tls] refused server name (none: the client sent no SNI)",
                      log)
        self.assertIn("[tls] refused server name example.com (not an emulated "
                      "cloud host)", log)
        self.assertIn("[tls] refused server name %s (made unreachable)"
                      % support.CONFIG_HOST, log)
        self.assertIn("listener: 2 connections by server name, 3 TLS handshakes "
                      "failed", log)

    def test_no_http2_offers_only_http1(self):
        emulator = Emulator("--no-http2", listen=True)
        try:
            host = support.bucket_host(ENCRYPTED)
            both = support.open_tls(emulator, host, alpn=("h2", "http/1.1"))
            self.assertEqual(both.selected_alpn_protocol(), "http/1.1")
            both.close()
            only_h2 = support.open_tls(emulator, host, alpn=("h2",))
            self.assertIsNone(only_h2.selected_alpn_protocol())
            only_h2.close()
        finally:
            emulator.stop()
        self.assertIn("protocols:   HTTP/1.1 only (--no-http2)", emulator.log())

    def test_without_python3_h2_only_http1_is_offered(self):
        work = tempfile.mkdtemp(prefix="emulator-no-h2-")
        port_file = os.path.join(work, "port")
        # The program as run by an interpreter that cannot import h2.
        starter = ("import os, runpy, sys\n"
                   "sys.modules['h2'] = None\n"
                   "sys.argv = sys.argv[1:]\n"
                   "sys.path.insert(0, os.path.dirname(sys.argv[0]))\n"
                   "runpy.run_path(sys.argv[0], run_name='__main__')\n")
        process = subprocess.Popen(
            ["/usr/bin/python3", "-c", starter, support.PROGRAM, "--listen",
             "127.0.0.1:0", "--port-file", port_file, "--state-dir", work],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(port_file) and time.monotonic() < deadline:
                time.sleep(0.02)
            with open(port_file) as source:
                listener = types.SimpleNamespace(
                    port=int(source.read()), listen=True,
                    root_pem=os.path.join(work, "root.pem"))
            tls = support.open_tls(listener, support.bucket_host(ENCRYPTED))
            self.assertEqual(tls.selected_alpn_protocol(), "http/1.1")
            tls.close()
        finally:
            process.send_signal(signal.SIGINT)
            output = process.communicate(timeout=10)[0]
            shutil.rmtree(work, ignore_errors=True)
        self.assertIn("protocols:   HTTP/1.1 only (HTTP/2 needs python3-h2", output)

    def test_listen_option_is_checked(self):
        for value in ("443", "localhost:https", "::1:443", "127.0.0.1:70000"):
            with self.subTest(value=value):
                done = subprocess.run(["/usr/bin/python3", support.PROGRAM,
                                       "--listen", value], capture_output=True,
                                      text=True, timeout=10)
                self.assertEqual(done.returncode, 2)
                self.assertIn("--listen wants ADDRESS:PORT", done.stderr)


class Http2ReplyShapesTest(unittest.TestCase):
    """The fault-test reply shapes over HTTP/2."""

    def test_hang_cut_and_huge_replies(self):
        emulator = Emulator(*BUCKETS, "--config-reply", "huge", listen=True)
        try:
            stuck = support.client(emulator, support.bucket_host(STUCK), "h2",
                                   timeout=0.5)
            with self.assertRaises(TimeoutError):
                stuck.request("GET", "/?encryption", support.encryption_query_headers(
                    support.bucket_host(STUCK)))
            stuck.reset()
            self.assertTrue(emulator.wait_for_log(
                "client gave up on the unanswered request to "
                + support.bucket_host(STUCK)))
            stuck.close()

            cut = support.client(emulator, support.bucket_host(CUT), "h2")
            answer = cut.request("GET", "/?encryption",
                                 support.encryption_query_headers(
                                     support.bucket_host(CUT)))
            cut.close()
            self.assertFalse(answer.complete)
            self.assertEqual(answer.status, 200)
            self.assertEqual(int(answer.header("content-length")),
                             len(object_store.ENCRYPTION_CONFIGURATION))
            self.assertEqual(answer.body, object_store.ENCRYPTION_CONFIGURATION[
                :len(object_store.ENCRYPTION_CONFIGURATION) // 2])

            # Ten mebibytes need many window updates from the client.
            huge = support.client(emulator, support.CONFIG_HOST, "h2", timeout=20)
            started = time.monotonic()
            answer = put_evaluations(huge, "t-huge")
            huge.close()
            self.assertTrue(answer.complete)
            self.assertEqual(len(answer.body), config_api.HUGE_REPLY_BYTES)
            self.assertLess(time.monotonic() - started, 15)
            self.assertEqual(sorted(json.loads(answer.body)["Response"]),
                             ["Padding", "RequestId"])
        finally:
            emulator.stop()
        self.assertIn("protocols: 3 sessions over HTTP/2, 0 over HTTP/1.1",
                      emulator.log())

    def test_protocol_error_is_logged_and_ends_the_connection(self):
        emulator = Emulator(listen=True)
        try:
            tls = support.open_tls(emulator, support.CONFIG_HOST, alpn=("h2",))
            # The preface, empty settings, then DATA on stream 0 (forbidden).
            tls.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
                        b"\0\0\0\x04\0\0\0\0\0" b"\0\0\x04\0\0\0\0\0\0abcd")
            received = b""
            while True:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                received += chunk
            tls.close()
            # The last frame is a GOAWAY (type 7) saying PROTOCOL_ERROR (1).
            self.assertEqual(received[-17 + 3], 7)
            self.assertEqual(received[-4:], b"\0\0\0\x01")
            self.assertTrue(emulator.wait_for_log(
                "[config] bad request on %s: HTTP/2 protocol error, connection "
                "closed: " % support.CONFIG_HOST))
        finally:
            emulator.stop()


if __name__ == "__main__":
    unittest.main()

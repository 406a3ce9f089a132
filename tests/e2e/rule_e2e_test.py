"""End-to-end tests of the rule: the real executable, started and invoked by
rule-host the way the function host does it, with its HTTPS traffic sent
through HTTPS_PROXY to the local cloud emulator, which trusts nothing it
cannot verify (both signatures are checked there).

Each test reads three things: what the function printed, the reply record,
and what the emulated services received (the emulator's request dump). Every
test runs twice: with the emulator offering HTTP/2 and HTTP/1.1 by ALPN (the
rule offers both and takes HTTP/2), and with the emulator offering only
HTTP/1.1; each checks that every request arrived over the expected protocol.
"""

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SECRET_ID = "AKIDE2ETEST"
SECRET_KEY = "e2e-secret-key"
TOKEN = "e2e-session-token"
CONFIG_HOST = "config.internal.tencentcloudapi.com"
KEY_HOST = "kms.internal.tencentcloudapi.com"
API_HOSTS = (CONFIG_HOST, KEY_HOST)
EVENT_PREFIX = "SCF:ReceiveMessage:Event: "
# The emulator runs on Debian's interpreter, which has python3-h2.
EMULATOR_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") \
    else sys.executable

PATHS = {}

# The start of every evidence record (RULE_EVIDENCE=1), as a log search
# finds it.
EVIDENCE_PREFIX = '{"evidence":1,'


def evidence_records(text):
    """The evidence records in `text` (a function's output), each checked
    against the record's schema."""
    import jsonschema  # Debian's python3-jsonschema
    with open(os.path.join(PATHS["source"], "rule", "evidence.schema.json")) as source:
        schema = json.load(source)
    records = []
    for line in text.splitlines():
        if line.startswith(EVIDENCE_PREFIX):
            record = json.loads(line)
            jsonschema.validate(record, schema)
            records.append(record)
    return records


def assert_no_secrets(testcase, text, result_tokens=()):
    """Neither the role's secret key nor its token, nor a signature, is
    anywhere in `text`, nor a result token as a JSON text of its own."""
    for secret in (SECRET_KEY, TOKEN):
        testcase.assertNotIn(secret, text)
    for token in result_tokens:
        testcase.assertNotIn(json.dumps(token), text)
    testcase.assertNotRegex(text, r"q-signature=[0-9a-f]")
    testcase.assertNotRegex(text, r"Signature=[0-9a-f]{16}")


def event(bucket, token, region="ap-guangzhou", parameters=None, tags=None):
    return {
        "InvokingEvent": {
            "TriggerType": "ScheduledNotification",
            "ConfigurationItem": {
                "AccountId": 100000000001, "Region": region,
                "ResourceType": "QCS::COS::Bucket", "ResourceId": bucket,
                "ResourceName": bucket, "Tags": tags if tags is not None else [],
            },
        },
        "RuleParameters": parameters if parameters is not None else {},
        "ResultToken": token,
        "OrderingTimestamp": 1700000200,
    }


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Emulator:
    """The cloud emulator on a free port, with a request dump."""

    def __init__(self, work, buckets, extra=()):
        self.work = work
        self.dump = os.path.join(work, "requests.jsonl")
        self.log = os.path.join(work, "emulator.log")
        port_file = os.path.join(work, "port")
        command = [EMULATOR_PYTHON, os.path.join(PATHS["source"], "tools",
                                                "cloud_emulator", "cloud_emulator.py"),
                   "--port", "0", "--port-file", port_file,
                   "--state-dir", os.path.join(work, "state"),
                   "--secret-id", SECRET_ID, "--secret-key", SECRET_KEY,
                   "--token", TOKEN, "--dump", self.dump, "--slow-seconds", "0.5"]
        for name, state in buckets.items():
            command += ["--bucket", "%s=%s" % (name, state)]
        command += list(extra)
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(command, stdout=log,
                                            stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                with open(self.log) as source:
                    raise RuntimeError("emulator did not start:\n" + source.read())
            time.sleep(0.05)
        with open(port_file) as source:
            self.port = int(source.read())
        self.root = os.path.join(work, "state", "root.pem")

    def requests(self):
        if not os.path.exists(self.dump):
            return []
        with open(self.dump, encoding="utf-8") as source:
            return [json.loads(line) for line in source]

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def header(request, name):
    values = [v for k, v in request["headers"] if k.lower() == name.lower()]
    return values[0] if values else None


class RuleEndToEndTest(unittest.TestCase):
    """Over HTTP/2, which the rule chooses when the emulator offers it."""

    protocol = "HTTP/2"
    emulator_options = ()
    buckets = {
        "examplebucket-1250000000": "encrypted",
        "plainbucket-1250000000": "unencrypted",
        "lockedbucket-1250000000": "denied",
        "slowbucket-1250000000": "slow",
    }
    # Connections to Config that one process opens, by handshake, for one
    # invocation or two. The one opened ahead, which libcurl keeps over
    # HTTP/2, carries both reports; over HTTP/1.1 it is closed unused once
    # the server's session ticket came, and the first report's own
    # connection resumes that session and carries both reports.
    config_handshakes = ["full"]

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rule-e2e-")
        self.emulator = Emulator(self.work, self.buckets, self.emulator_options)

    def tearDown(self):
        self.emulator.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def invoke(self, payload, repeat=1, credentials=True, extra_env=()):
        """Runs rule-host invoke; returns (exit status, stdout, stderr)."""
        event_file = os.path.join(self.work, "event.json")
        with open(event_file, "w", encoding="utf-8") as out:
            out.write(payload if isinstance(payload, str) else json.dumps(payload))
        environment = ["HTTPS_PROXY=http://127.0.0.1:%d" % self.emulator.port,
                       "SSL_CERT_FILE=" + self.emulator.root]
        if credentials:
            environment += ["TENCENTCLOUD_SECRETID=" + SECRET_ID,
                            "TENCENTCLOUD_SECRETKEY=" + SECRET_KEY,
                            "TENCENTCLOUD_SESSIONTOKEN=" + TOKEN]
        environment += list(extra_env)
        command = [os.path.join(PATHS["build"], "rule-host"), "invoke",
                   "--event", event_file, "--repeat", str(repeat),
                   "--exe", os.path.join(PATHS["build"], "bucket-encryption-rule")]
        for pair in environment:
            command += ["--env", pair]
        # The rule-host's own environment must not leak a proxy or a root store
        # into the function: only what --env gives.
        clean = {k: v for k, v in os.environ.items()
                 if k.upper() not in ("HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY",
                                      "SSL_CERT_FILE", "SSL_CERT_DIR", "RULE_DEBUG")}
        done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                              env=clean)
        return done.returncode, done.stdout, done.stderr

    def requests(self):
        """What the emulator received; each request must have come over the
        protocol this class runs on."""
        requests = self.emulator.requests()
        for request in requests:
            self.assertEqual(request["protocol"], self.protocol,
                             "%s %s" % (request["host"], request["target"]))
        return requests

    def evaluation_calls(self):
        return [r for r in self.requests() if r["host"] == CONFIG_HOST]

    def storage_calls(self):
        return [r for r in self.requests() if r["host"] not in API_HOSTS]

    def key_calls(self):
        return [r for r in self.requests() if r["host"] == KEY_HOST]

    def test_decisions_reach_config_with_the_exact_body(self):
        cases = [
            ("examplebucket-1250000000", "COMPLIANT", 200),
            ("plainbucket-1250000000", "NON_COMPLIANT", 404),
            ("lockedbucket-1250000000", "NON_COMPLIANT", 403),
        ]
        for index, (bucket, decision, storage_status) in enumerate(cases):
            with self.subTest(bucket=bucket):
                token = "token-%d" % index
                status, out, err = self.invoke(event(bucket, token))
                self.assertEqual(status, 0, out + err)
                lines = out.splitlines()
                self.assertTrue(lines[0].startswith(EVENT_PREFIX), out)
                printed = json.loads(lines[0][len(EVENT_PREFIX):])
                self.assertEqual(
                    printed["InvokingEvent"]["ConfigurationItem"]["ResourceId"], bucket)
                # The Config reply printed alone, then the host's reply record.
                reply = json.loads(lines[1])
                self.assertEqual(list(reply), ["Response"])
                self.assertIn("RequestId", reply["Response"])
                self.assertEqual(json.loads(lines[2]), {"Payload": "null"})

                storage = self.storage_calls()[-1]
                self.assertEqual(storage["host"], bucket + ".cos.ap-guangzhou.myqcloud.com")
                self.assertEqual((storage["method"], storage["target"]),
                                 ("GET", "/?encryption"))
                self.assertEqual(storage["status"], storage_status)
                self.assertEqual(header(storage, "x-cos-security-token"), TOKEN)
                self.assertIn("q-ak=" + SECRET_ID, header(storage, "Authorization"))

                call = self.evaluation_calls()[-1]
                self.assertEqual(call["status"], 200)
                self.assertEqual(header(call, "X-TC-Action"), "PutEvaluations")
                self.assertEqual(header(call, "X-TC-Region"), "ap-guangzhou")
                self.assertEqual(header(call, "X-TC-Token"), TOKEN)
                expected_body = (
                    '{"ResultToken":"%s","Evaluations":[{"ComplianceResourceId":"%s",'
                    '"ComplianceResourceType":"QCS::COS::Bucket",'
                    '"ComplianceRegion":"ap-guangzhou","ComplianceType":"%s",'
                    '"Annotation":{"Configuration":"","DesiredValue":""}}]}'
                    % (token, bucket, decision))
                self.assertEqual(call["body"], expected_body)
        with open(self.emulator.log) as source:
            log = source.read()
        self.assertNotIn("SignatureDoesNotMatch", log)
        self.assertNotIn("SignatureFailure", log)
        # The emulator logs the protocol of every TLS session.
        for host in ("examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com",
                     CONFIG_HOST):
            self.assertRegex(log, r"\[tls\] connection \d+ to %s: %s, \w+ handshake\n"
                             % (re.escape(host), re.escape(self.protocol)))

    def test_config_error_is_printed_and_the_invocation_succeeds(self):
        status, out, err = self.invoke(event("examplebucket-1250000000",
                                             "config-error-1"))
        self.assertEqual(status, 0, out + err)
        lines = out.splitlines()
        self.assertRegex(lines[1], r"^An API error has returned: \[TencentCloudSDKError\] "
                         r"Code=InternalError, Message=emulated Config failure, "
                         r"RequestId=[0-9a-f-]+$")
        self.assertEqual(json.loads(lines[2]), {"Payload": "null"})
        self.assertEqual(self.evaluation_calls()[-1]["status"], 200)

    def test_event_without_resource_is_a_crash_record_and_the_process_serves_on(self):
        status, out, err = self.invoke({"ResultToken": "t"}, repeat=2)
        self.assertEqual(status, 1, out + err)
        lines = out.splitlines()
        self.assertEqual(lines[0], EVENT_PREFIX + '{"InvokingEvent":null,"RuleParameters":null,'
                         '"ResultToken":"t","OrderingTimestamp":0}')
        first = json.loads(lines[1])["Error"]
        self.assertEqual(first["Type"], "MissingResourceError")
        self.assertTrue(first["ShouldExit"])
        self.assertEqual(first["StackTrace"][0]["Label"], "Invoke")
        self.assertTrue(any(frame["Path"] == "rule/handler.cpp" and
                            frame["Label"] == "ReceiveMessage"
                            for frame in first["StackTrace"]), first["StackTrace"])
        # The same process answered the second invocation alike.
        self.assertEqual(lines[2], lines[0])
        self.assertEqual(json.loads(lines[3])["Error"]["Type"], "MissingResourceError")
        self.assertEqual(self.requests(), [])

    def test_payload_that_is_not_json_is_an_error_record(self):
        status, out, _ = self.invoke('{"ResultToken": ')
        self.assertEqual(status, 1)
        error = json.loads(out.splitlines()[0])["Error"]
        self.assertEqual((error["Type"], error["Message"]),
                         ("SyntaxError", "unexpected end of JSON input"))
        self.assertFalse(error.get("ShouldExit"))

    def test_second_invocation_reuses_the_connections(self):
        status, out, err = self.invoke(event("examplebucket-1250000000", "t"), repeat=3)
        self.assertEqual(status, 0, out + err)
        storage = self.storage_calls()
        config = self.evaluation_calls()
        self.assertEqual(len(storage), 3)
        self.assertEqual(len(config), 3)
        # One TLS tunnel per host served all three invocations.
        self.assertEqual(len({r["tunnel"] for r in storage}), 1)
        self.assertEqual(len({r["tunnel"] for r in config}), 1)

    def test_report_connection_opened_ahead_carries_only_the_report(self):
        # The storage reply comes after a delay (the emulator's slow bucket);
        # meanwhile the rule opens its connection to Config, but sends the
        # report only once the reply has decided it. RULE_TRACE=1 makes the
        # rule print when each transfer (the exchanges and the preparation)
        # ended.
        status, out, err = self.invoke(event("slowbucket-1250000000", "t-ahead"), repeat=2,
                                       extra_env=["RULE_TRACE=1"])
        self.assertEqual(status, 0, out + err)
        requests = self.requests()
        self.assertEqual([(r["method"], r["host"] == CONFIG_HOST) for r in requests],
                         [("GET", False), ("POST", True)] * 2)
        for report in requests[1::2]:
            evaluation = json.loads(report["body"])["Evaluations"][0]
            self.assertEqual(evaluation["ComplianceType"], "COMPLIANT")
        # Transfers in the order they ended: the preparation, in the first
        # invocation only, done before the storage reply came.
        ended = re.findall(r"^trace \d+ \S+ faults \S+ transfer (\S+) .*, (\d+) new connection",
                           err, re.MULTILINE)
        self.assertEqual([kind for kind, _ in ended], ["prepare", "GET", "POST", "GET", "POST"], err)
        # Over HTTP/2 the report went out on the connection opened ahead.
        self.assertEqual(ended[2][1], "0" if self.protocol == "HTTP/2" else "1", err)
        self.emulator.stop()
        with open(self.emulator.log, encoding="utf-8") as source:
            log = source.read()
        handshakes = re.findall(r"\[tls\] connection \d+ to %s: \S+, (\w+) handshake"
                                % re.escape(CONFIG_HOST), log)
        self.assertEqual(handshakes, self.config_handshakes, log)

    def test_cold_invocation_full_handshakes(self):
        # The first invocation of a fresh process: one full TLS handshake with
        # each service (over HTTP/1.1 the report's own connection to Config
        # resumes the session of the one opened ahead). The report goes out
        # once, after the storage reply.
        status, out, err = self.invoke(event("examplebucket-1250000000", "t-cold"))
        self.assertEqual(status, 0, out + err)
        requests = self.requests()
        self.assertEqual([(r["method"], r["host"] == CONFIG_HOST) for r in requests],
                         [("GET", False), ("POST", True)])
        self.emulator.stop()
        with open(self.emulator.log, encoding="utf-8") as source:
            log = source.read()
        for host, expected in (("examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com", ["full"]),
                               (CONFIG_HOST, self.config_handshakes)):
            handshakes = re.findall(r"\[tls\] connection \d+ to %s: \S+, (\w+) handshake"
                                    % re.escape(host), log)
            self.assertEqual(handshakes, expected, log)

    def test_missing_credentials_make_the_bucket_non_compliant_and_are_refused(self):
        status, out, err = self.invoke(event("examplebucket-1250000000", "t"),
                                       credentials=False)
        self.assertEqual(status, 0, out + err)
        # Without a secret id the storage query goes out unsigned and is
        # refused; the report is still sent, and its refusal is printed.
        storage = self.storage_calls()
        self.assertEqual(len(storage), 1)
        self.assertIsNone(header(storage[0], "Authorization"))
        self.assertEqual(storage[0]["status"], 403)
        self.assertTrue(out.splitlines()[1].startswith(
            "An API error has returned: [TencentCloudSDKError] Code=AuthFailure"), out)


class ReportFailureEndToEndTest(unittest.TestCase):
    """A Config reply that the client cannot read ends the invocation with a
    crash record, thrown by the handler; the process serves on."""

    protocol = "HTTP/2"
    invoke = RuleEndToEndTest.invoke
    requests = RuleEndToEndTest.requests
    evaluation_calls = RuleEndToEndTest.evaluation_calls

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rule-e2e-")
        self.emulator = Emulator(self.work, {"examplebucket-1250000000": "encrypted"},
                                 ("--config-reply", "unknown-encoding"))

    def tearDown(self):
        self.emulator.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def test_unreadable_report_reply_is_a_crash_record(self):
        status, out, err = self.invoke(event("examplebucket-1250000000", "t"), repeat=2)
        self.assertEqual(status, 1, out + err)
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith(EVENT_PREFIX), out)
        for line in (lines[1], lines[3]):
            error = json.loads(line)["Error"]
            self.assertEqual((error["Type"], error["Message"]),
                             ("ApiCallError", "Content-Encoding not support: br"))
            self.assertTrue(error["ShouldExit"])
            self.assertTrue(any(frame["Path"] == "rule/handler.cpp" and
                                frame["Label"] == "ReceiveMessage"
                                for frame in error["StackTrace"]), error["StackTrace"])
        self.assertEqual(lines[2], lines[0])
        self.assertEqual(len(self.evaluation_calls()), 2)


# Bucket configurations of the policy tests: name -> emulator state.
POLICY_BUCKETS = {
    "AES256": ("aesbucket-1250000000", "encrypted"),
    "KMS key-1": ("kmslisted-1250000000", "encrypted:KMS:key-1"),
    "KMS key-9": ("kmsother-1250000000", "encrypted:KMS:key-9"),
    "KMS no key": ("kmsnokey-1250000000", "encrypted:KMS"),
    "SM4": ("smbucket-1250000000", "encrypted:SM4"),
    "none": ("plainbucket-1250000000", "unencrypted"),
    "denied": ("lockedbucket-1250000000", "denied"),
}
POLICY_COLUMNS = list(POLICY_BUCKETS)

# Policies (RuleParameters) x the configurations above, in that order:
# C for COMPLIANT, N for NON_COMPLIANT.
POLICY_TABLE = [
    ({}, "CCCCCNN"),
    ({"Annotate": "true", "Other": "x"}, "CCCCCNN"),
    ({"SSEAlgorithm": "KMS"}, "NCCCNNN"),
    ({"SSEAlgorithm": " kms , Sm4 "}, "NCCCCNN"),
    ({"KMSMasterKeyID": "key-1"}, "NCNNNNN"),
    ({"SSEAlgorithm": "KMS,SM4", "KMSMasterKeyID": "key-1, key-2"}, "NCNNCNN"),
    ({"SSEAlgorithm": "AES256"}, "CNNNNNN"),
    # Parameters that cannot be applied: every bucket fails, none is queried.
    ({"SSEAlgorithm": ""}, "NNNNNNN"),
    ({"SSEAlgorithm": " , "}, "NNNNNNN"),
    ({"sseAlgorithm": "KMS"}, "NNNNNNN"),
    ({"SSEAlgorithm ": "KMS"}, "NNNNNNN"),
    ({"KMSMasterKeyID": ""}, "NNNNNNN"),
    # Keys that read as SSEAlgorithm but differ invisibly or by a separator.
    ({"SSEAlgorithm\u00a0": "KMS"}, "NNNNNNN"),
    ({"\ufeffSSEAlgorithm": "KMS"}, "NNNNNNN"),
    ({"SSE\u200bAlgorithm": "KMS"}, "NNNNNNN"),
    ({"\uff33SEAlgorithm": "KMS"}, "NNNNNNN"),
    ({"SSE_Algorithm": "KMS"}, "NNNNNNN"),
    # Lists past their bounds.
    ({"SSEAlgorithm": ",".join(["KMS"] * 101)}, "NNNNNNN"),
    ({"KMSMasterKeyID": "k" * 257}, "NNNNNNN"),
]

ANNOTATED_PROPERTY = ("ServerSideEncryptionConfiguration.Rule."
                      "ApplyServerSideEncryptionByDefault")


class RunningFunctionTestCase(unittest.TestCase):
    """One function process, started once for the class, serves every case
    in turn, as the function host would, so that nothing of one invocation
    may leak into the next. Subclasses name the emulator's `buckets`."""

    protocol = "HTTP/2"
    emulator_options = ()
    buckets = {}
    requests = RuleEndToEndTest.requests
    evaluation_calls = RuleEndToEndTest.evaluation_calls
    storage_calls = RuleEndToEndTest.storage_calls
    key_calls = RuleEndToEndTest.key_calls
    invoke = RuleEndToEndTest.invoke

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="rule-e2e-running-")
        cls.emulator = Emulator(cls.work, cls.buckets, cls.emulator_options)
        cls.port = free_port()
        environment = {k: v for k, v in os.environ.items()
                       if k.upper() not in ("HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY",
                                            "SSL_CERT_FILE", "SSL_CERT_DIR", "RULE_DEBUG")}
        environment.update({
            "_LAMBDA_SERVER_PORT": str(cls.port),
            "HTTPS_PROXY": "http://127.0.0.1:%d" % cls.emulator.port,
            "SSL_CERT_FILE": cls.emulator.root,
            "TENCENTCLOUD_SECRETID": SECRET_ID, "TENCENTCLOUD_SECRETKEY": SECRET_KEY,
            "TENCENTCLOUD_SESSIONTOKEN": TOKEN,
            # Every evaluation leaves its evidence record, which each
            # invocation checks (invoke_running).
            "RULE_EVIDENCE": "1",
        })
        cls.function_log = open(os.path.join(cls.work, "function.log"), "w+")
        cls.function = subprocess.Popen(
            [os.path.join(PATHS["build"], "bucket-encryption-rule")], env=environment,
            stdout=cls.function_log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while subprocess.run([os.path.join(PATHS["build"], "rule-host"), "ping", "--port",
                              str(cls.port)], capture_output=True).returncode != 0:
            if cls.function.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the function did not start")
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.function.terminate()
        cls.function.wait(timeout=20)
        cls.function_log.close()
        cls.emulator.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.emulator = type(self).emulator

    def invoke_running(self, bucket, token, parameters, tags=None):
        """One invocation of the running function; returns (the storage
        requests it made, the body of the evaluation it reported)."""
        storage_before = len(self.storage_calls())
        requests_before = len(self.requests())
        output_before = self.function_output()
        event_file = os.path.join(self.work, "event.json")
        with open(event_file, "w", encoding="utf-8") as out:
            json.dump(event(bucket, token, parameters=parameters, tags=tags), out)
        done = subprocess.run([os.path.join(PATHS["build"], "rule-host"), "invoke",
                               "--port", str(self.port), "--event", event_file],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        call = self.evaluation_calls()[-1]
        self.assertEqual(call["status"], 200)
        body = json.loads(call["body"])
        self.assertEqual(body["ResultToken"], token)
        self.check_evidence(self.function_output()[len(output_before):],
                            self.requests()[requests_before:], bucket, token, body)
        return self.storage_calls()[storage_before:], call["body"]

    def check_evidence(self, printed, received, bucket, token, report):
        """The invocation's one evidence record: valid, free of secrets and
        of the result token, deciding what was reported, and naming the
        requests the emulator received with the ids it gave them, in
        order."""
        records = evidence_records(printed)
        self.assertEqual(len(records), 1, printed)
        record = records[0]
        assert_no_secrets(self, printed[printed.index(EVIDENCE_PREFIX):], [token])
        self.assertEqual(record["bucket"], bucket)
        self.assertEqual(record["decision"], report["Evaluations"][0]["ComplianceType"])
        self.assertTrue(record["report"]["recorded"], record)
        answered = [r for r in record["requests"] if "status" in r]
        self.assertEqual([(r["host"], r.get("request_id")) for r in answered],
                         [(r["host"], r.get("request_id")) for r in received])

    def function_output(self):
        """What the function process has printed so far."""
        self.function_log.flush()
        with open(self.function_log.name, encoding="utf-8") as source:
            return source.read()


class PolicyEndToEndTest(RunningFunctionTestCase):
    """Rule parameters through the real executable and the emulator."""

    buckets = dict(POLICY_BUCKETS.values())

    def test_policies_times_bucket_configurations(self):
        table = ["%-62s %s" % ("RuleParameters", " ".join(
            "%-10s" % column for column in POLICY_COLUMNS))]
        failures = []
        for row, (parameters, expected) in enumerate(POLICY_TABLE):
            got = ""
            for column, name in enumerate(POLICY_COLUMNS):
                bucket = POLICY_BUCKETS[name][0]
                storage, body = self.invoke_running(bucket, "t-%d-%d" % (row, column),
                                                    parameters)
                evaluation = json.loads(body)["Evaluations"][0]
                got += "C" if evaluation["ComplianceType"] == "COMPLIANT" else "N"
                # Not annotating: the texts are empty, as without parameters.
                if parameters.get("Annotate") != "true":
                    self.assertEqual(evaluation["Annotation"],
                                     {"Configuration": "", "DesiredValue": ""})
                # A policy that cannot be applied queries nothing.
                self.assertEqual(len(storage), 0 if expected == "NNNNNNN" else 1,
                                 (parameters, name))
            table.append("%-62s %s" % (json.dumps(parameters), " ".join(
                "%-10s" % ("COMPLIANT" if c == "C" else "NON_COMP.") for c in got)))
            if got != expected:
                failures.append("%s: expected %s, got %s" % (json.dumps(parameters),
                                                              expected, got))
        print("\n" + "\n".join(table), file=sys.stderr)
        self.assertEqual(failures, [])

    def test_annotated_evaluations_say_what_was_found_and_wanted(self):
        head = ('{"ResultToken":"%s","Evaluations":[{"ComplianceResourceId":"%s",'
                '"ComplianceResourceType":"QCS::COS::Bucket","ComplianceRegion":"ap-guangzhou",'
                '"ComplianceType":"%s","Annotation":')
        cases = [
            ("AES256", {"SSEAlgorithm": "KMS", "Annotate": "true"}, "NON_COMPLIANT",
             '{"Configuration":"SSEAlgorithm: AES256","DesiredValue":"SSEAlgorithm: KMS",'
             '"Operator":"In","Property":"%s"}' % ANNOTATED_PROPERTY),
            ("KMS key-1", {"SSEAlgorithm": "KMS,SM4", "KMSMasterKeyID": "key-1",
                           "Annotate": "TRUE"}, "COMPLIANT",
             '{"Configuration":"SSEAlgorithm: KMS, KMSMasterKeyID: key-1",'
             '"DesiredValue":"SSEAlgorithm: KMS, SM4; KMSMasterKeyID of KMS rules: key-1",'
             '"Operator":"In","Property":"%s"}' % ANNOTATED_PROPERTY),
            ("KMS no key", {"KMSMasterKeyID": "key-1", "Annotate": "true"}, "NON_COMPLIANT",
             '{"Configuration":"SSEAlgorithm: KMS, KMSMasterKeyID: (none)",'
             '"DesiredValue":"SSEAlgorithm: KMS; KMSMasterKeyID of KMS rules: key-1",'
             '"Operator":"In","Property":"%s"}' % ANNOTATED_PROPERTY),
            ("none", {"Annotate": "true"}, "NON_COMPLIANT",
             '{"Configuration":"no encryption configuration (404 '
             'NoSuchEncryptionConfiguration)","DesiredValue":"SSEAlgorithm: any",'
             '"Operator":"NotEmpty","Property":"%s"}' % ANNOTATED_PROPERTY),
            ("denied", {"Annotate": "true", "SSEAlgorithm": "SM4"}, "NON_COMPLIANT",
             '{"Configuration":"query failed: 403 AccessDenied",'
             '"DesiredValue":"SSEAlgorithm: SM4","Operator":"In","Property":"%s"}'
             % ANNOTATED_PROPERTY),
            ("AES256", {"Annotate": "true", "sseAlgorithm": "AES256"}, "NON_COMPLIANT",
             '{"Configuration":"not queried: rule parameter \\"sseAlgorithm\\" is misspelt: '
             'the rule reads \\"SSEAlgorithm\\" (exact letter case, no blanks)",'
             '"DesiredValue":"rule parameters SSEAlgorithm, KMSMasterKeyID and Annotate '
             'spelled exactly, each list naming at least one item",'
             '"Property":"RuleParameters"}'),
            # With parameters but without Annotate: the unannotated body.
            ("KMS key-1", {"SSEAlgorithm": "KMS", "KMSMasterKeyID": "key-1"}, "COMPLIANT",
             '{"Configuration":"","DesiredValue":""}'),
        ]
        for index, (name, parameters, decision, annotation) in enumerate(cases):
            with self.subTest(parameters=parameters):
                bucket = POLICY_BUCKETS[name][0]
                token = "annotated-%d" % index
                _, body = self.invoke_running(bucket, token, parameters)
                self.assertEqual(body, head % (token, bucket, decision) + annotation + "}]}")
        # The emulator shows each annotation beside the recorded outcome.
        with open(self.emulator.log, encoding="utf-8") as source:
            log = source.read()
        self.assertRegex(log, r"recorded aesbucket-1250000000 NON_COMPLIANT \(token "
                         r"annotated-0\)\n\[config\]     annotation: "
                         r'Configuration="SSEAlgorithm: AES256" DesiredValue="SSEAlgorithm: KMS" '
                         r'Operator="In" Property="%s"\n' % re.escape(ANNOTATED_PROPERTY))
        self.assertRegex(log, r"recorded kmslisted-1250000000 COMPLIANT \(token "
                         r"annotated-6\)\n(?!\[config\]     annotation)")

    def test_debug_names_the_misspelt_and_the_ignored_parameters(self):
        parameters = {"sseAlgorithm": "KMS", "Owner": "team-a", "Zone\n": "x"}
        # A process of its own (rule-host starts it), with and without RULE_DEBUG.
        status, out, err = self.invoke(event("aesbucket-1250000000", "t-debug",
                                             parameters=parameters))
        self.assertEqual(status, 0, out + err)
        self.assertEqual(err, "")
        status, out, err = self.invoke(event("aesbucket-1250000000", "t-debug",
                                             parameters=parameters),
                                       extra_env=["RULE_DEBUG=1"])
        self.assertEqual(status, 0, out + err)
        self.assertIn('ReceiveMessage: RuleParameters not read: "Owner" "Zone\\n"\n', err)
        self.assertIn('getComplianceType: NON_COMPLIANT: rule parameter "sseAlgorithm" is '
                      'misspelt: the rule reads "SSEAlgorithm" (exact letter case, no '
                      'blanks)\n', err)
        self.assertEqual(err.count("RuleParameters not read"), 1)


# Remediation cases: bucket, its state in the emulator, the rule's
# parameters, the storage requests expected in order, the decision, and the
# "Remediation: " line's outcome (None: no line). Every bucket that may be
# set is its own, since a set changes the emulator's state.
REMEDIATION_CASES = [
    ("fixaes-1250000000", "unencrypted", {"Remediate": "AES256", "Annotate": "true"},
     ["GET", "PUT", "GET"], "COMPLIANT", "default encryption set to AES256"),
    ("fixkms-1250000000", "unencrypted",
     {"Remediate": "kms", "KMSMasterKeyID": "key-<1>&\"' , key-2"},
     ["GET", "PUT", "GET"], "COMPLIANT", "default encryption set to KMS (key key-<1>&\"')"),
    ("fixaccepted-1250000000", "encrypted", {"Remediate": "AES256"},
     ["GET"], "COMPLIANT", None),
    ("fixrejected-1250000000", "encrypted", {"Remediate": "KMS", "SSEAlgorithm": "KMS"},
     ["GET"], "NON_COMPLIANT", None),
    ("fixdenied-1250000000", "denied", {"Remediate": "AES256"},
     ["GET"], "NON_COMPLIANT", None),
    ("fixputdenied-1250000000", "put-denied", {"Remediate": "AES256", "Annotate": "true"},
     ["GET", "PUT"], "NON_COMPLIANT", "failed: 403 AccessDenied"),
    ("fixmissing-1250000000", None, {"Remediate": "AES256"},
     ["GET"], "NON_COMPLIANT", None),
    ("fixempty-1250000000", "empty200", {"Remediate": "AES256"},
     ["GET"], "NON_COMPLIANT", None),
    ("fixunapplied-1250000000", "put-unapplied", {"Remediate": "SM4"},
     ["GET", "PUT", "GET"], "NON_COMPLIANT",
     "set request accepted, but the read back shows: no encryption configuration "
     "(404 NoSuchEncryptionConfiguration)"),
    ("fixbusy-1250000000", "put-error503", {"Remediate": "SM4"},
     ["GET", "PUT", "PUT", "PUT"], "NON_COMPLIANT", "failed: 503 ServiceUnavailable"),
    ("fixplain-1250000000", "unencrypted", {"Annotate": "true"},
     ["GET"], "NON_COMPLIANT", None),
    # Remedies that cannot be applied: nothing is sent.
    ("fixplain-1250000000", "unencrypted",
     {"Remediate": "SM4", "SSEAlgorithm": "KMS", "Annotate": "true"},
     [], "NON_COMPLIANT", None),
    ("fixplain-1250000000", "unencrypted", {"KMSMasterKeyID": "key-1", "Remediate": "AES256"},
     [], "NON_COMPLIANT", None),
    ("fixplain-1250000000", "unencrypted", {"Remediate": "AES256,SM4"},
     [], "NON_COMPLIANT", None),
    ("fixplain-1250000000", "unencrypted", {"remediate": "AES256", "Annotate": "true"},
     [], "NON_COMPLIANT", None),
]


class RemediationEndToEndTest(RunningFunctionTestCase):
    """Remediation through the real executable and the emulator."""

    buckets = dict([(bucket, state) for bucket, state, *_ in REMEDIATION_CASES if state] +
                   [("kmsexact-1250000000", "unencrypted"),
                    ("fixputdenied2-1250000000", "put-denied")])

    def test_remedy_times_store_answer(self):
        table = ["%-26s %-14s %-58s %-16s %s" % ("bucket", "state", "RuleParameters",
                                                  "requests", "decision")]
        failures = []
        for index, (bucket, state, parameters, methods, decision, outcome) in enumerate(
                REMEDIATION_CASES):
            before = self.function_output()
            storage, body = self.invoke_running(bucket, "fix-%d" % index, parameters)
            printed = self.function_output()[len(before):]
            got = ([call["method"] for call in storage],
                   json.loads(body)["Evaluations"][0]["ComplianceType"],
                   re.findall(r"^Remediation: %s: (.*)$" % re.escape(bucket), printed, re.M))
            table.append("%-26s %-14s %-58s %-16s %s" % (
                bucket, state, json.dumps(parameters), " ".join(got[0]) or "-", got[1]))
            expected = (methods, decision, [outcome] if outcome else [])
            if got != expected:
                failures.append("%s %s: expected %s, got %s" % (bucket, parameters, expected,
                                                                 got))
        print("\n" + "\n".join(table), file=sys.stderr)
        self.assertEqual(failures, [])

    def test_set_request_bytes_and_annotations(self):
        _, body = self.invoke_running("kmsexact-1250000000", "exact",
                                      {"Remediate": "KMS", "KMSMasterKeyID": "a<b>&c",
                                       "Annotate": "true"})
        put = [r for r in self.storage_calls() if r["method"] == "PUT"
               and r["host"].startswith("kmsexact-")][0]
        expected = ("<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
                    "<SSEAlgorithm>KMS</SSEAlgorithm><KMSMasterKeyID>a&lt;b&gt;&amp;c"
                    "</KMSMasterKeyID></ApplyServerSideEncryptionByDefault></Rule>"
                    "</ServerSideEncryptionConfiguration>")
        self.assertEqual(put["body"], expected)
        self.assertEqual(put["target"], "/?encryption")
        self.assertEqual(header(put, "Content-MD5"), "COUS0PDKGLWfGR/9YeseRg==")
        self.assertEqual(header(put, "Content-Type"), "application/xml")
        self.assertEqual(header(put, "Content-Length"), str(len(expected)))
        self.assertIn("q-header-list=content-length;content-md5;content-type;host&",
                      header(put, "Authorization"))
        def configuration(body):
            return json.loads(body)["Evaluations"][0]["Annotation"]["Configuration"]
        self.assertEqual(configuration(body), "remediated: SSEAlgorithm: KMS, KMSMasterKeyID: "
                         "a<b>&c (was: no encryption configuration)")
        _, body = self.invoke_running("fixputdenied2-1250000000", "denied-annotated",
                                      {"Remediate": "AES256", "Annotate": "true"})
        self.assertEqual(configuration(body), "no encryption configuration (404 "
                         "NoSuchEncryptionConfiguration); remediation failed: 403 AccessDenied")
        _, body = self.invoke_running("fixputdenied2-1250000000", "unusable-annotated",
                                      {"Remediate": "SM4", "SSEAlgorithm": "KMS",
                                       "Annotate": "true"})
        self.assertEqual(configuration(body), 'not queried: rule parameter "Remediate" sets SM4, '
                         "which the policy does not accept (SSEAlgorithm: KMS)")
        # The function's log names the outcome and never a credential.
        printed = self.function_output()
        self.assertIn("Remediation: kmsexact-1250000000: default encryption set to KMS "
                      "(key a<b>&c)\n", printed)
        for secret in (SECRET_KEY, TOKEN):
            self.assertNotIn(secret, printed)


# Remediation against a store that answers through redirects, or with a
# near miss of the clean "no configuration" answer: bucket, its state, the
# storage requests expected in order as (method, bucket), the decision and
# the "Remediation: " line's outcome (None: no line). Only the evaluated
# bucket is ever changed or read back.
OWN_BUCKET_CASES = [
    ("redirsrc-1250000000", "redirect-to:redirdst-1250000000",
     [("GET", "redirsrc-1250000000"), ("GET", "redirdst-1250000000")], "NON_COMPLIANT",
     "not attempted: the answer came through a redirect to "
     "redirdst-1250000000.cos.ap-guangzhou.myqcloud.com"),
] + [
    ("putredir%d-1250000000" % code, "put-redirect-%d:putsink-1250000000" % code,
     [("GET", "putredir%d-1250000000" % code), ("PUT", "putredir%d-1250000000" % code)],
     "NON_COMPLIANT",
     "failed: the store answered the set request with a redirect (%d), which is not followed"
     % code)
    for code in (301, 302, 303, 307, 308)
] + [
    ("readredir-1250000000", "readback-redirect:readsink-1250000000",
     [("GET", "readredir-1250000000"), ("PUT", "readredir-1250000000"),
      ("GET", "readredir-1250000000")], "NON_COMPLIANT",
     "set request accepted, but not confirmed: the read back was answered with a redirect "
     "(307), not by the bucket itself"),
    ("nsecunclosed-1250000000", "nsec-unclosed", [("GET", "nsecunclosed-1250000000")],
     "NON_COMPLIANT", "not attempted: the answer's error document is not well-formed XML"),
    ("nsectwo-1250000000", "nsec-two-codes", [("GET", "nsectwo-1250000000")],
     "NON_COMPLIANT", "not attempted: the answer's error document holds 2 Code elements"),
    ("nsecbr-1250000000", "nsec-br", [("GET", "nsecbr-1250000000")], "NON_COMPLIANT",
     "not attempted: the body of its 404 answer could not be read (Content-Encoding not "
     "support: br)"),
    ("codeddeflate-1250000000", "encrypted-deflate", [("GET", "codeddeflate-1250000000")],
     "NON_COMPLIANT", None),
    ("codedbr-1250000000", "encrypted-br", [("GET", "codedbr-1250000000")],
     "NON_COMPLIANT", None),
]


class OwnBucketEndToEndTest(RunningFunctionTestCase):
    """Remediation reads and changes only the evaluated bucket, through the
    real executable and the emulator's redirecting and near-miss states."""

    buckets = dict([(bucket, state) for bucket, state, *_ in OWN_BUCKET_CASES] +
                   [("redirdst-1250000000", "unencrypted"),
                    ("putsink-1250000000", "unencrypted"),
                    ("readsink-1250000000", "unencrypted")])

    def test_only_the_evaluated_bucket_is_set_or_read_back(self):
        table = ["%-26s %-44s %-40s %s" % ("bucket", "state", "requests", "decision")]
        failures = []
        for index, (bucket, state, expected_requests, decision, outcome) in enumerate(
                OWN_BUCKET_CASES):
            before = self.function_output()
            storage, body = self.invoke_running(bucket, "own-%d" % index,
                                                {"Remediate": "AES256"})
            printed = self.function_output()[len(before):]
            requests = [(call["method"], call["host"].split(".")[0]) for call in storage]
            got = (requests, json.loads(body)["Evaluations"][0]["ComplianceType"],
                   re.findall(r"^Remediation: %s: (.*)$" % re.escape(bucket), printed, re.M))
            table.append("%-26s %-44s %-40s %s" % (
                bucket, state, " ".join("%s %s" % r for r in requests), got[1]))
            expected = (expected_requests, decision, [outcome] if outcome else [])
            if got != expected:
                failures.append("%s: expected %s, got %s" % (bucket, expected, got))
            # Nothing but a GET ever reached a bucket other than the evaluated one.
            for method, host in requests:
                if host != bucket:
                    self.assertEqual(method, "GET", (bucket, requests))
        print("\n" + "\n".join(table), file=sys.stderr)
        self.assertEqual(failures, [])
        # The sinks of the redirects were never changed: their queries still
        # say they have no configuration.
        for sink in ("redirdst-1250000000", "putsink-1250000000", "readsink-1250000000"):
            storage, body = self.invoke_running(sink, "sink-" + sink, {})
            self.assertEqual([call["status"] for call in storage], [404], sink)


class OwnBucketEndToEndHttp1Test(OwnBucketEndToEndTest):
    protocol = "HTTP/1.1"
    emulator_options = ("--no-http2",)


class ReportRetryEndToEndTest(unittest.TestCase):
    """A report Config throttles, or whose connection is refused before the
    request leaves, is sent again with backoff; the evaluation is recorded."""

    protocol = "HTTP/2"
    emulator_options = ()
    invoke = RuleEndToEndTest.invoke
    requests = RuleEndToEndTest.requests
    evaluation_calls = RuleEndToEndTest.evaluation_calls

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rule-e2e-")
        self.emulator = Emulator(self.work, {"examplebucket-1250000000": "encrypted"},
                                 self.emulator_options)

    def tearDown(self):
        self.emulator.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def test_throttled_reports_are_sent_again(self):
        cases = [("throttle-1-a", 2, True), ("throttle-2-b", 3, True),
                 ("throttle-always-c", 4, False)]
        for token, attempts, recorded in cases:
            with self.subTest(token=token):
                before = len(self.evaluation_calls())
                started = time.monotonic()
                status, out, err = self.invoke(event("examplebucket-1250000000", token),
                                               extra_env=["RULE_DEBUG=1"])
                took = time.monotonic() - started
                self.assertEqual(status, 0, out + err)
                calls = self.evaluation_calls()[before:]
                self.assertEqual(len(calls), attempts)
                # The same evaluation each time, after a wait that grows.
                self.assertEqual(len({call["body"] for call in calls}), 1)
                waits = [later["time"] - earlier["time"]
                         for earlier, later in zip(calls, calls[1:])]
                for n, wait in enumerate(waits):
                    self.assertLess(wait, min(2.0, 0.2 * 2 ** n) + 1.0, waits)
                lines = out.splitlines()
                if recorded:
                    self.assertEqual(list(json.loads(lines[1])), ["Response"], out)
                else:
                    self.assertRegex(lines[1], r"^An API error has returned: "
                                     r"\[TencentCloudSDKError\] Code=RequestLimitExceeded, ")
                self.assertEqual(json.loads(lines[2]), {"Payload": "null"})
                # Only the final outcome printed; each attempt in the dump.
                self.assertEqual(out.count("An API error has returned"), 0 if recorded else 1)
                self.assertEqual(err.count("[DEBUG] http request: POST"), attempts, err)
                self.assertLess(took, 60)
                print("\n%s: %d attempts, waits %s s, invocation %.2f s" % (
                    token, attempts, ", ".join("%.3f" % w for w in waits), took),
                    file=sys.stderr)
        with open(self.emulator.log) as source:
            log = source.read()
        self.assertIn("recorded examplebucket-1250000000 COMPLIANT (token throttle-2-b)", log)
        self.assertNotIn("recorded examplebucket-1250000000 COMPLIANT (token throttle-always-c)",
                         log)


class EvidenceEndToEndTest(ReportRetryEndToEndTest):
    """RULE_EVIDENCE=1 through fresh processes: one record per evaluation,
    valid, on a line of its own after the report's outcome, also when the
    report fails and when the event names no resource; the request ids are
    those the emulator gave, retries included."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rule-e2e-")
        self.emulator = Emulator(self.work, {"examplebucket-1250000000": "encrypted",
                                             "plainbucket-1250000000": "unencrypted"},
                                 self.emulator_options)

    def test_throttled_reports_are_sent_again(self):
        pass  # see ReportRetryEndToEndTest

    def run_with_evidence(self, payload):
        before = len(self.requests())
        status, out, err = self.invoke(payload, extra_env=["RULE_EVIDENCE=1"])
        assert_no_secrets(self, out + err)
        for line in out.splitlines():
            if line.startswith(EVIDENCE_PREFIX):
                assert_no_secrets(self, line, [payload.get("ResultToken", "")])
        return status, out, evidence_records(out), self.requests()[before:]

    def test_one_record_per_outcome(self):
        cases = [
            ("compliant", event("examplebucket-1250000000", "ev-1"), "COMPLIANT", True, 2),
            ("non-compliant", event("plainbucket-1250000000", "ev-2"), "NON_COMPLIANT", True, 2),
            ("report failed", event("examplebucket-1250000000", "config-error-ev-3"), "COMPLIANT",
             False, 2),
            ("throttled twice", event("examplebucket-1250000000", "throttle-2-ev-4"), "COMPLIANT",
             True, 4),
        ]
        for name, payload, decision, recorded, request_count in cases:
            with self.subTest(case=name):
                status, out, records, received = self.run_with_evidence(payload)
                self.assertEqual(status, 0, out)
                self.assertEqual(len(records), 1, out)
                record = records[0]
                lines = out.splitlines()
                # The outcome's own line is as without evidence; the record
                # follows on a line of its own, then the host's reply.
                self.assertTrue(lines[2].startswith(EVIDENCE_PREFIX), out)
                self.assertEqual(json.loads(lines[3]), {"Payload": "null"})
                self.assertEqual(record["decision"], decision)
                self.assertEqual(record["report"]["recorded"], recorded)
                if not recorded:
                    self.assertIn("InternalError", record["report"]["error"])
                self.assertEqual(len(record["requests"]), request_count)
                self.assertEqual([r.get("request_id") for r in record["requests"]],
                                 [r.get("request_id") for r in received])
                self.assertEqual([r["attempt"] for r in record["requests"]],
                                 [1] + list(range(1, request_count)))
                self.assertEqual(record["report"].get("request_id"),
                                 received[-1].get("request_id"))
                print("\n%s: %s" % (name, lines[2]), file=sys.stderr)

    def test_record_of_an_event_without_resource(self):
        status, out, records, received = self.run_with_evidence({"ResultToken": "ev-none"})
        self.assertEqual(status, 1, out)
        self.assertEqual(len(records), 1, out)
        self.assertIn("names no resource", records[0]["error"])
        self.assertEqual(records[0]["requests"], [])
        self.assertEqual(received, [])
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith(EVENT_PREFIX))
        self.assertTrue(lines[1].startswith(EVIDENCE_PREFIX), out)
        self.assertEqual(json.loads(lines[2])["Error"]["Type"], "MissingResourceError")

    def test_without_the_switch_nothing_is_added(self):
        status, out, err = self.invoke(event("examplebucket-1250000000", "ev-off"),
                                       extra_env=["RULE_EVIDENCE=0"])
        self.assertEqual(status, 0, out + err)
        self.assertNotIn(EVIDENCE_PREFIX, out)
        self.assertEqual(len(out.splitlines()), 3, out)


class RefusedReportEndToEndTest(ReportRetryEndToEndTest):
    """The first two connections to Config (the one opened ahead, and the
    report's own first) are refused before a request can leave: the report
    is sent once more, and recorded."""

    emulator_options = ("--config-refuse-connections", "2")

    def test_throttled_reports_are_sent_again(self):
        pass  # another emulator: see ReportRetryEndToEndTest

    def test_refused_connection_is_tried_again(self):
        status, out, err = self.invoke(event("examplebucket-1250000000", "refused-1"),
                                       extra_env=["RULE_DEBUG=1"])
        self.assertEqual(status, 0, out + err)
        lines = out.splitlines()
        self.assertEqual(list(json.loads(lines[1])), ["Response"], out + err)
        self.assertEqual(len(self.evaluation_calls()), 1)
        self.assertIn("[WARN] request not sent, retrying", err)
        with open(self.emulator.log) as source:
            log = source.read()
        self.assertEqual(log.count("refused (--config-refuse-connections)"), 2, log)
        self.assertIn("recorded examplebucket-1250000000 COMPLIANT (token refused-1)", log)


def example_file(name):
    return os.path.join(PATHS["source"], "examples", name)


def example_json(name):
    with open(example_file(name), encoding="utf-8") as source:
        return json.load(source)


# Key requirements x the keys of examples/keys.json (each bucket of
# examples/buckets-kms.json names one), in KEY_COLUMNS' order: C for
# COMPLIANT, N for NON_COMPLIANT, and how many DescribeKey calls each sent.
KEY_COLUMNS = [
    ("enabled", "kmsenabled"), ("disabled", "kmsdisabled"), ("pending", "kmspending"),
    ("import", "kmsimport"), ("archived", "kmsarchived"), ("product", "kmsproduct"),
    ("norotate", "kmsnorotate"), ("unknown", "kmsunknown"), ("forbidden", "kmsforbidden"),
    ("throttled", "kmsthrottled"), ("nostate", "kmsnostate"), ("wrongtype", "kmswrongtype"),
    ("nokey", "kmsnokey"), ("AES256", "aesbucket"),
]
KEY_TABLE = [
    ({}, "CCCCCCCCCCCCCC", "00000000000000"),
    ({"KMSKeyRequirements": "Enabled"}, "CNNNNCCNNNNNCC", "11111111141100"),
    ({"KMSKeyRequirements": "Enabled,CustomerManaged"}, "CNNNNNCNNNNNNC",
     "11111111141100"),
    ({"KMSKeyRequirements": "rotationenabled"}, "CNNNNCNNNNNNCC", "11111111141100"),
    ({"KMSKeyRequirements": "Enabled,CustomerManaged,RotationEnabled"}, "CNNNNNNNNNNNNC",
     "11111111141100"),
]


class KeyRequirementsEndToEndTest(RunningFunctionTestCase):
    """Key requirements through the real executable and the emulated key
    service, which checks every DescribeKey signature."""

    buckets = {}
    protocol_options = ()

    @classmethod
    def setUpClass(cls):
        cls.buckets = example_json("buckets-kms.json")
        cls.emulator_options = ("--keys", example_file("keys.json")) + cls.protocol_options
        super().setUpClass()

    def test_requirements_times_keys(self):
        table = ["%-58s %s" % ("RuleParameters", " ".join(
            "%-9s" % name for name, _ in KEY_COLUMNS))]
        failures = []
        for row, (parameters, decisions, calls) in enumerate(KEY_TABLE):
            got_decisions, got_calls = "", ""
            for column, (name, prefix) in enumerate(KEY_COLUMNS):
                before = len(self.key_calls())
                _, body = self.invoke_running(prefix + "-1250000000", "key-%d-%d" % (row, column),
                                              parameters)
                evaluation = json.loads(body)["Evaluations"][0]
                got_decisions += "C" if evaluation["ComplianceType"] == "COMPLIANT" else "N"
                got_calls += str(len(self.key_calls()) - before)
            table.append("%-58s %s" % (json.dumps(parameters), " ".join(
                "%-9s" % ("%s/%s" % ("COMPL." if d == "C" else "NON_C.", n))
                for d, n in zip(got_decisions, got_calls))))
            if (got_decisions, got_calls) != (decisions, calls):
                failures.append("%s: expected %s %s, got %s %s" % (
                    json.dumps(parameters), decisions, calls, got_decisions, got_calls))
        print("\n" + "\n".join(table), file=sys.stderr)
        self.assertEqual(failures, [])
        with open(self.emulator.log, encoding="utf-8") as source:
            log = source.read()
        self.assertNotIn("SignatureFailure", log)

    def test_describe_key_request_and_annotation(self):
        before = len(self.key_calls())
        _, body = self.invoke_running("kmspending-1250000000", "key-exact",
                                      {"KMSKeyRequirements": "Enabled", "Annotate": "true"})
        calls = self.key_calls()[before:]
        self.assertEqual(len(calls), 1)
        call = calls[0]
        self.assertEqual((call["method"], call["target"]), ("POST", "/"))
        self.assertEqual(call["body"], '{"KeyId":"key-pending"}')
        self.assertEqual(call["status"], 200)
        names = [name.lower() for name, _ in call["headers"]]
        for name in ("authorization", "content-type", "x-tc-action", "x-tc-version",
                     "x-tc-timestamp", "x-tc-region", "x-tc-token", "x-tc-language",
                     "x-tc-requestclient"):
            self.assertIn(name, names)
        self.assertEqual(header(call, "X-TC-Action"), "DescribeKey")
        self.assertEqual(header(call, "X-TC-Version"), "2019-01-18")
        self.assertEqual(header(call, "X-TC-Region"), "ap-guangzhou")
        self.assertRegex(header(call, "Authorization"),
                         r"^TC3-HMAC-SHA256 Credential=%s/\d{4}-\d{2}-\d{2}/kms/tc3_request, "
                         r"SignedHeaders=content-type;host, Signature=[0-9a-f]{64}$" % SECRET_ID)
        print("\nDescribeKey request: %s %s, headers %s, body %s" % (
            call["method"], call["target"], ", ".join(name for name, _ in call["headers"]),
            call["body"]), file=sys.stderr)
        evaluation = json.loads(body)["Evaluations"][0]
        self.assertEqual(evaluation["ComplianceType"], "NON_COMPLIANT")
        self.assertEqual(evaluation["Annotation"]["Configuration"],
                         "SSEAlgorithm: KMS, KMSMasterKeyID: key-pending (key PendingDelete, "
                         "deletion 2027-01-10)")
        self.assertEqual(evaluation["Annotation"]["DesiredValue"],
                         "SSEAlgorithm: any; KMS key: Enabled")
        with open(self.emulator.log, encoding="utf-8") as source:
            log = source.read()
        self.assertIn("[kms] DescribeKey key-pending (region ap-guangzhou) -> PendingDelete", log)
        self.assertRegex(log, r"\[kms\] DescribeKey key-pending .*\(signature ok\)")


class KeyRequirementsEndToEndHttp1Test(KeyRequirementsEndToEndTest):
    protocol = "HTTP/1.1"
    protocol_options = ("--no-http2",)


def utc_day(offset):
    """The UTC date `offset` days from today, "YYYY-MM-DD"."""
    today = datetime.datetime.now(datetime.timezone.utc).date()
    return (today + datetime.timedelta(days=offset)).isoformat()


class ScopeEndToEndTest(RunningFunctionTestCase):
    """Dated exemptions and deleted buckets through the real executable."""

    buckets = {"scopeplain-1250000000": "unencrypted", "scopeexempt-1250000000": "unencrypted",
               "scopegone-1250000000": "deleted", "scopedenied-1250000000": "denied",
               "scopecut-1250000000": "truncated"}

    def test_exemption_tag_values(self):
        exempt = {"ExemptionTag": "compliance-exempt", "Remediate": "AES256", "Annotate": "true"}
        cases = [
            ("today", [utc_day(0)], "NOT_APPLICABLE", 0),
            ("tomorrow", [utc_day(1)], "NOT_APPLICABLE", 0),
            ("366 days ahead", [utc_day(366)], "NOT_APPLICABLE", 0),
            ("yesterday", [utc_day(-1)], "NON_COMPLIANT", 1),
            ("367 days ahead", [utc_day(367)], "NON_COMPLIANT", 1),
            ("2027-02-30", ["2027-02-30"], "NON_COMPLIANT", 1),
            ("forever", ["forever"], "NON_COMPLIANT", 1),
            ("empty", [""], "NON_COMPLIANT", 1),
            ("two tags disagreeing", [utc_day(30), "forever"], "NON_COMPLIANT", 1),
            ("two tags agreeing", [utc_day(30), utc_day(10)], "NOT_APPLICABLE", 0),
        ]
        table = ["%-22s %-24s %-15s %s" % ("tag value", "values", "decision", "storage requests")]
        failures = []
        # The exempt bucket has no configuration and Remediate is on: any
        # evaluation of it would query and set it. The cases that expect an
        # evaluation use the "denied" bucket instead, which nothing changes.
        for index, (name, values, decision, queries) in enumerate(cases):
            bucket = "scopeexempt-1250000000" if queries == 0 else "scopedenied-1250000000"
            before = self.function_output()
            tags = [{"TagKey": "team", "TagValue": "logs"}] + [
                {"TagKey": "compliance-exempt", "TagValue": value} for value in values]
            storage, body = self.invoke_running(bucket, "scope-%d" % index, exempt, tags)
            printed = self.function_output()[len(before):]
            evaluation = json.loads(body)["Evaluations"][0]
            got = (evaluation["ComplianceType"], len(storage))
            table.append("%-22s %-24s %-15s %d" % (name, ",".join(values), got[0], got[1]))
            if got != (decision, queries):
                failures.append("%s: expected %s, got %s" % (name, (decision, queries), got))
            lines = re.findall(r"^Exemption: %s: (.*)$" % re.escape(bucket), printed, re.M)
            if decision == "NOT_APPLICABLE":
                end = min(values)
                self.assertEqual(lines, ["exempt until %s (tag compliance-exempt): not evaluated, "
                                         "reported NOT_APPLICABLE" % end], printed)
                self.assertEqual(evaluation["Annotation"]["Configuration"],
                                 "exempt until %s (tag compliance-exempt)" % end)
            else:
                self.assertEqual(lines, [], printed)
                self.assertIn("exemption", evaluation["Annotation"]["Configuration"])
        print("\n" + "\n".join(table), file=sys.stderr)
        self.assertEqual(failures, [])
        # No request, of any method, ever reached the exempt bucket.
        self.assertEqual([r for r in self.storage_calls()
                          if r["host"].startswith("scopeexempt-")], [])

    def test_deleted_buckets_and_near_misses(self):
        skip = {"SkipDeletedBuckets": "true", "Annotate": "true"}
        cases = [
            ("deleted, skipped", "scopegone-1250000000", skip, "NOT_APPLICABLE",
             "bucket no longer exists (404 NoSuchBucket)"),
            ("deleted, not skipped", "scopegone-1250000000", {"Annotate": "true"},
             "NON_COMPLIANT", "query failed: 404 NoSuchBucket"),
            ("unknown to the store, skipped", "scopeunknown-1250000000", skip, "NOT_APPLICABLE",
             "bucket no longer exists (404 NoSuchBucket)"),
            ("another 404", "scopeplain-1250000000", skip, "NON_COMPLIANT",
             "no encryption configuration (404 NoSuchEncryptionConfiguration)"),
            ("403", "scopedenied-1250000000", skip, "NON_COMPLIANT",
             "query failed: 403 AccessDenied"),
            ("a reply cut off", "scopecut-1250000000", skip, "NON_COMPLIANT",
             "query failed: no usable reply from the object store"),
        ]
        for index, (name, bucket, parameters, decision, configuration) in enumerate(cases):
            with self.subTest(case=name):
                _, body = self.invoke_running(bucket, "gone-%d" % index, parameters)
                evaluation = json.loads(body)["Evaluations"][0]
                self.assertEqual(evaluation["ComplianceType"], decision)
                self.assertEqual(evaluation["Annotation"]["Configuration"], configuration)
        _, body = self.invoke_running("scopegone-1250000000", "gone-exact",
                                      {"SkipDeletedBuckets": "True"})
        self.assertEqual(body, '{"ResultToken":"gone-exact","Evaluations":[{'
                         '"ComplianceResourceId":"scopegone-1250000000",'
                         '"ComplianceResourceType":"QCS::COS::Bucket",'
                         '"ComplianceRegion":"ap-guangzhou","ComplianceType":"NOT_APPLICABLE",'
                         '"Annotation":{"Configuration":"","DesiredValue":""}}]}')
        print("\nNOT_APPLICABLE report body: " + body, file=sys.stderr)
        with open(self.emulator.log, encoding="utf-8") as source:
            log = source.read()
        self.assertIn("recorded scopegone-1250000000 NOT_APPLICABLE (token gone-exact)", log)


class RemediationEndToEndHttp1Test(RemediationEndToEndTest):
    """Remediation over HTTP/1.1, where the set request's body and its
    Content-Length travel in the request's own framing."""

    protocol = "HTTP/1.1"
    emulator_options = ("--no-http2",)


class RuleEndToEndHttp1Test(RuleEndToEndTest):
    """The same over HTTP/1.1: the emulator offers nothing else."""

    protocol = "HTTP/1.1"
    emulator_options = ("--no-http2",)
    config_handshakes = ["full", "resumed"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    options, rest = parser.parse_known_args()
    PATHS["build"] = os.path.abspath(options.build_dir)
    PATHS["source"] = os.path.abspath(options.source_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

"""The emulated Config API: action PutEvaluations on the Config host.

A call is checked as every cloud API call is (cloud_api: signature, session
token, action, version). A good call records each evaluation of its body and
answers {"Response":{"RequestId":"<uuid>"}}. The ComplianceType of an
evaluation is COMPLIANT, NON_COMPLIANT or NOT_APPLICABLE; another text is
recorded too, and noted in the log.

To show the rule's handling of API errors, the emulator answers with an error
instead of recording when it was started with --config-error CODE, or when the
call's ResultToken begins with "config-error" (code "InternalError").

To show its retries of a throttled report, a call whose ResultToken begins
with "throttle-N-" (N a decimal number) answers the error
"RequestLimitExceeded" to the first N calls that carry that exact token and
is recorded from call N+1 on; "throttle-always-" answers it every time.

Every reply can be given a shape for fault tests (--config-reply MODE; see
reply_modes).
"""

import collections
import json
import re
import threading
import time

from emulator import reply_modes
from emulator.cloud_api import Endpoint, Gate
from emulator.journal import annotation_text
from emulator.reply_modes import envelope
# Config's reply modes and their sizes and texts, under the names they had
# when they were Config's alone.
from emulator.reply_modes import (BOMB_BYTES, FORGED_LINE,  # noqa: F401
                                  HTML_ERROR_PAGE, HUGE_REPLY_BYTES,
                                  REPLY_MODES)

CONFIG_HOST = "config.internal.tencentcloudapi.com"
SERVICE = "config"
ACTION = "PutEvaluations"
VERSION = "2022-08-02"
ENDPOINT = Endpoint("config", SERVICE, ACTION, VERSION)
ERROR_TOKEN_PREFIX = "config-error"
EVALUATION_FIELDS = ("ComplianceResourceId", "ComplianceResourceType",
                     "ComplianceRegion", "ComplianceType")
# The compliance types the API takes; the emulator records any text, and
# notes in the log an evaluation whose type is none of these.
COMPLIANCE_TYPES = ("COMPLIANT", "NON_COMPLIANT", "NOT_APPLICABLE")
THROTTLE_TOKEN = re.compile(r"^throttle-([0-9]+|always)-")
THROTTLE_ERROR = "RequestLimitExceeded"


class BadRequest(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def parse_evaluations(body):
    """The ResultToken and the evaluations of a PutEvaluations body.

    Raises BadRequest for a body the real API would refuse.
    """
    try:
        document = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as failure:
        raise BadRequest("InvalidParameter",
                         "body is not JSON: %s" % failure) from None
    if not isinstance(document, dict):
        raise BadRequest("InvalidParameter", "body is not a JSON object")
    token = document.get("ResultToken")
    if not isinstance(token, str):
        raise BadRequest("MissingParameter", "ResultToken is missing or not text")
    evaluations = document.get("Evaluations")
    if not isinstance(evaluations, list):
        raise BadRequest("MissingParameter", "Evaluations is missing or not a list")
    for index, evaluation in enumerate(evaluations):
        if not isinstance(evaluation, dict):
            raise BadRequest("InvalidParameter",
                             "Evaluations[%d] is not an object" % index)
        for field in EVALUATION_FIELDS:
            if not isinstance(evaluation.get(field, ""), str):
                raise BadRequest("InvalidParameter",
                                 "Evaluations[%d].%s is not text" % (index, field))
        annotation = evaluation.get("Annotation")
        if annotation is not None and not isinstance(annotation, dict):
            raise BadRequest("InvalidParameter",
                             "Evaluations[%d].Annotation is not an object" % index)
    return token, evaluations


def throttle_limit(token):
    """How many calls carrying `token` are throttled: N for a token that
    begins with "throttle-N-", infinity for "throttle-always-", 0 for any
    other token."""
    match = THROTTLE_TOKEN.match(token)
    if match is None:
        return 0
    count = match.group(1)
    return float("inf") if count == "always" else int(count)


class ConfigApi:
    def __init__(self, secret_id, secret_key, token, journal, config_error="",
                 record_path=None, clock=time.time, reply_mode="normal",
                 verify=True):
        if reply_mode not in REPLY_MODES:
            raise ValueError("unknown Config reply mode %r" % reply_mode)
        self.reply_mode = reply_mode
        self._gate = Gate(ENDPOINT, secret_id, secret_key, token, journal,
                          clock, verify)
        self._journal = journal
        self._config_error = config_error
        self._record_path = record_path
        self._record_lock = threading.Lock()
        # Calls so far per throttled ResultToken; guarded by _throttle_lock.
        self._throttled_calls = collections.Counter()
        self._throttle_lock = threading.Lock()

    def handle(self, request, host):
        """Answers one request that arrived through the tunnel to `host`,
        shaped by the reply mode."""
        reply = self._answer(request, host)
        return reply_modes.shape(
            self.reply_mode, reply, host,
            lambda text: self._journal.log("[config]     " + text))

    def _answer(self, request, host):
        call = self._gate.open(request)
        refused = self._gate.refusal(call, request, host)
        if refused is not None:
            return refused
        try:
            token, evaluations = parse_evaluations(request.body)
        except BadRequest as bad:
            return call.fail(bad.code, bad.message, bad.message)

        if self._config_error or token.startswith(ERROR_TOKEN_PREFIX):
            self._journal.count("config errors")
            code = self._config_error or "InternalError"
            return call.fail(code, "emulated Config failure",
                             "emulated failure for token %s; %d evaluation(s) not "
                             "recorded" % (token, len(evaluations)))

        throttled = self._throttled(token, call.request_id)
        if throttled is not None:
            return throttled
        for evaluation in evaluations:
            self._record(token, evaluation, call.request_id)
        if not evaluations:
            self._journal.log("[config] %s -> accepted, no evaluations (token %s)"
                              % (call.action, token))
        return envelope({"RequestId": call.request_id})

    def _throttled(self, token, request_id):
        """The RequestLimitExceeded answer to a call carrying a throttle
        token that has not had all its refusals yet, or None."""
        limit = throttle_limit(token)
        if not limit:
            return None
        with self._throttle_lock:
            self._throttled_calls[token] += 1
            attempt = self._throttled_calls[token]
        if attempt > limit:
            return None
        self._journal.count("config errors")
        self._journal.count("config throttled")
        self._journal.log("[config] %s -> %s (token %s, attempt %d)"
                          % (ACTION, THROTTLE_ERROR, token, attempt))
        message = "emulated throttling, attempt %d %s" % (
            attempt, "(every attempt is throttled)" if limit == float("inf")
            else "of %d" % limit)
        return envelope({"Error": {"Code": THROTTLE_ERROR, "Message": message},
                          "RequestId": request_id})

    def _record(self, token, evaluation, request_id):
        entry = {"ResultToken": token}
        for field in EVALUATION_FIELDS + ("Annotation",):
            if field in evaluation:
                entry[field] = evaluation[field]
        entry["RequestId"] = request_id
        self._journal.add_evaluation(entry)
        self._journal.log("[config] %s -> recorded %s %s (token %s)" % (
            ACTION, entry.get("ComplianceResourceId"),
            entry.get("ComplianceType"), token))
        shown = annotation_text(entry.get("Annotation"))
        if shown:
            self._journal.log("[config]     annotation: " + shown)
        if entry.get("ComplianceType") not in COMPLIANCE_TYPES:
            self._journal.log("[config]     note: ComplianceType %s is none of %s"
                              % (json.dumps(entry.get("ComplianceType")),
                                 ", ".join(COMPLIANCE_TYPES)))
        if self._record_path:
            try:
                with self._record_lock, open(self._record_path, "a") as out:
                    out.write(json.dumps(entry) + "\n")
            except OSError as failure:
                self._journal.log("[config] cannot append to the record file "
                                  "%s: %s" % (self._record_path, failure))


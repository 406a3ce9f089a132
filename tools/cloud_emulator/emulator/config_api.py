"""The emulated Config API: action PutEvaluations on the Config host.

A call is a POST of "/" with a JSON body, signed with TC3-HMAC-SHA256 (checked
by tc3_signature) and, with a configured session token, carrying it in
"X-TC-Token". A good call records each evaluation of its body and answers
{"Response":{"RequestId":"<uuid>"}}. The ComplianceType of an evaluation is
COMPLIANT, NON_COMPLIANT or NOT_APPLICABLE; another text is recorded too, and
noted in the log. Failures are answered the way the real API answers them:
status 200 and {"Response":{"Error":{"Code":..,"Message":..},"RequestId":..}}.

With verify=False (--no-verify) the signature and session-token checks are
skipped and every call is answered as if it had passed them, so that unsigned
benchmark traffic is served by the same path as signed calls.

To show the rule's handling of API errors, the emulator answers with an error
instead of recording when it was started with --config-error CODE, or when the
call's ResultToken begins with "config-error" (code "InternalError").

To show its retries of a throttled report, a call whose ResultToken begins
with "throttle-N-" (N a decimal number) answers the error
"RequestLimitExceeded" to the first N calls that carry that exact token and
is recorded from call N+1 on; "throttle-always-" answers it every time.

To show the rule's handling of a broken network or an outsized answer, every
reply can be given a shape (--config-reply MODE): "truncated" announces the
whole body in its Content-Length, sends half of it and closes the connection;
"huge" pads the reply to HUGE_REPLY_BYTES with an extra member "Padding" of the
Response object (the call itself is served as usual); "unreachable" makes the
proxy refuse the tunnel to the Config host (502), as a proxy does when it
cannot reach the host.

Hostile reply modes, whose replies a client must not trust (the call itself
is served as usual before the reply is replaced): "gzip-bomb" and
"deflate-bomb" send the reply compressed from hundreds of MiB of zeros;
"html-error" answers 502 with an HTML page whose text holds line breaks and
a line that looks like the rule's own log line; "error-newline" answers an
API error whose message holds such line breaks; "redirect-foreign" and
"redirect-http" answer 307 to the same call on a host outside the cloud or
over plain http; "unknown-encoding" sends the reply marked with a content
encoding ("br") that the client never asked for.
"""

import collections
import hmac
import json
import re
import threading
import time
import uuid

from emulator import object_store
from emulator import tc3_signature
from emulator.http1 import Reply
from emulator.journal import annotation_text

CONFIG_HOST = "config.internal.tencentcloudapi.com"
SERVICE = "config"
ACTION = "PutEvaluations"
VERSION = "2022-08-02"
ERROR_TOKEN_PREFIX = "config-error"
REPLY_MODES = ("normal", "truncated", "huge", "unreachable", "gzip-bomb",
               "deflate-bomb", "html-error", "error-newline",
               "redirect-foreign", "redirect-http", "unknown-encoding")
HUGE_REPLY_BYTES = 10 * 1024 * 1024
BOMB_BYTES = 256 * 1024 * 1024
# A line that the rule's log could be fooled into showing as its own.
FORGED_LINE = 'SCF:ReceiveMessage:Event: {"forged":true}'
HTML_ERROR_PAGE = ("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n"
                   "<body>\r\n<h1>Bad Gateway</h1>\n" + FORGED_LINE + "\n"
                   "</body>\r\n</html>\r\n")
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
        self._verify = verify
        self._secret_id = secret_id
        self._secret_key = secret_key
        self._token = token
        self._journal = journal
        self._config_error = config_error
        self._record_path = record_path
        self._record_lock = threading.Lock()
        self._clock = clock
        # Calls so far per throttled ResultToken; guarded by _throttle_lock.
        self._throttled_calls = collections.Counter()
        self._throttle_lock = threading.Lock()

    def handle(self, request, host):
        """Answers one request that arrived through the tunnel to `host`,
        shaped by the reply mode."""
        reply = self._answer(request, host)
        if self.reply_mode == "truncated":
            reply.cut_at = len(reply.body) // 2
            self._journal.log("[config]     reply cut after %d of %d body bytes, "
                              "then closed" % (reply.cut_at, len(reply.body)))
        elif self.reply_mode == "huge":
            document = json.loads(reply.body)
            skeleton = json.dumps(document, separators=(",", ":"))
            # The padding member and its quotes take the room left to the size.
            room = HUGE_REPLY_BYTES - len(skeleton) - len(',"Padding":""')
            document["Response"]["Padding"] = "x" * max(room, 0)
            reply.body = json.dumps(document, separators=(",", ":")).encode("utf-8")
            self._journal.log("[config]     reply padded to %d bytes" % len(reply.body))
        elif self.reply_mode != "normal":
            reply = self._hostile(reply, host, request)
        return reply

    def _hostile(self, reply, host, request):
        """Replaces the reply by the hostile one of the reply mode."""
        mode = self.reply_mode
        if mode in ("gzip-bomb", "deflate-bomb"):
            wbits, encoding = (31, "gzip") if mode == "gzip-bomb" else (-15, "deflate")
            body = object_store.compressed_zeros(BOMB_BYTES, wbits)
            self._journal.log("[config]     reply replaced by %d %s bytes inflating "
                              "to %d" % (len(body), encoding, BOMB_BYTES))
            return Reply(200, [("Content-Type", "application/json"),
                               ("Content-Encoding", encoding)], body)
        if mode == "html-error":
            self._journal.log("[config]     reply replaced by a 502 HTML page "
                              "with line breaks")
            return Reply(502, [("Content-Type", "text/html")],
                         HTML_ERROR_PAGE.encode("utf-8"))
        if mode == "error-newline":
            self._journal.log("[config]     reply replaced by an API error whose "
                              "message holds line breaks")
            return _envelope({"Error": {"Code": "InternalError",
                                        "Message": "first\r\n" + FORGED_LINE + "\n"},
                              "RequestId": str(uuid.uuid4())})
        if mode == "unknown-encoding":
            self._journal.log("[config]     reply marked Content-Encoding: br")
            reply.headers.append(("Content-Encoding", "br"))
            return reply
        if mode in ("redirect-foreign", "redirect-http"):
            location = ("https://%s/" % object_store.FOREIGN_HOST
                        if mode == "redirect-foreign" else "http://%s/" % host)
            self._journal.log("[config]     reply replaced by 307 to %s" % location)
            return Reply(307, [("Location", location),
                               ("Content-Type", "text/plain")], b"moved\n")
        return reply

    def _answer(self, request, host):
        request_id = str(uuid.uuid4())
        action = request.headers.get("X-TC-Action") or "(no X-TC-Action)"
        self._journal.count("config calls")

        def fail(code, message, reason, details=()):
            self._journal.log("[config] %s -> error %s (%s)" % (action, code, reason))
            for line in details:
                self._journal.log("[config]     " + line)
            return _envelope({"Error": {"Code": code, "Message": message},
                              "RequestId": request_id})

        host_header = (request.headers.get("Host") or "").lower()
        if host_header not in (host, host + ":443"):
            return fail("InvalidParameter", "Host header does not match the host",
                        "Host header %r does not name %s" % (host_header, host))
        if request.method != "POST" or request.target != "/":
            return fail("UnsupportedOperation",
                        "the emulator serves only POST /",
                        "%s %s is not served" % (request.method, request.target))

        if self._verify:
            verdict = tc3_signature.verify(
                request.method, "", request.headers, request.body,
                self._secret_id, self._secret_key, SERVICE, int(self._clock()))
            for warning in verdict.warnings:
                self._journal.log("[config]     signer note: " + warning)
            if not verdict.ok:
                self._journal.count("config signature failures")
                return fail(verdict.code, "request signature does not verify",
                            verdict.reason, verdict.details)
            token_problem = self._token_problem(request.headers)
            if token_problem:
                return fail("AuthFailure.TokenFailure", "token is not valid",
                            token_problem)

        if action != ACTION:
            return fail("InvalidAction", "action %s is not emulated" % action,
                        "only %s is emulated" % ACTION)
        version = request.headers.get("X-TC-Version")
        if version != VERSION:
            return fail("NoSuchVersion", "version %s is not served" % version,
                        "X-TC-Version is %r, not %s" % (version, VERSION))
        content_type = request.headers.get("Content-Type") or ""
        if content_type.split(";")[0].strip().lower() != "application/json":
            return fail("InvalidParameter", "body must be application/json",
                        "Content-Type is %r" % content_type)
        try:
            token, evaluations = parse_evaluations(request.body)
        except BadRequest as bad:
            return fail(bad.code, bad.message, bad.message)

        if self._config_error or token.startswith(ERROR_TOKEN_PREFIX):
            self._journal.count("config errors")
            code = self._config_error or "InternalError"
            return fail(code, "emulated Config failure",
                        "emulated failure for token %s; %d evaluation(s) not "
                        "recorded" % (token, len(evaluations)))

        throttled = self._throttled(token, request_id)
        if throttled is not None:
            return throttled
        for evaluation in evaluations:
            self._record(token, evaluation, request_id)
        if not evaluations:
            self._journal.log("[config] %s -> accepted, no evaluations (token %s)"
                              % (action, token))
        return _envelope({"RequestId": request_id})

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
        return _envelope({"Error": {"Code": THROTTLE_ERROR, "Message": message},
                          "RequestId": request_id})

    def _token_problem(self, headers):
        if not self._token:
            return ""
        given = headers.get("X-TC-Token")
        if given is None:
            return "X-TC-Token is missing"
        if not hmac.compare_digest(given.encode("latin-1"),
                                   self._token.encode("utf-8")):
            return "X-TC-Token is not the configured token"
        return ""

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


def _envelope(response):
    body = json.dumps({"Response": response}, separators=(",", ":"))
    return Reply(200, [("Content-Type", "application/json"),
                       ("X-TC-RequestId", response["RequestId"])],
                 body.encode("utf-8"))

"""What the emulated cloud API hosts (Config, KMS) share: the checks a call
passes before its action runs, and how a call fails.

A call is a POST of "/" with a JSON body, signed with TC3-HMAC-SHA256 under
the service's name in the credential scope (checked by tc3_signature) and,
with a configured session token, carrying it in "X-TC-Token"; "X-TC-Action"
and "X-TC-Version" name the action and its version. Failures are answered
the way the real API answers them: status 200 and {"Response":{"Error":
{"Code":..,"Message":..},"RequestId":..}}, each logged as
"[<tag>] <action> -> error <code> (<reason>)".

With verify=False (--no-verify) the signature and session-token checks are
skipped and every call is answered as if it had passed them, so that unsigned
benchmark traffic is served by the same path as signed calls.
"""

import collections
import hmac
import time
import uuid

from emulator import tc3_signature
from emulator.reply_modes import envelope

# One API host's action: its log tag (also the prefix of its counters), the
# service name of its credential scope, the action and its version.
Endpoint = collections.namedtuple("Endpoint", "tag service action version")


class Call:
    """One call being answered: its request id, the action it names, and
    how it fails."""

    def __init__(self, endpoint, journal, request):
        self.request_id = str(uuid.uuid4())
        self.action = request.headers.get("X-TC-Action") or "(no X-TC-Action)"
        self._tag = endpoint.tag
        self._journal = journal

    def log(self, text):
        """Logs a line of this call's service."""
        self._journal.log("[%s] %s" % (self._tag, text))

    def fail(self, code, message, reason, details=()):
        """The API error `code` with `message`, logged with `reason` and the
        lines of `details`."""
        self.log("%s -> error %s (%s)" % (self.action, code, reason))
        for line in details:
            self.log("    " + line)
        return self.error(code, message)

    def error(self, code, message):
        """The API error `code` with `message`, not logged."""
        return envelope({"Error": {"Code": code, "Message": message},
                         "RequestId": self.request_id})


class Gate:
    """The checks of an API host, in the order the host applies them: the
    Host header, POST /, the signature and the session token (unless
    verify is off), the action, its version, a JSON Content-Type."""

    def __init__(self, endpoint, secret_id, secret_key, token, journal,
                 clock=time.time, verify=True):
        self._endpoint = endpoint
        self._secret_id = secret_id
        self._secret_key = secret_key
        self._token = token
        self._journal = journal
        self._clock = clock
        self._verify = verify

    def open(self, request):
        """A Call for `request`, counted among the host's calls."""
        self._journal.count(self._endpoint.tag + " calls")
        return Call(self._endpoint, self._journal, request)

    def refusal(self, call, request, host):
        """The failure of a call that does not pass the checks, or None."""
        host_header = (request.headers.get("Host") or "").lower()
        if host_header not in (host, host + ":443"):
            return call.fail("InvalidParameter", "Host header does not match the host",
                             "Host header %r does not name %s" % (host_header, host))
        if request.method != "POST" or request.target != "/":
            return call.fail("UnsupportedOperation",
                             "the emulator serves only POST /",
                             "%s %s is not served" % (request.method, request.target))
        if self._verify:
            refused = self._credential_refusal(call, request)
            if refused is not None:
                return refused
        return self._action_refusal(call, request)

    def _credential_refusal(self, call, request):
        verdict = tc3_signature.verify(
            request.method, "", request.headers, request.body, self._secret_id,
            self._secret_key, self._endpoint.service, int(self._clock()))
        for warning in verdict.warnings:
            call.log("    signer note: " + warning)
        if not verdict.ok:
            self._journal.count(self._endpoint.tag + " signature failures")
            return call.fail(verdict.code, "request signature does not verify",
                             verdict.reason, verdict.details)
        token_problem = self._token_problem(request.headers)
        if token_problem:
            return call.fail("AuthFailure.TokenFailure", "token is not valid",
                             token_problem)
        return None

    def _action_refusal(self, call, request):
        expected = self._endpoint
        if call.action != expected.action:
            return call.fail("InvalidAction", "action %s is not emulated" % call.action,
                             "only %s is emulated" % expected.action)
        version = request.headers.get("X-TC-Version")
        if version != expected.version:
            return call.fail("NoSuchVersion", "version %s is not served" % version,
                             "X-TC-Version is %r, not %s" % (version, expected.version))
        content_type = request.headers.get("Content-Type") or ""
        if content_type.split(";")[0].strip().lower() != "application/json":
            return call.fail("InvalidParameter", "body must be application/json",
                             "Content-Type is %r" % content_type)
        return None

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

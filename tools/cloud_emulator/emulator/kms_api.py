"""The emulated key service: action DescribeKey on the KMS host.

A call is checked as every cloud API call is (cloud_api), under the service
name "kms" and version 2019-01-18. Its body is {"KeyId":"<id>"} and its
X-TC-Region header names the region of the bucket whose key is asked for
(logged; not checked). A known key's reply is {"Response":{"KeyMetadata":
{..},"RequestId":..}}, shaped by the key's spec (kms_keys); an unknown key
id answers the API error ResourceUnavailable.CmkNotFound.

Every reply can be given a shape for fault tests (--kms-reply MODE; see
reply_modes).
"""

import json

from emulator import kms_keys
from emulator import reply_modes
from emulator.cloud_api import Endpoint, Gate
from emulator.http1 import Reply
from emulator.object_store import printable
from emulator.reply_modes import REPLY_MODES, envelope

KMS_HOST = "kms.internal.tencentcloudapi.com"
ENDPOINT = Endpoint("kms", "kms", "DescribeKey", "2019-01-18")
NOT_FOUND = ("ResourceUnavailable.CmkNotFound", "The key is not found")
THROTTLED = ("RequestLimitExceeded", "emulated throttling of the key service")
FORBIDDEN_BODY = b"Forbidden: the caller may not describe this key\n"


class BadRequest(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def parse_key_id(body):
    """The KeyId of a DescribeKey body; raises BadRequest for a body the
    real API would refuse (not a JSON object, KeyId missing, empty or not
    text, another parameter)."""
    try:
        document = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as failure:
        raise BadRequest("InvalidParameter", "body is not JSON: %s" % failure) from None
    if not isinstance(document, dict):
        raise BadRequest("InvalidParameter", "body is not a JSON object")
    others = sorted(name for name in document if name != "KeyId")
    if others:
        raise BadRequest("UnknownParameter", "unknown parameter %s" % others[0])
    if "KeyId" not in document:
        raise BadRequest("MissingParameter", "KeyId is missing")
    key_id = document["KeyId"]
    if not isinstance(key_id, str) or not key_id:
        raise BadRequest("InvalidParameter", "KeyId is not a non-empty text")
    return key_id


class KmsApi:
    def __init__(self, secret_id, secret_key, token, journal, keys,
                 reply_mode="normal", verify=True):
        """keys: key id -> kms_keys.Key."""
        if reply_mode not in REPLY_MODES:
            raise ValueError("unknown KMS reply mode %r" % reply_mode)
        self.reply_mode = reply_mode
        self._gate = Gate(ENDPOINT, secret_id, secret_key, token, journal,
                          verify=verify)
        self._checked = "signature ok" if verify else "signature not checked"
        self._journal = journal
        self._keys = dict(keys)

    def handle(self, request, host):
        """Answers one request that arrived through the tunnel to `host`,
        shaped by the reply mode."""
        reply = self._answer(request, host)
        return reply_modes.shape(
            self.reply_mode, reply, host,
            lambda text: self._journal.log("[kms]     " + text))

    def _answer(self, request, host):
        call = self._gate.open(request)
        refused = self._gate.refusal(call, request, host)
        if refused is not None:
            return refused
        try:
            key_id = parse_key_id(request.body)
        except BadRequest as bad:
            return call.fail(bad.code, bad.message, bad.message)
        region = request.headers.get("X-TC-Region")
        shown = "%s %s (region %s) ->" % (
            call.action, printable(key_id),
            "none: no X-TC-Region" if region is None else printable(region))
        key = self._keys.get(key_id)
        if key is None:
            return self._outcome(call, shown, NOT_FOUND[0], "error %s (key %s is not "
                                 "emulated; %s)" % (NOT_FOUND[0], printable(key_id),
                                                    self._checked),
                                 call.error(*NOT_FOUND))
        return self._known_key(call, shown, key_id, key)

    def _known_key(self, call, shown, key_id, key):
        """The answer for a key given to the emulator."""
        if key.special == "throttled":
            return self._outcome(call, shown, key.special, "error %s (key spec throttled; "
                                 "%s)" % (THROTTLED[0], self._checked),
                                 call.error(*THROTTLED))
        if key.special == "forbidden":
            return self._outcome(call, shown, key.special, "403 forbidden (a plain-text "
                                 "refusal; %s)" % self._checked,
                                 Reply(403, [("Content-Type", "text/plain")],
                                       FORBIDDEN_BODY))
        if key.special == "no-metadata":
            return self._outcome(call, shown, key.special, "no-metadata (a Response with "
                                 "only its RequestId; %s)" % self._checked,
                                 envelope({"RequestId": call.request_id}))
        reply = envelope({"KeyMetadata": kms_keys.key_metadata(key_id, key),
                          "RequestId": call.request_id})
        if key.special == "no-state":
            return self._outcome(call, shown, key.special, "no-state (a KeyMetadata "
                                 "without KeyState; %s)" % self._checked, reply)
        if key.special == "wrong-type":
            return self._outcome(call, shown, key.special, "wrong-type (KeyState the "
                                 "number 1; %s)" % self._checked, reply)
        return self._outcome(call, shown, key.state, "%s (%s)" % (
            kms_keys.describe(key), self._checked), reply)

    def _outcome(self, call, shown, label, explanation, reply):
        """Logs the outcome of a call that named a key and counts it by
        `label`; returns `reply`."""
        self._journal.count("kms reply " + label)
        call.log("%s %s" % (shown, explanation))
        return reply

"""Server-side check of the TC3-HMAC-SHA256 signature of a cloud API call.

Authorization: "TC3-HMAC-SHA256 Credential=<id>/<date>/<service>/tc3_request,
SignedHeaders=content-type;host, Signature=<hex>". The check rebuilds the
canonical request from what arrived (method, query, the signed headers with
their values exactly as received, the SHA-256 of the body), derives the
signing key from the secret key, the date and the service, and compares. It is
written from the signing rules alone, so it doubles as a cross-check of the
client's signer.
"""

import datetime
import hashlib
import hmac

ALGORITHM = "TC3-HMAC-SHA256"
UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD"


class Verdict:
    """ok, or an API error code with a log reason; details show the texts."""

    def __init__(self, ok, code="", reason=""):
        self.ok = ok
        self.code = code
        self.reason = reason
        self.details = []
        self.warnings = []


def utc_date(seconds):
    return datetime.datetime.fromtimestamp(
        seconds, datetime.timezone.utc).strftime("%Y-%m-%d")


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def _hmac(key, text):
    return hmac.new(key, text.encode("utf-8"), hashlib.sha256).digest()


def signing_key(secret_key, date, service):
    key = _hmac(("TC3" + secret_key).encode("utf-8"), date)
    key = _hmac(key, service)
    return _hmac(key, "tc3_request")


def parse_authorization(value):
    """-> (secret_id, date, service, terminator, signed_headers, signature), or
    (None, problem)."""
    algorithm, _, rest = value.partition(" ")
    if algorithm != ALGORITHM:
        return None, "algorithm is %r, not %r" % (algorithm[:40], ALGORITHM)
    fields = {}
    for piece in rest.split(","):
        name, sep, field_value = piece.strip().partition("=")
        if not sep:
            return None, "piece %r has no '='" % piece.strip()[:80]
        fields[name] = field_value
    for name in ("Credential", "SignedHeaders", "Signature"):
        if name not in fields:
            return None, "missing %s" % name
    scope = fields["Credential"].rsplit("/", 3)
    if len(scope) != 4:
        return None, "Credential %r is not <id>/<date>/<service>/tc3_request" \
            % fields["Credential"][:120]
    return tuple(scope) + (fields["SignedHeaders"], fields["Signature"]), None


def _one_line(text):
    """A multi-line text on one log line, line feeds shown as \\n."""
    return text.encode("unicode_escape").decode("ascii")


def canonical_request(method, query, headers, signed_headers, payload_hash):
    """Returns (text, names of signed headers the request does not carry)."""
    lines = []
    absent = []
    for name in signed_headers.split(";"):
        value = headers.get(name)
        if value is None:
            absent.append(name)
            value = ""
        lines.append("%s:%s\n" % (name, value))
    text = "%s\n/\n%s\n%s\n%s\n%s" % (method, query, "".join(lines),
                                      signed_headers, payload_hash)
    return text, absent


def verify(method, query, headers, body, secret_id, secret_key, service, now,
           max_age=300):
    """Checks one API request.

    query: the raw query ("" for a POST). headers: http1.Headers as received.
    body: the body bytes. secret_id/secret_key: the one credential accepted.
    service: the service whose scope the credential must name. now: seconds.
    max_age: how far X-TC-Timestamp may be from now.
    """
    authorization = headers.get("Authorization")
    if authorization is None:
        return Verdict(False, "AuthFailure.SignatureFailure",
                       "the request carries no Authorization header")
    parsed, problem = parse_authorization(authorization)
    if parsed is None:
        return Verdict(False, "AuthFailure.InvalidAuthorization",
                       "malformed Authorization header: " + problem)
    given_id, date, scope_service, terminator, signed_headers, given = parsed
    if given_id != secret_id:
        return Verdict(False, "AuthFailure.SecretIdNotFound",
                       "unknown secret id %r in Credential" % given_id)

    timestamp = headers.get("X-TC-Timestamp") or ""
    if not timestamp.isdigit():
        return Verdict(False, "AuthFailure.SignatureFailure",
                       "X-TC-Timestamp %r is not whole seconds" % timestamp)
    if abs(now - int(timestamp)) > max_age:
        return Verdict(False, "AuthFailure.SignatureExpire",
                       "X-TC-Timestamp %s is more than %d s from now (%d)"
                       % (timestamp, max_age, now))
    scope_problems = []
    if date != utc_date(int(timestamp)):
        scope_problems.append("credential date %s is not the UTC date %s of "
                              "X-TC-Timestamp %s"
                              % (date, utc_date(int(timestamp)), timestamp))
    if scope_service != service:
        scope_problems.append("credential service %r is not %r"
                              % (scope_service, service))
    if terminator != "tc3_request":
        scope_problems.append("credential scope ends in %r, not 'tc3_request'"
                              % terminator)

    if headers.get("X-TC-Content-SHA256") == UNSIGNED_PAYLOAD:
        payload_hash = sha256_hex(UNSIGNED_PAYLOAD.encode("ascii"))
    else:
        payload_hash = sha256_hex(body)
    canonical, absent = canonical_request(method, query, headers,
                                          signed_headers, payload_hash)
    scope = "%s/%s/tc3_request" % (date, scope_service)
    to_sign = "%s\n%s\n%s\n%s" % (ALGORITHM, timestamp, scope,
                                  sha256_hex(canonical.encode("latin-1")))
    expected = hmac.new(signing_key(secret_key, date, scope_service),
                        to_sign.encode("latin-1"), hashlib.sha256).hexdigest()

    if scope_problems:
        verdict = Verdict(False, "AuthFailure.SignatureFailure",
                          "; ".join(scope_problems))
    elif hmac.compare_digest(expected.encode("ascii"),
                             given.encode("utf-8", "replace")):
        verdict = Verdict(True)
    else:
        reason = "signature does not verify: expected %s, got %s" % (
            expected, given)
        if absent:
            reason += "; SignedHeaders names header(s) the request does not " \
                      "carry: " + ", ".join(absent)
        verdict = Verdict(False, "AuthFailure.SignatureFailure", reason)

    verdict.details = ["canonical request: " + _one_line(canonical),
                       "string to sign: " + _one_line(to_sign)]
    if signed_headers != "content-type;host":
        verdict.warnings.append("SignedHeaders is %r; the client signs "
                                "'content-type;host'" % signed_headers)
    return verdict

"""Server-side check of the object store's request signature.

A request carries "Authorization: q-sign-algorithm=sha1&q-ak=..&q-sign-time=..
&q-key-time=..&q-header-list=..&q-url-param-list=..&q-signature=..". The check
rebuilds the signed text from what actually arrived (method, path, the query
parameters and headers that the two lists name), signs it with the secret key
that belongs to q-ak and compares. It is written from the signing rules alone,
without the client's code, so that it doubles as a cross-check of the client.

Texts are handled as bytes wherever they come from the wire: header values are
latin-1 decoded by the HTTP reader, which maps bytes to characters one to one.
"""

import hashlib
import hmac
import urllib.parse

FIELDS = ("q-sign-algorithm", "q-ak", "q-sign-time", "q-key-time",
          "q-header-list", "q-url-param-list", "q-signature")

# Header names a signer must always cover when the request carries them;
# besides these, every name that begins with "x-cos-" is covered.
ALWAYS_SIGNED = frozenset((
    "host", "range", "x-cos-acl", "x-cos-grant-read", "x-cos-grant-write",
    "x-cos-grant-full-control", "cache-control", "content-disposition",
    "content-encoding", "content-type", "content-length", "content-md5",
    "transfer-encoding", "expect", "expires", "x-cos-content-sha1",
    "x-cos-storage-class", "if-match", "if-modified-since", "if-none-match",
    "if-unmodified-since", "origin", "access-control-request-method",
    "access-control-request-headers", "x-cos-object-type", "pic-operations"))

# The session token travels beside the signature and is added after signing,
# so a correct signer never lists it.
TOKEN_HEADER = "x-cos-security-token"

HEX = b"0123456789abcdefABCDEF"


class Verdict:
    """Outcome of one check.

    ok: the signature verifies. code/message: the object store's error when
    not ok. reason: one line for the log saying why. details: lines that show
    the rebuilt texts. warnings: findings that do not fail the request but
    point at a signer that strays from the rules (for example a header that it
    should have covered).
    """

    def __init__(self, ok, code="", message="", reason=""):
        self.ok = ok
        self.code = code
        self.message = message
        self.reason = reason
        self.details = []
        self.warnings = []


def sign_encode(raw):
    """Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex)."""
    if isinstance(raw, str):
        raw = raw.encode("utf-8")
    return urllib.parse.quote_from_bytes(raw, safe="")


def sign_key(name):
    """The pair key of a header or parameter name: encoded, then lower-cased."""
    return sign_encode(name).lower()


def form_decode(raw):
    """Form decoding of one query piece: "+" is a space, "%XY" that byte.

    Returns None for a "%" that is not followed by two hexadecimal digits.
    """
    out = bytearray()
    i = 0
    while i < len(raw):
        byte = raw[i]
        if byte == ord("+"):
            out.append(0x20)
            i += 1
        elif byte == ord("%"):
            digits = raw[i + 1:i + 3]
            if len(digits) != 2 or any(d not in HEX for d in digits):
                return None
            out.append(int(digits, 16))
            i += 3
        else:
            out.append(byte)
            i += 1
    return bytes(out)


def parse_query(raw_query):
    """Splits a raw query (bytes) into (name, value) byte pairs.

    Empty pieces, pieces holding ";" and pieces that do not decode are left
    out, as a signer leaves them out.
    """
    pairs = []
    for piece in raw_query.split(b"&"):
        if not piece or b";" in piece:
            continue
        name, _, value = piece.partition(b"=")
        name, value = form_decode(name), form_decode(value)
        if name is None or value is None:
            continue
        pairs.append((name, value))
    return pairs


def pairs_text(entries):
    """The "key=value&..." text of (key, raw value bytes) entries.

    Keys ascend bytewise; the raw values under one key ascend bytewise before
    they are encoded.
    """
    grouped = {}
    for key, value in entries:
        grouped.setdefault(key, []).append(value)
    parts = []
    for key in sorted(grouped, key=lambda k: k.encode("latin-1")):
        for value in sorted(grouped[key]):
            parts.append(key + "=" + sign_encode(value))
    return "&".join(parts)


def parse_authorization(value):
    """Splits the Authorization value into its seven fields.

    Returns (fields dict, None) or (None, what is wrong).
    """
    fields = {}
    order = []
    for piece in value.split("&"):
        name, sep, field_value = piece.partition("=")
        if not sep:
            return None, "piece %r has no '='" % piece[:80]
        if name in fields:
            return None, "field %s appears twice" % name
        fields[name] = field_value
        order.append(name)
    missing = [name for name in FIELDS if name not in fields]
    if missing:
        return None, "missing field(s) " + ", ".join(missing)
    extra = [name for name in order if name not in FIELDS]
    if extra:
        return None, "unknown field(s) " + ", ".join(extra)
    return fields, None


def parse_window(text):
    """"start;end" in whole seconds -> (start, end), or None."""
    start, sep, end = text.partition(";")
    if not sep or not start.isdigit() or not end.isdigit():
        return None
    return int(start), int(end)


def split_list(text):
    return [entry for entry in text.split(";") if entry]


def expected_header_list(headers):
    """The header list a correct signer produces for these request headers."""
    entries = []
    for name, _ in headers.items():
        lowered = name.lower()
        if lowered == TOKEN_HEADER:
            continue
        if lowered in ALWAYS_SIGNED or lowered.startswith("x-cos-"):
            entries.append(sign_key(name.encode("latin-1")))
    return sorted(entries)


def http_string(method, raw_path, param_entries, header_entries):
    """The four-line text that the signature covers, as bytes."""
    path = urllib.parse.unquote_to_bytes(raw_path)
    return (method.lower().encode("latin-1") + b"\n" + path + b"\n" +
            pairs_text(param_entries).encode("ascii") + b"\n" +
            pairs_text(header_entries).encode("ascii") + b"\n")


def string_to_sign(key_time, http_text):
    return "sha1\n%s\n%s\n" % (key_time, hashlib.sha1(http_text).hexdigest())


def signature_for(secret_key, key_time, text_to_sign):
    signing_key = hmac.new(secret_key.encode("utf-8"), key_time.encode("ascii"),
                           hashlib.sha1).hexdigest()
    return hmac.new(signing_key.encode("ascii"), text_to_sign.encode("ascii"),
                    hashlib.sha1).hexdigest()


def show(raw):
    """A byte text on one log line: line feeds as \\n, other controls escaped."""
    return raw.decode("latin-1").encode("unicode_escape").decode("ascii")


def verify(method, target, headers, secrets, now, skew=300):
    """Checks the signature of one request.

    method: the request method. target: the raw request target ("/?encryption").
    headers: http1.Headers as received. secrets: maps a secret id to its key.
    now: the current time in seconds. skew: how far the start of the window
    may lie in the future (clocks of client and emulator may differ).
    """
    authorization = headers.get("Authorization")
    if authorization is None:
        return Verdict(False, "AccessDenied", "Access Denied.",
                       "the request carries no Authorization header")
    fields, problem = parse_authorization(authorization)
    if fields is None:
        return Verdict(False, "AccessDenied",
                       "Authorization header is malformed.",
                       "malformed Authorization header: " + problem)
    if fields["q-sign-algorithm"] != "sha1":
        return Verdict(False, "AccessDenied",
                       "Authorization header is malformed.",
                       "q-sign-algorithm is %r, not 'sha1'"
                       % fields["q-sign-algorithm"])
    secret_id = fields["q-ak"]
    if secret_id not in secrets:
        return Verdict(False, "InvalidAccessKeyId",
                       "The access key Id format you provided is invalid.",
                       "unknown secret id %r in q-ak" % secret_id)

    for field in ("q-sign-time", "q-key-time"):
        window = parse_window(fields[field])
        if window is None:
            return Verdict(False, "AccessDenied",
                           "Authorization header is malformed.",
                           "%s %r is not 'start;end' in seconds"
                           % (field, fields[field]))
        start, end = window
        if start > now + skew or now > end:
            return Verdict(False, "AccessDenied", "Request has expired",
                           "%s %s does not cover the current time %d"
                           % (field, fields[field], now))

    raw_path, _, raw_query = target.partition("?")
    header_list = split_list(fields["q-header-list"])
    param_list = split_list(fields["q-url-param-list"])

    all_headers = [(sign_key(name.encode("latin-1")), value.encode("latin-1"))
                   for name, value in headers.items()]
    all_params = [(sign_key(name), value)
                  for name, value in parse_query(raw_query.encode("latin-1"))]
    header_entries = [entry for entry in all_headers if entry[0] in header_list]
    param_entries = [entry for entry in all_params if entry[0] in param_list]
    absent = sorted(set(header_list) - {key for key, _ in header_entries})
    absent_params = sorted(set(param_list) - {key for key, _ in param_entries})

    text = http_string(method, raw_path, param_entries, header_entries)
    to_sign = string_to_sign(fields["q-key-time"], text)
    expected = signature_for(secrets[secret_id], fields["q-key-time"], to_sign)
    given = fields["q-signature"]

    if hmac.compare_digest(expected.encode("ascii"),
                           given.encode("utf-8", "replace")):
        verdict = Verdict(True)
    else:
        verdict = Verdict(
            False, "SignatureDoesNotMatch",
            "The Signature you specified is invalid.",
            "expected %s, got %s" % (expected, given))
        if absent:
            verdict.reason += "; q-header-list names header(s) the request " \
                              "does not carry: " + ", ".join(absent)
        if absent_params:
            verdict.reason += "; q-url-param-list names parameter(s) the " \
                              "request does not carry: " + ", ".join(absent_params)
    verdict.details = ["http string: " + show(text),
                       "string to sign: " + show(to_sign.encode("ascii"))]

    if fields["q-sign-time"] != fields["q-key-time"]:
        verdict.warnings.append("q-sign-time %s differs from q-key-time %s"
                                % (fields["q-sign-time"], fields["q-key-time"]))
    should_list = ";".join(expected_header_list(headers))
    if fields["q-header-list"] != should_list:
        verdict.warnings.append(
            "q-header-list is %r; a signer covers %r for these headers"
            % (fields["q-header-list"], should_list))
    should_params = ";".join(sorted(key for key, _ in all_params))
    if fields["q-url-param-list"] != should_params:
        verdict.warnings.append(
            "q-url-param-list is %r; a signer covers %r for this query"
            % (fields["q-url-param-list"], should_params))
    return verdict

"""The emulated object store: the bucket-encryption query of each bucket,
and the request that sets a bucket's default encryption.

Each known bucket has a state that decides the answer to
"GET /?encryption" on "<bucket>.cos.<region>.myqcloud.com":

  encrypted    200 with an AES256 default-encryption configuration
  encrypted:ALGORITHM[:KEYID]
               200 with a configuration whose one rule names ALGORITHM
               (e.g. KMS, SM4) and, when given, the KMS key id KEYID (which
               may itself hold colons): encrypted:KMS:key-1, encrypted:SM4
  unencrypted  404 NoSuchEncryptionConfiguration
  denied       403 AccessDenied
  error503     503 ServiceUnavailable (the client retries these)
  hang         no answer at all; the connection is held until the client
               gives up
  slow         the "encrypted" answer, sent only after a delay (--slow-seconds)
  truncated    the "encrypted" answer cut off in the middle of its body: the
               Content-Length announces the whole body, half of it is sent and
               the connection is closed

Hostile answers, for the fault tests (a client must not trust them):

  redirect-foreign  307 to the same query on a host outside the storage
                    domain (FOREIGN_HOST)
  redirect-http     301 to the same address over plain http
  empty200          200 with an empty body (a proxy that dropped it)
  no-rule           200 with a configuration that holds no rule
  gzip-bomb         200, Content-Encoding gzip, a body of about 0.5 MB that
                    inflates to BOMB_BYTES of zeros
  huge              200 with an encryption configuration padded to
                    HUGE_BYTES by a comment
  deep-xml          200, Content-Encoding gzip, the "encrypted" configuration's
                    rule followed by DEEP_BYTES of elements opened and never
                    closed ("<a><a><a>...", about 4 KB compressed)

Near misses of a clean answer, which a client must not take for the answer
they resemble:

  nsec-unclosed     404 whose body opens an Error with the Code
                    NoSuchEncryptionConfiguration and a Message that it never
                    closes
  nsec-two-codes    404 with a well-formed Error that holds two Code elements,
                    NoSuchBucket first and NoSuchEncryptionConfiguration last
  nsec-br           404 with the plain NoSuchEncryptionConfiguration body,
                    marked Content-Encoding: br
  encrypted-deflate 200 with the plain "encrypted" configuration, marked
                    Content-Encoding: deflate
  encrypted-br      the same, marked Content-Encoding: br

Redirects to another bucket's host (redirect-to:BUCKET, put-redirect-CODE:
BUCKET, readback-redirect:BUCKET): see bucket_redirects.

States for the set request, "PUT /?encryption" with a
ServerSideEncryptionConfiguration body (the query of all four, and of the
put-redirect-CODE and readback-redirect states, answers 404
NoSuchEncryptionConfiguration until a configuration is stored):

  unencrypted    PUT is accepted: the configuration is stored and the bucket
                 becomes encrypted:ALGORITHM[:KEYID], which the next GET shows
  put-denied     PUT answers 403 AccessDenied (the role lacks the permission)
  put-error503   PUT answers 503 ServiceUnavailable, every time
  put-unapplied  PUT answers 200 but nothing is stored: GET still answers 404

A PUT has its signature and session token checked as a GET has (the signed
text is rebuilt from the Content-MD5, Content-Type and Content-Length headers
as received; a signer that leaves one of them out of q-header-list gets a
signer note). Then the bucket's state may refuse it (put-denied,
put-error503, or 409 below); otherwise Content-MD5 must be the body's MD5
(400 InvalidDigest when missing or wrong), Content-Type application/xml, and
the body one Rule whose ApplyServerSideEncryptionByDefault names SSEAlgorithm
AES256, SM4 or KMS and, with KMS only, optionally a non-empty KMSMasterKeyID
(400 MalformedXML otherwise; a body with a DTD is refused unparsed). The
reply is 200 with an empty body. A client sets encryption only on a bucket
whose query answered 404 NoSuchEncryptionConfiguration, so a PUT on a bucket
in any other state changes nothing and answers 409 UnexpectedPut, with a log
line that says what the bucket holds. Methods other than GET and PUT answer
405.

Unknown buckets answer 404 NoSuchBucket, and so do buckets in the state
"deleted" (which lets a list of buckets name one). Before any of that the request
signature is checked (cos_signature), and with a configured session token the
"x-cos-security-token" header must carry it; with verify=False (--no-verify)
both checks are skipped and every request is answered as if it had passed
them, which lets unsigned benchmark traffic take the same path as signed.
Every reply is XML and carries "X-Cos-Request-Id" and "X-Cos-Trace-Id", as
the real service's replies do.
"""

import base64
import binascii
import email.utils
import gzip
import hashlib
import hmac
import os
import re
import threading
import time
import zlib
from xml.etree import ElementTree
from xml.sax.saxutils import escape

from emulator import bucket_redirects
from emulator import cos_signature
from emulator.http1 import Reply

BUCKET_HOST = re.compile(
    r"^(?P<bucket>[a-z0-9][a-z0-9-]{0,62})\.cos\."
    r"(?P<region>[a-z0-9][a-z0-9-]{0,39})\.myqcloud\.com$")

STATES = ("encrypted", "unencrypted", "denied", "error503", "hang", "slow",
          "truncated", "redirect-foreign", "redirect-http", "empty200",
          "no-rule", "gzip-bomb", "huge", "deep-xml", "put-denied",
          "put-error503", "put-unapplied", "nsec-unclosed", "nsec-two-codes",
          "nsec-br", "encrypted-deflate", "encrypted-br", "deleted")

# The states that name their own parts, as usage texts write them.
STATE_PATTERNS = ("encrypted:ALGORITHM[:KEYID]",) + bucket_redirects.PATTERNS

# States whose query answers 404 NoSuchEncryptionConfiguration: the only ones
# on which a client may set encryption.
UNCONFIGURED_STATES = ("unencrypted", "put-denied", "put-error503",
                       "put-unapplied")

# The algorithms a set request may name.
ALGORITHMS = ("AES256", "SM4", "KMS")

# Where the redirect-foreign state sends the client; never an emulated host.
FOREIGN_HOST = "collector.example.net"
BOMB_BYTES = 512 * 1024 * 1024
HUGE_BYTES = 8 * 1024 * 1024
# Within the 4 MiB a client may decode of a reply.
DEEP_BYTES = 4 * 1024 * 1024 - 64 * 1024

# Delay of the "slow" state unless the emulator is told otherwise.
DEFAULT_SLOW_SECONDS = 2.0

ENCRYPTION_CONFIGURATION = (
    b"<ServerSideEncryptionConfiguration><Rule>"
    b"<ApplyServerSideEncryptionByDefault><SSEAlgorithm>AES256</SSEAlgorithm>"
    b"</ApplyServerSideEncryptionByDefault></Rule>"
    b"</ServerSideEncryptionConfiguration>")

# The prefix of the states that name their own algorithm and key id.
CONFIGURED_PREFIX = "encrypted:"


def configured_encryption(state):
    """(algorithm, key id or None) of an "encrypted:ALGORITHM[:KEYID]" state,
    or None for any other state."""
    if not state.startswith(CONFIGURED_PREFIX):
        return None
    algorithm, sep, key_id = state[len(CONFIGURED_PREFIX):].partition(":")
    return algorithm, (key_id if sep else None)


def is_valid_state(state):
    """Whether `state` may be given to a bucket on the command line."""
    if state in STATES or bucket_redirects.is_settable(state):
        return True
    configured = configured_encryption(state)
    return configured is not None and configured[0] != ""


def is_unconfigured(state):
    """Whether the query of a bucket in `state` answers 404
    NoSuchEncryptionConfiguration, so that a client may set encryption."""
    redirect = bucket_redirects.parse(state)
    return state in UNCONFIGURED_STATES or (redirect is not None
                                            and redirect.unconfigured)


def encryption_configuration(algorithm, key_id):
    """The reply body of a bucket encrypted with `algorithm` (and `key_id`)."""
    key = ("<KMSMasterKeyID>%s</KMSMasterKeyID>" % escape(key_id)
           if key_id is not None else "")
    return ("<ServerSideEncryptionConfiguration><Rule>"
            "<ApplyServerSideEncryptionByDefault><SSEAlgorithm>%s</SSEAlgorithm>"
            "%s</ApplyServerSideEncryptionByDefault></Rule>"
            "</ServerSideEncryptionConfiguration>"
            % (escape(algorithm), key)).encode("utf-8")

# Error answers of the bucket states: status, code, message.
NO_CONFIGURATION = (404, "NoSuchEncryptionConfiguration",
                    "The server side encryption configuration was not found")
STATE_ERRORS = {
    "unencrypted": NO_CONFIGURATION,
    "put-denied": NO_CONFIGURATION,
    "put-error503": NO_CONFIGURATION,
    "put-unapplied": NO_CONFIGURATION,
    "denied": (403, "AccessDenied", "Access Denied."),
    "error503": (503, "ServiceUnavailable", "Please reduce your request rate."),
}


# The near-miss body of the nsec-unclosed state: an Error opened, never closed.
UNCLOSED_NO_CONFIGURATION = (
    b'<?xml version="1.0" encoding="UTF-8"?><Error>'
    b"<Code>NoSuchEncryptionConfiguration</Code>"
    b"<Message>The server side encryption configuration was not found")

# The states whose query answers a 404 that resembles
# NoSuchEncryptionConfiguration but is not that answer.
NEAR_MISSES = ("nsec-unclosed", "nsec-two-codes", "nsec-br")

# The states that send the plain "encrypted" configuration marked with a
# content coding it does not have.
MARKED_CODINGS = {"encrypted-deflate": "deflate", "encrypted-br": "br"}


_bombs = {}
_BOMB_PIECE = 16 * 1024 * 1024


def deep_configuration():
    """The body of the deep-xml state before compression: DEEP_BYTES long."""
    head = ENCRYPTION_CONFIGURATION[:-len(b"</ServerSideEncryptionConfiguration>")]
    return head + b"<a>" * ((DEEP_BYTES - len(head)) // 3) + b" " * ((DEEP_BYTES - len(head)) % 3)


def compressed_zeros(size, wbits):
    """`size` zero bytes (a multiple of 16 MiB) compressed with zlib's window
    bits `wbits`: 31 gives gzip, as members of 16 MiB back to back (quick to
    make); -15 gives one raw DEFLATE stream. Made once per process."""
    key = (size, wbits)
    if key not in _bombs:
        piece = bytes(_BOMB_PIECE)
        if wbits == 31:
            _bombs[key] = gzip.compress(piece, 9) * (size // _BOMB_PIECE)
        else:
            packer = zlib.compressobj(6, zlib.DEFLATED, wbits)
            parts = [packer.compress(piece) for _ in range(size // _BOMB_PIECE)]
            parts.append(packer.flush())
            _bombs[key] = b"".join(parts)
    return _bombs[key]


# Answers of the set request's checks: status, code, message.
INVALID_DIGEST = (400, "InvalidDigest",
                  "The Content-MD5 you specified did not match what we received.")
MALFORMED_XML = (400, "MalformedXML",
                 "The XML you provided was not well-formed or did not validate "
                 "against our published schema.")
UNEXPECTED_PUT = (409, "UnexpectedPut",
                  "This emulated bucket takes an encryption configuration only "
                  "while it has none.")


def digest_problem(headers, body):
    """What is wrong with the request's Content-MD5 for `body`, or ""."""
    given = headers.get("Content-MD5")
    if given is None:
        return "Content-MD5 is missing"
    expected = hashlib.md5(body).digest()
    try:
        digest = base64.b64decode(given, validate=True)
    except (binascii.Error, ValueError):
        digest = None
    if digest is None or len(digest) != len(expected):
        return "Content-MD5 %r is not the base64 of an MD5 digest" % given
    if not hmac.compare_digest(digest, expected):
        return "Content-MD5 %s is not the MD5 of the %d-byte body (%s)" % (
            given, len(body), base64.b64encode(expected).decode("ascii"))
    return ""


def _only_child(parent, tag):
    children = list(parent)
    if len(children) != 1 or children[0].tag != tag:
        raise ValueError("%s must hold one %s, it holds %s" % (
            parent.tag, tag,
            ", ".join(child.tag for child in children) or "nothing"))
    return children[0]


def requested_encryption(content_type, body):
    """(algorithm, key id or None) that the body of a set request asks for;
    raises ValueError saying what is wrong with it.

    The body is parsed only when it holds no document type declaration, so no
    entity is ever declared, let alone expanded or fetched."""
    if content_type is None:
        raise ValueError("Content-Type is missing")
    if content_type.partition(";")[0].strip().lower() != "application/xml":
        raise ValueError("Content-Type is %r, not application/xml" % content_type)
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError("the body is not UTF-8") from None
    if "<!DOCTYPE" in text or "<!ENTITY" in text:
        raise ValueError("the body holds a document type declaration "
                         "(refused unparsed)")
    try:
        root = ElementTree.fromstring(body)
    except ElementTree.ParseError as failure:
        raise ValueError("the body is not well-formed XML (%s)" % failure) from None
    if root.tag != "ServerSideEncryptionConfiguration":
        raise ValueError("the root element is %s, not "
                         "ServerSideEncryptionConfiguration" % root.tag)
    default = _only_child(_only_child(root, "Rule"),
                          "ApplyServerSideEncryptionByDefault")
    for element in root.iter():
        stray = [element.text] if len(element) else []
        stray += [child.tail for child in element]
        if any(piece and piece.strip() for piece in stray):
            raise ValueError("%s holds text beside its elements" % element.tag)
    fields = {}
    for child in default:
        if child.tag not in ("SSEAlgorithm", "KMSMasterKeyID"):
            raise ValueError("ApplyServerSideEncryptionByDefault holds an "
                             "unexpected element %s" % child.tag)
        if len(child):
            raise ValueError("%s holds elements, not text" % child.tag)
        if child.tag in fields:
            raise ValueError("%s appears twice" % child.tag)
        fields[child.tag] = child.text or ""
    algorithm = fields.get("SSEAlgorithm")
    if not algorithm:
        raise ValueError("the configuration names no SSEAlgorithm")
    if algorithm not in ALGORITHMS:
        raise ValueError("SSEAlgorithm %r is none of %s" % (
            algorithm, ", ".join(ALGORITHMS)))
    key_id = fields.get("KMSMasterKeyID")
    if key_id is not None and algorithm != "KMS":
        raise ValueError("KMSMasterKeyID is given with SSEAlgorithm %s "
                         "(only KMS takes a key)" % algorithm)
    if key_id == "":
        raise ValueError("KMSMasterKeyID is empty")
    return algorithm, key_id


def printable(text):
    """`text` on one log line: control characters shown as \\xNN."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group()),
                  text)


def has_configuration(state):
    """Whether the query of a bucket in `state` shows a configuration."""
    redirect = bucket_redirects.parse(state)
    return (state in ("encrypted", "slow", "truncated", "huge", "no-rule")
            or state in MARKED_CODINGS
            or configured_encryption(state) is not None
            or (redirect is not None
                and redirect.kind == bucket_redirects.READBACK_REDIRECTED))


def is_bucket_host(host):
    return BUCKET_HOST.match(host) is not None


def _request_id():
    text = "emulator_%x_%s" % (int(time.time()), os.urandom(6).hex())
    return base64.b64encode(text.encode("ascii")).decode("ascii")


def error_body(code, message, resource, request_id, trace_id):
    return ("<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n"
            "\t<Code>%s</Code>\n\t<Message>%s</Message>\n"
            "\t<Resource>%s</Resource>\n\t<RequestId>%s</RequestId>\n"
            "\t<TraceId>%s</TraceId>\n</Error>\n" % tuple(
                escape(text) for text in
                (code, message, resource, request_id, trace_id))
            ).encode("utf-8")


class ObjectStore:
    def __init__(self, buckets, secret_id, secret_key, token, journal,
                 clock=time.time, slow_seconds=DEFAULT_SLOW_SECONDS,
                 verify=True):
        # Guarded by _lock: a set request changes a bucket's state while
        # other connections' threads read it.
        self._buckets = dict(buckets)
        self._lock = threading.Lock()
        self._verify = verify
        # How the log lines name the outcome of the checks.
        self._checked = "signature ok" if verify else "signature not checked"
        self._slow_seconds = slow_seconds
        self._secrets = {secret_id: secret_key}
        self._token = token
        self._journal = journal
        self._clock = clock

    def handle(self, request, host):
        """Answers one request that arrived through the tunnel to `host`."""
        bucket = BUCKET_HOST.match(host).group("bucket")
        exchange = _Exchange(self._journal, request, host)
        self._journal.count("cos requests")

        host_header = (request.headers.get("Host") or "").lower()
        if host_header not in (host, host + ":443"):
            return exchange.error(
                400, "InvalidArgument", "Host header does not match the host.",
                "Host header %r does not name the tunnelled host" % host_header)

        if self._verify:
            refusal = self._check_credentials(request, bucket, exchange)
            if refusal is not None:
                return refusal

        with self._lock:
            state = self._buckets.get(bucket)
        if state is None or state == "deleted":
            return exchange.error(404, "NoSuchBucket",
                                  "The specified bucket does not exist.",
                                  "bucket %s is %s" % (bucket, "not emulated"
                                                       if state is None else
                                                       "deleted; " + self._checked))

        raw_path, _, raw_query = request.target.partition("?")
        names = [name for name, _ in
                 cos_signature.parse_query(raw_query.encode("latin-1"))]
        if request.method not in ("GET", "PUT"):
            return exchange.error(405, "MethodNotAllowed",
                                  "The specified method is not allowed.",
                                  "only GET and PUT /?encryption are emulated")
        if raw_path != "/" or b"encryption" not in names:
            return exchange.error(501, "NotImplemented",
                                  "This operation is not emulated.",
                                  "only GET and PUT /?encryption are emulated")
        redirect = bucket_redirects.parse(state)
        if redirect is not None and redirect.sends(request.method):
            return self._redirect(redirect, exchange, host, request)
        if request.method == "PUT":
            return self._set_encryption(request, bucket, exchange)

        if state == "encrypted":
            return exchange.answer(200, ENCRYPTION_CONFIGURATION, "encrypted",
                                   "(%s)" % self._checked)
        configured = configured_encryption(state)
        if configured is not None:
            algorithm, key_id = configured
            # A key id set by a PUT comes from the wire: kept on one line.
            shown = algorithm + ("" if key_id is None
                                 else ", KMSMasterKeyID " + printable(key_id))
            return exchange.answer(
                200, encryption_configuration(algorithm, key_id), "encrypted",
                "(%s; %s)" % (shown, self._checked))
        if state == "slow":
            reply = exchange.answer(200, ENCRYPTION_CONFIGURATION, "slow",
                                    "(encrypted, answered after %.1f s; %s)"
                                    % (self._slow_seconds, self._checked))
            reply.delay = self._slow_seconds
            return reply
        if state == "truncated":
            reply = exchange.answer(200, ENCRYPTION_CONFIGURATION, "truncated",
                                    "(encrypted, body cut after %d of %d bytes, "
                                    "then closed; %s)" % (
                                        len(ENCRYPTION_CONFIGURATION) // 2,
                                        len(ENCRYPTION_CONFIGURATION),
                                        self._checked))
            reply.cut_at = len(ENCRYPTION_CONFIGURATION) // 2
            return reply
        hostile = self._hostile_answer(state, exchange, host, request)
        if hostile is not None:
            return hostile
        misleading = self._misleading_answer(state, exchange)
        if misleading is not None:
            return misleading
        if state == "hang":
            exchange.log("no answer (bucket %s hangs; %s; holding the "
                         "connection until the client gives up)"
                         % (bucket, self._checked))
            self._journal.count("cos reply hang")
            return Reply(0, hang=True)
        status, code, message = STATE_ERRORS.get(state, NO_CONFIGURATION)
        return exchange.error(status, code, message,
                              "bucket %s is %s; %s" % (bucket, state,
                                                       self._checked))

    def _set_encryption(self, request, bucket, exchange):
        """Answers PUT /?encryption, whose signature has passed. The whole
        decision is taken under the lock, so that of two set requests racing
        on one bucket the second sees what the first stored."""
        with self._lock:
            state = self._buckets[bucket]
            if state == "put-denied":
                return exchange.error(
                    403, "AccessDenied", "Access Denied.",
                    "bucket %s is put-denied: the role may not set its "
                    "encryption; %s" % (bucket, self._checked))
            if state == "put-error503":
                return exchange.error(*STATE_ERRORS["error503"],
                                      "bucket %s is put-error503; %s"
                                      % (bucket, self._checked))
            if not is_unconfigured(state):
                if has_configuration(state):
                    before = "already has an encryption configuration (state %s)"
                elif state in NEAR_MISSES:
                    before = ("is %s, whose query answers a near miss of 404 "
                              "NoSuchEncryptionConfiguration, not that answer")
                else:
                    before = ("is %s, whose query does not answer 404 "
                              "NoSuchEncryptionConfiguration")
                before %= printable(state)
                return exchange.error(
                    *UNEXPECTED_PUT,
                    "bucket %s %s: nothing changed, a client sets encryption "
                    "only on a bucket without a configuration; %s"
                    % (bucket, before, self._checked))
            problem = digest_problem(request.headers, request.body)
            if problem:
                return exchange.error(*INVALID_DIGEST, "%s; %s"
                                      % (problem, self._checked))
            try:
                algorithm, key_id = requested_encryption(
                    request.headers.get("Content-Type"), request.body)
            except ValueError as failure:
                return exchange.error(*MALFORMED_XML, "%s; %s"
                                      % (printable(str(failure)), self._checked))
            shown = "SSEAlgorithm %s%s" % (
                algorithm, "" if key_id is None
                else ", KMSMasterKeyID " + printable(key_id))
            if state == "put-unapplied":
                return exchange.answer(
                    200, b"", "unapplied", "(%s accepted but not stored: "
                    "bucket %s is put-unapplied; %s)"
                    % (shown, bucket, self._checked))
            redirect = bucket_redirects.parse(state)
            if redirect is not None:
                # readback-redirect: stored, and read back only elsewhere.
                self._buckets[bucket] = bucket_redirects.stored_state(redirect)
                return exchange.answer(
                    200, b"", "set", "(%s; bucket %s is %s: from now on its "
                    "query answers 307 to bucket %s; %s)" % (
                        shown, bucket, state, redirect.target, self._checked))
            self._buckets[bucket] = CONFIGURED_PREFIX + algorithm + (
                "" if key_id is None else ":" + key_id)
            return exchange.answer(200, b"", "set", "(%s; %s)"
                                   % (shown, self._checked))

    def _redirect(self, redirect, exchange, host, request):
        """Answers a request that `redirect` sends to another bucket's host;
        nothing is stored."""
        region = BUCKET_HOST.match(host).group("region")
        location = bucket_redirects.redirect_location(redirect, region,
                                                      request.target)
        nothing = "; nothing stored" if request.method == "PUT" else ""
        reply = exchange.answer(redirect.status, b"", redirect.label,
                                "(to %s%s; %s)" % (location, nothing,
                                                   self._checked))
        reply.headers.append(("Location", location))
        return reply

    def _misleading_answer(self, state, exchange):
        """The answer of a state whose reply resembles a clean one but is
        not (a near-miss 404, or a configuration marked with a content
        coding it does not have), or None for the other states."""
        if state == "nsec-unclosed":
            return exchange.answer(
                404, UNCLOSED_NO_CONFIGURATION, state,
                "(a NoSuchEncryptionConfiguration error body never closed; %s)"
                % self._checked)
        if state == "nsec-two-codes":
            body = exchange.error_body("NoSuchBucket",
                                       "The specified bucket does not exist.")
            body = body.replace(b"</Error>", b"\t<Code>%s</Code>\n</Error>"
                                % NO_CONFIGURATION[1].encode("ascii"))
            return exchange.answer(
                404, body, state, "(an Error with two Codes, NoSuchBucket "
                "first, NoSuchEncryptionConfiguration last; %s)" % self._checked)
        if state == "nsec-br":
            reply = exchange.answer(
                404, exchange.error_body(*NO_CONFIGURATION[1:]), state,
                "(the plain NoSuchEncryptionConfiguration body marked "
                "Content-Encoding: br; %s)" % self._checked)
            reply.headers.append(("Content-Encoding", "br"))
            return reply
        coding = MARKED_CODINGS.get(state)
        if coding is not None:
            reply = exchange.answer(
                200, ENCRYPTION_CONFIGURATION, state, "(the plain AES256 "
                "configuration marked Content-Encoding: %s; %s)"
                % (coding, self._checked))
            reply.headers.append(("Content-Encoding", coding))
            return reply
        return None

    def _hostile_answer(self, state, exchange, host, request):
        """The answer of a hostile state, or None for the other states."""
        if state in ("redirect-foreign", "redirect-http"):
            scheme, target_host = (("https", FOREIGN_HOST)
                                   if state == "redirect-foreign"
                                   else ("http", host))
            location = "%s://%s%s" % (scheme, target_host, request.target)
            status = 307 if state == "redirect-foreign" else 301
            reply = exchange.answer(status, b"", state, "(to %s; %s)"
                                    % (location, self._checked))
            reply.headers.append(("Location", location))
            return reply
        if state == "empty200":
            return exchange.answer(200, b"", state, "(%s)" % self._checked)
        if state == "no-rule":
            return exchange.answer(
                200, b"<ServerSideEncryptionConfiguration>"
                b"</ServerSideEncryptionConfiguration>", state,
                "(%s)" % self._checked)
        if state == "gzip-bomb":
            body = compressed_zeros(BOMB_BYTES, 31)
            reply = exchange.answer(200, body, state,
                                    "(%d bytes inflating to %d; %s)"
                                    % (len(body), BOMB_BYTES, self._checked))
            reply.headers.append(("Content-Encoding", "gzip"))
            return reply
        if state == "deep-xml":
            body = gzip.compress(deep_configuration(), 9)
            reply = exchange.answer(200, body, state,
                                    "(%d bytes inflating to %d; %s)"
                                    % (len(body), DEEP_BYTES, self._checked))
            reply.headers.append(("Content-Encoding", "gzip"))
            return reply
        if state == "huge":
            padding = b"<!--" + b"x" * (HUGE_BYTES - len(ENCRYPTION_CONFIGURATION) - 7) + b"-->"
            return exchange.answer(200, ENCRYPTION_CONFIGURATION + padding, state,
                                   "(%d bytes; %s)" % (HUGE_BYTES, self._checked))
        return None

    def _check_credentials(self, request, bucket, exchange):
        """The refusal of a request whose signature or session token does not
        pass, or None when both pass."""
        verdict = cos_signature.verify(request.method, request.target,
                                       request.headers, self._secrets,
                                       int(self._clock()))
        for warning in verdict.warnings:
            exchange.note("signer note: " + warning)
        if not verdict.ok:
            if verdict.code == "SignatureDoesNotMatch":
                self._journal.count("cos signature failures")
                reason = "signature does not verify for bucket %s: %s" % (
                    bucket, verdict.reason)
            else:
                reason = "bucket %s: %s" % (bucket, verdict.reason)
            return exchange.error(403, verdict.code, verdict.message, reason,
                                  verdict.details)

        token_problem = self._token_problem(request.headers)
        if token_problem:
            return exchange.error(403, "AccessDenied",
                                  "The security token is not valid.",
                                  "bucket %s: %s" % (bucket, token_problem))
        return None

    def _token_problem(self, headers):
        given = headers.get(cos_signature.TOKEN_HEADER)
        if not self._token:
            return ""
        if given is None:
            return "x-cos-security-token is missing"
        if not hmac.compare_digest(given.encode("latin-1"),
                                   self._token.encode("utf-8")):
            return "x-cos-security-token is not the configured token"
        return ""


class _Exchange:
    """One request's reply headers and log lines."""

    def __init__(self, journal, request, host):
        self._journal = journal
        # The summary counts the outcomes of other methods apart from GET's.
        self._counted_as = "" if request.method == "GET" else " (%s)" % request.method
        self._shown = "%s %s%s%s" % (
            request.method, host, request.target,
            " (retry)" if request.headers.get("X-Cos-Sdk-Retry") == "true"
            else "")
        self._resource = host + request.target
        self._request_id = _request_id()
        self._trace_id = os.urandom(16).hex()

    def log(self, outcome):
        self._journal.log("[cos] %s -> %s" % (self._shown, outcome))

    def note(self, text):
        self._journal.log("[cos]     %s" % text)

    def answer(self, status, body, label, explanation):
        """label names the outcome in the counters; explanation follows it in
        the log line."""
        self._journal.count("cos reply %d %s%s" % (status, label,
                                                    self._counted_as))
        self.log("%d %s %s" % (status, label, explanation))
        return Reply(status, [
            ("Content-Type", "application/xml"),
            ("Date", email.utils.formatdate(usegmt=True)),
            ("Server", "tencent-cos"),
            ("X-Cos-Request-Id", self._request_id),
            ("X-Cos-Trace-Id", self._trace_id),
        ], body)

    def error_body(self, code, message):
        """The XML body of an error answer of this exchange."""
        return error_body(code, message, self._resource, self._request_id,
                          self._trace_id)

    def error(self, status, code, message, reason, details=()):
        body = self.error_body(code, message)
        reply = self.answer(status, body, code, "(%s)" % reason)
        for line in details:
            self.note(line)
        return reply

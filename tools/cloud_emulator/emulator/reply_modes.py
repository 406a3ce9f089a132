"""Shapes of a cloud API host's replies, for fault tests (--config-reply,
--kms-reply).

To show a client's handling of a broken network or an outsized answer:
"truncated" announces the whole body in its Content-Length, sends half of it
and closes the connection; "huge" pads a JSON reply to HUGE_REPLY_BYTES with
an extra member "Padding" of the Response object (the call itself is served
as usual); "unreachable" makes the proxy refuse the tunnel to the host (502),
as a proxy does when it cannot reach the host, and the listener refuse a
handshake that names it.

Hostile modes, whose replies a client must not trust (the call itself is
served as usual before the reply is replaced): "gzip-bomb" and
"deflate-bomb" send the reply compressed from hundreds of MiB of zeros;
"html-error" answers 502 with an HTML page whose text holds line breaks and
a line that looks like the rule's own log line; "error-newline" answers an
API error whose message holds such line breaks; "redirect-foreign" and
"redirect-http" answer 307 to the same call on a host outside the cloud or
over plain http; "unknown-encoding" sends the reply marked with a content
encoding ("br") that the client never asked for.
"""

import json
import uuid

from emulator import object_store
from emulator.http1 import Reply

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


def envelope(response):
    """The API's reply of `response`, the value of its member "Response"
    (which holds the RequestId): status 200, JSON."""
    body = json.dumps({"Response": response}, separators=(",", ":"))
    return Reply(200, [("Content-Type", "application/json"),
                       ("X-TC-RequestId", response["RequestId"])],
                 body.encode("utf-8"))


def shape(mode, reply, host, note):
    """`reply` in the shape of `mode` (one of REPLY_MODES): the same Reply,
    changed, or one that replaces it. note(text) logs what was done."""
    if mode == "truncated":
        reply.cut_at = len(reply.body) // 2
        note("reply cut after %d of %d body bytes, then closed"
             % (reply.cut_at, len(reply.body)))
        return reply
    if mode == "huge":
        return _padded(reply, note)
    if mode in ("normal", "unreachable"):
        return reply
    return _hostile(mode, reply, host, note)


def _padded(reply, note):
    """A JSON reply padded to HUGE_REPLY_BYTES; any other left as it is."""
    try:
        document = json.loads(reply.body)
    except ValueError:
        document = None
    if not isinstance(document, dict) or not isinstance(document.get("Response"), dict):
        note("reply not padded: it is no JSON envelope")
        return reply
    response = document["Response"]
    skeleton = json.dumps(document, separators=(",", ":"))
    # The padding member and its quotes take the room left to the size.
    room = HUGE_REPLY_BYTES - len(skeleton) - len(',"Padding":""')
    response["Padding"] = "x" * max(room, 0)
    reply.body = json.dumps(document, separators=(",", ":")).encode("utf-8")
    note("reply padded to %d bytes" % len(reply.body))
    return reply


def _hostile(mode, reply, host, note):
    """The hostile reply of `mode` in place of `reply`."""
    if mode in ("gzip-bomb", "deflate-bomb"):
        wbits, encoding = (31, "gzip") if mode == "gzip-bomb" else (-15, "deflate")
        body = object_store.compressed_zeros(BOMB_BYTES, wbits)
        note("reply replaced by %d %s bytes inflating to %d"
             % (len(body), encoding, BOMB_BYTES))
        return Reply(200, [("Content-Type", "application/json"),
                           ("Content-Encoding", encoding)], body)
    if mode == "html-error":
        note("reply replaced by a 502 HTML page with line breaks")
        return Reply(502, [("Content-Type", "text/html")],
                     HTML_ERROR_PAGE.encode("utf-8"))
    if mode == "error-newline":
        note("reply replaced by an API error whose message holds line breaks")
        return envelope({"Error": {"Code": "InternalError",
                                   "Message": "first\r\n" + FORGED_LINE + "\n"},
                         "RequestId": str(uuid.uuid4())})
    if mode == "unknown-encoding":
        note("reply marked Content-Encoding: br")
        reply.headers.append(("Content-Encoding", "br"))
        return reply
    if mode in ("redirect-foreign", "redirect-http"):
        location = ("https://%s/" % object_store.FOREIGN_HOST
                    if mode == "redirect-foreign" else "http://%s/" % host)
        note("reply replaced by 307 to %s" % location)
        return Reply(307, [("Location", location),
                           ("Content-Type", "text/plain")], b"moved\n")
    return reply

"""HTTP/1.1 on one connection: read a request, write a reply.

Only what the emulated services need: a request line, header lines, and a body
given by Content-Length (with "Expect: 100-continue" honoured). Anything else
is refused with a clear status rather than guessed at. Header names and values
are kept exactly as received (values without the surrounding blanks that HTTP
allows), because the signatures are computed over them.
"""

MAX_LINE = 16 * 1024
MAX_HEADERS = 100
MAX_BODY = 1024 * 1024

REASONS = {
    100: "Continue", 200: "OK", 400: "Bad Request", 403: "Forbidden",
    404: "Not Found", 405: "Method Not Allowed", 409: "Conflict",
    411: "Length Required",
    413: "Payload Too Large", 431: "Request Header Fields Too Large",
    501: "Not Implemented", 502: "Bad Gateway", 503: "Service Unavailable",
    505: "HTTP Version Not Supported",
}


class ProtocolError(Exception):
    """The peer sent something that is not a request we can serve.

    `status` is the reply to send before closing the connection.
    """

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class Headers:
    """Header lines in arrival order; names compare without letter case."""

    def __init__(self, pairs=()):
        self._pairs = list(pairs)

    def add(self, name, value):
        self._pairs.append((name, value))

    def get(self, name, default=None):
        lowered = name.lower()
        for key, value in self._pairs:
            if key.lower() == lowered:
                return value
        return default

    def get_all(self, name):
        lowered = name.lower()
        return [value for key, value in self._pairs if key.lower() == lowered]

    def items(self):
        return list(self._pairs)

    def __contains__(self, name):
        return self.get(name) is not None


class Request:
    def __init__(self, method, target, version, headers, body):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers
        self.body = body

    @property
    def keep_alive(self):
        connection = (self.headers.get("Connection") or "").lower()
        tokens = {token.strip() for token in connection.split(",")}
        if self.version == "HTTP/1.0":
            return "keep-alive" in tokens
        return "close" not in tokens


def parse_head(text):
    """Parses a request line and header lines (without the blank line).

    Returns (method, target, version, Headers); raises ProtocolError.
    """
    lines = text.split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[0] or not parts[1]:
        raise ProtocolError(400, "malformed request line %r" % lines[0][:200])
    method, target, version = parts
    if version not in ("HTTP/1.1", "HTTP/1.0"):
        raise ProtocolError(505, "unsupported protocol version %r" % version)
    if len(lines) - 1 > MAX_HEADERS:
        raise ProtocolError(431, "more than %d header lines" % MAX_HEADERS)
    headers = Headers()
    for line in lines[1:]:
        if line[:1] in (" ", "\t"):
            raise ProtocolError(400, "folded header lines are not accepted")
        name, sep, value = line.partition(":")
        if not sep or not name or name != name.strip():
            raise ProtocolError(400, "malformed header line %r" % line[:200])
        headers.add(name, value.strip(" \t"))
    return method, target, version, headers


def read_request(reader, send):
    """Reads one request from the buffered binary `reader`.

    `send(bytes)` writes to the peer; it is used for "100 Continue". Returns
    None when the peer closed the connection cleanly before a new request.
    Raises ProtocolError for a request that cannot be served and OSError (a
    time-out included) for transport trouble.
    """
    head = []
    total = 0
    while True:
        line = reader.readline(MAX_LINE + 1)
        if not line:
            if not head:
                return None
            raise ProtocolError(400, "connection closed inside the request head")
        if len(line) > MAX_LINE or not line.endswith(b"\n"):
            raise ProtocolError(431, "header line longer than %d bytes" % MAX_LINE)
        total += len(line)
        if total > MAX_LINE * 4:
            raise ProtocolError(431, "request head too large")
        line = line.rstrip(b"\r\n")
        if not line:
            if not head:
                continue  # stray line end between requests is tolerated
            break
        head.append(line.decode("latin-1"))
    method, target, version, headers = parse_head("\r\n".join(head))

    if headers.get("Transfer-Encoding") is not None:
        raise ProtocolError(
            501, "Transfer-Encoding is not supported; send a Content-Length body")
    lengths = headers.get_all("Content-Length")
    body = b""
    if lengths:
        if len(set(lengths)) != 1 or not lengths[0].isdigit():
            raise ProtocolError(400, "invalid Content-Length %r" % lengths)
        length = int(lengths[0])
        if length > MAX_BODY:
            raise ProtocolError(413, "body larger than %d bytes" % MAX_BODY)
        if (headers.get("Expect") or "").lower() == "100-continue" and length:
            send(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = reader.read(length)
        if len(body) != length:
            raise ProtocolError(400, "connection closed inside the request body")
    elif method in ("POST", "PUT"):
        raise ProtocolError(411, "a %s request needs Content-Length" % method)
    return Request(method, target, version, headers, body)


def format_reply(status, headers, body, keep_alive):
    """The bytes of a complete reply; Content-Length and Connection are added."""
    lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
    for name, value in headers:
        lines.append("%s: %s" % (name, value))
    lines.append("Content-Length: %d" % len(body))
    lines.append("Connection: %s" % ("keep-alive" if keep_alive else "close"))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


class Reply:
    """What a service answers to one request.

    hang: send nothing and hold the connection until the client gives up.
    delay: seconds to wait before answering.
    cut_at: when not None, the reply announces the whole body in its
      Content-Length but only the first cut_at bytes of the body are sent,
      then the connection is closed (a reply cut off by a broken network).
    """

    def __init__(self, status, headers=(), body=b"", hang=False, delay=0.0,
                 cut_at=None):
        self.status = status
        self.headers = list(headers)
        self.body = body
        self.hang = hang
        self.delay = delay
        self.cut_at = cut_at

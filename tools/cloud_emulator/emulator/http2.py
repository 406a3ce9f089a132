"""HTTP/2 on one TLS connection whose client chose "h2" by ALPN (python3-h2).

Each request is turned into the same http1.Request that the HTTP/1.1 reader
makes, so the services, their signature checks, the log and the dump see no
difference between the two protocols: the method and target come from the
":method" and ":path" pseudo-header fields, ":authority" becomes a "host"
header (first, as a client sends Host over HTTP/1.1), the other fields are
kept as received (HTTP/2 sends their names in lower case) and the version is
"HTTP/2". The services' Reply objects are sent the same way too: the status
and headers (names in lower case, without the connection-specific fields
that HTTP/2 forbids), a content-length of the whole body, then the body,
within the flow-control windows the client grants. The reply shapes for
fault tests keep their meaning: `delay` waits before answering, `hang` leaves
the stream unanswered until the client resets it or closes the connection,
and `cut_at` sends only that much of the body and then closes the
connection.

Requests are answered one at a time, in the order they complete, on the
connection's own thread.
"""

import collections
import time

try:
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions
    AVAILABLE = True
except ImportError:  # python3-h2 is missing: the emulator offers only HTTP/1.1
    AVAILABLE = False

from emulator import http1

VERSION = "HTTP/2"
READ_SIZE = 65536
# Fields that mean something only to one HTTP/1.1 connection.
CONNECTION_FIELDS = frozenset(("connection", "keep-alive", "proxy-connection",
                               "transfer-encoding", "upgrade"))


class ConnectionClosed(Exception):
    """The peer closed the connection or broke the protocol."""


class Session:
    """Serves the requests of one HTTP/2 connection.

    answer(request) -> Reply runs the service for one request. gave_up(
    started) is told when the client abandons a request left unanswered
    (`hang`), with the monotonic time it arrived. bad_request(text) is told
    why a request or the connection was refused. stopping is the emulator's
    stop event.
    """

    def __init__(self, tls, answer, gave_up, bad_request, stopping):
        self._tls = tls
        self._answer = answer
        self._gave_up = gave_up
        self._bad_request = bad_request
        self._stopping = stopping
        self._connection = h2.connection.H2Connection(h2.config.H2Configuration(
            client_side=False, header_encoding=None))
        self._partial = {}    # stream id -> [headers, body bytearray]
        self._ready = collections.deque()   # (stream id, request)
        self._held = {}       # stream id -> monotonic time it arrived

    def serve(self):
        """Runs until the client closes, the emulator stops, or a reply
        ends the connection. Raises OSError for transport trouble."""
        try:
            self._connection.initiate_connection()
            self._flush()
            while not self._stopping.is_set():
                if not self._ready:
                    self._pump()
                    continue
                stream_id, request = self._ready.popleft()
                if not self._reply(stream_id, request):
                    return
        except ConnectionClosed:
            pass
        finally:
            if not self._stopping.is_set():
                for started in self._held.values():
                    self._gave_up(started)

    def _pump(self):
        """Reads once from the peer and handles what arrived."""
        data = self._tls.recv(READ_SIZE)
        if not data:
            raise ConnectionClosed()
        try:
            events = self._connection.receive_data(data)
        except h2.exceptions.ProtocolError as failure:
            self._bad_request("HTTP/2 protocol error, connection closed: %s"
                              % (failure or type(failure).__name__))
            self._flush()  # h2 queued a GOAWAY that says why
            raise ConnectionClosed() from None
        for event in events:
            self._on_event(event)
        self._flush()

    def _on_event(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self._partial[event.stream_id] = [event.headers, bytearray()]
        elif isinstance(event, h2.events.DataReceived):
            self._connection.acknowledge_received_data(
                event.flow_controlled_length, event.stream_id)
            partial = self._partial.get(event.stream_id)
            if partial is None:
                return
            partial[1] += event.data
            if len(partial[1]) > http1.MAX_BODY:
                del self._partial[event.stream_id]
                self._refuse(event.stream_id, 413,
                             "body larger than %d bytes" % http1.MAX_BODY)
        elif isinstance(event, h2.events.StreamEnded):
            partial = self._partial.pop(event.stream_id, None)
            if partial is not None:
                self._ready.append((event.stream_id, _request(*partial)))
        elif isinstance(event, h2.events.StreamReset):
            self._partial.pop(event.stream_id, None)
            started = self._held.pop(event.stream_id, None)
            if started is not None and not self._stopping.is_set():
                self._gave_up(started)
        elif isinstance(event, h2.events.ConnectionTerminated):
            raise ConnectionClosed()

    def _refuse(self, stream_id, status, message):
        """Answers a request that cannot be served and stops reading it."""
        self._bad_request(message)
        self._send_reply(stream_id, http1.Reply(
            status, [("Content-Type", "text/plain")],
            message.encode("utf-8") + b"\n"))
        self._connection.reset_stream(stream_id)
        self._flush()

    def _reply(self, stream_id, request):
        """Answers one request; False when the connection must end."""
        reply = self._answer(request)
        if reply.hang:
            self._held[stream_id] = time.monotonic()
            return True
        if reply.delay and self._stopping.wait(reply.delay):
            return False
        if reply.cut_at is not None:
            # The head and part of the body, then the connection closes.
            self._send_reply(stream_id, reply, reply.body[:reply.cut_at],
                             end_stream=False)
            return False
        self._send_reply(stream_id, reply, reply.body)
        return True

    def _send_reply(self, stream_id, reply, body=None, end_stream=True):
        """Sends the head and `body` (default: the whole reply body); a
        stream the client resets meanwhile is left alone."""
        try:
            self._send_on_stream(stream_id, reply,
                                 reply.body if body is None else body, end_stream)
        except h2.exceptions.StreamClosedError:
            pass
        self._flush()

    def _send_on_stream(self, stream_id, reply, body, end_stream):
        fields = [(":status", str(reply.status))]
        for name, value in reply.headers:
            lowered = name.lower()
            if lowered not in CONNECTION_FIELDS and lowered != "content-length":
                fields.append((lowered, value))
        fields.append(("content-length", str(len(reply.body))))
        self._connection.send_headers(stream_id, fields,
                                      end_stream=end_stream and not body)
        sent = 0
        while sent < len(body):
            room = min(self._connection.local_flow_control_window(stream_id),
                       self._connection.max_outbound_frame_size,
                       len(body) - sent)
            if room <= 0:
                self._flush()
                self._pump()  # wait for the client to open its window
                continue
            last = sent + room == len(body)
            self._connection.send_data(stream_id, bytes(body[sent:sent + room]),
                                       end_stream=end_stream and last)
            sent += room

    def _flush(self):
        data = self._connection.data_to_send()
        if data:
            self._tls.sendall(data)


def _request(fields, body):
    """The http1.Request of a complete HTTP/2 request."""
    pseudo = {}
    headers = http1.Headers()
    for name, value in fields:
        name = name.decode("latin-1")
        value = value.decode("latin-1")
        if name.startswith(":"):
            pseudo[name] = value
        else:
            headers.add(name, value)
    if ":authority" in pseudo and "host" not in headers:
        headers = http1.Headers([("host", pseudo[":authority"])] + headers.items())
    return http1.Request(pseudo.get(":method", ""), pseudo.get(":path", ""),
                         VERSION, headers, bytes(body))

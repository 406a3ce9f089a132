"""The server name a TLS client asks for, read before the handshake starts.

A listener that must turn a connection away by the host it is for, without
answering its handshake, peeks at the ClientHello the client sends first
(peek_server_name): the bytes stay in the socket for the handshake that may
follow. Only the first TLS record is read, which is where clients put the
whole ClientHello.
"""

import socket
import time

HANDSHAKE_RECORD = 0x16
CLIENT_HELLO = 1
SERVER_NAME_EXTENSION = 0
HOST_NAME = 0
RECORD_HEAD = 5
# A TLS record holds at most 16 KiB of plain text (and a little more).
MAX_RECORD = RECORD_HEAD + 16384 + 2048
PEEK_PAUSE = 0.01


def record_end(data):
    """How many bytes the first TLS record of `data` takes (its head
    included; RECORD_HEAD while the head is incomplete), or None when `data`
    does not begin with a handshake record."""
    if data[:1] not in (b"", bytes([HANDSHAKE_RECORD])):
        return None
    if len(data) < RECORD_HEAD:
        return RECORD_HEAD
    return RECORD_HEAD + int.from_bytes(data[3:5], "big")


class _Reader:
    """Reads the fields of a byte string front to back; ValueError when a
    field runs past its end."""

    def __init__(self, data):
        self._data = data
        self._at = 0

    def take(self, size):
        if self._at + size > len(self._data):
            raise ValueError("a field runs past the end")
        piece = self._data[self._at:self._at + size]
        self._at += size
        return piece

    def number(self, size):
        return int.from_bytes(self.take(size), "big")

    def vector(self, length_size):
        """A field preceded by its length in `length_size` bytes."""
        return _Reader(self.take(self.number(length_size)))

    def rest(self):
        return self.take(len(self._data) - self._at)

    def done(self):
        return self._at == len(self._data)


def server_name(data):
    """The host name of the server_name extension of the ClientHello that
    `data` begins with (a whole first record, see record_end), in lower
    case; "" when the ClientHello names none; None when `data` holds no
    whole ClientHello."""
    end = record_end(data)
    if end is None or len(data) < end:
        return None
    try:
        record = _Reader(data[RECORD_HEAD:end])
        if record.number(1) != CLIENT_HELLO:
            return None
        hello = record.vector(3)
        hello.take(2 + 32)          # version, random
        hello.vector(1)             # session id
        hello.vector(2)             # cipher suites
        hello.vector(1)             # compression methods
        if hello.done():
            return ""               # no extensions at all
        extensions = hello.vector(2)
        while not extensions.done():
            kind = extensions.number(2)
            body = extensions.vector(2)
            if kind == SERVER_NAME_EXTENSION:
                return _host_name(body.vector(2))
    except ValueError:
        return None
    return ""


def _host_name(names):
    """The first host name of a server name list."""
    while not names.done():
        kind = names.number(1)
        name = names.vector(2)
        if kind == HOST_NAME:
            return name.rest().decode("latin-1").lower()
    return ""


def peek_server_name(connection, timeout):
    """The server name (see server_name) of the ClientHello that arrives on
    `connection` within `timeout` seconds, read without taking it from the
    socket; None when none arrives whole in time, the peer closes, or the
    bytes are not a ClientHello."""
    deadline = time.monotonic() + timeout
    connection.settimeout(timeout)
    while True:
        try:
            data = connection.recv(MAX_RECORD, socket.MSG_PEEK)
        except OSError:
            return None
        end = record_end(data)
        if not data or end is None or len(data) >= end:
            return server_name(data) if data else None
        if time.monotonic() > deadline:
            return None
        time.sleep(PEEK_PAUSE)

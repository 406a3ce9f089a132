"""A tiny DNS server for the portable check: the cloud's host names, and no
others, resolve to one IPv4 address.

  dns_responder.py --listen 127.0.0.1:53 --address 127.0.0.1 --name HOST...

Answers over UDP and TCP. A query of type A for a listed name (any letter
case, with or without the final dot) gets one A record; any other type for a
listed name gets an empty NOERROR answer (so AAAA says "no IPv6 address"
and the client moves on to IPv4); a name not listed gets NXDOMAIN. A query
that cannot be parsed gets FORMERR when its header can be read, and no answer
otherwise. Every query is logged to standard output as one line, with the
query's id (the portable check compares the ids of two processes):

  [dns] udp A examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com -> 127.0.0.1 (id 4242)

"dns responder ready on port N" is printed once both sockets listen (port 0
in --listen takes a free port). Python 3 standard library only.
"""

import argparse
import errno
import socket
import socketserver
import struct
import sys
import threading

TYPE_A = 1
CLASS_IN = 1
TYPE_NAMES = {1: "A", 28: "AAAA", 5: "CNAME", 15: "MX", 16: "TXT", 33: "SRV",
              65: "HTTPS", 255: "ANY"}
RCODE_FORMERR = 1
RCODE_NXDOMAIN = 3
TTL = 60
MAX_TCP_MESSAGE = 4096
TCP_TIMEOUT = 5


class FormatError(Exception):
    pass


def parse_query(message):
    """(id, flags, name, qtype, qclass, end of the question) of a query;
    raises FormatError."""
    if len(message) < 12:
        raise FormatError("shorter than a header")
    ident, flags, questions = struct.unpack("!HHH", message[:6])
    if flags & 0x8000 or questions != 1:
        raise FormatError("not a query with one question")
    labels = []
    position = 12
    while True:
        if position >= len(message):
            raise FormatError("name runs past the end")
        length = message[position]
        position += 1
        if length == 0:
            break
        if length > 63 or position + length > len(message):
            raise FormatError("bad label")
        labels.append(message[position:position + length].decode("ascii", "replace"))
        position += length
    if position + 4 > len(message):
        raise FormatError("question without type and class")
    qtype, qclass = struct.unpack("!HH", message[position:position + 4])
    return ident, flags, ".".join(labels), qtype, qclass, position + 4


class Responder:
    def __init__(self, names, address):
        self.names = {name.lower().rstrip(".") for name in names}
        self.address = socket.inet_aton(address)
        self.address_text = address
        self._lock = threading.Lock()

    def log(self, line):
        with self._lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def answer(self, message, transport):
        """The reply to one query message, or None when none can be made."""
        try:
            ident, flags, name, qtype, qclass, end = parse_query(message)
        except FormatError as failure:
            if len(message) < 2:
                return None
            self.log("[dns] %s malformed query: %s" % (transport, failure))
            return message[:2] + struct.pack("!HHHHH", 0x8000 | RCODE_FORMERR,
                                             0, 0, 0, 0)
        question = message[12:end]
        kind = TYPE_NAMES.get(qtype, str(qtype))
        known = name.lower().rstrip(".") in self.names
        # Response, the query's opcode and RD bit, authoritative, no recursion.
        reply_flags = 0x8400 | (flags & 0x7900)
        answers = b""
        if not known:
            reply_flags |= RCODE_NXDOMAIN
            outcome = "NXDOMAIN"
        elif qtype == TYPE_A and qclass == CLASS_IN:
            # The name as a pointer to the question (offset 12).
            answers = struct.pack("!HHHIH", 0xC00C, TYPE_A, CLASS_IN, TTL, 4) \
                + self.address
            outcome = self.address_text
        else:
            outcome = "no %s record" % kind
        self.log("[dns] %s %s %s -> %s (id %d)" % (transport, kind, name, outcome, ident))
        header = struct.pack("!HHHHHH", ident, reply_flags, 1,
                             1 if answers else 0, 0, 0)
        return header + question + answers


def bind_both(listen_address, port, tcp_server, tcp_handler):
    """A UDP socket and a TCP server on the same port. Port 0 picks a free
    UDP port; when its number is taken for TCP (an outgoing connection of a
    test running beside this one, say), another is tried."""
    for _ in range(100):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((listen_address, port))
        try:
            return udp, tcp_server((listen_address, udp.getsockname()[1]), tcp_handler)
        except OSError as error:
            udp.close()
            if port != 0 or error.errno != errno.EADDRINUSE:
                raise
    raise OSError(errno.EADDRINUSE, "no port free for both UDP and TCP")


def serve(listen_address, port, responder):
    class TcpHandler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.settimeout(TCP_TIMEOUT)
            stream = self.request.makefile("rb")
            while True:
                prefix = stream.read(2)
                if len(prefix) < 2:
                    return
                length = struct.unpack("!H", prefix)[0]
                message = stream.read(length)
                if len(message) < length or length > MAX_TCP_MESSAGE:
                    return
                reply = responder.answer(message, "tcp")
                if reply is None:
                    return
                self.request.sendall(struct.pack("!H", len(reply)) + reply)

    class TcpServer(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True

    udp, tcp = bind_both(listen_address, port, TcpServer, TcpHandler)
    port = udp.getsockname()[1]
    threading.Thread(target=tcp.serve_forever, daemon=True).start()
    responder.log("dns responder ready on port %d" % port)
    while True:
        message, peer = udp.recvfrom(4096)
        reply = responder.answer(message, "udp")
        if reply is not None:
            udp.sendto(reply, peer)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", default="127.0.0.1:53", metavar="ADDRESS:PORT")
    parser.add_argument("--address", default="127.0.0.1",
                        help="the IPv4 address every listed name resolves to")
    parser.add_argument("--name", action="append", default=[], required=True,
                        help="a name to answer for (repeatable)")
    options = parser.parse_args()
    host, _, port = options.listen.rpartition(":")
    try:
        serve(host, int(port), Responder(options.name, options.address))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

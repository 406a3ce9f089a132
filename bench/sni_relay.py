"""sni_relay: a TLS front on one address for the emulator's hosts, for
scripts/bench's host image, where the cloud's names resolve to 127.0.0.1 and
clients connect straight to port 443 without a proxy.

    python3 bench/sni_relay.py --listen 127.0.0.1:443 --proxy 127.0.0.1:PORT

For each connection it reads the client's first TLS record, takes the server
name from its ClientHello, opens a CONNECT tunnel to NAME:443 through the
emulator's proxy and from then on copies bytes both ways. TLS ends in the
emulator, so the client sees the emulator's certificate for that name; the
relay only adds one loopback hop. Prints "ready" once it listens."""
import argparse
import socket
import struct
import sys
import threading


def server_name(hello):
    """The SNI host name of a TLS record holding a ClientHello, or None."""
    try:
        at = 5 + 4 + 2 + 32  # record header, handshake header, version, random
        at += 1 + hello[at]  # session id
        at += 2 + struct.unpack_from("!H", hello, at)[0]  # cipher suites
        at += 1 + hello[at]  # compression methods
        end = at + 2 + struct.unpack_from("!H", hello, at)[0]
        at += 2
        while at + 4 <= end:
            kind, length = struct.unpack_from("!HH", hello, at)
            at += 4
            if kind == 0:  # server_name: list length, type, name length, name
                name_length = struct.unpack_from("!H", hello, at + 3)[0]
                return hello[at + 5:at + 5 + name_length].decode("ascii")
            at += length
    except (IndexError, struct.error, UnicodeDecodeError):
        return None
    return None


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for sock in (target, source):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, proxy):
    try:
        header = read_exactly(client, 5)
        record = header + read_exactly(client, struct.unpack_from("!H", header, 3)[0])
        name = server_name(record)
        if name is None:
            client.close()
            return
        upstream = socket.create_connection(proxy)
        upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        upstream.sendall(b"CONNECT %s:443 HTTP/1.1\r\nHost: %s:443\r\n\r\n" % (name.encode(), name.encode()))
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = upstream.recv(4096)
            if not chunk:
                raise ConnectionError("proxy closed")
            reply += chunk
        if b" 200" not in reply.split(b"\r\n", 1)[0]:
            raise ConnectionError("proxy refused %s" % name)
        upstream.sendall(record)
    except (OSError, ConnectionError) as error:
        print("sni_relay: %s" % error, file=sys.stderr, flush=True)
        client.close()
        return
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    pump(client, upstream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--proxy", required=True)
    options = parser.parse_args()
    host, port = options.listen.rsplit(":", 1)
    proxy_host, proxy_port = options.proxy.rsplit(":", 1)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, int(port)))
    listener.listen(64)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(client, (proxy_host, int(proxy_port))),
                         daemon=True).start()


if __name__ == "__main__":
    main()

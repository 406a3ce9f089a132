#!/usr/bin/python3
"""A scripted HTTPS endpoint behind an HTTP proxy, for tests.

Clients use it as their proxy (HTTPS_PROXY=http://127.0.0.1:PORT). It answers
CONNECT for any host and port, then speaks TLS itself with a certificate for
that host, signed by a throwaway root CA that it keeps in --ca-dir (the test
trusts it through SSL_CERT_FILE=<ca-dir>/root.pem). Requests inside the
tunnel, plain proxy requests ("GET http://host/path") and direct requests
all get replies scripted in the --routes file, over keep-alive HTTP/1.1.

Routes file (JSON, read again for every request, so a test may rewrite it):

  {
    "HOST TARGET": REPLY,            # e.g. "bucket.example.com /?encryption"
    "HOST /path": REPLY,             # any query on /path
    "HOST *": REPLY,                 # anything on HOST
    "* TARGET": REPLY, "* *": REPLY, # any host
    "CONNECT HOST": {"status": 502}  # refuse the tunnel to HOST
    "CONNECT HOST": {"stall_handshake": true}  # open it, never speak TLS
  }

REPLY is an object, or {"replies": [REPLY, ...]} to answer successive hits
in turn (the last one repeats). REPLY fields, all optional:
  status (200), reason (standard phrase), headers (object, or list of
  [name, value] pairs to keep duplicates and order), body (text) or
  body_base64, gzip (compress the body, add Content-Encoding: gzip),
  chunked (send Transfer-Encoding: chunked), delay (seconds before the
  reply), body_delay (seconds between the first and second half of the
  body), truncate (announce the whole body, send half, close), close (close
  the connection after the reply), drop (close without replying).
Requests that match no route get 404 with the body "no route".

Log (--log, JSON lines, flushed per line):
  {"event": "connect", "host": H, "port": P}
  {"event": "handshake", "host": H, "sni": S, "alpn": A}
  {"event": "request", "scheme": "https"|"http", "host": H, "method": M,
   "target": T, "head": <request head as received>, "body": B, "route": K}
Bytes outside ASCII appear as \\u00XX escapes of single bytes.

--port-file receives the listening port once the proxy accepts connections.
Only the Python standard library and the openssl command are used.
"""

import argparse
import base64
import fcntl
import gzip
import http
import ipaddress
import json
import os
import re
import secrets
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

MAX_HEAD = 65536
HOST_PATTERN = re.compile(r"^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$")


def remember_server_name(tls_socket, server_name, unused_context):
    tls_socket.sni = server_name or ""


class CertificateAuthority:
    """The root CA and the per-host server certificates, kept in one folder."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.contexts = {}
        os.makedirs(os.path.join(folder, "hosts"), exist_ok=True)
        with self._folder_lock():
            if not os.path.exists(self.path("root.pem")):
                self._make_root()
            if not os.path.exists(self.path("leaf.key")):
                self._openssl("genpkey", "-algorithm", "EC", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-out", self.path("leaf.key"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def _folder_lock(self):
        # Several proxies may share a folder; creation happens under a file lock.
        folder = self.folder

        class Locked:
            def __enter__(self):
                self.file = open(os.path.join(folder, ".lock"), "w")
                fcntl.flock(self.file, fcntl.LOCK_EX)

            def __exit__(self, *unused):
                fcntl.flock(self.file, fcntl.LOCK_UN)
                self.file.close()

        return Locked()

    @staticmethod
    def _openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    def _make_root(self):
        key, pem = self.path("root.key.tmp"), self.path("root.pem.tmp")
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", pem,
                      "-days", "3", "-subj", "/CN=Throwaway Test Root CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        os.replace(key, self.path("root.key"))
        os.replace(pem, self.path("root.pem"))

    def _make_host_cert(self, host, pem_path):
        try:
            ipaddress.ip_address(host)
            san = "IP:" + host
        except ValueError:
            san = "DNS:" + host
        with tempfile.TemporaryDirectory(dir=self.folder) as work:
            csr = os.path.join(work, "host.csr")
            ext = os.path.join(work, "host.ext")
            out = os.path.join(work, "host.pem")
            with open(ext, "w") as f:
                f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n" % san)
            self._openssl("req", "-new", "-key", self.path("leaf.key"), "-subj",
                          "/CN=" + host[:64], "-out", csr)
            self._openssl("x509", "-req", "-in", csr, "-CA", self.path("root.pem"), "-CAkey",
                          self.path("root.key"), "-set_serial", str(secrets.randbits(63)),
                          "-days", "2", "-extfile", ext, "-out", out)
            os.replace(out, pem_path)

    def context_for(self, host):
        with self.lock:
            context = self.contexts.get(host)
            if context is not None:
                return context
            pem = os.path.join(self.folder, "hosts", host + ".pem")
            with self._folder_lock():
                if not os.path.exists(pem):
                    self._make_host_cert(host, pem)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pem, self.path("leaf.key"))
            context.set_alpn_protocols(["http/1.1"])
            context.sni_callback = remember_server_name
            self.contexts[host] = context
            return context


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="ascii") if path else None
        self.lock = threading.Lock()

    def write(self, **fields):
        if self.file is None:
            return
        line = json.dumps(fields, ensure_ascii=True, separators=(",", ":"))
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


class Routes:
    def __init__(self, path):
        self.path = path
        self.hits = {}
        self.lock = threading.Lock()

    def _load(self):
        if not self.path or not os.path.exists(self.path):
            return {}
        try:
            with open(self.path, encoding="utf-8") as f:
                table = json.load(f)
            if not isinstance(table, dict):
                raise ValueError("the routes file must hold one JSON object")
            return table
        except (OSError, ValueError) as error:
            print("tls_proxy: routes file %s unusable: %s" % (self.path, error),
                  file=sys.stderr, flush=True)
            return {}

    def lookup(self, keys):
        """The reply for the first of `keys` that has a route, and that key."""
        table = self._load()
        for key in keys:
            if key in table:
                entry = table[key]
                if "replies" in entry:
                    with self.lock:
                        hit = self.hits.get(key, 0)
                        self.hits[key] = hit + 1
                    replies = entry["replies"]
                    return replies[min(hit, len(replies) - 1)], key
                return entry, key
        return None, None


class Reader:
    """Line and block reads over a plain or TLS socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            return False
        self.buffer += chunk
        return True

    def read_head(self):
        """Bytes up to and including the blank line, or None at end of stream."""
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > MAX_HEAD or not self._fill():
                return None
        end = self.buffer.index(b"\r\n\r\n") + 4
        head, self.buffer = self.buffer[:end], self.buffer[end:]
        return head

    def read_exact(self, count):
        while len(self.buffer) < count:
            if not self._fill():
                raise ConnectionError("body cut short")
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def read_line(self):
        while b"\r\n" not in self.buffer:
            if not self._fill():
                raise ConnectionError("body cut short")
        end = self.buffer.index(b"\r\n") + 2
        line, self.buffer = self.buffer[:end], self.buffer[end:]
        return line

    def read_chunked(self):
        body = b""
        while True:
            size = int(self.read_line().split(b";")[0].strip(), 16)
            if size == 0:
                while self.read_line() != b"\r\n":
                    pass
                return body
            body += self.read_exact(size)
            self.read_line()


def parse_head(head):
    lines = head.decode("latin-1").split("\r\n")
    method, target, version = (lines[0].split(" ", 2) + ["", ""])[:3]
    headers = []
    for line in lines[1:]:
        if line:
            name, _, value = line.partition(":")
            headers.append((name, value.strip()))
    return method, target, version, headers


def header(headers, name):
    for key, value in headers:
        if key.lower() == name.lower():
            return value
    return None


def reply_bytes(reply, method):
    status = int(reply.get("status", 200))
    try:
        reason = reply.get("reason", http.HTTPStatus(status).phrase)
    except ValueError:
        reason = reply.get("reason", "")
    if "body_base64" in reply:
        body = base64.b64decode(reply["body_base64"])
    else:
        body = reply.get("body", "").encode("utf-8")
    fields = reply.get("headers", [])
    fields = list(fields.items()) if isinstance(fields, dict) else [tuple(f) for f in fields]
    if reply.get("gzip"):
        body = gzip.compress(body)
        if header(fields, "Content-Encoding") is None:
            fields.append(("Content-Encoding", "gzip"))
    chunked = bool(reply.get("chunked"))
    if chunked:
        fields.append(("Transfer-Encoding", "chunked"))
    elif header(fields, "Content-Length") is None:
        fields.append(("Content-Length", str(len(body))))
    if reply.get("close"):
        fields.append(("Connection", "close"))
    head = "HTTP/1.1 %d %s\r\n" % (status, reason) if reason else "HTTP/1.1 %d\r\n" % status
    head += "".join("%s: %s\r\n" % (name, value) for name, value in fields) + "\r\n"
    if method == "HEAD" or status in (204, 304):
        body = b""
    if chunked and body:
        body = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
    elif chunked:
        body = b"0\r\n\r\n"
    return head.encode("latin-1"), body


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(120)
        # Small replies must not wait for the client's delayed ACK.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        reader = Reader(self.request)
        try:
            head = reader.read_head()
            if head is None:
                return
            method, target, _, _ = parse_head(head)
            if method == "CONNECT":
                self.tunnel(target)
            else:
                self.serve(reader, self.request, None, "http", head)
        except (OSError, ssl.SSLError, ValueError, ConnectionError):
            pass

    def tunnel(self, target):
        server = self.server
        host, _, port = target.rpartition(":")
        host = host.strip("[]")
        if not HOST_PATTERN.match(host) or not port.isdigit():
            self.request.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        server.log.write(event="connect", host=host, port=int(port))
        rule, _ = server.routes.lookup(["CONNECT " + host])
        if rule and rule.get("status"):
            self.request.sendall(b"HTTP/1.1 %d Refused\r\nContent-Length: 0\r\n\r\n"
                                 % int(rule["status"]))
            return
        context = server.authority.context_for(host)
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rule and rule.get("stall_handshake"):
            while self.request.recv(65536):
                pass
            return
        tls = context.wrap_socket(self.request, server_side=True)
        server.log.write(event="handshake", host=host, sni=getattr(tls, "sni", ""),
                         alpn=tls.selected_alpn_protocol() or "")
        self.serve(Reader(tls), tls, host, "https", None)

    def serve(self, reader, sock, tunnel_host, scheme, first_head):
        """Answers requests on one connection until it closes."""
        server = self.server
        head = first_head
        while True:
            if head is None:
                head = reader.read_head()
                if head is None:
                    return
            method, target, _, headers = parse_head(head)
            if header(headers, "Transfer-Encoding") == "chunked":
                body = reader.read_chunked()
            else:
                body = reader.read_exact(int(header(headers, "Content-Length") or 0))
            host = tunnel_host or (header(headers, "Host") or "").rpartition(":")[0] or \
                header(headers, "Host") or ""
            match = re.match(r"^https?://([^/]+)(/.*)?$", target)
            if match:  # absolute form: a plain proxy request
                host = match.group(1).rpartition(":")[0] or match.group(1)
                target = match.group(2) or "/"
            path = target.split("?", 1)[0]
            keys = [host + " " + target, host + " " + path, host + " *",
                    "* " + target, "* " + path, "* *"]
            reply, key = server.routes.lookup(keys)
            server.log.write(event="request", scheme=scheme, host=host, method=method,
                             target=target, head=head.decode("latin-1"),
                             body=body.decode("latin-1"), route=key or "")
            if reply is None:
                reply = {"status": 404, "body": "no route"}
            if not self.answer(sock, reply, method):
                return
            head = None

    @staticmethod
    def answer(sock, reply, method):
        """Sends `reply`; False when the connection is to be closed."""
        time.sleep(float(reply.get("delay", 0)))
        if reply.get("drop"):
            return False
        head, body = reply_bytes(reply, method)
        half = len(body) // 2
        if reply.get("truncate"):
            sock.sendall(head + body[:half])
            return False
        if reply.get("body_delay"):
            sock.sendall(head + body[:half])
            time.sleep(float(reply["body_delay"]))
            sock.sendall(body[half:])
        else:
            sock.sendall(head + body)
        return not reply.get("close")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free)")
    parser.add_argument("--port-file", help="file that receives the listening port")
    parser.add_argument("--ca-dir", required=True, help="folder of the root CA and host certs")
    parser.add_argument("--routes", help="JSON file of scripted replies")
    parser.add_argument("--log", help="JSON lines file of connections and requests")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.authority = CertificateAuthority(args.ca_dir)
    server.routes = Routes(args.routes)
    server.log = Log(args.log)
    port = server.server_address[1]
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d\n" % port)
        os.replace(temporary, args.port_file)
    else:
        print(port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

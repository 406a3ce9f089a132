"""Helpers for the emulator tests: minimal signers, a running emulator, an
HTTPS connection through its proxy, and TLS sessions to an emulated host (through
the proxy or straight by server name) with a small client for each of HTTP/1.1
and HTTP/2.

The two signers are deliberately small and written apart from the emulator's
checks (they build the signed texts directly from the signing rules), so that a
test signed here and accepted there shows two readings of the rules agree.
"""

import base64
import datetime
import hashlib
import hmac
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(os.path.dirname(HERE), "cloud_emulator.py")

SECRET_ID = "AKIDEXAMPLE"
SECRET_KEY = "emulator-secret-key"
CONFIG_HOST = "config.internal.tencentcloudapi.com"
KMS_HOST = "kms.internal.tencentcloudapi.com"


def bucket_host(bucket, region="ap-guangzhou"):
    return "%s.cos.%s.myqcloud.com" % (bucket, region)


# --- object store signature --------------------------------------------------

def _encode(text):
    return urllib.parse.quote(text, safe="-_.~")


def cos_authorization(secret_id, secret_key, method, path, params, headers,
                      now=None):
    """Authorization for a request whose query is `params` (list of (name,
    value)) and whose signed headers are `headers` (dict)."""
    now = int(time.time()) if now is None else now
    key_time = "%d;%d" % (now, now + 3600)
    header_pairs = sorted((_encode(k).lower(), v) for k, v in headers.items())
    param_pairs = sorted((_encode(k).lower(), v) for k, v in params)

    def joined(pairs):
        return "&".join(k + "=" + _encode(v) for k, v in pairs)

    http_text = "%s\n%s\n%s\n%s\n" % (method.lower(), path, joined(param_pairs),
                                      joined(header_pairs))
    to_sign = "sha1\n%s\n%s\n" % (
        key_time, hashlib.sha1(http_text.encode()).hexdigest())
    key = hmac.new(secret_key.encode(), key_time.encode(), "sha1").hexdigest()
    signature = hmac.new(key.encode(), to_sign.encode(), "sha1").hexdigest()
    return ("q-sign-algorithm=sha1&q-ak=%s&q-sign-time=%s&q-key-time=%s"
            "&q-header-list=%s&q-url-param-list=%s&q-signature=%s" % (
                secret_id, key_time, key_time,
                ";".join(k for k, _ in header_pairs),
                ";".join(k for k, _ in param_pairs), signature))


# --- cloud API signature ------------------------------------------------------

def tc3_headers(secret_id, secret_key, host, body, timestamp=None,
                action="PutEvaluations", token="", service="config",
                version="2022-08-02", region="ap-guangzhou"):
    """The headers of a signed API call with JSON `body` (bytes): by
    default a PutEvaluations of Config's; `service` names the credential
    scope's service, `region` the X-TC-Region (None: no such header)."""
    timestamp = int(time.time()) if timestamp is None else timestamp
    date = datetime.datetime.fromtimestamp(
        timestamp, datetime.timezone.utc).strftime("%Y-%m-%d")
    content_type = "application/json"
    canonical = "POST\n/\n\ncontent-type:%s\nhost:%s\n\ncontent-type;host\n%s" % (
        content_type, host, hashlib.sha256(body).hexdigest())
    scope = "%s/%s/tc3_request" % (date, service)
    to_sign = "TC3-HMAC-SHA256\n%d\n%s\n%s" % (
        timestamp, scope, hashlib.sha256(canonical.encode()).hexdigest())
    key = ("TC3" + secret_key).encode()
    for part in (date, service, "tc3_request"):
        key = hmac.new(key, part.encode(), "sha256").digest()
    signature = hmac.new(key, to_sign.encode(), "sha256").hexdigest()
    headers = {
        "Host": host,
        "Content-Type": content_type,
        "Authorization": "TC3-HMAC-SHA256 Credential=%s/%s, SignedHeaders="
                         "content-type;host, Signature=%s" % (secret_id, scope,
                                                              signature),
        "X-TC-Action": action,
        "X-TC-Version": version,
        "X-TC-Timestamp": str(timestamp),
        "X-TC-Region": region,
        "X-TC-Language": "zh-CN",
        "X-TC-RequestClient": "emulator-test",
    }
    if region is None:
        del headers["X-TC-Region"]
    if token:
        headers["X-TC-Token"] = token
    return headers


def describe_key_headers(body, secret_key=SECRET_KEY, token="", **overrides):
    """The headers of a signed DescribeKey call with JSON `body` (bytes);
    `overrides` as tc3_headers takes them."""
    arguments = dict(action="DescribeKey", service="kms", version="2019-01-18")
    arguments.update(overrides)
    return tc3_headers(SECRET_ID, secret_key, KMS_HOST, body, token=token, **arguments)


# --- a running emulator ------------------------------------------------------

class Emulator:
    """The emulator program in a child process, with its own state directory.

    listen=True starts it as the hosts themselves on 127.0.0.1 (--listen)
    instead of as a proxy."""

    def __init__(self, *arguments, listen=False):
        self.listen = listen
        self.dir = tempfile.mkdtemp(prefix="emulator-test-")
        self.port_file = os.path.join(self.dir, "port")
        self.log_path = os.path.join(self.dir, "emulator.log")
        self.record = os.path.join(self.dir, "evaluations.jsonl")
        self.dump = os.path.join(self.dir, "requests.jsonl")
        self.root_pem = os.path.join(self.dir, "state", "root.pem")
        self._log = open(self.log_path, "w")
        self._final_log = None
        self._final_records = None
        self.process = subprocess.Popen(
            ["/usr/bin/python3", PROGRAM] +
            (["--listen", "127.0.0.1:0"] if listen else ["--port", "0"]) +
            ["--port-file", self.port_file,
             "--state-dir", os.path.join(self.dir, "state"),
             "--record", self.record, "--dump", self.dump] + list(arguments),
            stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("emulator did not start:\n" + self.log())
            time.sleep(0.02)
        with open(self.port_file) as source:
            self.port = int(source.read())
        self.tls = ssl.create_default_context(cafile=self.root_pem)

    def log(self):
        if self._final_log is not None:
            return self._final_log
        with open(self.log_path, encoding="utf-8", errors="replace") as source:
            return source.read()

    def wait_for_log(self, text, seconds=5):
        deadline = time.monotonic() + seconds
        while text not in self.log():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True

    def records(self):
        if self._final_records is not None:
            return self._final_records
        if not os.path.exists(self.record):
            return []
        with open(self.record) as source:
            return [json.loads(line) for line in source]

    def requests(self):
        """The requests received so far, as the dump holds them."""
        if not os.path.exists(self.dump):
            return []
        with open(self.dump) as source:
            return [json.loads(line) for line in source]

    def connect(self, host, timeout=5):
        """An HTTPS connection to `host` through the emulator's proxy."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.port,
                                                 context=self.tls, timeout=timeout)
        connection.set_tunnel(host, 443)
        return connection

    def stop(self):
        """Interrupts the emulator as Ctrl-C does and removes its directory;
        log() and records() keep answering. Returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._final_log is None:
            self._log.close()
            self._final_records = self.records()
            self._final_log = self.log()
            shutil.rmtree(self.dir, ignore_errors=True)
        return self.process.returncode


def send(connection, method, target, headers, body=b""):
    """Sends one request with exactly `headers`; returns (reply, body)."""
    connection.putrequest(method, target, skip_host=True,
                          skip_accept_encoding=True)
    for name, value in headers.items():
        connection.putheader(name, value)
    if (body or method == "POST") and not _has(headers, "Content-Length"):
        connection.putheader("Content-Length", str(len(body)))
    connection.endheaders(body)
    reply = connection.getresponse()
    return reply, reply.read()


def _has(headers, name):
    return any(key.lower() == name.lower() for key in headers)


def encryption_body(algorithm, key_xml=None):
    """The body of a set request: one rule naming `algorithm` and, when given,
    the KMSMasterKeyID whose element text is `key_xml` (already escaped)."""
    key = "" if key_xml is None else "<KMSMasterKeyID>%s</KMSMasterKeyID>" % key_xml
    return ("<ServerSideEncryptionConfiguration><Rule>"
            "<ApplyServerSideEncryptionByDefault><SSEAlgorithm>%s</SSEAlgorithm>%s"
            "</ApplyServerSideEncryptionByDefault></Rule>"
            "</ServerSideEncryptionConfiguration>" % (algorithm, key)).encode()


def content_md5(body):
    return base64.b64encode(hashlib.md5(body).digest()).decode()


def set_encryption_headers(host, body, secret_key=SECRET_KEY, token="",
                           content_type="application/xml", md5=None):
    """The headers of a signed PUT /?encryption with `body`, as the rule sends
    them: Host, Content-Type, Content-Length and Content-MD5 (md5: that value
    instead of the body's digest; False: none) signed, the token beside."""
    headers = {"Host": host, "Content-Type": content_type,
               "Content-Length": str(len(body))}
    if md5 is not False:
        headers["Content-MD5"] = content_md5(body) if md5 is None else md5
    headers["Authorization"] = cos_authorization(
        SECRET_ID, secret_key, "PUT", "/", [("encryption", "")], dict(headers))
    if token:
        headers["x-cos-security-token"] = token
    return headers


def signed_encryption_query(connection, host, secret_key=SECRET_KEY,
                            extra=None):
    """GET /?encryption on `host`, signed with `secret_key`."""
    headers = {"Host": host}
    headers.update(extra or {})
    signed = {k: v for k, v in headers.items()
              if k == "Host" or (k.lower().startswith("x-cos-") and
                                 k.lower() != "x-cos-security-token")}
    headers["Authorization"] = cos_authorization(
        SECRET_ID, secret_key, "GET", "/", [("encryption", "")], signed)
    return send(connection, "GET", "/?encryption", headers)


# --- TLS sessions and a client per protocol ----------------------------------

class Answer:
    """One reply: status, headers as (lower-case name, value) pairs, body;
    complete is False when the connection closed inside the body."""

    def __init__(self, status, headers, body, complete=True):
        self.status = status
        self.headers = headers
        self.body = body
        self.complete = complete

    def header(self, name):
        values = [v for k, v in self.headers if k == name.lower()]
        return values[0] if values else None


def open_tls(emulator, host, alpn=("h2", "http/1.1"), timeout=5, context=None,
             session=None):
    """A TLS session to `host` offering `alpn`: through the proxy's CONNECT,
    or, when the emulator listens as the hosts, straight to it with `host`
    as the server name. `context` and `session`: a client context to use
    (the one a `session` to resume was made with)."""
    raw = socket.create_connection(("127.0.0.1", emulator.port), timeout=timeout)
    try:
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if not emulator.listen:
            _open_tunnel(raw, host)
        if context is None:
            context = ssl.create_default_context(cafile=emulator.root_pem)
        if alpn:
            context.set_alpn_protocols(list(alpn))
        return context.wrap_socket(raw, server_hostname=host, session=session)
    except BaseException:
        raw.close()
        raise


def _open_tunnel(raw, host):
    """Asks the proxy on the socket `raw` for a tunnel to port 443 of `host`;
    AssertionError when it refuses."""
    raw.sendall(b"CONNECT %s:443 HTTP/1.1\r\nHost: %s:443\r\n\r\n"
                % (host.encode(), host.encode()))
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = raw.recv(4096)
        if not chunk:
            raise AssertionError("proxy closed during CONNECT: %r" % answer)
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 200"):
        raise AssertionError("CONNECT refused: %r" % answer)


class Http1Client:
    """Requests one after another on a TLS session that chose HTTP/1.1."""

    def __init__(self, tls):
        self.tls = tls
        self._connection = http.client.HTTPConnection("unused")
        self._connection.sock = tls

    def request(self, method, target, headers, body=b""):
        reply, data = send(self._connection, method, target, headers, body)
        return Answer(reply.status, [(k.lower(), v) for k, v in reply.getheaders()],
                      data)

    def close(self):
        self._connection.close()


class Http2Client:
    """Requests one after another on a TLS session that chose HTTP/2.

    The Host header becomes ":authority"; other names are sent in lower case.
    """

    def __init__(self, tls):
        import h2.config
        import h2.connection
        self.tls = tls
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(
            client_side=True, header_encoding="latin-1"))
        self.h2.initiate_connection()
        self.tls.sendall(self.h2.data_to_send())
        self.last_stream = None

    def request(self, method, target, headers, body=b""):
        """The answer; raises TimeoutError when none comes in time (the
        stream is then left open: see reset())."""
        import h2.events
        stream = self.h2.get_next_available_stream_id()
        self.last_stream = stream
        fields = [(":method", method), (":scheme", "https"), (":path", target)]
        rest = []
        for name, value in headers.items():
            if name.lower() == "host":
                fields.append((":authority", value))
            else:
                rest.append((name.lower(), value))
        if (body or method == "POST") and not _has(headers, "Content-Length"):
            rest.append(("content-length", str(len(body))))
        self.h2.send_headers(stream, fields + rest, end_stream=not body)
        if body:
            self.h2.send_data(stream, body, end_stream=True)
        self.tls.sendall(self.h2.data_to_send())
        status, reply_headers, data = None, [], bytearray()
        while True:
            chunk = self.tls.recv(65536)
            if not chunk:
                return Answer(status, reply_headers, bytes(data), complete=False)
            for event in self.h2.receive_data(chunk):
                if getattr(event, "stream_id", stream) != stream:
                    continue
                if isinstance(event, h2.events.ResponseReceived):
                    reply_headers = [(k, v) for k, v in event.headers
                                     if not k.startswith(":")]
                    status = int(dict(event.headers)[":status"])
                elif isinstance(event, h2.events.DataReceived):
                    data += event.data
                    self.h2.acknowledge_received_data(
                        event.flow_controlled_length, stream)
                elif isinstance(event, h2.events.StreamEnded):
                    self.tls.sendall(self.h2.data_to_send())
                    return Answer(status, reply_headers, bytes(data))
                elif isinstance(event, h2.events.StreamReset):
                    raise AssertionError("stream reset by the emulator")
            self.tls.sendall(self.h2.data_to_send())

    def reset(self):
        """Abandons the last request (RST_STREAM), as a client that gives up."""
        self.h2.reset_stream(self.last_stream)
        self.tls.sendall(self.h2.data_to_send())

    def close(self):
        self.tls.close()


def client(emulator, host, protocol, timeout=5):
    """A client for `host` speaking `protocol` ("http/1.1" or "h2"), which the
    emulator must have chosen by ALPN from the offer of that protocol alone."""
    tls = open_tls(emulator, host, alpn=(protocol,), timeout=timeout)
    chosen = tls.selected_alpn_protocol()
    if chosen != protocol:
        tls.close()
        raise AssertionError("offered %s, the emulator chose %r" % (protocol, chosen))
    return Http2Client(tls) if protocol == "h2" else Http1Client(tls)


def encryption_query_headers(host, secret_key=SECRET_KEY, token=""):
    """The headers of a signed GET /?encryption on `host`."""
    headers = {"Host": host, "Authorization": cos_authorization(
        SECRET_ID, secret_key, "GET", "/", [("encryption", "")], {"Host": host})}
    if token:
        headers["x-cos-security-token"] = token
    return headers

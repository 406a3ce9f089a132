"""The emulator's network side: how clients reach the emulated hosts.

Two ways, chosen when the Proxy is made:

- As a CONNECT proxy (the client is pointed at it with HTTPS_PROXY). For a
  CONNECT to port 443 of an emulated host (a bucket host, the Config host or
  the KMS host)
  the proxy does not open a tunnel to anywhere: it answers "200 Connection
  established" and speaks TLS itself on that connection, with a certificate
  for the host signed by the emulator's throwaway root. Every other CONNECT
  is refused with 403, and a CONNECT to an emulated host made unreachable is
  answered 502.
- As the hosts themselves (by_server_name): the listener speaks TLS at once
  and takes the host from the server name the client sends (SNI), as the
  cloud's own endpoints do when the host names resolve to this listener.
  A handshake without a name, or for a host that is not emulated or is made
  unreachable, is refused with a TLS alert.

For tests of a client's retries, the first connections to the Config host
can be refused before any request can be written (refuse_config_connections):
the proxy answers their CONNECT with 200 and closes the tunnel at once, before
the TLS handshake; the listener peeks at the server name of their ClientHello
and closes the connection without answering it. Each such connection is
logged with a number of the sequence that numbers the TLS sessions.

Either way the TLS session offers HTTP/2 and HTTP/1.1 by ALPN (as the
certificate authority was told) and serves requests on the connection,
several in a row (keep-alive, or HTTP/2 streams), until the client closes it
or stays idle too long. One thread serves each connection; each session is
logged with its host, its protocol and whether its handshake was full or
resumed a session of an earlier connection.
"""

import socket
import ssl
import threading
import time
import traceback

from emulator import client_hello
from emulator import http1
from emulator import http2
from emulator import object_store
from emulator.certs import CertificateError
from emulator.config_api import CONFIG_HOST
from emulator.kms_api import KMS_HOST
from emulator.journal import answered_request_id

MAX_CONNECT_HEAD = 16 * 1024
CONNECT_TIMEOUT = 30      # seconds for the CONNECT request to arrive
HANDSHAKE_TIMEOUT = 10    # seconds for the TLS handshake
IDLE_TIMEOUT = 120        # longer than the client's 90 s idle limit
HOLD_POLL = 0.5           # how often a held connection looks for shutdown


class Proxy:
    def __init__(self, authority, store, config, journal, by_server_name=False,
                 refuse_config_connections=0, kms=None):
        """refuse_config_connections: how many of the first connections to
        the Config host to refuse (see the module's text). kms: the key
        service (without it, its host is not emulated)."""
        self._authority = authority
        self._config_refusals_left = refuse_config_connections
        self._by_server_name = by_server_name
        self._services = {"cos": store.handle, "config": config.handle}
        apis = {"config": config}
        if kms is not None:
            self._services["kms"] = kms.handle
            apis["kms"] = kms
        self._unreachable = {name for name, api in apis.items()
                             if api.reply_mode == "unreachable"}
        self._journal = journal
        self._listener = None
        self._stopping = threading.Event()
        self._lock = threading.Lock()
        self._open = set()
        self._tunnels = 0
        # Why this connection's thread refused a server name, for its log.
        self._refusals = threading.local()
        self._front_context = None

    def listen(self, port, address="127.0.0.1"):
        """Binds the listening socket; returns the port (useful with 0)."""
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, port))
        listener.listen(64)
        listener.settimeout(0.25)
        self._listener = listener
        return listener.getsockname()[1]

    def serve(self):
        """Accepts connections until stop() is called."""
        while not self._stopping.is_set():
            try:
                connection, _ = self._listener.accept()
            except TimeoutError:
                continue
            except OSError as failure:
                if self._stopping.is_set():
                    break
                self._journal.log("[proxy] accept failed: %s" % failure)
                time.sleep(0.1)
                continue
            connection.settimeout(CONNECT_TIMEOUT)
            # Small frames (HTTP/2 window updates, settings acknowledgements)
            # must not wait for the peer's delayed acknowledgement.
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._lock:
                self._open.add(connection)
            threading.Thread(target=self._serve_connection, args=(connection,),
                             daemon=True).start()

    def stop(self):
        """Stops accepting and cuts every open connection."""
        self._stopping.set()
        if self._listener is not None:
            self._listener.close()
        with self._lock:
            connections = list(self._open)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _serve_connection(self, connection):
        try:
            if self._by_server_name:
                session = self._accept_tls(connection)
            else:
                session = self._open_tunnel(connection)
            if session is not None:
                self._serve_session(*session)
        except Exception:  # a fault here must not pass silently
            self._journal.log("[proxy] internal error:\n" + traceback.format_exc())
        finally:
            with self._lock:
                self._open.discard(connection)
            connection.close()

    def _accept_tls(self, connection):
        """Completes a TLS handshake that names an emulated host (SNI).

        Returns (tls socket, host, service) or None when the handshake fails.
        """
        refused = self._refusals.reasons = []
        with self._lock:
            if self._front_context is None:
                # One for the listener: resumption needs the context that
                # issued the session ticket.
                self._front_context = self._authority.server_name_context(
                    self._pick_server_name)
            context = self._front_context
        connection.settimeout(HANDSHAKE_TIMEOUT)
        if self._refuses_config_connections():
            if client_hello.peek_server_name(connection, HANDSHAKE_TIMEOUT) \
                    == CONFIG_HOST and self._refused_config_connection():
                return None
        try:
            tls = context.wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError) as failure:
            self._journal.count("tls failed")
            if refused:
                self._journal.log("[tls] refused server name %s" % refused[0])
            else:
                self._journal.log("[tls] TLS handshake failed: %s (does the "
                                  "client trust %s?)"
                                  % (failure, self._authority.root_pem))
            return None
        return self._opened(tls, tls.server_name)

    def _refuses_config_connections(self):
        """Whether connections to the Config host are still to be refused."""
        with self._lock:
            return self._config_refusals_left > 0

    def _refused_config_connection(self):
        """Takes one of the refusals of connections to the Config host and
        logs it; False when none is left (the connection is then served)."""
        with self._lock:
            if self._config_refusals_left <= 0:
                return False
            self._config_refusals_left -= 1
            self._tunnels += 1
            number = self._tunnels
        self._journal.count("config connections refused")
        self._journal.log("[tls] connection %d to %s: refused "
                          "(--config-refuse-connections)" % (number, CONFIG_HOST))
        return True

    def _pick_server_name(self, name):
        """The context for the server name `name`, or None (the reason noted
        for the connection's thread)."""
        refused = self._refusals.reasons
        service = self._service_name(name) if name else None
        if not name:
            refused.append("(none: the client sent no SNI)")
        elif service is None:
            refused.append("%s (not an emulated cloud host)" % name)
        elif service in self._unreachable:
            refused.append("%s (made unreachable)" % name)
        else:
            try:
                return self._authority.context_for(name)
            except CertificateError as failure:
                refused.append("%s (no certificate: %s)" % (name, failure))
        return None

    def _opened(self, tls, host):
        """Registers a TLS session to `host`; returns (tls, host, service)."""
        self._journal.count("connections" if self._by_server_name else "tunnels")
        with self._lock:
            self._open.add(tls)
            self._tunnels += 1
            tls.tunnel_number = self._tunnels
        tls.settimeout(IDLE_TIMEOUT)
        return tls, host, self._service_name(host)

    def _service_name(self, host):
        """The name of the service emulated on `host`, or None."""
        if host == CONFIG_HOST:
            return "config"
        if host == KMS_HOST and "kms" in self._services:
            return "kms"
        if object_store.is_bucket_host(host):
            return "cos"
        return None

    def _open_tunnel(self, connection):
        """Answers the CONNECT and completes the TLS handshake.

        Returns (tls socket, host, service) or None when the connection ends.
        """
        try:
            head, early = _read_head(connection)
        except OSError:
            return None
        if head is None:
            return self._bad_request(connection, 400, "incomplete or oversized "
                                     "proxy request")
        try:
            method, target, _, _ = http1.parse_head(head)
        except http1.ProtocolError as bad:
            return self._bad_request(connection, bad.status, bad.message)
        if method != "CONNECT":
            self._journal.log("[proxy] refused %s %s (only CONNECT tunnels to "
                              "emulated hosts are served)" % (method, target[:200]))
            self._journal.count("connect refused")
            return _refuse(connection, 405, "only CONNECT is served",
                           [("Allow", "CONNECT")])
        host, _, port = target.rpartition(":")
        host = host.lower()
        service = self._service_name(host)
        if service is None or port != "443":
            self._journal.log("[proxy] refused CONNECT %s (not an emulated cloud "
                              "host on port 443)" % target[:200])
            self._journal.count("connect refused")
            return _refuse(connection, 403, "not an emulated cloud host")
        if service in self._unreachable:
            self._journal.log("[proxy] refused CONNECT %s (the %s host is made "
                              "unreachable: 502)" % (target[:200], service))
            self._journal.count("connect refused")
            return _refuse(connection, 502, "cannot reach %s" % host)
        if early:
            return self._bad_request(connection, 400, "data sent before the "
                                     "tunnel to %s opened" % host)
        if service == "config" and self._refused_config_connection():
            # The tunnel opens, then closes before the TLS handshake.
            try:
                connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            except OSError:
                pass
            return None
        try:
            context = self._authority.context_for(host)
        except CertificateError as failure:
            self._journal.log("[proxy] no certificate for %s: %s" % (host, failure))
            return _refuse(connection, 502, "no certificate for the host")

        connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        connection.settimeout(HANDSHAKE_TIMEOUT)
        try:
            tls = context.wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError) as failure:
            self._journal.count("tls failed")
            self._journal.log("[proxy] TLS handshake for %s failed: %s (does the "
                              "client trust %s?)" % (host, failure,
                                                     self._authority.root_pem))
            return None
        return self._opened(tls, host)

    def _bad_request(self, connection, status, message):
        self._journal.log("[proxy] bad proxy request: %s" % message)
        return _refuse(connection, status, message)

    def _serve_session(self, tls, host, service):
        """Serves the requests of one TLS session in the protocol its client
        chose by ALPN, then closes it."""
        use_h2 = tls.selected_alpn_protocol() == "h2"
        protocol = http2.VERSION if use_h2 else "HTTP/1.1"
        handshake = "resumed" if tls.session_reused else "full"
        self._journal.count("sessions " + protocol)
        self._journal.count("handshakes " + handshake)
        self._journal.log("[tls] connection %d to %s: %s, %s handshake" % (
            tls.tunnel_number, host, protocol, handshake))
        if not use_h2:
            self._serve_requests(tls, host, service)
            return
        try:
            http2.Session(
                tls, lambda request: self._answer(tls, host, service, request),
                lambda started: self._log_gave_up(host, service, started),
                lambda text: self._journal.log("[%s] bad request on %s: %s"
                                               % (service, host, text)),
                self._stopping).serve()
        except OSError:
            pass  # idle too long, reset, or TLS trouble: just close
        finally:
            with self._lock:
                self._open.discard(tls)
            tls.close()

    def _answer(self, tls, host, service, request):
        """The service's reply to one request, which is dumped with it."""
        arrived = self._journal.now()
        reply = self._services[service](request, host)
        self._journal.dump_request(tls.tunnel_number, host, request,
                                   None if reply.hang else reply.status,
                                   arrived=arrived,
                                   request_id=answered_request_id(reply))
        return reply

    def _log_gave_up(self, host, service, started):
        self._journal.log("[%s] client gave up on the unanswered request to "
                          "%s after %.1f s" % (service, host,
                                               time.monotonic() - started))

    def _serve_requests(self, tls, host, service):
        reader = tls.makefile("rb")
        try:
            while not self._stopping.is_set():
                try:
                    request = http1.read_request(reader, tls.sendall)
                except http1.ProtocolError as bad:
                    self._journal.log("[%s] bad request on %s: %s"
                                      % (service, host, bad.message))
                    tls.sendall(http1.format_reply(
                        bad.status, [("Content-Type", "text/plain")],
                        bad.message.encode("utf-8") + b"\n", False))
                    return
                except OSError:
                    return  # idle too long, reset, or TLS trouble: just close
                if request is None:
                    return
                reply = self._answer(tls, host, service, request)
                if reply.hang:
                    self._hold(tls, host, service)
                    return
                if reply.delay and self._stopping.wait(reply.delay):
                    return
                keep_alive = request.keep_alive
                data = http1.format_reply(reply.status, reply.headers,
                                          reply.body, keep_alive)
                if reply.cut_at is not None:
                    # Everything up to the body, then part of it, then close.
                    tls.sendall(data[:len(data) - len(reply.body) + reply.cut_at])
                    return
                tls.sendall(data)
                if not keep_alive:
                    return
        except OSError:
            return
        finally:
            with self._lock:
                self._open.discard(tls)
            reader.close()
            tls.close()

    def _hold(self, tls, host, service):
        """Keeps a request unanswered until the client closes the connection."""
        started = time.monotonic()
        tls.settimeout(HOLD_POLL)
        while not self._stopping.is_set():
            try:
                if not tls.recv(4096):
                    break
            except TimeoutError:
                continue
            except OSError:
                break
        if not self._stopping.is_set():
            self._log_gave_up(host, service, started)


def _read_head(connection):
    """Reads up to the blank line that ends the proxy request.

    Returns (head text, bytes after it), or (None, b"") when the peer stopped
    early or sent too much.
    """
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk or len(data) + len(chunk) > MAX_CONNECT_HEAD:
            return None, b""
        data += chunk
    head, _, early = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), early


def _refuse(connection, status, message, headers=()):
    body = (message + "\n").encode("utf-8")
    try:
        connection.sendall(http1.format_reply(
            status, [("Content-Type", "text/plain")] + list(headers), body, False))
    except OSError:
        pass
    return None

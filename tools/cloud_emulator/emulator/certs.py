"""A throwaway certificate authority for the emulated hosts.

At start the emulator makes (or, in a state directory it made before, reuses
while still valid) a root certificate, root.pem, that the client under test is
told to trust. For each emulated host it makes a leaf certificate whose only
name is that host, once per run, on first use. Keys are P-256 EC keys: the
openssl CLI makes one in a few milliseconds.

Host names reach file names and openssl arguments, so only plain lower-case
DNS names are accepted (and, when asked for at construction, IP addresses,
named in the certificate as such); openssl runs without a shell.

The HTTP tests' scripted proxy (tests/common/http/tls_proxy.py) uses the
same authority.

Every context offers the application protocols given at construction by ALPN
(HTTP/2 and HTTP/1.1, or HTTP/1.1 alone); a client that offers none of them
still gets HTTP/1.1. Contexts are kept for the run, so a client can resume a
TLS session (TLS 1.3 session tickets) on a later connection.
"""

import ipaddress
import os
import re
import ssl
import subprocess
import threading

ROOT_DAYS = 30
LEAF_DAYS = 7
# A reused root must stay valid at least this long (seconds).
ROOT_MIN_REMAINING = 24 * 3600
MAX_COMMON_NAME = 64

HOST_NAME = re.compile(r"^[a-z0-9](?:[a-z0-9.-]{0,251}[a-z0-9])?$")

OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""

EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


class CertificateError(Exception):
    pass


def _openssl(args):
    try:
        done = subprocess.run(["openssl"] + args, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as failure:
        raise CertificateError("cannot run openssl: %s" % failure) from None
    if done.returncode != 0:
        raise CertificateError("openssl %s failed: %s" % (
            args[0], done.stderr.decode("utf-8", "replace").strip()))
    return done


class CertificateAuthority:
    def __init__(self, state_dir, alpn=("http/1.1",), ip_hosts=False):
        self.alpn = list(alpn)
        self.ip_hosts = ip_hosts
        self.state_dir = os.path.abspath(state_dir)
        self.root_pem = os.path.join(self.state_dir, "root.pem")
        self._root_key = os.path.join(self.state_dir, "root.key")
        self._config = os.path.join(self.state_dir, "openssl.cnf")
        self._hosts_dir = os.path.join(self.state_dir, "hosts")
        self._lock = threading.Lock()
        self._contexts = {}
        self.root_reused = False

    def prepare(self):
        """Makes the state directory and the root certificate.

        Raises CertificateError or OSError.
        """
        os.makedirs(self.state_dir, mode=0o700, exist_ok=True)
        os.makedirs(self._hosts_dir, mode=0o700, exist_ok=True)
        with open(self._config, "w") as out:
            out.write(OPENSSL_CONFIG)
        if self._root_still_valid():
            self.root_reused = True
            return
        _openssl(["req", "-x509", "-new"] + EC_KEY + [
            "-keyout", self._root_key, "-out", self.root_pem,
            "-days", str(ROOT_DAYS), "-config", self._config,
            "-extensions", "root_ext",
            "-subj", "/CN=Cloud Emulator Throwaway Root (%s)" % os.urandom(4).hex()])
        os.chmod(self._root_key, 0o600)

    def _root_still_valid(self):
        if not (os.path.isfile(self.root_pem) and os.path.isfile(self._root_key)):
            return False
        try:
            _openssl(["x509", "-checkend", str(ROOT_MIN_REMAINING), "-noout",
                      "-in", self.root_pem])
        except CertificateError:
            return False
        return True

    def context_for(self, host):
        """A server-side TLS context presenting a certificate for `host`.

        Made on first use and kept for the run. Raises CertificateError.
        """
        alt_name = self._subject_alt_name(host)
        with self._lock:
            context = self._contexts.get(host)
            if context is None:
                context = self._make_context(host, alt_name)
                self._contexts[host] = context
            return context

    def _subject_alt_name(self, host):
        if self.ip_hosts:
            try:
                return "IP:" + str(ipaddress.ip_address(host))
            except ValueError:
                pass
        if HOST_NAME.match(host):
            return "DNS:" + host
        raise CertificateError("refusing to make a certificate for %r" % host)

    def _make_context(self, host, alt_name):
        cert = os.path.join(self._hosts_dir, host + ".pem")
        key = os.path.join(self._hosts_dir, host + ".key")
        _openssl(["req", "-x509", "-new"] + EC_KEY + [
            "-keyout", key, "-out", cert, "-days", str(LEAF_DAYS),
            "-config", self._config, "-extensions", "leaf_ext",
            # A common name holds at most 64 characters; clients check the
            # subjectAltName, which holds the whole host name.
            "-subj", "/CN=" + (host if len(host) <= MAX_COMMON_NAME
                               else "emulated host"),
            "-addext", "subjectAltName=" + alt_name,
            "-CA", self.root_pem, "-CAkey", self._root_key])
        os.chmod(key, 0o600)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        try:
            context.load_cert_chain(cert, key)
        except (ssl.SSLError, OSError) as failure:
            raise CertificateError("cannot load the certificate for %s: %s"
                                   % (host, failure)) from None
        context.set_alpn_protocols(self.alpn)
        return context

    def server_name_context(self, pick):
        """A server-side TLS context for a listener that serves several hosts:
        the certificate is chosen by the server name the client sends (SNI).

        pick(name) -> the context for that name ("" when the client sent
        none; see context_for), or None to refuse the handshake with an
        "unrecognized name" alert. After the handshake the socket's
        `server_name` attribute holds the name. Make it once per listener:
        the session tickets it issues can be resumed only through the same
        context.
        """
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.set_alpn_protocols(self.alpn)

        def choose(tls, name, _):
            name = (name or "").lower()
            chosen = pick(name)
            if chosen is None:
                return ssl.ALERT_DESCRIPTION_UNRECOGNIZED_NAME
            tls.context = chosen
            tls.server_name = name
            return None

        context.sni_callback = choose
        return context

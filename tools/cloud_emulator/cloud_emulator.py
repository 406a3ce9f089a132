"""Local cloud emulator: the object store, the Config API and the key service
(KMS) on this machine.

Start it, point the rule at it (HTTPS_PROXY and a trusted root, or, with
--listen, name resolution that sends the cloud's host names to it), run events,
stop it with Ctrl-C for a summary. See --help and the README.

Python 3 standard library, plus python3-h2 for HTTP/2 (without it only
HTTP/1.1 is offered); certificates are made with the openssl CLI.
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import sys
import tempfile
import threading

from emulator import certs
from emulator import http2
from emulator import kms_keys
from emulator import object_store
from emulator.config_api import (CONFIG_HOST, ConfigApi, ERROR_TOKEN_PREFIX,
                                 REPLY_MODES)
from emulator.journal import Journal
from emulator.kms_api import KMS_HOST, KmsApi
from emulator.object_store import ObjectStore
from emulator.proxy import Proxy

DEFAULT_SECRET_ID = "AKIDEXAMPLE"
DEFAULT_SECRET_KEY = "emulator-secret-key"


class UsageError(Exception):
    pass


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="cloud-emulator",
        description="Emulates the object store's bucket-encryption query, "
        "the Config API's PutEvaluations and the key service's DescribeKey "
        "behind a local HTTPS proxy, or as the "
        "hosts themselves (--listen), with a throwaway root certificate. Stop "
        "with Ctrl-C for a summary.")
    parser.add_argument("--port", type=int, default=0,
                        help="proxy port on 127.0.0.1 (0, the default: any free "
                        "port)")
    parser.add_argument("--listen", metavar="ADDRESS:PORT",
                        help="instead of a proxy, listen for TLS on this "
                        "address and port (e.g. 127.0.0.1:443; [::1]:443) and "
                        "serve the host the client names by SNI (a Config "
                        "host made unreachable gets its handshake refused)")
    parser.add_argument("--port-file", help="write the chosen port here once "
                        "the emulator is ready")
    parser.add_argument("--no-http2", action="store_true",
                        help="offer only HTTP/1.1 by ALPN (default: HTTP/2 "
                        "and HTTP/1.1)")
    parser.add_argument("--state-dir", help="where root.pem and the host "
                        "certificates are kept (default: a temporary directory "
                        "removed at exit); a root made there before is reused "
                        "while valid")
    parser.add_argument("--buckets", metavar="FILE", help="JSON object mapping "
                        "bucket names to states: " + ", ".join(
                            object_store.STATES + object_store.STATE_PATTERNS)
                        + " (e.g. encrypted:KMS:key-1)")
    parser.add_argument("--bucket", action="append", default=[],
                        metavar="NAME=STATE", help="one bucket state (repeatable; "
                        "wins over --buckets)")
    parser.add_argument("--keys", metavar="FILE", help="JSON object mapping "
                        "KMS key ids to specs: a state (" + ", ".join(
                            kms_keys.KEY_STATES) + ") with optional "
                        "owner=user|cloud_product, rotation=on|off, "
                        "deletion=YYYY-MM-DD, comma-separated, or one of "
                        + ", ".join(kms_keys.SPECIAL_SPECS))
    parser.add_argument("--key", action="append", default=[],
                        metavar="ID=SPEC", help="one KMS key (repeatable; "
                        "wins over --keys), e.g. key-1=Enabled,rotation=off")
    parser.add_argument("--secret-id", default=DEFAULT_SECRET_ID,
                        help="the one secret id accepted (default %(default)s)")
    parser.add_argument("--secret-key", default=DEFAULT_SECRET_KEY,
                        help="its secret key (default: the emulator's made-up "
                        "key); never use a real one here")
    parser.add_argument("--token", default="", help="session token that "
                        "requests must carry (default: none, not checked)")
    parser.add_argument("--no-verify", action="store_true",
                        help="skip the signature and session-token checks of "
                        "both services and answer every request as if they "
                        "passed (for benchmarks that send unsigned requests)")
    parser.add_argument("--config-error", default="", metavar="CODE",
                        help="answer every PutEvaluations with this API error "
                        "code instead of recording")
    parser.add_argument("--config-reply", default="normal", choices=REPLY_MODES,
                        help="shape of every Config reply: normal (default); "
                        "truncated (cut off in the middle of the body, then "
                        "closed); huge (padded to 10 MiB); unreachable (the "
                        "proxy refuses the tunnel to the Config host with 502); "
                        "hostile ones for fault tests: gzip-bomb, deflate-bomb "
                        "(256 MiB of zeros compressed), html-error (502 HTML "
                        "page with line breaks), error-newline (API error "
                        "message with line breaks), redirect-foreign, "
                        "redirect-http (307 off the cloud or to plain http), "
                        "unknown-encoding (marked Content-Encoding: br)")
    parser.add_argument("--kms-reply", default="normal", choices=REPLY_MODES,
                        help="shape of every KMS reply, as --config-reply "
                        "shapes Config's (default normal)")
    parser.add_argument("--config-refuse-connections", type=int, default=0,
                        metavar="N", help="refuse the first N connections to "
                        "the Config host before any request can be written "
                        "(the proxy closes the tunnel before the TLS "
                        "handshake; with --listen the connection is closed "
                        "unanswered); default 0")
    parser.add_argument("--slow-seconds", type=float,
                        default=object_store.DEFAULT_SLOW_SECONDS,
                        metavar="SECONDS", help="delay of the answers of buckets "
                        "in state slow (default %(default)s)")
    parser.add_argument("--record", metavar="FILE", help="append each recorded "
                        "evaluation to FILE as one JSON line")
    parser.add_argument("--dump", metavar="FILE", help="append every request "
                        "received (headers, body, tunnel number, status "
                        "answered) to FILE as one JSON line")
    options = parser.parse_args(argv)
    if not 0 <= options.port <= 65535:
        parser.error("--port must be 0..65535")
    options.listen_address = None
    if options.listen is not None:
        if options.port:
            parser.error("--listen and --port exclude each other")
        try:
            options.listen_address = parse_listen(options.listen)
        except UsageError as failure:
            parser.error(str(failure))
    if options.config_refuse_connections < 0:
        parser.error("--config-refuse-connections must not be negative")
    if not 0 <= options.slow_seconds <= 3600:
        parser.error("--slow-seconds must be 0..3600")
    if not options.secret_id or not options.secret_key:
        parser.error("--secret-id and --secret-key must not be empty")
    return options


def parse_listen(text):
    """(address, port) of ADDRESS:PORT, with [..] around an IPv6 address;
    raises UsageError."""
    address, sep, port = text.rpartition(":")
    if address.startswith("[") and address.endswith("]"):
        address = address[1:-1]
    elif ":" in address:
        address = ""
    if not sep or not address or not port.isdigit() or int(port) > 65535:
        raise UsageError("--listen wants ADDRESS:PORT (e.g. 127.0.0.1:443 or "
                         "[::1]:443), got %r" % text)
    return address, int(port)


def offered_protocols(options):
    """The ALPN protocols to offer, best first."""
    if options.no_http2 or not http2.AVAILABLE:
        return ["http/1.1"]
    return ["h2", "http/1.1"]


def load_buckets(path, pairs):
    """Bucket states from a JSON file and NAME=STATE pairs; raises UsageError."""
    buckets = {}
    if path:
        try:
            with open(path, encoding="utf-8") as source:
                document = json.load(source)
        except (OSError, ValueError) as failure:
            raise UsageError("cannot read bucket states from %s: %s"
                             % (path, failure)) from None
        if not isinstance(document, dict):
            raise UsageError("%s must hold a JSON object of bucket -> state" % path)
        buckets.update(document)
    for pair in pairs:
        name, sep, state = pair.partition("=")
        if not sep:
            raise UsageError("--bucket %r is not NAME=STATE" % pair)
        buckets[name] = state
    for name, state in buckets.items():
        if not isinstance(name, str) or not name:
            raise UsageError("bucket names must be non-empty text")
        if not isinstance(state, str) or not object_store.is_valid_state(state):
            raise UsageError("bucket %s has state %r; the states are %s" % (
                name, state, ", ".join(object_store.STATES +
                                       object_store.STATE_PATTERNS)))
    return buckets


def load_keys(path, pairs, today):
    """KMS keys (id -> kms_keys.Key) from a JSON file of id -> spec and
    ID=SPEC pairs; `today` (a UTC date) sets the keys' default dates.
    Raises UsageError."""
    specs = {}
    if path:
        try:
            with open(path, encoding="utf-8") as source:
                document = json.load(source)
        except (OSError, ValueError) as failure:
            raise UsageError("cannot read KMS keys from %s: %s"
                             % (path, failure)) from None
        if not isinstance(document, dict):
            raise UsageError("%s must hold a JSON object of key id -> spec" % path)
        specs.update(document)
    for pair in pairs:
        key_id, sep, spec = pair.partition("=")
        if not sep:
            raise UsageError("--key %r is not ID=SPEC" % pair)
        specs[key_id] = spec
    keys = {}
    for key_id, spec in specs.items():
        if not key_id or not isinstance(spec, str):
            raise UsageError("key %r: key ids must be non-empty and specs text"
                             % key_id)
        try:
            keys[key_id] = kms_keys.parse_spec(spec, today)
        except ValueError as failure:
            raise UsageError("key %s has the spec %r: %s" % (key_id, spec, failure)) \
                from None
    return keys


def write_port_file(path, port):
    """Writes the port so that a reader never sees a half-written file."""
    temporary = path + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d\n" % port)
    os.replace(temporary, path)


def banner(port, authority, options, buckets, keys):
    if options.listen_address:
        address = options.listen_address[0]
        shown = "[%s]" % address if ":" in address else address
        front = ("  listen:      %s:%d   TLS for every emulated host, chosen by "
                 "the server name (SNI); no proxy" % (shown, port))
    else:
        front = ("  proxy:       http://127.0.0.1:%d   (export HTTPS_PROXY="
                 "http://127.0.0.1:%d)" % (port, port))
    if options.no_http2:
        protocols = "HTTP/1.1 only (--no-http2)"
    elif not http2.AVAILABLE:
        protocols = ("HTTP/1.1 only (HTTP/2 needs python3-h2, which %s cannot "
                     "import)" % sys.executable)
    else:
        protocols = "HTTP/2 and HTTP/1.1, by ALPN"
    lines = [
        "cloud emulator ready",
        front,
        "  protocols:   " + protocols,
        "  root CA:     %s%s" % (authority.root_pem,
                                 " (reused)" if authority.root_reused else ""),
        "               the client must trust it, e.g. SSL_CERT_FILE=%s"
        % authority.root_pem,
        "  credentials: secret id %s, secret key %s, session token %s" % (
            options.secret_id,
            "set (default)" if options.secret_key == DEFAULT_SECRET_KEY else "set",
            ("set (not checked: --no-verify)" if options.no_verify
             else "set (checked)") if options.token
            else "not set (not checked)"),
        "  signatures:  %s" % (
            "NOT CHECKED (--no-verify): every request is answered as if its "
            "signature and token verified" if options.no_verify
            else "checked for every service"),
        "  buckets:     %s" % (", ".join("%s=%s" % item for item in
                                         sorted(buckets.items())) or "none"),
        "  config:      %s; %s%s" % (
            CONFIG_HOST,
            "every call answers %s" % options.config_error if options.config_error
            else "calls whose ResultToken starts with %r answer InternalError"
            % ERROR_TOKEN_PREFIX,
            "; the first %d connections refused" % options.config_refuse_connections
            if options.config_refuse_connections else ""),
        "  kms:         %s; keys: %s" % (
            KMS_HOST, "; ".join("%s %s" % (key_id, key.special or kms_keys.describe(key))
                                for key_id, key in sorted(keys.items())) or "none"),
        "  replies:     config %s; slow buckets after %.1f s" % (
            options.config_reply, options.slow_seconds)
        + ("; kms %s" % options.kms_reply if options.kms_reply != "normal" else ""),
        "  record:      %s" % (options.record or "off"),
    ]
    return lines


def run(argv):
    options = parse_arguments(argv)
    try:
        buckets = load_buckets(options.buckets, options.bucket)
        keys = load_keys(options.keys, options.key,
                         datetime.datetime.now(datetime.timezone.utc).date())
    except UsageError as failure:
        print("cloud-emulator: %s" % failure, file=sys.stderr)
        return 2
    if shutil.which("openssl") is None:
        print("cloud-emulator: the openssl command is needed (apt-get install "
              "openssl)", file=sys.stderr)
        return 2

    journal = Journal(dump_path=options.dump,
                      by_server_name=options.listen_address is not None)
    throwaway_dir = None
    state_dir = options.state_dir
    if not state_dir:
        throwaway_dir = tempfile.mkdtemp(prefix="cloud-emulator-")
        state_dir = throwaway_dir
    try:
        authority = certs.CertificateAuthority(state_dir,
                                               offered_protocols(options))
        authority.prepare()
        store = ObjectStore(buckets, options.secret_id, options.secret_key,
                            options.token, journal,
                            slow_seconds=options.slow_seconds,
                            verify=not options.no_verify)
        config = ConfigApi(options.secret_id, options.secret_key, options.token,
                           journal, options.config_error, options.record,
                           reply_mode=options.config_reply,
                           verify=not options.no_verify)
        kms = KmsApi(options.secret_id, options.secret_key, options.token,
                     journal, keys, reply_mode=options.kms_reply,
                     verify=not options.no_verify)
        proxy = Proxy(authority, store, config, journal,
                      by_server_name=options.listen_address is not None,
                      refuse_config_connections=options.config_refuse_connections,
                      kms=kms)
        if options.listen_address:
            port = proxy.listen(options.listen_address[1],
                                options.listen_address[0])
        else:
            port = proxy.listen(options.port)
    except (certs.CertificateError, OSError) as failure:
        print("cloud-emulator: cannot start: %s" % failure, file=sys.stderr)
        if throwaway_dir:
            shutil.rmtree(throwaway_dir, ignore_errors=True)
        return 1

    def request_stop(signum, frame):
        threading.Thread(target=proxy.stop, daemon=True).start()

    signal.signal(signal.SIGINT, request_stop)
    signal.signal(signal.SIGTERM, request_stop)
    for line in banner(port, authority, options, buckets, keys):
        journal.log(line)
    if options.port_file:
        try:
            write_port_file(options.port_file, port)
        except OSError as failure:
            print("cloud-emulator: cannot write the port file: %s" % failure,
                  file=sys.stderr)
            proxy.stop()
            return 1
    proxy.serve()

    for line in journal.summary_lines():
        journal.log(line)
    if throwaway_dir:
        shutil.rmtree(throwaway_dir, ignore_errors=True)
    return 0


def main():
    sys.stdout.reconfigure(errors="backslashreplace")
    sys.exit(run(sys.argv[1:]))


if __name__ == "__main__":
    main()

"""The packaged executable, alone in empty root file systems, against the
emulated cloud reached without a proxy.

scripts/portable-check runs this as root inside a network and mount namespace
of its own (unshare --net --mount); see that script for the contract. For
each case of CASES it builds a root file system that holds the executable as
/main, a few files under /etc (hosts, resolv.conf, nsswitch.conf and the
case's trusted roots), /proc, /dev/null and /dev/urandom (one case leaves
/dev/urandom out), and nothing else: no C library, no loader, no shared
object (the nsswitch case adds one module on purpose). The executable runs there under chroot, started and invoked by
rule-host, which runs outside. The namespace's loopback carries the cloud
emulator on 127.0.0.1:443, which picks the host by the TLS server name, and a
DNS responder on 127.0.0.1:53 that knows only the cloud's host names; the
case decides whether the names come from DNS or from /etc/hosts. No proxy is
set: the executable resolves the names and opens TLS to the "cloud" itself.

Each case checks what the function printed, what the emulator recorded (the
evaluation, its decision, the request id) and what it received (the signed
storage query, the Config call), and how the names were resolved. The case
without /dev/urandom runs the executable twice and checks that the two
processes' DNS query ids differ: c-ares must seed them from the kernel
(getrandom) rather than fall back to an unseeded rand(), whose ids repeat in
every process and can be guessed by a spoofer. A failed
case shows the function's output and the emulator's and the DNS responder's
log lines of that case.
"""

import argparse
import collections
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The sample event is the end-to-end tests' own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from rule_e2e_test import event as sample_event  # noqa: E402

SECRET_ID = "AKIDPORTABLECHECK"
SECRET_KEY = "portable-check-secret-key"
TOKEN = "portable-check-session-token"
REGION = "ap-guangzhou"
CONFIG_HOST = "config.internal.tencentcloudapi.com"
EVENT_PREFIX = "SCF:ReceiveMessage:Event: "
LOOPBACK = "127.0.0.1"
NSS_MARK = "/nss-probe-was-loaded"   # made by the probe module when loaded
# Folders where a C library looks for name-service modules.
LIBRARY_FOLDERS = ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                   "/lib64", "/usr/lib64", "/lib", "/usr/lib")
START_SECONDS = 15      # for the emulator and the DNS responder to listen
INVOKE_SECONDS = 90     # for one rule-host run (the rule's own limits are lower)
TOTAL_SECONDS = 150     # for all cases; a passing run takes a few seconds

# How the cloud's names reach the executable.
DNS = "DNS"
HOSTS = "/etc/hosts"

# What a file or folder of trusted roots holds.
BUNDLE = "bundle"        # a PEM file: an unrelated root, then the emulator's
HASHED = "hashed"        # a folder: each root as a file plus <hash>.0 links
DECOY = "decoy"          # a PEM file with only the unrelated root

# The outcomes a case expects.
COMPLIANT = "COMPLIANT"
NOT_TRUSTED = "not trusted"   # no root: nothing sent, the report fails

Case = collections.namedtuple("Case", "name names roots env nss_module expect urandom")


def case(name, names, roots, env=None, nss_module=False, expect=COMPLIANT, urandom=True):
    return Case(name, names, roots, env or {}, nss_module, expect, urandom)


CASES = [
    # name                 names  trusted roots (path in the image -> content)
    case("debian-bundle",  DNS,   {"/etc/ssl/certs/ca-certificates.crt": BUNDLE}),
    case("rhel-bundle",    HOSTS, {"/etc/pki/tls/certs/ca-bundle.crt": BUNDLE}),
    case("rhel-extracted", DNS,   {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem":
                                   BUNDLE}),
    case("suse-bundle",    HOSTS, {"/etc/ssl/ca-bundle.pem": BUNDLE}),
    case("alpine-bundle",  DNS,   {"/etc/ssl/cert.pem": BUNDLE}),
    case("hashed-only",    DNS,   {"/etc/ssl/certs": HASHED}),
    case("ssl-cert-file",  HOSTS, {"/opt/roots/emulator.pem": BUNDLE},
         env={"SSL_CERT_FILE": "/opt/roots/emulator.pem"}),
    case("ssl-cert-file-first", DNS,
         {"/etc/ssl/certs/ca-certificates.crt": DECOY, "/opt/roots/emulator.pem": BUNDLE},
         env={"SSL_CERT_FILE": "/opt/roots/emulator.pem"}),
    case("ssl-cert-dir",   HOSTS, {"/opt/roots": HASHED},
         env={"SSL_CERT_DIR": "/opt/roots"}),
    case("nsswitch-module", DNS,  {"/etc/ssl/certs/ca-certificates.crt": BUNDLE},
         nss_module=True),
    case("no-roots",       DNS,   {}, expect=NOT_TRUSTED),
    case("no-urandom",     DNS,   {"/etc/ssl/certs/ca-certificates.crt": BUNDLE},
         urandom=False),
]


class CaseFailed(Exception):
    pass


def bucket_of(case_):
    return "portable-%s-1250000000" % case_.name


def storage_host(case_):
    return "%s.cos.%s.myqcloud.com" % (bucket_of(case_), REGION)


def token_of(case_):
    return "portable-check-" + case_.name


# --- the world around the image ------------------------------------------------

def run(command):
    """Runs a set-up command; raises RuntimeError with its output on failure."""
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("%s failed (status %d): %s" % (
            " ".join(command), done.returncode, (done.stderr or done.stdout).strip()))
    return done


class Background:
    """A helper process whose output goes to a log file; read by offset so
    that each case sees its own lines."""

    def __init__(self, name, command, log_path, ready_text):
        self.name = name
        self.log_path = log_path
        with open(log_path, "w") as log:
            self.process = subprocess.Popen(command, stdout=log,
                                            stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + START_SECONDS
        while ready_text not in self.text():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("%s did not start:\n%s" % (name, self.text()))
            time.sleep(0.05)

    def text(self, since=0):
        """The log from byte offset `since` on."""
        with open(self.log_path, "rb") as source:
            source.seek(since)
            return source.read().decode("utf-8", "replace")

    def offset(self):
        return os.path.getsize(self.log_path)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def bring_up_loopback():
    run(["ip", "link", "set", "lo", "up"])


def make_decoy_root(work):
    """An unrelated self-signed root, so that bundles hold more than one."""
    key, cert = os.path.join(work, "decoy.key"), os.path.join(work, "decoy.pem")
    run(["openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", "/CN=Portable Check Unrelated Root"])
    with open(cert) as source:
        return source.read()


def build_nss_module(source_dir, work):
    output = os.path.join(work, "libnss_probe.so.2")
    run(["gcc", "-nostdlib", "-shared", "-fPIC", "-fno-stack-protector", "-O2",
         '-DMARK_PATH="%s"' % NSS_MARK,
         "-Wl,-soname,libnss_probe.so.2", "-Wl,-z,defs", "-o", output,
         os.path.join(source_dir, "tests", "portable", "nss_probe.c")])
    return output


# --- one image -------------------------------------------------------------------

def write(root, path, text, mode=0o644):
    target = root + path
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w") as out:
        out.write(text)
    os.chmod(target, mode)


def place_roots(root, path, kind, material):
    if kind == BUNDLE:
        write(root, path, material["decoy"] + material["emulator"])
    elif kind == DECOY:
        write(root, path, material["decoy"])
    elif kind == HASHED:
        write(root, path + "/portable-unrelated-root.pem", material["decoy"])
        write(root, path + "/emulator-root.pem", material["emulator"])
        run(["openssl", "rehash", root + path])  # <hash>.0 -> <name>.pem
        if not [name for name in os.listdir(root + path) if name.endswith(".0")]:
            raise RuntimeError("openssl rehash made no <hash>.0 links in " + path)
    else:
        raise ValueError(kind)


def build_image(root, case_, exe, material, nss_module):
    """The case's root file system; nothing in it comes from this machine but
    the executable (and, in the nsswitch case, the probe module)."""
    os.makedirs(root)
    shutil.copy(exe, root + "/main")
    os.chmod(root + "/main", 0o755)
    hosts = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
    if case_.names == HOSTS:
        hosts += "%s\t%s\n%s\t%s\n" % (LOOPBACK, storage_host(case_), LOOPBACK,
                                       CONFIG_HOST)
    write(root, "/etc/hosts", hosts)
    write(root, "/etc/resolv.conf", "nameserver %s\n" % LOOPBACK)
    write(root, "/etc/nsswitch.conf", "hosts: %sfiles dns\n"
          % ("probe " if case_.nss_module else ""))
    for path, kind in case_.roots.items():
        place_roots(root, path, kind, material)
    if case_.nss_module:
        for folder in LIBRARY_FOLDERS:
            os.makedirs(root + folder, exist_ok=True)
            shutil.copy(nss_module, root + folder + "/libnss_probe.so.2")
    for folder in ("/proc", "/dev"):
        os.makedirs(root + folder, exist_ok=True)
    # This mount namespace is private: the mounts end with it.
    run(["mount", "-t", "proc", "proc", root + "/proc"])
    for device in ("null", "urandom") if case_.urandom else ("null",):
        open(root + "/dev/" + device, "w").close()
        run(["mount", "--bind", "/dev/" + device, root + "/dev/" + device])


def image_holds_no_library(root, case_):
    """The shared objects in the image: none, or only the probe module."""
    found = []
    for folder, _, files in os.walk(root):
        if folder.startswith((root + "/proc", root + "/dev")):
            continue
        for name in files:
            if ".so" in name or name.startswith("ld-linux"):
                found.append(os.path.join(folder, name)[len(root):])
    allowed = {folder + "/libnss_probe.so.2" for folder in LIBRARY_FOLDERS} \
        if case_.nss_module else set()
    return sorted(set(found) - allowed)


# --- one case ----------------------------------------------------------------------

def event(case_):
    return sample_event(bucket_of(case_), token_of(case_), REGION)


def invoke(case_, work, root, rule_host, seconds):
    """Runs one invocation of /main in `root` through rule-host, for at most
    `seconds`; returns the completed process."""
    event_file = os.path.join(work, case_.name + ".event.json")
    with open(event_file, "w") as out:
        json.dump(event(case_), out)
    launcher = os.path.join(work, case_.name + ".launch")
    with open(launcher, "w") as out:
        out.write("#!/bin/sh\nexec %s %s /main\n" % (shutil.which("chroot"), root))
    os.chmod(launcher, 0o755)
    command = [rule_host, "invoke", "--event", event_file, "--exe", launcher]
    environment = {"TENCENTCLOUD_SECRETID": SECRET_ID,
                   "TENCENTCLOUD_SECRETKEY": SECRET_KEY,
                   "TENCENTCLOUD_SESSIONTOKEN": TOKEN, "RULE_DEBUG": "1"}
    environment.update(case_.env)
    for pair in sorted(environment.items()):
        command += ["--env", "%s=%s" % pair]
    # rule-host hands its own environment on: only a path, no proxy, no roots.
    return subprocess.run(command, capture_output=True, text=True, timeout=seconds,
                          env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})


def records_of(path, token):
    if not os.path.exists(path):
        return []
    with open(path) as source:
        return [r for r in map(json.loads, source) if r.get("ResultToken") == token]


def requests_since(path, offset):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as source:
        source.seek(offset)
        return [json.loads(line) for line in source if line.strip()]


def header(request, name):
    values = [v for k, v in request["headers"] if k.lower() == name.lower()]
    return values[0] if values else None


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def check_outcome(case_, done, records, requests, dns_log, root):
    """Raises CaseFailed with the first thing that is not as expected; returns
    a one-line summary."""
    lines = done.stdout.splitlines()
    check(done.returncode == 0, "rule-host exited %d" % done.returncode)
    check(len(lines) >= 3 and lines[0].startswith(EVENT_PREFIX) and
          bucket_of(case_) in lines[0], "the first line is not the event line")
    check(lines[-1] == '{"Payload":"null"}', "the reply is not a null payload")
    storage = [r for r in requests if r["host"] == storage_host(case_)]
    config = [r for r in requests if r["host"] == CONFIG_HOST and
              token_of(case_) in r["body"]]
    asked = re.findall(r"\[dns\] \w+ (A|AAAA) (\S+) ->", dns_log)
    asked_names = {name.lower().rstrip(".") for _, name in asked}

    if case_.expect == NOT_TRUSTED:
        check(re.match(r"An API error has returned: \[TencentCloudSDKError\] "
                       r"Code=ClientError\.NetworkError, Message=.+", lines[1]),
              "the report did not fail with a printed network error: %r" % lines[1])
        check("NON_COMPLIANT" in done.stderr,
              "RULE_DEBUG shows no NON_COMPLIANT decision")
        check(not records, "the emulator recorded %s" % records)
        check(not storage and not config,
              "requests reached the emulator without a trusted root: %s" % requests)
        return "no root: NON_COMPLIANT, report failed, nothing sent"

    check(len(records) == 1, "the emulator recorded %d evaluations for the case's "
          "token, not 1" % len(records))
    record = records[0]
    check((record.get("ComplianceResourceId"), record.get("ComplianceType")) ==
          (bucket_of(case_), case_.expect), "recorded %s %s, expected %s %s" % (
              record.get("ComplianceResourceId"), record.get("ComplianceType"),
              bucket_of(case_), case_.expect))
    check(lines[1] == '{"Response":{"RequestId":"%s"}}' % record["RequestId"],
          "the printed outcome is not the recorded call's reply: %r" % lines[1])
    check(len(storage) == 1 and storage[0]["status"] == 200,
          "expected one storage query answered 200, got %s" %
          [(r["target"], r["status"]) for r in storage])
    check("q-ak=%s&" % SECRET_ID in (header(storage[0], "Authorization") or "") and
          header(storage[0], "x-cos-security-token") == TOKEN,
          "the storage query is not signed with the case's credentials")
    check(len(config) == 1 and config[0]["status"] == 200 and
          header(config[0], "X-TC-Token") == TOKEN, "expected one Config call")

    names = {storage_host(case_), CONFIG_HOST}
    if case_.names == DNS:
        check(names <= asked_names, "the DNS responder was not asked for %s"
              % sorted(names - asked_names))
    else:
        check(not names & asked_names, "the DNS responder was asked for %s although "
              "/etc/hosts names them" % sorted(names & asked_names))
    if case_.nss_module:
        check(not os.path.exists(root + NSS_MARK),
              "the name-service module named in /etc/nsswitch.conf was loaded")
    return "%s recorded, storage over %s, Config over %s" % (
        record["ComplianceType"], storage[0].get("protocol", "?"),
        config[0].get("protocol", "?"))


def run_case(case_, world, options, deadline):
    root = os.path.join(world.work, "images", case_.name)
    build_image(root, case_, options.exe, world.material, world.nss_module)
    extra = image_holds_no_library(root, case_)
    if extra:
        raise CaseFailed("the image holds shared objects: %s" % extra)
    marks = (world.emulator.offset(), world.dns.offset(),
             os.path.getsize(world.dump) if os.path.exists(world.dump) else 0)
    seconds = min(INVOKE_SECONDS, deadline - time.monotonic())
    if seconds <= 0:
        raise CaseFailed("not run: the check's %d-second limit has passed"
                         % TOTAL_SECONDS)
    done = invoke(case_, world.work, root, options.rule_host, seconds)
    time.sleep(0.05)  # a handshake the client gave up on is logged a moment later
    world.case_logs = (done, world.emulator.text(marks[0]), world.dns.text(marks[1]))
    summary = check_outcome(case_, done, records_of(world.record, token_of(case_)),
                            requests_since(world.dump, marks[2]),
                            world.case_logs[2], root)
    if not case_.urandom:
        summary += "; " + check_ids_differ(case_, world, options, root, deadline)
    return summary


def query_ids(dns_log):
    return [int(ident) for ident in re.findall(r"^\[dns\] .* \(id (\d+)\)$", dns_log, re.M)]


def check_ids_differ(case_, world, options, root, deadline):
    """Runs the executable a second time and checks that its DNS query ids
    are not those of the first run."""
    first = query_ids(world.case_logs[2])
    mark = world.dns.offset()
    seconds = min(INVOKE_SECONDS, deadline - time.monotonic())
    check(seconds > 0, "no time left for the second run")
    done = invoke(case_, world.work, root, options.rule_host, seconds)
    second = query_ids(world.dns.text(mark))
    check(done.returncode == 0, "the second run: rule-host exited %d" % done.returncode)
    check(first and second, "no DNS query seen (ids %s and %s)" % (first, second))
    # The lookups run side by side, so the order of the ids varies; an
    # unseeded key gives the same ids in every process, in whatever order.
    check(sorted(first) != sorted(second), "both processes sent the DNS query ids %s: "
          "without /dev/urandom the resolver's ids are predictable" % sorted(first))
    return "query ids differ between processes (%s / %s)" % (
        ",".join(map(str, first)), ",".join(map(str, second)))


def show_failure(world):
    done, emulator_log, dns_log = world.case_logs or (None, "", "")
    if done is not None:
        print("    --- the function's standard output (through rule-host):")
        print(indent(done.stdout))
        print("    --- its standard error (RULE_DEBUG=1) and rule-host's:")
        print(indent(done.stderr))
    print("    --- the emulator's log meanwhile:")
    print(indent(emulator_log))
    print("    --- the DNS responder's log meanwhile:")
    print(indent(dns_log))


def indent(text):
    return "\n".join("      " + line for line in text.rstrip("\n").splitlines()) \
        or "      (nothing)"


class World:
    """The emulator, the DNS responder and the material every case uses."""

    def __init__(self, options):
        try:
            self._start(options)
        except BaseException:
            self.stop()
            raise

    def _start(self, options):
        self.work = options.work
        self.record = os.path.join(self.work, "evaluations.jsonl")
        self.dump = os.path.join(self.work, "requests.jsonl")
        self.case_logs = None
        bring_up_loopback()
        emulator = os.path.join(options.source_dir, "tools", "cloud_emulator",
                                "cloud_emulator.py")
        state = os.path.join(self.work, "emulator")
        command = ["/usr/bin/python3", "-B", emulator,
                   "--listen", "%s:443" % LOOPBACK, "--state-dir", state,
                   "--secret-id", SECRET_ID, "--secret-key", SECRET_KEY,
                   "--token", TOKEN, "--record", self.record, "--dump", self.dump]
        for case_ in CASES:
            command += ["--bucket", bucket_of(case_) + "=encrypted"]
        self.emulator = Background("the cloud emulator", command,
                                   os.path.join(self.work, "emulator.log"),
                                   "cloud emulator ready")
        names = [CONFIG_HOST] + [storage_host(case_) for case_ in CASES]
        command = ["/usr/bin/python3", "-B", os.path.join(
            options.source_dir, "tests", "portable", "dns_responder.py"),
            "--listen", "%s:53" % LOOPBACK, "--address", LOOPBACK]
        for name in names:
            command += ["--name", name]
        self.dns = Background("the DNS responder", command,
                              os.path.join(self.work, "dns.log"),
                              "dns responder ready")
        with open(os.path.join(state, "root.pem")) as source:
            self.material = {"emulator": source.read(),
                             "decoy": make_decoy_root(self.work)}
        self.nss_module = build_nss_module(options.source_dir, self.work)

    def stop(self):
        for helper in (getattr(self, "dns", None), getattr(self, "emulator", None)):
            if helper is not None:
                helper.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--rule-host", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--case", action="append", default=[],
                        help="run only this case (repeatable)")
    options = parser.parse_args()
    cases = [c for c in CASES if not options.case or c.name in options.case]
    if not cases:
        print("portable-check: no case named %s; the cases: %s" % (
            ", ".join(options.case), ", ".join(c.name for c in CASES)))
        return 2
    started = time.monotonic()
    deadline = started + TOTAL_SECONDS
    # Stopped from outside: stop the helpers too (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        world = World(options)
    except (RuntimeError, OSError, subprocess.SubprocessError) as failure:
        print("portable-check: cannot set up: %s" % failure)
        return 2
    failed = []
    try:
        for case_ in cases:
            case_started = time.monotonic()
            world.case_logs = None
            roots = ", ".join("%s (%s)" % item for item in case_.roots.items()) \
                or "none"
            try:
                summary = run_case(case_, world, options, deadline)
            except (CaseFailed, RuntimeError, OSError,
                    subprocess.SubprocessError) as failure:
                failed.append(case_.name)
                print("  FAIL  %-20s names by %-10s roots: %s%s" % (
                    case_.name, case_.names, roots, env_note(case_)))
                print("    %s" % failure)
                show_failure(world)
                continue
            print("  ok    %-20s names by %-10s roots: %s%s\n"
                  "        -> %s (%.1f s)" % (
                      case_.name, case_.names, roots, env_note(case_), summary,
                      time.monotonic() - case_started))
    finally:
        world.stop()
    if failed:
        print("portable-check: FAILED: %s (%d of %d cases, %.1f s)" % (
            ", ".join(failed), len(failed), len(cases), time.monotonic() - started))
        return 1
    print("portable-check: all %d cases passed in %.1f s" % (
        len(cases), time.monotonic() - started))
    return 0


def env_note(case_):
    return "".join("; %s=%s" % item for item in sorted(case_.env.items()))


if __name__ == "__main__":
    sys.exit(main())

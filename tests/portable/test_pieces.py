"""The pieces scripts/portable-check relies on, checked without root: the DNS
responder answers as the executable's resolver needs, and the name-service
probe module depends on nothing and leaves its mark when a C library loads
it (so that "no mark" in the check means "not loaded", not "cannot mark").

  /usr/bin/python3 -m unittest discover -s tests/portable -p 'test_*.py'
"""

import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ("examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com",
         "config.internal.tencentcloudapi.com")
TYPE_A, TYPE_AAAA = 1, 28


def query(name, qtype, ident=None):
    ident = random.randrange(1 << 16) if ident is None else ident
    question = b"".join(bytes([len(label)]) + label.encode()
                        for label in name.rstrip(".").split(".")) + b"\0"
    # Recursion desired, one question, and an EDNS0 record as resolvers send.
    edns = b"\0" + struct.pack("!HHIH", 41, 1232, 0, 0)
    return struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 1) + question + \
        struct.pack("!HH", qtype, 1) + edns


def parse_reply(data):
    """(id, rcode, authoritative, [IPv4 addresses of the A answers])."""
    ident, flags, questions, answers = struct.unpack("!HHHH", data[:8])
    assert flags & 0x8000, "not a response"
    position = 12
    for _ in range(questions):
        while data[position]:
            position += data[position] + 1
        position += 5
    addresses = []
    for _ in range(answers):
        if data[position] & 0xC0 == 0xC0:
            position += 2
        else:
            while data[position]:
                position += data[position] + 1
            position += 1
        rtype, _, _, length = struct.unpack("!HHIH", data[position:position + 10])
        position += 10
        if rtype == TYPE_A:
            addresses.append(socket.inet_ntoa(data[position:position + length]))
        position += length
    return ident, flags & 0xF, bool(flags & 0x0400), addresses


class DnsResponderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = tempfile.NamedTemporaryFile("w+", prefix="dns-test-", delete=False)
        command = [sys.executable, os.path.join(HERE, "dns_responder.py"),
                   "--listen", "127.0.0.1:0", "--address", "127.0.0.1"]
        for name in NAMES:
            command += ["--name", name]
        cls.process = subprocess.Popen(command, stdout=cls.log,
                                       stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while "ready on port" not in cls.text():
            if cls.process.poll() is not None or time.monotonic() > deadline:
                cls.process.kill()
                raise RuntimeError("the DNS responder did not start: " + cls.text())
            time.sleep(0.02)
        cls.port = int(cls.text().split("ready on port ")[1].split()[0])

    @classmethod
    def tearDownClass(cls):
        cls.process.kill()
        cls.process.wait()
        os.unlink(cls.log.name)

    @classmethod
    def text(cls):
        with open(cls.log.name) as source:
            return source.read()

    def udp(self, message):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.settimeout(5)
            sock.sendto(message, ("127.0.0.1", self.port))
            return sock.recv(4096)

    def tcp(self, messages):
        replies = []
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as sock:
            stream = sock.makefile("rb")
            for message in messages:
                sock.sendall(struct.pack("!H", len(message)) + message)
                length = struct.unpack("!H", stream.read(2))[0]
                replies.append(stream.read(length))
        return replies

    def test_listed_names_only_resolve_over_udp(self):
        cases = [
            (NAMES[0], TYPE_A, 0, ["127.0.0.1"]),
            (NAMES[1].upper() + ".", TYPE_A, 0, ["127.0.0.1"]),
            (NAMES[0], TYPE_AAAA, 0, []),             # no IPv6 address: NOERROR
            ("other.myqcloud.com", TYPE_A, 3, []),    # NXDOMAIN
            ("other.myqcloud.com", TYPE_AAAA, 3, []),
        ]
        for name, qtype, rcode, addresses in cases:
            with self.subTest(name=name, qtype=qtype):
                reply = parse_reply(self.udp(query(name, qtype, ident=4242)))
                self.assertEqual(reply, (4242, rcode, True, addresses))

    def test_tcp_carries_several_queries_on_one_connection(self):
        replies = self.tcp([query(NAMES[1], TYPE_A, ident=1),
                            query("nowhere.example", TYPE_A, ident=2)])
        self.assertEqual([parse_reply(r) for r in replies],
                         [(1, 0, True, ["127.0.0.1"]), (2, 3, True, [])])
        self.assertIn("[dns] tcp A %s -> 127.0.0.1" % NAMES[1], self.text())

    def test_malformed_query_gets_format_error(self):
        reply = self.udp(struct.pack("!HHHHHH", 7, 0x0100, 1, 0, 0, 0) + b"\x05ab")
        self.assertEqual(struct.unpack("!HH", reply[:4]), (7, 0x8001))


class NssProbeTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("gcc") is None:
            self.skipTest("gcc is not installed")
        self.dir = tempfile.mkdtemp(prefix="nss-probe-test-")
        self.mark = os.path.join(self.dir, "mark")
        self.module = os.path.join(self.dir, "libnss_probe.so.2")
        subprocess.run(["gcc", "-nostdlib", "-shared", "-fPIC",
                        "-fno-stack-protector", "-O2", "-Wall", "-Werror",
                        '-DMARK_PATH="%s"' % self.mark,
                        "-Wl,-soname,libnss_probe.so.2", "-Wl,-z,defs",
                        "-o", self.module, os.path.join(HERE, "nss_probe.c")],
                       check=True, timeout=60)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_module_needs_nothing_and_marks_when_loaded(self):
        dynamic = subprocess.run(["readelf", "-d", self.module], check=True,
                                 capture_output=True, text=True).stdout
        self.assertNotIn("NEEDED", dynamic)
        self.assertFalse(os.path.exists(self.mark))
        # Loaded by another process, as a C library's name-service switch does.
        program = ("import ctypes, sys\n"
                   "probe = ctypes.CDLL(sys.argv[1])\n"
                   "errno, herrno = ctypes.c_int(), ctypes.c_int()\n"
                   "status = probe._nss_probe_gethostbyname2_r(b'x', 2, None, None, 0,"
                   " ctypes.byref(errno), ctypes.byref(herrno))\n"
                   "print(status, errno.value, herrno.value)\n")
        done = subprocess.run([sys.executable, "-c", program, self.module],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.stdout.split(), ["0", "2", "1"], done.stderr)
        self.assertTrue(os.path.exists(self.mark))


if __name__ == "__main__":
    unittest.main()

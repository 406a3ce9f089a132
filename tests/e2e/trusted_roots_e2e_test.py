"""End-to-end tests of where the rule finds its trusted roots: the real
executable under rule-host, its HTTPS traffic going through HTTPS_PROXY to the
local cloud emulator, with no SSL_CERT_FILE, in a mount namespace whose
/etc/ssl holds a made-up layout: the emulator's root in the hashed folder, in
the bundle, in both, in neither, and folder and bundle out of step.

Mount namespaces need root; run as another user, the tests report themselves
skipped.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import rule_e2e_test as e2e

# Folders that could hold the system's roots besides /etc/ssl; each is hidden
# under an empty file system in the namespace when the machine has it.
OTHER_ROOT_FOLDERS = ["/etc/pki", "/var/lib/ca-certificates"]


def can_make_mount_namespaces():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    return subprocess.run(["unshare", "--mount", "true"],
                          capture_output=True).returncode == 0


def subject_hash(certificate):
    return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", certificate],
                          check=True, capture_output=True, text=True).stdout.strip()


@unittest.skipUnless(can_make_mount_namespaces(),
                     "needs root and unshare(1) to give the rule an /etc/ssl of its own")
class TrustedRootsTest(unittest.TestCase):
    bucket = "examplebucket-1250000000"

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="rule-roots-")
        cls.emulator = e2e.Emulator(cls.work, {cls.bucket: "encrypted"})
        # A root that signs nothing the rule meets.
        cls.other_root = os.path.join(cls.work, "other-root.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec",
                        "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                        "-subj", "/CN=Unrelated Test Root",
                        "-keyout", os.path.join(cls.work, "other-key.pem"),
                        "-out", cls.other_root], check=True, capture_output=True)
        cls.roots = {"emulator": cls.emulator.root, "other": cls.other_root}

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def make_ssl_folder(self, name, bundle=(), folder=()):
        """An /etc/ssl image: certs/ca-certificates.crt holding the roots
        named in `bundle` (none: no file), hashed links in certs/ for those
        in `folder`."""
        ssl = os.path.join(self.work, name)
        certs = os.path.join(ssl, "certs")
        os.makedirs(certs)
        if bundle:
            with open(os.path.join(certs, "ca-certificates.crt"), "w") as out:
                for root in bundle:
                    with open(self.roots[root]) as source:
                        out.write(source.read())
        for root in folder:
            pem = os.path.join(certs, root + ".pem")
            shutil.copy(self.roots[root], pem)
            os.symlink(root + ".pem", os.path.join(certs, subject_hash(pem) + ".0"))
        return ssl

    def invoke(self, ssl, token, extra_env=()):
        """One invocation with `ssl` mounted as /etc/ssl; returns the
        printed lines and the emulator's requests made for `token`."""
        event_file = os.path.join(self.work, token + ".json")
        with open(event_file, "w") as out:
            json.dump(e2e.event(self.bucket, token), out)
        command = [os.path.join(e2e.PATHS["build"], "rule-host"), "invoke",
                   "--event", event_file, "--exe", e2e.PATHS["exe"]]
        for pair in ["HTTPS_PROXY=http://127.0.0.1:%d" % self.emulator.port,
                     "TENCENTCLOUD_SECRETID=" + e2e.SECRET_ID,
                     "TENCENTCLOUD_SECRETKEY=" + e2e.SECRET_KEY,
                     "TENCENTCLOUD_SESSIONTOKEN=" + e2e.TOKEN] + list(extra_env):
            command += ["--env", pair]
        hide = "".join("[ -d %s ] && mount -t tmpfs none %s; " % (f, f)
                       for f in OTHER_ROOT_FOLDERS)
        script = ("mount -t tmpfs none /etc/ssl && cp -a \"$0\"/. /etc/ssl/ && %s"
                  "exec \"$@\"" % hide)
        clean = {k: v for k, v in os.environ.items()
                 if k.upper() not in ("HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY",
                                      "SSL_CERT_FILE", "SSL_CERT_DIR", "RULE_DEBUG")}
        done = subprocess.run(["unshare", "--mount", "--propagation", "private",
                               "sh", "-c", script, ssl] + command,
                              capture_output=True, text=True, timeout=120, env=clean)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        requests = [r for r in self.emulator.requests()
                    if r["host"] != e2e.CONFIG_HOST or token in r.get("body", "")]
        return done.stdout.splitlines(), requests

    def assert_reported(self, lines, requests, token):
        self.assertTrue(len(lines) == 3 and lines[1].startswith('{"Response":'), lines)
        self.assertEqual(json.loads(lines[2]), {"Payload": "null"})
        report = [r for r in requests if r["host"] == e2e.CONFIG_HOST]
        self.assertEqual(len(report), 1)
        self.assertIn('"ComplianceType":"COMPLIANT"', report[0]["body"])
        self.assertIn('"ResultToken":"%s"' % token, report[0]["body"])

    def test_the_emulators_root_is_trusted_wherever_the_image_keeps_it(self):
        layouts = [
            # (name, roots in the bundle, roots in the hashed folder)
            ("folder only", (), ("emulator",)),
            ("bundle only", ("emulator",), ()),
            ("folder and bundle", ("emulator",), ("emulator",)),
            ("only in the folder, beside a bundle", ("other",), ("emulator", "other")),
            ("only in the folder, counts equal", ("other",), ("emulator",)),
            # The root missing from the folder (with fewer links than the
            # bundle has certificates, or as many): the handshake through the
            # folder finds no issuer and is tried again with the bundle added.
            ("only in the bundle, folder behind", ("emulator", "other"), ("other",)),
            ("only in the bundle, counts equal", ("emulator",), ("other",)),
        ]
        for index, (name, bundle, folder) in enumerate(layouts):
            with self.subTest(layout=name):
                ssl = self.make_ssl_folder("ssl-%d" % index, bundle, folder)
                token = "roots-%d" % index
                lines, requests = self.invoke(ssl, token)
                self.assert_reported(lines, requests, token)

    def test_ssl_cert_dir_adds_a_folder_to_the_systems_roots(self):
        ssl = self.make_ssl_folder("ssl-system", ("other",), ("other",))
        extra = self.make_ssl_folder("ssl-extra", (), ("emulator",))
        lines, requests = self.invoke(ssl, "roots-dir",
                                      ["SSL_CERT_DIR=" + os.path.join(extra, "certs")])
        self.assert_reported(lines, requests, "roots-dir")

    def test_without_a_trusted_root_nothing_is_sent(self):
        for index, (bundle, folder) in enumerate([((), ()), (("other",), ("other",))]):
            with self.subTest(bundle=bundle, folder=folder):
                before = len(self.emulator.requests())
                ssl = self.make_ssl_folder("ssl-none-%d" % index, bundle, folder)
                lines, _ = self.invoke(ssl, "roots-none-%d" % index)
                self.assertRegex(lines[1], r"^An API error has returned: \[TencentCloudSDKError\] "
                                 r"Code=ClientError\.NetworkError, ")
                self.assertEqual(json.loads(lines[2]), {"Payload": "null"})
                self.assertEqual(len(self.emulator.requests()), before)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--exe", help="the executable to test (default: the build's own)")
    options, rest = parser.parse_known_args()
    e2e.PATHS["build"] = os.path.abspath(options.build_dir)
    e2e.PATHS["source"] = os.path.abspath(options.source_dir)
    e2e.PATHS["exe"] = os.path.abspath(
        options.exe or os.path.join(options.build_dir, "bucket-encryption-rule"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

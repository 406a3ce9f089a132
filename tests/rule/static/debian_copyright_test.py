"""Tests of rule/static/debian_copyright.py: licenses read from Debian's
copyright files (machine-readable and free-form), the failures that keep a
component from shipping without a license, and the notice text.

  python3 tests/rule/static/debian_copyright_test.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "rule", "static"))
import debian_copyright  # noqa: E402
from debian_copyright import LicenseError  # noqa: E402

FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"


def machine_readable(*paragraphs):
    return FORMAT + "".join("\n" + p for p in paragraphs)


EXPAT_TEXT = "License: Expat\n Permission is hereby granted, free of charge...\n"


class MachineReadableTest(unittest.TestCase):
    def test_license_of_the_whole(self):
        for text, expected in [
                (machine_readable("Files: *\nCopyright: someone\nLicense: Expat\n",
                                  "Files: m4/ax_python_devel.m4\nLicense: GPL-3+\n", EXPAT_TEXT),
                 "MIT"),
                (machine_readable("Files: *\nLicense: Zlib\n text of the zlib license\n"), "Zlib"),
                # Text in /usr/share/common-licenses only.
                (machine_readable("Files: *\nLicense: Apache-2.0\n",
                                  "Files: debian/*\nLicense: Apache-2.0\n"), "Apache-2.0"),
                (machine_readable("Files: *\nLicense: curl or ISC\n",
                                  "License: curl\n curl text\n", "License: ISC\n isc text\n"),
                 "curl OR ISC")]:
            self.assertEqual(debian_copyright.license_of("lib", text), expected, text)

    def test_what_cannot_be_stated_fails(self):
        for text, expected in [
                (machine_readable("Files: src/*\nLicense: Expat\n", EXPAT_TEXT),
                 "no single \"Files: *\""),
                (machine_readable("Files: *\nCopyright: someone\n", EXPAT_TEXT),
                 "no single \"Files: *\""),
                (machine_readable("Files: *\nLicense: Beerware\n beer text\n"),
                 "'Beerware' has no SPDX identifier"),
                (machine_readable("Files: *\nLicense: Expat\n"), "holds no text of the license"),
                ("This package was debianized by someone.\n\nLicense: MIT\n",
                 "in free form")]:
            with self.assertRaises(LicenseError) as raised:
                debian_copyright.license_of("lib", text)
            self.assertIn(expected, str(raised.exception), text)


class FreeFormTest(unittest.TestCase):
    C_ARES = ("License:\n\nThe project in general is under the MIT License:\n\n"
              "Permission is hereby granted...\n\n"
              "Some source files (bitncmp.c, inet_net_pton.c, inet_ntop.c) \n"
              "contain this copyright notice:\n\n"
              "Copyright \u00a9 1996 by Internet Software Consortium.\n")

    def test_stated_when_the_file_says_so(self):
        self.assertEqual(debian_copyright.license_of("c-ares", self.C_ARES), "MIT AND ISC")

    def test_fails_when_the_file_no_longer_says_so(self):
        changed = self.C_ARES.replace("inet_ntop.c", "inet_ntop.c, sortaddrinfo.c")
        with self.assertRaises(LicenseError) as raised:
            debian_copyright.license_of("c-ares", changed)
        self.assertIn("no longer says", str(raised.exception))


class ExpressionTest(unittest.TestCase):
    def test_ids_and_referenced_texts(self):
        for expression, ids, texts in [
                ("MIT", ["MIT"], []),
                ("MIT AND ISC", ["MIT", "ISC"], []),
                ("GPL-3.0-or-later WITH GCC-exception-3.1",
                 ["GPL-3.0-or-later", "GCC-exception-3.1"], ["GPL-3"]),
                ("(Apache-2.0 OR MIT) AND LGPL-2.1-or-later",
                 ["Apache-2.0", "MIT", "LGPL-2.1-or-later"], ["Apache-2.0", "LGPL-2.1"])]:
            self.assertEqual(debian_copyright.spdx_ids(expression), ids, expression)
            self.assertEqual(debian_copyright.referenced_texts(expression), texts, expression)


class NoticeTest(unittest.TestCase):
    COMPONENT = {"name": "openssl", "version": "3.0.17", "debianSource": "openssl",
                 "debianVersion": "3.0.17-1~deb12u2"}

    def test_heading_extra_copyright_and_referenced_text(self):
        if not os.path.exists("/usr/share/common-licenses/Apache-2.0"):
            self.skipTest("no /usr/share/common-licenses/Apache-2.0 on this machine")
        notice = debian_copyright.notice_of(self.COMPONENT, "/usr/share/doc/libssl-dev/copyright",
                                            "COPYRIGHT FILE", "Apache-2.0", "A NOTE\n")
        self.assertTrue(notice.startswith(
            "openssl 3.0.17, from Debian's source package openssl 3.0.17-1~deb12u2. "
            "License: Apache-2.0.\n\nA NOTE\n\n==== /usr/share/doc/libssl-dev/copyright\n\n"
            "COPYRIGHT FILE\n==== /usr/share/common-licenses/Apache-2.0\n"), notice[:300])
        self.assertIn("TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION", notice)
        self.assertTrue(notice.endswith("\n"))


if __name__ == "__main__":
    unittest.main()

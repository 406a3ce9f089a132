"""Tests of rule/static/package_metadata.py: Debian versions read as upstream
ones, the bill of materials stating exactly what the note holds, licenses
included, the agreement check noticing each kind of disagreement between the
bill of materials, the package note and --version, and the license check
noticing each kind of missing license.

  python3 tests/rule/static/package_metadata_test.py
"""

import copy
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "rule", "static"))
import package_metadata  # noqa: E402

NOTE = {
    "type": "zip", "name": "bucket-encryption-rule", "version": "1.0.0",
    "architecture": "x86_64", "os": "debian", "osVersion": "12",
    "commit": "0123abcd", "compilerFlags": ["-fstack-protector-strong"],
    "components": [
        {"name": "zlib", "version": "1.2.13", "debianSource": "zlib",
         "debianVersion": "1:1.2.13.dfsg-1", "license": "Zlib"},
        {"name": "c-ares", "version": "1.18.1", "debianSource": "c-ares",
         "debianVersion": "1.18.1-3", "license": "MIT AND ISC",
         "patches": ["debian/patches/CVE-2022-4904.diff", "rule/static/c-ares-getrandom.patch"],
         "configureOptions": ["--disable-shared", "--with-pic"],
         "compilerFlags": ["-O2", "-fcf-protection=full"]},
    ],
}
REPORT = {"version": "1.0.0", "commit": "0123abcd",
          "components": {"zlib": "1.2.13", "c-ares": "1.18.1"}}


class UpstreamVersionTest(unittest.TestCase):
    def test_debian_versions(self):
        for debian, upstream in [("1:1.2.13.dfsg-1", "1.2.13"), ("2.36-9+deb12u9", "2.36"),
                                 ("3.0.17-1~deb12u2", "3.0.17"), ("7.88.1-10+deb12u15", "7.88.1"),
                                 ("12.2.0-14", "12.2.0")]:
            self.assertEqual(package_metadata.upstream_version(debian), upstream, debian)

    def test_no_version_is_an_error(self):
        with self.assertRaises(ValueError):
            package_metadata.upstream_version("1:dfsg-1")


class AgreementTest(unittest.TestCase):
    def setUp(self):
        self.bom = package_metadata.bom_of(NOTE, 1700000000)

    def test_bill_of_materials_states_the_note(self):
        stated = package_metadata.note_from_bom(self.bom)
        for key in ("version", "commit", "compilerFlags", "components"):
            self.assertEqual(stated[key], NOTE[key], key)
        self.assertEqual(package_metadata.differences(self.bom, NOTE, REPORT), [])
        self.assertEqual(self.bom["metadata"]["timestamp"], "2023-11-14T22:13:20Z")
        self.assertEqual(self.bom["metadata"]["component"]["licenses"],
                         [{"expression": "Apache-2.0"}])
        self.assertEqual([c["licenses"] for c in self.bom["components"]],
                         [[{"expression": "Zlib"}], [{"expression": "MIT AND ISC"}]])

    def test_each_disagreement_is_named(self):
        def note_patch_dropped(note, report):
            note["components"][1]["patches"].pop()

        def other_commit_at_run_time(note, report):
            report["commit"] = "fedcba98"

        def other_library_at_run_time(note, report):
            report["components"]["zlib"] = "1.3"

        def library_not_listed(note, report):
            report["components"]["openssl"] = "3.0.17"

        def note_commit_differs(note, report):
            note["commit"] = "fedcba98"

        def note_license_differs(note, report):
            note["components"][0]["license"] = "MIT"

        for change, expected in [(note_patch_dropped, "differ in components"),
                                 (other_commit_at_run_time, "--version says commit fedcba98"),
                                 (other_library_at_run_time, "zlib reports version 1.3"),
                                 (library_not_listed, "openssl 3.0.17, which the bill"),
                                 (note_commit_differs, "differ in commit"),
                                 (note_license_differs, "differ in components")]:
            note, report = copy.deepcopy(NOTE), copy.deepcopy(REPORT)
            change(note, report)
            found = package_metadata.differences(self.bom, note, report)
            self.assertEqual(len(found), 1, (change.__name__, found))
            self.assertIn(expected, found[0], change.__name__)


class LicenseGapsTest(unittest.TestCase):
    """license_gaps on an unpacked package: complete, then with one thing
    missing at a time."""

    def package(self, bom, texts):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        os.mkdir(os.path.join(folder, "licenses"))
        for name, text in texts.items():
            with open(os.path.join(folder, name), "w") as out:
                out.write(text)
        return folder

    def test_each_missing_license_is_named(self):
        complete = {"LICENSE": "Apache License", "licenses/zlib.txt": "zlib license",
                    "licenses/c-ares.txt": "MIT"}

        def no_project_license_in_bill(bom, texts):
            del bom["metadata"]["component"]["licenses"]

        def other_project_license(bom, texts):
            bom["metadata"]["component"]["licenses"] = [{"expression": "MIT"}]

        def no_license_file(bom, texts):
            del texts["LICENSE"]

        def component_without_license(bom, texts):
            del bom["components"][1]["licenses"]

        def component_with_empty_expression(bom, texts):
            bom["components"][0]["licenses"] = [{"expression": " "}]

        def component_without_text(bom, texts):
            del texts["licenses/c-ares.txt"]

        def component_with_empty_text(bom, texts):
            texts["licenses/zlib.txt"] = ""

        def text_of_unlisted_component(bom, texts):
            texts["licenses/openssl.txt"] = "Apache License"

        bom = package_metadata.bom_of(NOTE, 1700000000)
        self.assertEqual(package_metadata.license_gaps(bom, self.package(bom, complete)), [])
        for change, expected in [
                (no_project_license_in_bill, "does not give the project's license, Apache-2.0"),
                (other_project_license, "does not give the project's license"),
                (no_license_file, "holds no LICENSE"),
                (component_without_license, "gives c-ares no license"),
                (component_with_empty_expression, "gives zlib no license"),
                (component_without_text, "no license text of c-ares (licenses/c-ares.txt)"),
                (component_with_empty_text, "no license text of zlib"),
                (text_of_unlisted_component, "licenses/openssl.txt is the text of no component")]:
            changed_bom, texts = copy.deepcopy(bom), dict(complete)
            change(changed_bom, texts)
            found = package_metadata.license_gaps(changed_bom, self.package(changed_bom, texts))
            self.assertEqual(len(found), 1, (change.__name__, found))
            self.assertIn(expected, found[0], change.__name__)


if __name__ == "__main__":
    unittest.main()

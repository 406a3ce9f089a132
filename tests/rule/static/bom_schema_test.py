"""Tests of rule/static/bom_schema.py on a small schema set laid out as the
CycloneDX one is (bom-1.5 referring to spdx and jsf-0.82 by relative file
names): references resolved from the folder, never from the network; schema
errors and unknown SPDX identifiers reported; formats checked.

  python3 tests/rule/static/bom_schema_test.py
"""

import json
import os
import shutil
import sys
import tempfile
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "rule", "static"))
try:
    import bom_schema  # noqa: E402
except ImportError:  # no jsonschema on this machine: scripts/package installs it
    bom_schema = None

BASE = "http://cyclonedx.org/schema/"
BOM = {
    "$schema": "http://json-schema.org/draft-07/schema#",
    "$id": BASE + "bom-1.5.schema.json",
    "type": "object", "additionalProperties": False, "required": ["bomFormat"],
    "properties": {
        "bomFormat": {"enum": ["CycloneDX"]},
        "timestamp": {"type": "string", "format": "date-time"},
        "licenseId": {"$ref": "spdx.SNAPSHOT.schema.json"},
        "signature": {"$ref": "jsf-0.82.SNAPSHOT.schema.json#/definitions/signature"},
        "metadata": {"type": "object"},
        "components": {"type": "array"},
    },
}
SPDX = {"$id": BASE + "spdx.schema.json", "type": "string",
        "enum": ["MIT", "ISC", "GPL-3.0-or-later", "GCC-exception-3.1"]}
JSF = {"$id": BASE + "jsf-0.82.schema.json",
       "definitions": {"signature": {"type": "object", "required": ["value"]}}}


@unittest.skipIf(bom_schema is None, "no jsonschema module")
class BomSchemaTest(unittest.TestCase):
    def setUp(self):
        warnings.simplefilter("ignore", DeprecationWarning)
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        for name, schema in [("bom-1.5", BOM), ("spdx", SPDX), ("jsf-0.82", JSF)]:
            with open(os.path.join(self.folder, name + ".SNAPSHOT.schema.json"), "w") as out:
                json.dump(schema, out)
        self.store = bom_schema.load_schemas(self.folder)

    def errors(self, bom):
        return bom_schema.schema_errors(bom, self.store) + bom_schema.unknown_ids(bom, self.store)

    def test_valid_document(self):
        self.assertEqual(self.errors({
            "bomFormat": "CycloneDX", "timestamp": "2023-11-14T22:13:20Z", "licenseId": "MIT",
            "signature": {"value": "x"},
            "metadata": {"component": {"licenses": [{"expression": "MIT AND ISC"}]}},
            "components": [{"name": "libgcc", "licenses": [
                {"expression": "GPL-3.0-or-later WITH GCC-exception-3.1"}]}]}), [])

    def test_each_fault_is_reported(self):
        for bom, expected in [
                ({"bomFormat": "CycloneDX", "extra": 1}, "Additional properties"),
                ({}, "'bomFormat' is a required property"),
                ({"bomFormat": "CycloneDX", "licenseId": "Beerware"}, "licenseId: 'Beerware'"),
                ({"bomFormat": "CycloneDX", "signature": {}}, "signature: 'value'"),
                ({"bomFormat": "CycloneDX", "timestamp": "14 Nov 2023"}, "timestamp: '14 Nov"),
                ({"bomFormat": "CycloneDX", "components": [
                    {"name": "zlib", "licenses": [{"expression": "Zlib AND MIT"}]}]},
                 "component zlib: 'Zlib' is not an SPDX")]:
            found = self.errors(bom)
            self.assertEqual(len(found), 1, (bom, found))
            self.assertIn(expected, found[0], bom)

    def test_a_schema_missing_or_remote_is_an_error(self):
        os.remove(os.path.join(self.folder, "jsf-0.82.SNAPSHOT.schema.json"))
        with self.assertRaises(OSError):
            bom_schema.load_schemas(self.folder)
        store = dict(self.store)
        remote = dict(BOM, properties={"x": {"$ref": "http://example.invalid/x.json"}})
        store[BASE + "bom-1.5.schema.json"] = remote
        with self.assertRaises(Exception) as raised:
            bom_schema.schema_errors({"x": 1}, store)
        self.assertIn("not among the local schema files", str(raised.exception))


if __name__ == "__main__":
    unittest.main()

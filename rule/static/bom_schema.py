"""Validates a bill of materials against the CycloneDX 1.5 JSON schema.

  /usr/bin/python3 rule/static/bom_schema.py --schemas DIR BOM

DIR holds the schema files as the CycloneDX project publishes them in its
library (scripts/package fetches them from the npm registry): bom-1.5 and
the two it refers to, spdx (SPDX's license and exception identifiers) and
jsf-0.82 (signatures), named NAME.schema.json or NAME.SNAPSHOT.schema.json.
Every reference is resolved from DIR; one that would need the network is an
error. The validator is Debian's python3-jsonschema (draft 7, as the schema
declares), with the formats checked as well (date-time, iri-reference,
idn-email). Besides the schema, every license expression must name only
identifiers of the SPDX list that the schema carries (an expression is a
free string to the schema).

Prints "valid" and exits 0, or prints each error and exits 1.
"""

import argparse
import json
import os
import re
import sys

import jsonschema

from debian_copyright import spdx_ids

SCHEMA_BASE = "http://cyclonedx.org/schema/"
SCHEMA_NAMES = ("bom-1.5", "spdx", "jsf-0.82")
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$", re.I)


def load_schemas(folder):
    """The schemas of FOLDER by every URI a reference may name them by: their
    $id and their file name below SCHEMA_BASE."""
    store = {}
    for name in SCHEMA_NAMES:
        for file_name in (name + ".schema.json", name + ".SNAPSHOT.schema.json"):
            path = os.path.join(folder, file_name)
            if os.path.exists(path):
                with open(path) as source:
                    schema = json.load(source)
                store[schema["$id"]] = schema
                store[SCHEMA_BASE + file_name] = schema
    for name in SCHEMA_NAMES:
        if SCHEMA_BASE + name + ".schema.json" not in store:
            raise OSError("no %s schema in %s" % (name, folder))
    return store


def offline(uri):
    raise jsonschema.RefResolutionError("%s is not among the local schema files" % uri)


def format_checker():
    """Draft 7's format checks; date-time by RFC 3339's grammar where the
    installed validator lacks the module it checks it with."""
    checker = jsonschema.FormatChecker()
    if "date-time" not in checker.checkers:
        checker.checks("date-time")(lambda value: not isinstance(value, str) or
                                    bool(RFC3339.match(value)))
    missing = {"date-time", "iri-reference", "idn-email"} - set(checker.checkers)
    if missing:
        raise OSError("the JSON schema validator cannot check the formats %s (python3-rfc3987 "
                      "installed?)" % ", ".join(sorted(missing)))
    return checker


def schema_errors(bom, store):
    schema = store[SCHEMA_BASE + "bom-1.5.schema.json"]
    resolver = jsonschema.RefResolver(schema["$id"], schema, store=store,
                                      handlers={"http": offline, "https": offline})
    validator = jsonschema.Draft7Validator(schema, resolver=resolver,
                                          format_checker=format_checker())
    return ["%s: %s" % ("/".join(str(p) for p in error.absolute_path) or "(document)",
                        error.message)
            for error in sorted(validator.iter_errors(bom), key=lambda e: list(e.path))]


def expressions(bom):
    """(where, expression) of every license expression in BOM."""
    found = []
    top = bom.get("metadata", {}).get("component", {})
    for where, entry in [("metadata.component", top)] + [
            ("component " + c.get("name", "?"), c) for c in bom.get("components", [])]:
        for choice in entry.get("licenses", []):
            if "expression" in choice:
                found.append((where, choice["expression"]))
    return found


def unknown_ids(bom, store):
    known = set(store[SCHEMA_BASE + "spdx.schema.json"]["enum"])
    return ["%s: %r is not an SPDX license or exception identifier" % (where, spdx_id)
            for where, expression in expressions(bom)
            for spdx_id in spdx_ids(expression) if spdx_id not in known]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schemas", required=True)
    parser.add_argument("bom")
    options = parser.parse_args()
    try:
        with open(options.bom) as source:
            bom = json.load(source)
        store = load_schemas(options.schemas)
        errors = schema_errors(bom, store) + unknown_ids(bom, store)
    except (OSError, ValueError, jsonschema.RefResolutionError) as failure:
        print("bom_schema: cannot validate %s: %s" % (options.bom, failure), file=sys.stderr)
        return 1
    for error in errors:
        print("bom_schema: %s: %s" % (options.bom, error), file=sys.stderr)
    if errors:
        return 1
    print("valid")
    return 0


if __name__ == "__main__":
    sys.exit(main())

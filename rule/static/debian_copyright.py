"""The licenses of the bundled libraries, read from Debian's copyright files.

Every Debian package ships its copyright file (/usr/share/doc/PACKAGE/
copyright; debian/copyright in the source package). This module turns one
into what the deploy package states about a component:

  license_of(name, text)      the component's license as an SPDX expression
  notice_of(name, ...)        the text shipped in the zip's licenses/NAME.txt
  spdx_ids(expression)        the license and exception identifiers it names

A copyright file in Debian's machine-readable format (its first line starts
with "Format:") gives the license of its "Files: *" paragraph, the license
of the library as a whole; Debian's short name is mapped to SPDX's. The other
paragraphs (build scripts, tests, files of other platforms) are in the
shipped text, not in the expression. Copyright files in free form (glibc, GCC,
c-ares in Debian 12) have their expression stated in FREE_FORM, together with
the sentences that the file must hold for the statement to be true: when
Debian's file changes and loses one, the package fails instead of stating
something stale.

Licenses that a copyright file names only by a path below
/usr/share/common-licenses (a host image may not have them) are shipped in
full after it.
"""

import re

# Debian's short license names (copyright-format 1.0) and their SPDX
# identifiers, where they differ or where the project met them.
DEBIAN_TO_SPDX = {
    "Apache-2.0": "Apache-2.0",
    "Expat": "MIT",
    "MIT": "MIT",
    "Zlib": "Zlib",
    "curl": "curl",
    "ISC": "ISC",
    "BSD-2-clause": "BSD-2-Clause",
    "BSD-3-clause": "BSD-3-Clause",
}

# Copyright files in free form: component -> (SPDX expression, sentences the
# file must hold, compared with runs of white space as one blank).
FREE_FORM = {
    "glibc": ("LGPL-2.1-or-later", [
        "The GNU C Library is free software; you can redistribute it and/or modify it "
        "under the terms of the GNU Lesser General Public License as published by the "
        "Free Software Foundation; either version 2.1 of the License, or (at your "
        "option) any later version."]),
    "libstdc++": ("GPL-3.0-or-later WITH GCC-exception-3.1", [
        "The following runtime libraries are licensed under the terms of the GNU "
        "General Public License (v3 or later) with version 3.1 of the GCC Runtime "
        "Library Exception (included in this file):",
        "- libstdc++-v3",
        "GCC RUNTIME LIBRARY EXCEPTION"]),
    "libgcc": ("GPL-3.0-or-later WITH GCC-exception-3.1", [
        "The following runtime libraries are licensed under the terms of the GNU "
        "General Public License (v3 or later) with version 3.1 of the GCC Runtime "
        "Library Exception (included in this file):",
        "- libgcc (libgcc/",
        "GCC RUNTIME LIBRARY EXCEPTION"]),
    "libbacktrace": ("BSD-3-Clause", [
        "The libbacktrace library is licensed under the following terms:",
        "(3) The name of the author may not be used to endorse or promote products "
        "derived from this software without specific prior written permission."]),
    "c-ares": ("MIT AND ISC", [
        "The project in general is under the MIT License:",
        "Some source files (bitncmp.c, inet_net_pton.c, inet_ntop.c) contain this "
        "copyright notice: Copyright \u00a9 1996 by Internet Software Consortium."]),
}

# SPDX identifiers whose text Debian keeps in /usr/share/common-licenses.
COMMON_LICENSE_FILES = {
    "Apache-2.0": "Apache-2.0",
    "LGPL-2.1-or-later": "LGPL-2.1",
    "LGPL-2.1-only": "LGPL-2.1",
    "GPL-2.0-or-later": "GPL-2",
    "GPL-2.0-only": "GPL-2",
    "GPL-3.0-or-later": "GPL-3",
    "GPL-3.0-only": "GPL-3",
}
COMMON_LICENSES = "/usr/share/common-licenses"

# Said with the C library's text: what its license (LGPL-2.1, section 6)
# asks of a program linked with it statically.
GLIBC_RELINKING = """\
The GNU C Library is linked statically into the executable "main". Its
complete corresponding source is Debian's source package {source} {version}
("apt-get source {source}={version}" on Debian {os_version}). The complete
source of the rest of "main", and the build that links it again with the
C library, are the bucket-encryption-rule repository at the commit

    {commit}

whose scripts/package builds this package, byte for byte
(scripts/reproducible-check proves it), linking the C library from the
libc6-dev package installed on the build machine. To relink "main" with a
modified C library, install that library's static archives in place of
libc6-dev's and run scripts/package.
"""


class LicenseError(Exception):
    """A copyright file that does not state what the package must say."""


def is_machine_readable(text):
    return text.startswith("Format:")


def paragraphs(text):
    """The paragraphs of a machine-readable copyright file, each a dict of
    field name -> value (continuation lines joined by line feeds)."""
    found = []
    for block in re.split(r"\n[ \t]*\n", text):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line.strip()
            elif ":" in line and not line.startswith("#"):
                name, _, value = line.partition(":")
                fields[name.strip()] = value.strip()
        if fields:
            found.append(fields)
    return found


def spdx_of_debian(short_name):
    """Maps one Debian short name, "or"/"and" expressions of them included."""
    parts = re.split(r"\s+(or|and)\s+", short_name.strip())
    mapped = []
    for index, part in enumerate(parts):
        if index % 2:
            mapped.append(part.upper())
        elif part in DEBIAN_TO_SPDX:
            mapped.append(DEBIAN_TO_SPDX[part])
        else:
            raise LicenseError("Debian's license name %r has no SPDX identifier in "
                               "DEBIAN_TO_SPDX (rule/static/debian_copyright.py)" % part)
    return " ".join(mapped)


def machine_readable_license(text):
    """The SPDX expression of the "Files: *" paragraph, after checking that
    the file holds that license's text (in the paragraph, in a stand-alone
    License paragraph, or in /usr/share/common-licenses)."""
    found = paragraphs(text)
    whole = [p for p in found if p.get("Files", "").split() == ["*"]]
    if len(whole) != 1 or not whole[0].get("License"):
        raise LicenseError("no single \"Files: *\" paragraph with a License field")
    short_name, _, body = whole[0]["License"].partition("\n")
    expression = spdx_of_debian(short_name)
    standalone = {p["License"].split("\n")[0].strip(): p["License"] for p in found
                  if "License" in p and "Files" not in p}
    for name in re.split(r"\s+(?:or|and)\s+", short_name.strip()):
        has_text = ("\n" in standalone.get(name, "") or body.strip() or
                    DEBIAN_TO_SPDX[name] in COMMON_LICENSE_FILES)
        if not has_text:
            raise LicenseError("the copyright file holds no text of the license %r" % name)
    return expression


def license_of(name, text):
    """The SPDX expression of component NAME whose copyright file is TEXT."""
    if name in FREE_FORM:
        expression, sentences = FREE_FORM[name]
        flat = " ".join(text.split())
        for sentence in sentences:
            if " ".join(sentence.split()) not in flat:
                raise LicenseError("the copyright file no longer says %r" % sentence)
        return expression
    if not is_machine_readable(text):
        raise LicenseError("the copyright file is in free form and FREE_FORM "
                           "(rule/static/debian_copyright.py) does not state its license")
    return machine_readable_license(text)


def spdx_ids(expression):
    """The identifiers of an SPDX expression: every word but AND, OR, WITH."""
    return [word for word in re.split(r"[\s()]+", expression)
            if word and word not in ("AND", "OR", "WITH")]


def referenced_texts(expression):
    """The /usr/share/common-licenses files that EXPRESSION's licenses need."""
    files = []
    for spdx_id in spdx_ids(expression):
        name = COMMON_LICENSE_FILES.get(spdx_id)
        if name and name not in files:
            files.append(name)
    return files


def read_text(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def notice_of(component, copyright_origin, copyright_text, expression, extra=""):
    """The text of licenses/NAME.txt: a heading, EXTRA, the copyright file
    and the full texts its licenses are only referred to by."""
    parts = ["%s %s, from Debian's source package %s %s. License: %s.\n" % (
        component["name"], component["version"], component["debianSource"],
        component["debianVersion"], expression)]
    if extra:
        parts.append("\n" + extra)
    parts.append("\n==== %s\n\n%s" % (copyright_origin, copyright_text))
    for name in referenced_texts(expression):
        path = "%s/%s" % (COMMON_LICENSES, name)
        parts.append("\n==== %s\n\n%s" % (path, read_text(path)))
    text = "".join(parts)
    return text if text.endswith("\n") else text + "\n"

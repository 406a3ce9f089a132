"""What is inside the package, stated three ways that must agree: the bill of
materials in the zip (CycloneDX 1.5 JSON, bom.cdx.json), the ELF package note
in the executable (.note.package: the JSON note that systemd and scanners
read) and `main --version` (each library's version as it reports itself at run
time).

  package_metadata.py write --project-version V --gcc-major N --commit C --epoch SECONDS
      --hardening-flags FILE --built NAME=DIR... --copyright NAME=FILE...
      --bom OUT --note OUT --licenses DIR
  package_metadata.py check --bom FILE --exe MAIN [--package-dir DIR]

`write` lists every bundled component: the Debian -dev packages the
executable links from (their source package and version from dpkg), and the
libraries scripts/package builds from Debian's sources (each --built DIR
records its source, patches, configure options and flags; --copyright names
the copyright file of the source tree it was built from). Each component's
license comes from its Debian copyright file (debian_copyright.py). It writes
the bill of materials, a linker response file that holds
--package-metadata=JSON (the note: systemd's fields plus the same components,
licenses and commit) and, in the --licenses folder, NAME.txt for each
component: the copyright file and the license texts it refers to. Nothing in
them depends on the time or the folder of the build: the time is the
commit's (SOURCE_DATE_EPOCH), the serial number derives from the content.

`check` reads the bill of materials, the note (readelf -n) and `--version`
and fails, naming the difference, unless all three name the same commit and,
for each component, the same version (and the note and the bill the same
license). With --package-dir (the unpacked zip) it fails as well when a
component has no license in the bill or no text in licenses/, when the
project's license is missing from the bill or the zip, or when licenses/
holds the text of a component the bill does not list.
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import uuid

import debian_copyright

NAME = "bucket-encryption-rule"
# The project's own license (LICENSE at the repository's root and the zip's).
PROJECT_LICENSE = "Apache-2.0"

def debian_linked(gcc_major):
    """Linked from Debian's -dev packages: (component, binary package whose
    source package and version it comes from); GCC_MAJOR is the project's
    GCC (RULE_GCC_MAJOR in CMakeLists.txt)."""
    return [
        ("glibc", "libc6-dev"),
        ("libstdc++", "libstdc++-%s-dev" % gcc_major),
        ("libgcc", "libgcc-%s-dev" % gcc_major),
        ("libbacktrace", "libgcc-%s-dev" % gcc_major),
        ("openssl", "libssl-dev"),
        ("nghttp2", "libnghttp2-dev"),
        ("zlib", "zlib1g-dev"),
        ("expat", "libexpat1-dev"),
    ]


def upstream_version(debian_version):
    """"1:1.2.13.dfsg-1" -> "1.2.13": the leading dotted number after the epoch."""
    without_epoch = debian_version.split(":", 1)[-1]
    match = re.match(r"\d+(\.\d+)*", without_epoch)
    if not match:
        raise ValueError("no upstream version in %r" % debian_version)
    return match.group(0)


def debian_source_of(binary):
    done = subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}",
                           binary], capture_output=True, text=True, check=True)
    source, version = done.stdout.split()
    return source, version


def read_lines(path):
    with open(path) as source:
        return [line.strip() for line in source if line.strip()]


def os_release():
    fields = {}
    with open("/etc/os-release") as source:
        for line in source:
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    return fields.get("ID", "linux"), fields.get("VERSION_ID", "")


def hardening_flags(path):
    return [line for line in read_lines(path) if line.startswith("-")]


def built_component(name, folder):
    source, _, debian_version = read_lines(folder + "/source.txt")[0].partition("_")
    return {
        "name": name,
        "version": upstream_version(debian_version),
        "debianSource": source,
        "debianVersion": debian_version,
        "patches": read_lines(folder + "/patches.txt"),
        "configureOptions": read_lines(folder + "/configure-options.txt"),
        "compilerFlags": read_lines(folder + "/flags.txt"),
    }


def components(built, copyrights, gcc_major):
    """The bundled components, each with its license, and for each the
    copyright file it was read from: (component, origin named in the text,
    the file's text). COPYRIGHTS maps a built component to the copyright
    file of the source tree it was built from."""
    found = []
    for name, binary in debian_linked(gcc_major):
        source, version = debian_source_of(binary)
        found.append(({"name": name, "version": upstream_version(version),
                       "debianSource": source, "debianVersion": version},
                      "/usr/share/doc/%s/copyright" % binary,
                      "/usr/share/doc/%s/copyright" % binary))
    for name, folder in built:
        component = built_component(name, folder)
        found.append((component, "debian/copyright of the source package %s %s" % (
            component["debianSource"], component["debianVersion"]), copyrights[name]))
    listed = []
    for component, origin, path in found:
        text = debian_copyright.read_text(path)
        try:
            component["license"] = debian_copyright.license_of(component["name"], text)
        except debian_copyright.LicenseError as failure:
            sys.exit("package_metadata.py: %s (%s): %s" % (component["name"], path, failure))
        listed.append((component, origin, text))
    return listed


def note_of(options, listed):
    os_id, os_version = os_release()
    return {
        "type": "zip",
        "name": NAME,
        "version": options.project_version,
        "architecture": "x86_64",
        "os": os_id,
        "osVersion": os_version,
        "commit": options.commit,
        "compilerFlags": hardening_flags(options.hardening_flags),
        "components": listed,
    }


def purl(component, os_version):
    version = component["debianVersion"].replace(":", "%3A")
    return "pkg:deb/debian/%s@%s?arch=source&distro=debian-%s" % (
        component["debianSource"], version, os_version)


def bom_of(note, epoch):
    """The CycloneDX 1.5 document for the note's content."""
    bom_components = []
    for component in note["components"]:
        entry = {
            "type": "library",
            "bom-ref": component["name"],
            "name": component["name"],
            "version": component["version"],
            "licenses": [{"expression": component["license"]}],
            "purl": purl(component, note["osVersion"]),
            "properties": [
                {"name": "debian:source", "value": component["debianSource"]},
                {"name": "debian:version", "value": component["debianVersion"]},
            ],
        }
        if "configureOptions" in component:
            entry["properties"] += [
                {"name": "build:configure-options",
                 "value": " ".join(component["configureOptions"])},
                {"name": "build:compiler-flags",
                 "value": " ".join(component["compilerFlags"])},
            ]
            entry["pedigree"] = {"patches": [
                {"type": "unofficial", "diff": {"url": patch}}
                for patch in component["patches"]]}
        bom_components.append(entry)
    content = json.dumps(note, sort_keys=True).encode()
    return {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": "urn:uuid:%s" % uuid.UUID(bytes=hashlib.sha256(content).digest()[:16],
                                                 version=5),
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "component": {
                "type": "application",
                "bom-ref": NAME,
                "name": NAME,
                "version": note["version"],
                "licenses": [{"expression": PROJECT_LICENSE}],
                "properties": [
                    {"name": "vcs:commit", "value": note["commit"]},
                    {"name": "build:compiler-flags", "value": " ".join(note["compilerFlags"])},
                    {"name": "build:target", "value": "%s %s-%s, static-pie" % (
                        note["architecture"], note["os"], note["osVersion"])},
                ],
            },
        },
        "components": bom_components,
        "dependencies": [{"ref": NAME, "dependsOn": [c["name"] for c in note["components"]]}],
    }


def note_from_bom(bom):
    """The note's content as the bill of materials states it (what `check`
    compares the executable's note with)."""
    top = bom["metadata"]["component"]
    top_properties = {p["name"]: p["value"] for p in top["properties"]}
    listed = []
    for entry in bom["components"]:
        properties = {p["name"]: p["value"] for p in entry["properties"]}
        component = {"name": entry["name"], "version": entry["version"],
                     "debianSource": properties["debian:source"],
                     "debianVersion": properties["debian:version"],
                     "license": (entry.get("licenses") or [{}])[0].get("expression")}
        if "build:configure-options" in properties:
            component["patches"] = [p["diff"]["url"] for p in entry["pedigree"]["patches"]]
            component["configureOptions"] = properties["build:configure-options"].split()
            component["compilerFlags"] = properties["build:compiler-flags"].split()
        listed.append(component)
    return {"version": top["version"], "commit": top_properties["vcs:commit"],
            "compilerFlags": top_properties["build:compiler-flags"].split(),
            "components": listed}


def write_notices(folder, listed, note):
    """FOLDER/NAME.txt for each component: its copyright file and the full
    texts it refers to; the C library's with how to relink."""
    os.makedirs(folder, exist_ok=True)
    for component, origin, text in listed:
        extra = ""
        if component["name"] == "glibc":
            extra = debian_copyright.GLIBC_RELINKING.format(
                source=component["debianSource"], version=component["debianVersion"],
                os_version=note["osVersion"], commit=note["commit"])
        notice = debian_copyright.notice_of(component, origin, text, component["license"], extra)
        with open(os.path.join(folder, component["name"] + ".txt"), "w") as out:
            out.write(notice)


def write(options):
    built = [pair.split("=", 1) for pair in options.built]
    copyrights = dict(pair.split("=", 1) for pair in options.copyright)
    listed = components(built, copyrights, options.gcc_major)
    note = note_of(options, [component for component, _, _ in listed])
    write_notices(options.licenses, listed, note)
    text = json.dumps(note, separators=(",", ":"), sort_keys=False)
    # A linker response file: the whole option in single quotes; backslashes
    # escape in it, so they are doubled.
    if "'" in text:
        sys.exit("package_metadata.py: the note's JSON holds a single quote: %s" % text)
    with open(options.note, "w") as out:
        out.write("'--package-metadata=%s'\n" % text.replace("\\", "\\\\"))
    with open(options.bom, "w") as out:
        json.dump(bom_of(note, options.epoch), out, indent=2)
        out.write("\n")


def note_in(exe):
    shown = subprocess.run(["readelf", "-nW", exe], capture_output=True, text=True,
                           check=True).stdout
    match = re.search(r"Packaging Metadata: (\{.*?\})\s*$", shown, re.M)
    if not match:
        raise ValueError("%s carries no package note" % exe)
    return json.loads(match.group(1))


def version_report(exe):
    lines = subprocess.run([exe, "--version"], capture_output=True, text=True,
                           check=True, timeout=30).stdout.splitlines()
    first, commit_line, rest = lines[0], lines[1], lines[2:]
    if not first.startswith(NAME + " ") or not commit_line.startswith("commit "):
        raise ValueError("unexpected --version output: %r" % lines)
    return {"version": first.split()[1], "commit": commit_line.split()[1],
            "components": dict(line.split(" ", 1) for line in rest)}


def differences(bom, note, report):
    stated = note_from_bom(bom)
    found = []
    for key in ("version", "commit", "compilerFlags", "components"):
        if stated[key] != note.get(key):
            found.append("bill of materials and package note differ in %s: %s against %s" % (
                key, json.dumps(stated[key]), json.dumps(note.get(key))))
    for key in ("version", "commit"):
        if stated[key] != report[key]:
            found.append("--version says %s %s, the bill of materials %s" % (
                key, report[key], stated[key]))
    listed = {c["name"]: c["version"] for c in stated["components"]}
    for name, version in report["components"].items():
        if name not in listed:
            found.append("--version names %s %s, which the bill of materials does not list"
                         % (name, version))
        elif listed[name] != version:
            found.append("%s reports version %s at run time; the bill of materials says %s"
                         % (name, version, listed[name]))
    return found


def license_gaps(bom, folder):
    """What the package lacks of the licenses: each component's expression in
    the bill and its text in FOLDER/licenses/NAME.txt, the project's license
    on the bill's metadata.component and in FOLDER/LICENSE; and texts of
    components that the bill does not list."""
    def stated(entry):
        choices = entry.get("licenses") or [{}]
        return len(choices) == 1 and choices[0].get("expression", "").strip()

    def has_text(path):
        return os.path.isfile(path) and os.path.getsize(path) > 0

    found = []
    if stated(bom["metadata"]["component"]) != PROJECT_LICENSE:
        found.append("the bill of materials does not give the project's license, %s"
                     % PROJECT_LICENSE)
    if not has_text(os.path.join(folder, "LICENSE")):
        found.append("the package holds no LICENSE")
    names = set()
    for entry in bom["components"]:
        names.add(entry["name"] + ".txt")
        if not stated(entry):
            found.append("the bill of materials gives %s no license" % entry["name"])
        if not has_text(os.path.join(folder, "licenses", entry["name"] + ".txt")):
            found.append("the package holds no license text of %s (licenses/%s.txt)"
                         % (entry["name"], entry["name"]))
    shipped = os.listdir(os.path.join(folder, "licenses")) if os.path.isdir(
        os.path.join(folder, "licenses")) else []
    for extra in sorted(set(shipped) - names):
        found.append("licenses/%s is the text of no component of the bill of materials" % extra)
    return found


def check(options):
    with open(options.bom) as source:
        bom = json.load(source)
    found = differences(bom, note_in(options.exe), version_report(options.exe))
    if options.package_dir:
        found += license_gaps(bom, options.package_dir)
    if found:
        for line in found:
            print("package: %s" % line, file=sys.stderr)
        return 1
    print("package: bill of materials, package note and --version agree (commit %s, %d "
          "components)" % (bom["metadata"]["component"]["properties"][0]["value"],
                           len(bom["components"])))
    return 0


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    writing = commands.add_parser("write")
    writing.add_argument("--project-version", required=True)
    writing.add_argument("--gcc-major", required=True)
    writing.add_argument("--commit", required=True)
    writing.add_argument("--epoch", type=int, required=True)
    writing.add_argument("--hardening-flags", required=True)
    writing.add_argument("--built", action="append", default=[])
    writing.add_argument("--copyright", action="append", default=[])
    writing.add_argument("--licenses", required=True)
    writing.add_argument("--bom", required=True)
    writing.add_argument("--note", required=True)
    checking = commands.add_parser("check")
    checking.add_argument("--bom", required=True)
    checking.add_argument("--exe", required=True)
    checking.add_argument("--package-dir")
    options = parser.parse_args()
    if options.command == "write":
        write(options)
        return 0
    try:
        return check(options)
    except (OSError, ValueError, KeyError, subprocess.SubprocessError) as failure:
        print("package: cannot compare the package's statements: %s" % failure, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())

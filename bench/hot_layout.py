#!/usr/bin/env python3
"""Writes the linker script that gathers what serving invocations touches.

  bench/hot_layout.py MAP EXE SERVED START CALLGRIND... > rule/static/hot_layout.ld

MAP is the GNU ld link map of EXE, an executable that still has its symbol
table. CALLGRIND are callgrind outputs (--demangle=no) of EXE serving
invocations. SERVED and START are copies of EXE on a file system without
read-ahead whose page cache held nothing of them before, respectively, the
same invocations were served natively from SERVED, and START was started and
answered a Ping: their cached pages are exactly the pages those runs read.

The kernel maps an executable's pages 64 KB at a time around each page
touched. The input sections that serving touches are spread over all of the
static libraries' code, so every window of it ends up resident. The script
places them first, in output sections of their own:

- code: each input section holding a function that callgrind saw run, and
  each section lying alone on a page the native run read that holds no such
  function (the CPU-specific variants that a run under valgrind does not pick);
- read-only data and relocated read-only data: the sections of the objects
  whose code is placed first, and the sections the native run read.

A section counts as read from a page when it lies within that page (at most
8 KB long) or covers it whole: a large section that only shares its edge page
with a neighbour that was read stays where it is.

Within each output section, what the start-up run read comes first: the
first Ping then maps a few contiguous windows instead of windows all over
the gathered code. Last in the code come the other variants of the C
library's string and memory functions that serving uses (memmove-evex,
memmove-avx-unaligned-erms, ...): the C library picks one per processor
model, so on another processor serving still finds its variants gathered.
"""
import bisect
import collections
import ctypes
import os
import re
import subprocess
import sys

PAGE = 4096
SMALL_SECTION = 2 * PAGE
# Output sections that get a ".hot" counterpart, and where that goes: before
# the code, after the read-only data (so that it stays in the read-only
# segment), before the relocated read-only data (so that it stays in RELRO).
OUTPUTS = (('.text', 'BEFORE .text'),
           ('.rodata', 'AFTER .rodata'),
           ('.data.rel.ro', 'BEFORE .data.rel.ro'))
OUTPUT_NAMES = tuple(name for name, _ in OUTPUTS)

Section = collections.namedtuple('Section', 'output name address size file')


def read_map(path):
    """The input sections that the map places in OUTPUTS (or their .hot
    counterparts), with their addresses."""
    sections = []
    output = None
    pending = None
    with open(path, errors='replace') as map_file:
        lines = map_file.read().splitlines()
    for line in lines:
        fields = line.split()
        if line and not line[0].isspace():
            name = fields[0][:-len('.hot')] if fields[0].endswith('.hot') else fields[0]
            output = name if name in OUTPUT_NAMES else None
            pending = None
            continue
        if output is None or not fields:
            continue
        if pending is not None:
            if len(fields) == 3 and fields[0].startswith('0x'):
                sections.append(Section(output, pending, int(fields[0], 16),
                                        int(fields[1], 16), fields[2]))
            pending = None
            continue
        # " .name addr size file", or " .name" alone when the name is long.
        if line.startswith('  ') or not fields[0].startswith('.'):
            continue
        if len(fields) == 1:
            pending = fields[0]
        elif len(fields) == 4 and fields[1].startswith('0x'):
            sections.append(Section(output, fields[0], int(fields[1], 16),
                                    int(fields[2], 16), fields[3]))
    return [s for s in sections if s.size > 0]


def functions_run(paths):
    """Names of the functions with a cost of their own in callgrind outputs."""
    names = set()
    for path in paths:
        ids = {}
        current = None
        after_calls = False
        with open(path, errors='replace') as profile:
            lines = profile.read().splitlines(keepends=True)
        for line in lines:
            if line.startswith(('fn=', 'cfn=')):
                match = re.match(r'c?fn=\((\d+)\)(?: (.*))?', line.rstrip('\n'))
                if match and match.group(2):
                    ids[match.group(1)] = match.group(2)
                if line.startswith('fn='):
                    current = ids.get(match.group(1)) if match else None
                    after_calls = False
            elif line.startswith('calls='):
                after_calls = True  # the next cost line is the call's, not fn's
            elif line[:1] in '0123456789+-*':
                if after_calls:
                    after_calls = False
                elif current:
                    names.add(current)
    return names


def function_addresses(exe, names):
    listing = subprocess.run(['nm', '--defined-only', exe], check=True,
                             capture_output=True, text=True).stdout
    addresses = []
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in 'tTwWiI' and fields[2] in names:
            addresses.append(int(fields[0], 16))
    return sorted(addresses)


def cached_pages(path):
    """Indexes of the pages of the file at PATH that are in the page cache."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                          ctypes.c_int, ctypes.c_long]
    libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
    fd = os.open(path, os.O_RDONLY)
    size = os.fstat(fd).st_size
    address = libc.mmap(None, size, 1, 1, fd, 0)  # PROT_READ, MAP_SHARED
    if address in (None, ctypes.c_void_p(-1).value):
        raise OSError(ctypes.get_errno(), 'mmap of ' + path)
    pages = (size + PAGE - 1) // PAGE
    vector = (ctypes.c_ubyte * pages)()
    if libc.mincore(ctypes.c_void_p(address), size, vector) != 0:
        raise OSError(ctypes.get_errno(), 'mincore of ' + path)
    os.close(fd)
    return {i for i in range(pages) if vector[i] & 1}


def pages_read(exe, cached):
    """The address ranges of the loaded pages of EXE whose file pages are in
    CACHED."""
    headers = subprocess.run(['readelf', '-lW', exe], check=True, capture_output=True,
                             text=True).stdout
    ranges = []
    for line in headers.splitlines():
        fields = line.split()
        if not fields or fields[0] != 'LOAD':
            continue
        offset, address, size = int(fields[1], 16), int(fields[2], 16), int(fields[4], 16)
        for page in cached:
            start = page * PAGE
            if start < offset + size and offset < start + PAGE:
                ranges.append((address + start - offset, address + start - offset + PAGE))
    return sorted(ranges)


def overlapping(section, ranges):
    start, end = section.address, section.address + section.size
    return [(a, b) for a, b in ranges if a < end and start < b]


def read_alone(section, ranges):
    """Whether the native run read SECTION by the rule in the module comment."""
    start, end = section.address, section.address + section.size
    return any(section.size <= SMALL_SECTION or (start <= a and b <= end)
               for a, b in overlapping(section, ranges))


# The C library's processor-specific variants: family, then the variant.
VARIANT_MEMBER = re.compile(r'libc\.a\(((?:mem|str|stp|rawmem|wmem|wcs)[a-z0-9_]*)-'
                            r'(?:sse|ssse|avx|evex|erms|generic|nonascii)[a-z0-9_-]*\.o\)$')


def variant_family(section):
    match = VARIANT_MEMBER.search(section.file)
    return match.group(1) if match else None


def other_variants(sections, hot):
    """The code sections of the variants of the C library functions that HOT
    uses, which HOT does not hold."""
    families = {variant_family(s) for s in hot} - {None}
    held = set(hot)
    return [s for s in sections if s.output == '.text' and s not in held and
            variant_family(s) in families]


def member_pattern(file):
    """The linker script pattern of an input file as the map names it."""
    match = re.match(r'(?:.*/)?([^/(]+\.a)\(([^)]+)\)$', file)
    if match:
        return '*%s:%s' % (match.group(1), match.group(2))
    return '*' + file.rsplit('/', 1)[-1]


def hot_sections(sections, run_addresses, read_ranges):
    code = [s for s in sections if s.output == '.text']
    ran = [s for s in code if _holds_any(s, run_addresses)]
    ran_pages = {a // PAGE for s in ran for a in range(s.address, s.address + s.size, PAGE)}
    ran_pages |= {(s.address + s.size - 1) // PAGE for s in ran}
    ran_set = set(ran)
    hot = list(ran)
    for s in code:
        if s in ran_set:
            continue
        pages = [a // PAGE for a, _ in overlapping(s, read_ranges)]
        if pages and read_alone(s, read_ranges) and not all(p in ran_pages for p in pages):
            hot.append(s)
    hot_files = {s.file for s in ran}
    hot += [s for s in sections
            if s.output != '.text' and (s.file in hot_files or read_alone(s, read_ranges))]
    return hot


def _holds_any(section, sorted_addresses):
    i = bisect.bisect_left(sorted_addresses, section.address)
    return i < len(sorted_addresses) and sorted_addresses[i] < section.address + section.size


def write_script(hot, out, start_ranges=(), last=()):
    entries = collections.defaultdict(list)
    seen = set()
    sizes = collections.Counter()
    ordered = sorted(hot, key=lambda s: (not read_alone(s, start_ranges), s.address))
    for s in ordered + sorted(last, key=lambda s: s.address):
        entry = '%s(%s)' % (member_pattern(s.file), s.name)
        sizes[s.output] += s.size
        if (s.output, entry) not in seen:
            seen.add((s.output, entry))
            entries[s.output].append(entry)
    out.write('/* What serving invocations touches, placed together: %d KB of code,\n'
              '   %d KB of read-only data, %d KB of relocated read-only data (input\n'
              '   sections as the profile found them). Written by scripts/profile-layout\n'
              '   (bench/hot_layout.py explains the choice); regenerate it rather than\n'
              '   editing it. Patterns that match nothing are ignored. */\n'
              % (sizes['.text'] // 1024, sizes['.rodata'] // 1024, sizes['.data.rel.ro'] // 1024))
    for output, where in OUTPUTS:
        out.write('SECTIONS\n{\n  %s.hot :\n  {\n' % output)
        for entry in entries[output]:
            out.write('    %s\n' % entry)
        out.write('  }\n}\nINSERT %s;\n' % where)


def main():
    if len(sys.argv) < 6:
        sys.exit('usage: hot_layout.py MAP EXE SERVED START CALLGRIND...')
    map_path, exe, served, start, profiles = (sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4],
                                              sys.argv[5:])
    sections = read_map(map_path)
    if not sections:
        sys.exit('hot_layout.py: no input sections found in ' + map_path)
    run_addresses = function_addresses(exe, functions_run(profiles))
    if not run_addresses:
        sys.exit('hot_layout.py: the profiles name no function of ' + exe)
    read_ranges = pages_read(exe, cached_pages(served))
    start_ranges = pages_read(exe, cached_pages(start))
    hot = hot_sections(sections, run_addresses, read_ranges)
    # Variants that only the run under valgrind (another processor model, as
    # far as the C library can tell) used go last with the others.
    last = [s for s in hot if variant_family(s) and not read_alone(s, read_ranges)]
    last += other_variants(sections, hot)
    placed_last = set(last)
    write_script([s for s in hot if s not in placed_last], sys.stdout, start_ranges, last)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Tests of bench/hot_layout.py, the writer of rule/static/hot_layout.ld: how
it reads GNU ld's link map, which sections it gathers and in what order."""
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'bench'))
import hot_layout  # noqa: E402

LIBC = '/usr/lib/x86_64-linux-gnu/libc.a'
CRYPTO = '/usr/lib/x86_64-linux-gnu/libcrypto.a'

# A link map as GNU ld writes it: long section names on a line of their own,
# fills, patterns, symbols and relaxation notes between the input sections,
# output sections that are neither code nor (relocated) read-only data, and
# the .hot counterparts an earlier layout made.
MAP = f"""
Memory Configuration

Linker script and memory map

.init           0x0000000000401000       0x1b
 .init          0x0000000000401000        0x4 /usr/lib/x86_64-linux-gnu/crti.o

.text.hot       0x0000000000402000     0x2100
 *libc.a:malloc.o(.text)
 .text          0x0000000000402000     0x2000 {LIBC}(malloc.o)
                0x0000000000402010                malloc
 *fill*         0x0000000000404000       0x10
 .text._ZN4rule14ReceiveMessageERKN7runtime17InvocationContextENS_13ClientContextE
                0x0000000000404010       0xf0 librule_lib.a(handler.cpp.o)

.text           0x0000000000405000     0x9100
 *(.text.unlikely .text.*_unlikely .text.unlikely.*)
 .text          0x0000000000405000     0x5000 {CRYPTO}(libcrypto-lib-x509_vfy.o)
 .text          0x000000000040a000      0x100 {LIBC}(strlen-evex.o)
 .text.avx      0x000000000040a100      0x100 {LIBC}(strlen-avx2.o)
 .text          0x000000000040a200     0x3000 {CRYPTO}(libcrypto-lib-bn_exp.o)
 .text          0x000000000040d200      0x100 {LIBC}(memchr-avx2.o)

.rodata         0x0000000000500000     0x1100
 .rodata        0x0000000000500000     0x1000 {CRYPTO}(libcrypto-lib-x509_vfy.o)
 .rodata.str1.1
                0x0000000000501000       0x2c {LIBC}(malloc.o)
                                         0x46 (size before relaxing)

.data           0x0000000000600000      0x100
 .data          0x0000000000600000      0x100 {LIBC}(malloc.o)
"""


def section(sections, file_part, output='.text'):
    found = [s for s in sections if file_part in s.file and s.output == output]
    assert len(found) == 1, (file_part, found)
    return found[0]


class ReadMapTest(unittest.TestCase):
    def test_input_sections_of_code_and_read_only_data(self):
        with tempfile.NamedTemporaryFile('w', suffix='.map') as map_file:
            map_file.write(MAP)
            map_file.flush()
            sections = hot_layout.read_map(map_file.name)
        shown = [(s.output, s.name, hex(s.address), s.size, os.path.basename(s.file))
                 for s in sections]
        self.assertEqual(shown, [
            ('.text', '.text', '0x402000', 0x2000, 'libc.a(malloc.o)'),
            ('.text',
             '.text._ZN4rule14ReceiveMessageERKN7runtime17InvocationContextENS_13ClientContextE',
             '0x404010', 0xf0, 'librule_lib.a(handler.cpp.o)'),
            ('.text', '.text', '0x405000', 0x5000, 'libcrypto.a(libcrypto-lib-x509_vfy.o)'),
            ('.text', '.text', '0x40a000', 0x100, 'libc.a(strlen-evex.o)'),
            ('.text', '.text.avx', '0x40a100', 0x100, 'libc.a(strlen-avx2.o)'),
            ('.text', '.text', '0x40a200', 0x3000, 'libcrypto.a(libcrypto-lib-bn_exp.o)'),
            ('.text', '.text', '0x40d200', 0x100, 'libc.a(memchr-avx2.o)'),
            ('.rodata', '.rodata', '0x500000', 0x1000, 'libcrypto.a(libcrypto-lib-x509_vfy.o)'),
            ('.rodata', '.rodata.str1.1', '0x501000', 0x2c, 'libc.a(malloc.o)'),
        ])


class LayoutTest(unittest.TestCase):
    def setUp(self):
        with tempfile.NamedTemporaryFile('w', suffix='.map') as map_file:
            map_file.write(MAP)
            map_file.flush()
            self.sections = hot_layout.read_map(map_file.name)

    def test_what_ran_or_was_read_alone_is_gathered_with_its_objects_data(self):
        x509 = section(self.sections, 'x509_vfy')
        bn_exp = section(self.sections, 'bn_exp')
        # x509_vfy ran (callgrind); strlen-evex was read natively on a page of
        # its own; bn_exp only shares its first page with the strlen variants.
        run = [x509.address + 0x40]
        read = [(0x40a000, 0x40b000)]
        hot = hot_layout.hot_sections(self.sections, run, read)
        names = {os.path.basename(s.file) + ':' + s.output for s in hot}
        self.assertIn('libcrypto.a(libcrypto-lib-x509_vfy.o):.text', names)
        self.assertIn('libcrypto.a(libcrypto-lib-x509_vfy.o):.rodata', names)
        self.assertIn('libc.a(strlen-evex.o):.text', names)
        self.assertNotIn(bn_exp, hot)
        self.assertNotIn('libc.a(memchr-avx2.o):.text', names)

    def test_start_up_first_other_variants_last(self):
        malloc = section(self.sections, '(malloc.o)')
        x509 = section(self.sections, 'x509_vfy')
        evex = section(self.sections, 'strlen-evex')
        hot = [x509, evex, malloc]
        last = hot_layout.other_variants(self.sections, hot)
        self.assertEqual([os.path.basename(s.file) for s in last], ['libc.a(strlen-avx2.o)'])
        out = io.StringIO()
        hot_layout.write_script(hot, out, start_ranges=[(0x405000, 0x406000)], last=last)
        text = out.getvalue()
        code = text[text.index('.text.hot'):text.index('INSERT BEFORE .text;')]
        entries = [line.strip() for line in code.splitlines() if line.strip().startswith('*')]
        self.assertEqual(entries, [
            '*libcrypto.a:libcrypto-lib-x509_vfy.o(.text)',  # read by the start-up run
            '*libc.a:malloc.o(.text)',
            '*libc.a:strlen-evex.o(.text)',
            '*libc.a:strlen-avx2.o(.text.avx)',
        ])
        self.assertIn('INSERT AFTER .rodata;', text)
        self.assertIn('INSERT BEFORE .data.rel.ro;', text)


if __name__ == '__main__':
    unittest.main()

#!/usr/bin/env python3
"""Tests of the lean text's expressions (values followed as bits, casts where
they change something) and of its printing with the parentheses C needs."""

import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

# The shared set-up lives beside this file, wherever the tests are run from.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gen_test_support import lean, render_lean, unfused  # noqa: E402


class Expressions(unittest.TestCase):
    """The lean text's expressions: values followed as bits, casts written
    only where they change something."""

    STATE = '''
state 100 t_fold
    row 0x1000 0xF000
    STMT
    use refill
end
'''

    def store_of_dx(self, stmt):
        r = render_lean(self.STATE.replace('STMT', stmt))
        body = unfused(r.body).split('#END')[0]
        return [line for line in body.split('\n') if line.startswith('S->m_da[')][-1]

    def test_the_bits_of_masks_ors_and_shifts_are_the_values_c_computes(self):
        rng = random.Random(17)
        a, b = ('loc', 'a'), ('loc', 'b')

        def value(bits, env):
            v = bits[0]
            for atom, right, mask, left in bits[1]:
                v |= ((env[atom] >> right) & mask) << left
            return v

        def atom(x, width):
            return (0, ((x, 0, width, 0),))

        low_and_high = lean.bits_or(lean.bits_and(atom(a, 0xFFFFFFFF), 0xFFFF),
                                    lean.bits_shl(atom(b, 0xFFFF), 16))
        cases = [  # (bits, the value C computes from a (u32) and b (u16))
            (lean.bits_and(atom(a, 0xFFFFFFFF), 0xFFFF0000), lambda x, y: x & 0xFFFF0000),
            (lean.bits_shr(lean.bits_shl(atom(b, 0xFFFF), 16), 16), lambda x, y: y),
            (lean.bits_shr(atom(a, 0xFFFFFFFF), 20), lambda x, y: x >> 20),
            (lean.bits_shl(lean.bits_shr(atom(a, 0xFFFFFFFF), 4), 12),
             lambda x, y: ((x >> 4) << 12) & 0xFFFFFFFF),
            (low_and_high, lambda x, y: (x & 0xFFFF) | (y << 16)),
            # A word put into the high half and taken out again.
            (lean.bits_shr(low_and_high, 16), lambda x, y: y),
            (lean.bits_and(low_and_high, 0xFF00FF), lambda x, y: (x & 0xFF) | ((y & 0xFF) << 16)),
            (lean.bits_and(lean.bits_or(atom(a, 0xFFFFFFFF), (0x8001, ())), 0x800F),
             lambda x, y: (x | 0x8001) & 0x800F),
        ]
        for bits, want in cases:
            for _ in range(200):
                x, y = rng.getrandbits(32), rng.getrandbits(16)
                self.assertEqual(value(bits, {a: x, b: y}), want(x, y), bits)
        self.assertEqual(lean.bits_shr(low_and_high, 16)[1], ((b, 0, 0xFFFF, 0),))

    def test_values_whose_parts_cancel_fold(self):
        cases = [
            # A long assembled from the extension word: the record's half
            # masked off again, the value known when the module is written.
            ('m_at = (m_at & 0xffff) | ((u32)m_irc << 16); Dx = (u32)(u16)(m_at >> 16);',
             r'^S->m_da\[@K\d+@\] = @K\d+@;$'),
            # The high half of a value made of two words is the second word.
            ('m_dt = Dy; m_at = (m_dt & 0xffff) | ((u32)m_edb << 16); '
             'Dx = (m_at & 0xffff0000) | (m_dt & 0xffff);',
             r'^S->m_da\[@K\d+@\] = @K\d+@ \| \(v\d+ & 65535\);$'),
            # A cast and a mask that keep the same bits: one mask.
            ('Dx = (u32)((u16)Dy & 0xffff) << 16;',
             r'^S->m_da\[@K\d+@\] = \(S->m_da\[@K\d+@\] & 65535u\) << 16;$'),
        ]
        for stmt, store in cases:
            with self.subTest(stmt=stmt):
                line = self.store_of_dx(stmt)
                self.assertRegex(line, store)
                self.assertNotIn('>>', line)

    def test_a_cast_is_written_where_it_changes_the_value_or_the_type(self):
        cases = [
            ('Dx = (u32)(s32)(s16)Dy;', r'= \(s16\)S->m_da\[@K\d+@\];$'),  # the sign stays
            ('Dx = (u32)(u32)(Dy + 1);', r'= S->m_da\[@K\d+@\] \+ 1;$'),
            ('Dx = (u32)(u16)Dy - 1;', r'= \(S->m_da\[@K\d+@\] & 65535u\) - 1;$'),
            ('Dx = (u16)Dy - 1;', r'= \(u16\)S->m_da\[@K\d+@\] - 1;$'),
            # TinyCC makes an s8 a u16 without cutting the sign extension off
            # at 16 bits; through an int it does.
            ('Dx = (u16)(s8)(u8)Dy;', r'= \(u16\)\(s32\)\(s8\)\(u8\)S->m_da\[@K\d+@\];$'),
        ]
        for stmt, store in cases:
            with self.subTest(stmt=stmt):
                self.assertRegex(self.store_of_dx(stmt), store)

    def test_a_register_written_in_halves_is_stored_once_where_nothing_looks_between(self):
        def stores(stmt):
            r = render_lean(self.STATE.replace('STMT', stmt))
            body = unfused(r.body).split('#END')[0]
            return [line for line in body.split('\n') if line.startswith('S->m_da[')]

        cases = [
            # The second half keeps the first's: one whole store (of two
            # module-time words, itself known when the module is written).
            ('set_16l(Dx, m_irc); set_16h(Dx, m_dbin);', [r'^S->m_da\[@K\d+@\] = @K\d+@;$']),
            # A read of the register between: both stay.
            ('set_16l(Dx, m_irc); m_at = Dx; set_16h(Dx, m_dbin);',
             [r'& 4294901760u\) \| @K\d+@;$', r'^S->m_da\[@K\d+@\] = @K\d+@;$']),
            # Another register between, which may be the same one: both
            # stores stay, the second reads the record.
            ('set_16l(Dx, m_irc); Dy = 5; set_16h(Dx, m_dbin);',
             [r'& 4294901760u\) \| @K', r'= 5;$', r'^S->m_da\[@K\d+@\] = \(S->m_da\[@K\d+@\] & 65535u\) \|']),
            # An address register (its index known when the module runs).
            ('set_16l(Ay, m_irc); set_16h(Ay, m_dbin);', [r'^S->m_da\[@RYA@\] = [^S]*;$']),
        ]
        for stmt, want in cases:
            with self.subTest(stmt=stmt):
                got = stores(stmt)
                self.assertEqual(len(got), len(want), got)
                for line, pattern in zip(got, want):
                    self.assertRegex(line, pattern)

    def test_comparisons_the_bits_decide_fold(self):
        self.assertRegex(self.store_of_dx('Dx = ((Dy & 0xfffe) | 1) == 0 ? 3 : 4;'), r'= 4;$')
        self.assertRegex(self.store_of_dx('Dx = (Dy & 0xff) != 0x100 ? 3 : 4;'), r'= 3;$')


import c_reader  # noqa: E402
import m68k_c_print as cprint  # noqa: E402 (on the path once the generator is loaded)
import m68k_lean_expr as expr  # noqa: E402

# The locals of the printer's tests and their types; S->m_dt is a u32 field,
# S->m_aluo a u16 one.
PRINT_LOCALS = {'a': 'u32', 'b': 'u16', 'c': 's16', 'd': 's8', 'e': 's32'}
PRINT_FIELDS = {'m_dt': 'u32', 'm_aluo': 'u16'}


def c_of(text):
    """C text whose names of PRINT_LOCALS and S->fields are references."""
    parts = []
    for piece in re.split(r'(\b[a-e]\b|S->m_\w+)', text):
        if piece.startswith('S->'):
            parts.append(lean.field(piece[3:]))
        elif piece in PRINT_LOCALS:
            parts.append(lean.local(piece))
        else:
            parts.append(piece)
    return lean.C(*parts)


def printed(text):
    """A line's text printed from the tree it reads as."""
    types = cprint.Types(PRINT_LOCALS, {}, PRINT_FIELDS)
    return str(cprint.tidy(c_reader.built(c_of(text), types), types))


class Printing(unittest.TestCase):
    """The lean text printed again with the parentheses C needs and the casts
    that change something."""

    def test_only_the_parentheses_precedence_needs(self):
        cases = [
            ('x = (a & 3) | e;', 'x = a & 3 | e;'),
            ('x = a - (e - 1);', 'x = a - (e - 1);'),
            ('x = (a - e) - 1;', 'x = a - e - 1;'),
            ('x = (a << 2) + 1;', 'x = (a << 2) + 1;'),
            ('x = (a & 1) == 0;', 'x = (a & 1) == 0;'),
            ('if(((S->m_dt & 4) || ((S->m_dt & 10) == 8)) || e) goto L;',
             'if(S->m_dt & 4 || (S->m_dt & 10) == 8 || e) goto L;'),
            ('if(!(pg = PG->read[(a >> 12) & 4095]) || (((a & 4095) + 2) & 4097)) goto X;',
             'if(!(pg = PG->read[a >> 12 & 4095]) || (a & 4095) + 2 & 4097) goto X;'),
            ('x = (e) ? (a) : (b ? 1 : 2);', 'x = e ? a : b ? 1 : 2;'),
            ('x = (e ? a : b) ? 1 : 2;', 'x = (e ? a : b) ? 1 : 2;'),
            ('x = (y = 1);', 'x = y = 1;'),
            ('x = -(-e); y = -(~e); z = !(!e);', 'x = -(-e); y = -~e; z = !!e;'),
            ('x = (*(const u16 *)((const u8 *)pg + (a & 4094)));',
             'x = *(const u16 *)((const u8 *)pg + (a & 4094));'),
            ('f(S, (a + 1), (e, 2)); g();', 'f(S, a + 1, (e, 2)); g();'),
            ('if(!(lr = *(const u8 *const *)((const u8 *)PR + (a >> 9 & 32760))) || '
             '((a & 4095) + 2) & 4097) goto X;',
             'if(!(lr = *(const u8 *const *)((const u8 *)PR + (a >> 9 & 32760))) || '
             '(a & 4095) + 2 & 4097) goto X;'),
            ('if(e) {', 'if(e) {'),
            ('} else {', '} else {'),
            ('goto L;', 'goto L;'),
            # What the reader does not know stays as it is.
            ('x = a ## b;', 'x = a ## b;'),
        ]
        self.assert_printed(cases)

    def assert_printed(self, cases):
        for text, want in cases:
            self.assertEqual(printed(text), want, text)

    def test_a_truth_as_a_number_is_written_without_branches(self):
        cases = [
            ('x = (a & 10) == 8 || (a & 10) == 2 ? 1 : 0;', 'x = (a & 10) == 8 | (a & 10) == 2;'),
            ('x = S->m_dt & 4 || !e ? 1 : 0;', 'x = (s32)(S->m_dt >> 2 & 1) | !e;'),
            ('x = S->m_dt & 5 || a < e ? 1 : 0;', 'x = (S->m_dt & 5) != 0 | a < e;'),
            ('x = a - (a & 65536u ? 1 : 0);', 'x = a - (s32)(a >> 16 & 1);'),
            ('x = b & 1 ? 1 : 0;', 'x = (s32)(b & 1);'),
            ('x = b & 65536 ? 1 : 0;', 'x = (b & 65536) != 0;'),  # no bit of b
            ('x = a & 6 ? 1 : 0;', 'x = (a & 6) != 0;'),
            # A short-circuit that may guard what it reads stays.
            ('x = e && a / e ? 1 : 0;', 'x = e && a / e;'),
            ('x = e == 0 ? 4 : 0;', 'x = (e == 0) << 2;'),
            ('x = a ? 3 : 0;', 'x = a ? 3 : 0;'),
            ('x = S->m_dt & 5 ? 0 : 1;', 'x = (S->m_dt & 5) == 0;'),
            ('x = a & 4 || e < 2 ? 0 : 1;', 'x = ((s32)(a >> 2 & 1) | e < 2) == 0;'),
        ]
        self.assert_printed(cases)

    def test_a_store_of_one_half_of_a_word_writes_that_half_alone(self):
        cases = [
            ('S->m_dt = S->m_dt & 4294901760u | b;', '*(u16 *)&S->m_dt = b;'),
            ('S->m_dt = S->m_dt & 4294901760u | a & 65535u;', '*(u16 *)&S->m_dt = a;'),
            ('S->m_dt = a & 254u | S->m_dt & 4294901760u;', '*(u16 *)&S->m_dt = a & 254u;'),
            ('S->m_dt = S->m_dt & 4294901760u | 0x7u;', '*(u16 *)&S->m_dt = 0x7u;'),
            ('S->m_dt = S->m_dt & 65535u | (u32)b << 16;', '*((u16 *)&S->m_dt + 1) = b;'),
            ('S->m_dt = S->m_dt & 65535u | a << 16;', '*((u16 *)&S->m_dt + 1) = a;'),
            # A value wider than the half, a signed one shifted, another
            # mask, another target: the whole word.
            ('S->m_dt = S->m_dt & 4294901760u | a;', 'S->m_dt = S->m_dt & 4294901760u | a;'),
            ('S->m_dt = S->m_dt & 65535u | e << 16;', 'S->m_dt = S->m_dt & 65535u | e << 16;'),
            ('S->m_dt = S->m_dt & 4294967040u | b;', 'S->m_dt = S->m_dt & 4294967040u | b;'),
            ('S->m_dt = a & 4294901760u | b;', 'S->m_dt = a & 4294901760u | b;'),
            ('S->m_aluo = S->m_aluo & 65280u | b;', 'S->m_aluo = S->m_aluo & 65280u | b;'),
        ]
        self.assert_printed(cases)

    def test_casts_that_change_nothing_go(self):
        cases = [
            ('x = (s16)(u16)(a);', 'x = (s16)a;'),
            ('x = (u8)(s16)(u16)(a);', 'x = (u8)a;'),
            ('x = (s16)(u8)(a);', 'x = (s16)(u8)a;'),  # the inner one is narrower
            ('x = (u16)(s32)(d);', 'x = (u16)(s32)d;'),  # an s8 keeps its casts
            ('x = (u32)(a) + (s32)(e);', 'x = a + e;'),
            ('x = (u32)(s16)b + a;', 'x = (s16)b + a;'),
            ('x = (u32)(s16)b + 1;', 'x = (u32)(s16)b + 1;'),  # the sum's type is the cast's
            # Of two, one stays: b - c would be an int's, shifted as one.
            ('x = ((u32)(b) - (u32)(c)) >> 31;', 'x = b - (u32)c >> 31;'),
            ('x = a << (u32)(b);', 'x = a << b;'),
            ('x = (u32)(b) << 16;', 'x = (u32)b << 16;'),
            ('b = (u16)(a >> 8);', 'b = a >> 8;'),
            ('a = (u16)(a >> 8);', 'a = (u16)(a >> 8);'),
            ('S->m_aluo = (u16)(S->m_dt);', 'S->m_aluo = S->m_dt;'),
            ('S->m_dt = (u32)(s16)(u16)(S->m_aluo);', 'S->m_dt = (s16)S->m_aluo;'),
        ]
        self.assert_printed(cases)

    def test_a_register_a_local_holds_is_read_from_the_local(self):
        C, Ref, local, field = lean.C, lean.Ref, lean.local, lean.field
        names = [('v0', 'u32'), ('v1', 'u32'), ('v2', 'u32'), ('v3', 'u16')]
        types = cprint.Types(dict(names), {}, PRINT_FIELDS)

        def Line(c, *rest):
            return lean.Line(c_reader.built(c, types), *rest)

        def reg(*rest):
            return C(field('m_da'), '[', Ref('reg', 'RYA'), ']', *rest)

        body = type('Body', (), {})()
        body.eager, body.slot_types = None, []
        body.steps = [lean.Locals(names),
                      Line(C(local('v0'), ' = ', reg(), ';'), 'local', 'v0'),
                      Line(C(local('v3'), ' = ', reg(), ';'), 'local', 'v3'),
                      Line(C(local('v1'), ' = (', reg(), ' + 2);'), 'local', 'v1'),
                      Line(C(reg(' = '), local('v1'), ';'), 'store', 'm_da'),
                      Line(C(local('v2'), ' = ', reg(), ' + 2;'), 'local', 'v2')]
        lean.spelled(body, PRINT_FIELDS)
        self.assertEqual([str(line) for line in body.steps[1:]],
                         ['v0 = S->m_da[@RYA@];', 'v3 = v0;', 'v1 = v0 + 2;',
                          'S->m_da[@RYA@] = v1;', 'v2 = S->m_da[@RYA@] + 2;'])

    def test_printed_expressions_compute_what_the_rendering_wrote(self):
        """Random expressions over every type, each operation parenthesised,
        and their printed forms, compiled by the modules' compiler: equal
        for every operand tried."""
        import shutil
        cc = shutil.which('tcc') or shutil.which('cc')
        if cc is None:
            self.skipTest('no C compiler')
        rng = random.Random(5)
        casts = ['u8', 'u16', 'u32', 's8', 's16', 's32']
        ops = ['+', '-', '*', '&', '|', '^', '<<', '>>', '==', '!=', '<', '>=', '&&', '||']

        def expr(depth):
            k = rng.randrange(8) if depth else 0
            if k == 0:
                return rng.choice(['a', 'b', 'c', 'd', 'e', '3', '65535u', '2147483648u'])
            if k == 1:
                return f'({rng.choice(casts)})({expr(depth - 1)})'
            if k == 2:
                return f'({rng.choice("-~!")}({expr(depth - 1)}))'
            if k == 3:
                # A truth as a number: of a bit, of any value, of a logical
                # operation.
                truth = rng.randrange(4)
                if truth == 1:
                    bit = rng.choice(['1', '128', '32768', '65536u', '2147483648u', '256'])
                    return f'((({expr(depth - 1)}) & {bit}) ? {rng.choice("14")} : 0)'
                if truth >= 2:
                    return f'(({expr(depth - 1)}) ? {"10"[truth - 2]} : {"01"[truth - 2]})'
                return f'(({expr(depth - 1)}) ? ({expr(depth - 1)}) : ({expr(depth - 1)}))'
            op = rng.choice(ops)
            right = str(rng.randrange(16)) if op in ('<<', '>>') else expr(depth - 1)
            return f'(({expr(depth - 1)}) {op} ({right}))'

        texts = [f'x = {expr(4)};' for _ in range(300)]
        forms = [(t, printed(t)) for t in texts]
        self.assertLess(sum(len(p) for _, p in forms), sum(len(t) for t in texts) * 0.8)
        fns = []
        for n, (text, tidy) in enumerate(forms):
            for name, body in (('f', text), ('g', tidy)):
                fns.append(f'u32 {name}{n}(u32 a, u16 b, s16 c, s8 d, s32 e) '
                           f'{{ u32 x; {body} return x; }}\n')
        calls = ''.join(f'if (f{n}(a, b, c, d, e) != g{n}(a, b, c, d, e)) {{ '
                        f'printf("%d\\n", {n}); return 1; }}\n' for n in range(len(forms)))
        program = ('#include <stdio.h>\n'
                   'typedef unsigned char u8; typedef unsigned short u16; typedef unsigned u32;\n'
                   'typedef signed char s8; typedef short s16; typedef int s32;\n'
                   + ''.join(fns) +
                   'int main(void) {\nunsigned seed = 1;\nfor (int i = 0; i < 2000; i++) {\n'
                   'seed = seed * 1103515245u + 12345u; u32 a = seed ^ (seed << 13);\n'
                   'u16 b = (u16)(seed >> 7); s16 c = (s16)(seed >> 3); s8 d = (s8)(seed >> 11);\n'
                   's32 e = (s32)(seed * 2654435761u);\n' + calls + '}\nreturn 0;\n}\n')
        with tempfile.TemporaryDirectory() as tmp:
            src, exe = os.path.join(tmp, 'p.c'), os.path.join(tmp, 'p')
            with open(src, 'w') as f:
                f.write(program)
            subprocess.run([cc, '-w', '-o', exe, src], check=True)
            run = subprocess.run([exe], capture_output=True, text=True)
        if run.returncode:
            n = int(run.stdout)
            self.fail(f'{forms[n][0]} printed as {forms[n][1]}')


class Trees(unittest.TestCase):
    """The lean lines built as trees: each tree is what its text reads as (its
    parentheses as written aside), and the printer prints the tree."""

    def test_a_constructed_value_is_what_its_text_reads_as(self):
        e, local, field, Ref = expr, lean.local, lean.field, lean.Ref
        a, b = e.ref(local('a')), e.ref(local('b'))
        cases = [
            # Grouped from the left, as C reads a run of one operator.
            (e.binaries('|', [a, b, e.number('3u')]), 'a | b | 3u'),
            (e.binary(e.parens(e.binary(a, '+', b)), '*', e.number('2')), '(a + b) * 2'),
            (e.parens(e.unary('-', e.number('5'))), '(-5)'),
            (e.cast('u16', e.cast('s32', e.ref(field('m_dt')))), '(u16)(s32)S->m_dt'),
            (e.ternary(a, b, e.number('0')), 'a ? b : 0'),
            (e.call(Ref('helper', 'f'), [lean.C(lean.RECORD), e.binary(a, '&', e.number('1'))]),
             'f(S, a & 1)'),
            (e.index(e.ref(field('m_da')), e.ref(Ref('reg', 'RYA'))), 'S->m_da[@RYA@]'),
            (e.member(e.ref(field('m_pages')), '->', 'read'), 'S->m_pages->read'),
            (e.unary('*', e.cast('const u8 *const *', e.parens(
                e.binary(e.cast('const u8 *', e.name('PR')), '+', a)))),
             '*(const u8 *const *)((const u8 *)PR + a)'),
        ]
        for c, text in cases:
            with self.subTest(text=text):
                self.assertEqual(str(c), text)
                c_reader.check(c, expr.bare(c.tree), True)
        lines = [
            (e.assignment(e.ref(field('m_icount')), e.number('8'), '-='), 'S->m_icount -= 8;'),
            (e.if_goto(e.unary('!', a), Ref('label', 'XL0')), 'if(!a) goto XL0_@N@;'),
            (e.if_open(e.binary(a, '==', e.number('1'))), 'if(a == 1) {'),
            (e.braces('} else {'), '} else {'),
            (e.label(Ref('label', 'XL1')), 'XL1_@N@:'),
            (e.line([e.statement(a), e.goto(Ref('exit'))]), 'a; goto @EXIT@;'),
            # A local renamed, and a value written into its reader, in the tree too.
            (e.replaced(e.assignment(b, e.binary(a, '+', e.number('2'))),
                        {local('a'): e.cast('u16', e.parens(e.binary(b, '>>', e.number('8'))))}),
             'b = (u16)(b >> 8) + 2;'),
        ]
        for c, text in lines:
            with self.subTest(text=text):
                self.assertEqual(str(c), text)
                c_reader.check(c, expr.bare(c.tree)[1])

    def test_the_printer_prints_the_tree_not_the_text(self):
        types = cprint.Types(PRINT_LOCALS, {}, PRINT_FIELDS)
        a, e = expr.ref(lean.local('a')), expr.ref(lean.local('e'))
        line = expr.assignment(a, expr.parens(expr.binary(expr.parens(e), '&', expr.number('3'))))
        self.assertEqual(str(cprint.tidy(line, types)), 'a = e & 3;')
        # The same text, its tree another: the tree's is printed.
        line = lean.C(*line.parts)
        line.tree = expr.assignment(a, expr.number('4')).tree
        self.assertEqual(str(cprint.tidy(line, types)), 'a = 4;')
        # Without a tree: as written.
        self.assertEqual(str(cprint.tidy(lean.C('x = (a);'), types)), 'x = (a);')

    def test_every_line_of_the_renderings_is_built_as_its_text_reads(self):
        """The real micro-code's states, every third, rendered and printed: each
        line's and expression's tree is what its text reads as."""
        from gen_test_support import FACTS, ROOT, gen
        sources = sorted(os.path.join(d, f) for d in (os.path.join(ROOT, 'cpu68k'),
                                                      os.path.join(ROOT, 'cpu68k', 'handlers'))
                         for f in os.listdir(d) if f.endswith('.mc'))
        _, states = gen.load(sources)
        _, exact_labels = gen.exact_templates(states)
        some = {n: s for n, s in states.items() if n % 3 == 0}
        counts = dict(cprint.COUNTS)
        cprint.CHECK = c_reader.check
        try:
            gen.lean_renderings(some, FACTS, exact_labels)
        finally:
            cprint.CHECK = None
        done = {k: cprint.COUNTS[k] - counts[k] for k in counts}
        self.assertGreater(done['trees'], 1000)
        self.assertEqual((done['text'], done['expressions']), (0, 0))



class TypedTrees(unittest.TestCase):
    """The types the constructors give the trees they make, and the check of
    them against the printer's."""

    def setUp(self):
        self.fields, expr.FIELDS = expr.FIELDS, dict(PRINT_FIELDS, m_decode_table='u16 *',
                                                     m_sr='u16')
        self.check, expr.CHECK_TYPES = expr.CHECK_TYPES, True

    def tearDown(self):
        expr.FIELDS, expr.CHECK_TYPES = self.fields, self.check

    def test_constructed_trees_have_their_c_types(self):
        a, b = expr.ref(lean.local('a'), 'u32'), expr.ref(lean.local('b'), 'u16')
        d, k = expr.ref(lean.local('d'), 's8'), expr.ref(lean.slot(3), 'auto')
        field = expr.ref(lean.field('m_aluo'))
        page = expr.unary('*', expr.cast('const u16 *', expr.parens(expr.binary(
            expr.name('lr'), '+', expr.parens(expr.binary(a, '&', expr.number('4094')))))))
        cases = [
            (expr.number('5'), 's32', '5'),
            (expr.number('65535u'), 'u32', '65535u'),
            (expr.number('0x80000000'), 'u32', '0x80000000'),
            (field, 'u16', 'S->m_aluo'),
            (expr.binary(b, '+', expr.number('1')), 's32', 'b + 1'),
            (expr.binary(b, '&', a), 'u32', 'b & a'),
            (expr.binary(b, '<<', a), 's32', 'b << a'),
            (expr.binary(a, '<', b), 's32', 'a < b'),
            (expr.unary('-', d), 's32', '-d'),
            (expr.unary('~', a), 'u32', '~a'),
            (expr.unary('*', a), None, '*a'),
            (expr.cast('s16', expr.parens(expr.binary(a, '+', b))), 's16', '(s16)(a + b)'),
            (expr.cast('u16 *', a), 'u16 *', '(u16 *)a'),
            (expr.cast('u8 *const *', a), None, '(u8 *const *)a'),
            (expr.ternary(a, b, d), 's32', 'a ? b : d'),
            (expr.ternary(a, a, d), 'u32', 'a ? a : d'),
            (expr.binary(k, '+', b), None, '@K3@ + b'),  # a slot C++ types (auto)
            (expr.binary(lean.local('e'), '+', b), None, 'e + b'),  # a bare local
            (expr.index(expr.ref(lean.field('m_dt')), expr.number('2')), 'u32', 'S->m_dt[2]'),
            (expr.call('f', [a]), None, 'f(a)'),
            # The decode table's reads: a pointer field's elements.
            (expr.ref(lean.field('m_decode_table')), 'u16 *', 'S->m_decode_table'),
            (expr.index(expr.ref(lean.field('m_decode_table')), b), 'u16', 'S->m_decode_table[b]'),
            # A page's word: the element of a pointer to an integer type.
            (page, 'u16', '*(const u16 *)(lr + (a & 4094))'),
            (expr.binary(expr.cast('u32', b), '|', page), 'u32',
             '(u32)b | *(const u16 *)(lr + (a & 4094))'),
            (expr.binary(page, '>>', expr.number('8')), 's32',
             '*(const u16 *)(lr + (a & 4094)) >> 8'),
            # The atoms the module writes itself: an address register's
            # index into m_da, the X bit in place (an int of the u16 field).
            (expr.ref(lean.Ref('reg', 'RYA')), 'u32', '@RYA@'),
            (expr.binary(expr.ref(lean.Ref('reg', 'RYA')), '<', expr.number('15')), 's32',
             '@RYA@ < 15'),
            (expr.binary(expr.ref(lean.Ref('reg', 'RXA')), '-', expr.number('1')), 'u32',
             '@RXA@ - 1'),
            (expr.ref(lean.Ref('x_bit')), 's32', '(S->m_sr & 16)'),
            (expr.binary(expr.ref(lean.Ref('x_bit')), '|', b), 's32', '(S->m_sr & 16) | b'),
            (expr.binary(expr.ref(lean.Ref('x_bit')), '|', a), 'u32', '(S->m_sr & 16) | a'),
        ]
        for c, ty, text in cases:
            with self.subTest(text):
                self.assertEqual((c.ty, c.render()), (ty, text))

    def test_every_node_carries_its_type(self):
        a, b = expr.ref(lean.local('a'), 'u32'), expr.ref(lean.local('b'), 'u16')
        sum_ = expr.cast('s16', expr.parens(expr.binary(b, '+', expr.number('1'))))
        shifted = expr.assignment(a, expr.binary(expr.cast('u32', b), '<<', expr.number('16')))
        renamed = expr.replaced(shifted, {lean.local('b'): expr.ref(lean.local('c'), 's16')})
        cases = [  # (a tree, the path to a node, its type)
            (sum_.tree, (), 's16'), (sum_.tree, (2,), 's32'), (sum_.tree, (2, 1), 's32'),
            (sum_.tree, (2, 1, 2), 'u16'), (sum_.tree, (2, 1, 3), 's32'),
            (shifted.tree, (1, 0, 1, 2), 'u32'), (shifted.tree, (1, 0, 1, 3), 'u32'),
            (shifted.tree, (1, 0, 1, 3, 2), 'u32'), (shifted.tree, (1, 0, 1, 3, 2, 2), 'u16'),
            (shifted.tree, (1, 0, 1), None),  # an assignment's is none the lines use
            # A reference replaced in a tree: the new atom its type, the
            # nodes above theirs as made.
            (renamed.tree, (1, 0, 1, 3, 2, 2), 's16'), (renamed.tree, (1, 0, 1, 3), 'u32'),
            (expr.bare(sum_.tree), (2,), 's32'),  # a group dropped, its inside's
        ]
        for tree, path, ty in cases:
            e = tree
            for k in path:
                e = e[k]
            with self.subTest(path=path):
                self.assertIsInstance(e, expr.Node)
                self.assertEqual(e.ty, ty)

    def test_the_printer_decides_from_the_nodes_types(self):
        """Lines printed with no table of types: each decision (a cast that
        goes, a truth, a half store) reads the nodes' own, and another type
        given to a node changes it."""
        e = expr

        def lines(ty):
            x, y = e.ref(lean.local('x'), ty), e.ref(lean.local('y'), 'u32')
            dt = e.ref(lean.field('m_dt'))
            return [
                e.assignment(y, e.cast('u32', e.parens(e.binary(x, '+', y)))),
                e.assignment(y, e.binary(e.cast('u32', x), '+', y)),
                e.assignment(y, e.ternary(e.binary(x, '&', e.number('4')), e.number('1'),
                                          e.number('0'))),
                e.assignment(dt, e.binary(e.binary(dt, '&', e.number('4294901760u')), '|', x)),
            ]
        cases = [
            ('u16', ['y = x + y;', 'y = x + y;', 'y = (s32)(x >> 2 & 1);',
                     '*(u16 *)&S->m_dt = x;']),
            ('u8', ['y = x + y;', 'y = (u32)x + y;', 'y = (s32)(x >> 2 & 1);',
                    '*(u16 *)&S->m_dt = x;']),
            ('s32', ['y = x + y;', 'y = x + y;', 'y = (s32)(x >> 2 & 1);',
                     'S->m_dt = S->m_dt & 4294901760u | x;']),
            (None, ['y = (u32)(x + y);', 'y = (u32)x + y;', 'y = (x & 4) != 0;',
                    'S->m_dt = S->m_dt & 4294901760u | x;']),
        ]
        check, expr.CHECK_TYPES = expr.CHECK_TYPES, False  # no table to check against
        try:
            for ty, want in cases:
                with self.subTest(ty=ty):
                    self.assertEqual([str(cprint.tidy(c, cprint.Types())) for c in lines(ty)],
                                     want)
        finally:
            expr.CHECK_TYPES = check

    def test_the_printer_decides_from_the_module_atoms_types(self):
        """A register index and the X bit, each made with its type and
        without: a cast around one, or around a sum of one, that only widens
        it goes where the node says it is a 32-bit value."""
        e = expr
        y = e.ref(lean.local('y'), 'u32')

        def lines(reg, x_bit):
            return [
                e.assignment(y, e.binary(e.cast('u32', x_bit), '|', y)),
                e.assignment(y, e.cast('u32', e.parens(e.binary(reg, '+', y)))),
                e.assignment(y, e.binary(y, '-', e.cast('u32', reg))),
            ]

        def bare(kind, name=None):
            return e.made(e.typed(('atom', ('ref', lean.Ref(kind, name)))))
        cases = [
            (e.ref(lean.Ref('reg', 'RYA')), e.ref(lean.Ref('x_bit')),
             ['y = (S->m_sr & 16) | y;', 'y = @RYA@ + y;', 'y = y - @RYA@;']),
            (bare('reg', 'RYA'), bare('x_bit'),
             ['y = (u32)(S->m_sr & 16) | y;', 'y = (u32)(@RYA@ + y);', 'y = y - (u32)@RYA@;']),
        ]
        check, expr.CHECK_TYPES = expr.CHECK_TYPES, False  # the bare ones fail it
        try:
            for reg, x_bit, want in cases:
                with self.subTest(reg=reg.ty, x_bit=x_bit.ty):
                    printed = [str(cprint.tidy(c, cprint.Types())) for c in lines(reg, x_bit)]
                    self.assertEqual(printed, want)
        finally:
            expr.CHECK_TYPES = check

    def test_a_type_the_printer_works_out_otherwise_fails_the_check(self):
        types = cprint.Types(PRINT_LOCALS, {}, dict(PRINT_FIELDS, m_sr='u16'))
        b = expr.ref(lean.local('b'), 'u16')
        a = expr.ref(lean.local('a'), 'u32')
        good = expr.assignment(a, expr.binary(b, '|', expr.number('1u')))
        self.assertEqual(str(cprint.tidy(good, types)), 'a = b | 1u;')
        planted = expr.ref(lean.local('b'), 's16')  # b is a u16
        bad = expr.assignment(a, expr.unary('-', planted))
        with self.assertRaisesRegex(cprint.TypeDisagrees, 'b: made as s16, printed as u16'):
            cprint.tidy(bad, types)
        # A local passed bare has no type where the printer knows one.
        lost = expr.assignment(lean.local('a'), b)
        with self.assertRaisesRegex(cprint.TypeDisagrees, 'a: made as None, printed as u32'):
            cprint.tidy(lost, types)
        # The module's own atoms: the printer works out theirs as well.
        for r, ty, want in ((lean.Ref('reg', 'RXA'), 's32', 'u32'),
                            (lean.Ref('x_bit'), 'u16', 's32')):
            with self.subTest(ref=r.kind):
                self.assertEqual(str(cprint.tidy(expr.assignment(a, expr.ref(r)), types)),
                                 f'a = {r.text()};')
                planted = expr.assignment(a, expr.binary(expr.ref(r, ty), '+', b))
                with self.assertRaisesRegex(cprint.TypeDisagrees,
                                            f'made as {ty}, printed as {want}'):
                    cprint.tidy(planted, types)

    def test_the_renderings_trees_have_the_types_the_printer_works_out(self):
        """The real micro-code's states, every fifth, rendered with their
        trees' types kept: the printer works out the same for each, and no
        local or slot (a loop's exit code, a compare's operands) is made
        without its type. A register index stands only where its type
        changes nothing: the module writes A7's as a u32 and the others' as
        an int of the same small value."""
        from gen_test_support import FACTS, ROOT, gen
        sources = sorted(os.path.join(d, f) for d in (os.path.join(ROOT, 'cpu68k'),
                                                      os.path.join(ROOT, 'cpu68k', 'handlers'))
                         for f in os.listdir(d) if f.endswith('.mc'))
        _, states = gen.load(sources)
        _, exact_labels = gen.exact_templates(states)
        before, bare = dict(cprint.TYPE_CHECKS), expr.TYPED['local or slot given bare']
        places = set()
        cprint.CHECK = lambda c, tree, expression=False: places.update(register_places(tree))
        try:
            gen.lean_renderings({n: s for n, s in states.items() if n % 5 == 0}, FACTS,
                                exact_labels)
        finally:
            cprint.CHECK = None
        self.assertGreater(cprint.TYPE_CHECKS['same'] - before['same'], 10000)
        self.assertEqual(expr.TYPED['local or slot given bare'], bare)
        self.assertTrue(places)
        self.assertLessEqual(places, {'index', 'compared with a number', 'argument'})


def register_places(tree):
    """Where the register indexes of a line's items (or an expression's
    tree) stand: an index, compared with a non-negative int, a call's
    argument, else the operator above it."""
    if isinstance(tree, list):
        for _, x in tree:
            if isinstance(x, tuple) and x[0] not in ('ref', 'id'):
                yield from register_places(x)
        return
    if tree[0] in ('atom', 'text'):
        return
    for n, x in enumerate(tree):
        for y in x if isinstance(x, list) else [x]:
            if not (isinstance(y, tuple) and y and y[0] == 'atom'):
                continue
            if y[1][0] != 'ref' or y[1][1].kind != 'reg':
                continue
            other = tree[5 - n] if tree[0] == 'bin' else None
            yield 'index' if tree[0] == 'index' and n == 2 else \
                'argument' if tree[0] == 'call' and n == 2 else \
                'compared with a number' if tree[1] in expr.COMPARISONS and \
                other[0] == 'atom' and other.ty == 's32' and other[1][0] == 'num' else \
                f'{tree[0]} {tree[1] if isinstance(tree[1], str) else ""}'
    for x in expr.children(tree):
        yield from register_places(x)


if __name__ == '__main__':
    unittest.main()

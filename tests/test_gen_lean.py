#!/usr/bin/env python3
"""Tests of the generator's lean rendering: its passes over a body's typed
lines, the long steps made whole, the locals shared, and whole renderings."""

import os
import re
import sys
import unittest

# The shared set-up lives beside this file, wherever the tests are run from.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gen_test_support import FACTS, build, gen, lean, render_lean, unfused  # noqa: E402
import m68k_lean_expr as E  # noqa: E402 (on the path once the generator is loaded)
import m68k_lean_variants as V  # noqa: E402
import m68k_c_print as printer  # noqa: E402


class LeanPasses(unittest.TestCase):
    """The passes over a lean body's typed lines, on small hand-made bodies."""

    def test_dead_locals_go_and_a_local_an_end_or_exit_reads_stays(self):
        C, Line, local, field = lean.C, lean.Line, lean.local, lean.field
        v0 = Line(C(local('v0'), ' = ', field('m_dt'), ';'), 'local', 'v0')
        v1 = Line(C(local('v1'), ' = (', local('v0'), ' + 1);'), 'local', 'v1')
        v2 = Line(C(local('v2'), ' = ', field('m_at'), ';'), 'local', 'v2')
        v3 = Line(C(local('v3'), ' = ', field('m_au'), ';'), 'local', 'v3')
        end = lean.End(4, [('m_dt', ('loc', 'v2'), True, 'v2')])
        exit_store = lean.store('m_au', C(local('v3')))
        out, exits = lean.drop_dead_locals([v0, v1, v2, v3, end], [exit_store])
        # v1 is read by nothing, and then v0 by nothing: both go.
        self.assertEqual([str(line) for line in out],
                         ['v2 = S->m_at;', 'v3 = S->m_au;', '#END 4 m_dt=v2'])

    def test_runs_of_stores_and_calls_become_one_host_function(self):
        C, Line, slot, local, field = lean.C, lean.Line, lean.slot, lean.local, lean.field
        types = {('slot', 0): 'u32', ('local', 'v1'): 'u16', ('slot', 9): None}
        param_type = lambda r: types[(r.kind, r.name)]
        lines = [lean.store('m_au', C(slot(0))),
                 Line(E.statement(E.call(lean.Ref('helper', 'sr_nzvc'), [E.ref(lean.RECORD)])), 'call'),
                 lean.store('m_dbin', C(local('v1'))),
                 Line(E.if_goto(E.name('x'), lean.Ref('label', 'y'))),
                 lean.store('m_at', C(slot(0))),
                 lean.store('m_dt', C(slot(9))),  # a value of no known type
                 lean.store('m_aob', C(slot(0)))]
        functions = []
        out = lean.fuse_runs(lines, param_type, functions)
        self.assertEqual(len(functions), 1)
        self.assertEqual(functions[0].text,
                         'st->m_au = p0;\nsr_nzvc(st);\nst->m_dbin = p1;')
        self.assertEqual(functions[0].types, ('u32', 'u16'))
        self.assertEqual(str(out[0]), f'{functions[0].name}(S, @K0@, v1);')
        # A run of one stays as it is; a line whose values have no known
        # type breaks the run.
        self.assertEqual([str(line) for line in out[1:]],
                         ['if(x) goto y_@N@;', 'S->m_at = @K0@;', 'S->m_dt = @K9@;',
                          'S->m_aob = @K0@;'])
        # Identical runs share one function.
        again = []
        lean.fuse_runs(lines[:3], param_type, again)
        self.assertIs(again[0], functions[0])

    def test_a_run_takes_its_module_time_values_from_the_table(self):
        C, Line, slot, local, field = lean.C, lean.Line, lean.slot, lean.local, lean.field
        types = {('slot', 0): 'u32', ('slot', 1): 'u16', ('local', 'v1'): 'u16'}
        param_type = lambda r: types[(r.kind, r.name)]
        da3 = E.index(E.ref(field('m_da')), E.number('3'))
        lines = [lean.store('m_au', C(slot(0))),
                 lean.store('m_dbin', C(local('v1'))),
                 Line(E.assignment(da3, E.binary(E.parens(E.binary(da3, '&', E.number('0xFFFF0000u'))),
                                                 '|', E.ref(slot(1)))), 'store', 'm_da'),
                 lean.store('m_at', C(slot(0)))]
        functions = []
        out = lean.fuse_runs(lines, param_type, functions)
        self.assertEqual(len(out), 1)
        # Each value once in the table, in the order the run reads them, its
        # type restored where it is narrower than the table's.
        self.assertEqual(str(out[0]), f'{functions[0].name}(S, K{{@K0@, @K1@}}, v1);')
        self.assertEqual(functions[0].types, ('const u32 *', 'u16'))
        self.assertEqual(functions[0].text.split('\n'),
                         ['st->m_au = k[0];', 'st->m_dbin = p0;',
                          'st->m_da[3] = (st->m_da[3] & 0xFFFF0000u) | ((u16)k[1]);',
                          'st->m_at = k[0];'])
        self.assertEqual(functions[0].signature(),
                         f'void {functions[0].name}(R *st, const u32 *k, u16 p0)')
        self.assertEqual(unfused(str(out[0])).split('\n'),
                         ['S->m_au = @K0@;', 'S->m_dbin = v1;',
                          'S->m_da[3] = (S->m_da[3] & 0xFFFF0000u) | @K1@;', 'S->m_at = @K0@;'])
        # Its data: the call's table as a piece of its own, the slots listed.
        data = gen.m68k_lean_data.LeanData(FACTS.fields)
        pieces = data.text_pieces(out[0].c)
        self.assertEqual([p[0] for p in pieces], ['TEXT', 'CONSTS', 'TEXT', 'LOCAL', 'TEXT'])
        self.assertEqual(pieces[1][2], (0, 1))

    def test_a_run_computes_the_locals_only_it_reads(self):
        Line, slot, local, field = lean.Line, lean.slot, lean.local, lean.field
        types = {('slot', 0): 'u32', ('local', 'v0'): 'u32', ('local', 'v1'): 'u32',
                 ('local', 'v2'): 'u32', ('local', 'v3'): 'u32', ('local', 'v4'): 'u32'}
        param_type = lambda r: types[(r.kind, r.name)]
        v0, v1, v2 = (E.ref(local(n)) for n in ('v0', 'v1', 'v2'))

        def set_(name, value):
            return Line(E.assignment(local(name), value), 'local', name)

        def helper(name, *args):
            return Line(E.statement(E.call(lean.Ref('helper', name), [E.ref(lean.RECORD), *args])),
                        'call')

        compare = set_('v2', E.parens(E.binary(v1, '-', v0)))
        later = set_('v3', E.parens(E.binary(v1, '+', E.ref(slot(0)))))
        lines = [set_('v0', E.ref(field('m_dt'))), set_('v1', E.ref(field('m_at'))),
                 compare, later, helper('alu_sub_l', v0, v1), helper('sr_nzvc_l', v2),
                 lean.store('m_au', v2),
                 # A local that reads the record ends the run.
                 set_('v4', E.ref(field('m_au'))),
                 lean.End(4, [('m_dt', ('loc', 'v3'), True, 'v3'), ('m_at', ('loc', 'v4'), True, 'v4')])]
        functions = []
        out = lean.fuse_runs(lines, param_type, functions)
        self.assertEqual(len(functions), 1)
        # v2 is the function's own; v3, which the end reads, is computed
        # before the call in the module's code.
        self.assertEqual([str(line) for line in out[:4]],
                         ['v0 = S->m_dt;', 'v1 = S->m_at;', str(later),
                          f'{functions[0].name}(S, v1, v0);'])
        self.assertEqual(functions[0].text.split('\n'),
                         ['u32 w2;', 'w2 = (p0 - p1);', 'alu_sub_l(st, p1, p0);', 'sr_nzvc_l(st, w2);',
                          'st->m_au = w2;'])
        self.assertEqual([str(line) for line in out[4:]], ['v4 = S->m_au;', '#END 4 m_dt=v3 m_at=v4'])

    def test_c_text_keeps_its_references(self):
        text = lean.C('if(', lean.field('m_sr'), ' & ', lean.slot(3), ') goto ',
                      lean.Ref('label', 'XL0'), ';')
        self.assertEqual(str(text), 'if(S->m_sr & @K3@) goto XL0_@N@;')
        self.assertEqual([r.kind for r in text.refs()], ['field', 'slot', 'label'])
        with self.assertRaises(TypeError):
            f'{text}'  # a format string would drop the references


class WholeLongSteps(unittest.TestCase):
    """The two word steps of a long operation made one where nothing between
    them can leave the lean code."""

    def rewrite(self, body):
        state = build(f'''
state 100 t_long
    row 0x1000 0xF000
{body}
    use refill
end
''')
        rewritten, fetches = lean.whole_long_steps(state.ops, gen.ACCESSES, FACTS)
        calls = [st[1][1] for sts in rewritten.values() for st in sts
                 if st[0] == 'expr' and st[1][0] == 'call']
        assigned = [st[1][1][1] if st[1][2] != ('name', 'm_aluo') else 'dbout from m_aluo'
                    for sts in rewritten.values() for st in sts
                    if st[0] == 'expr' and st[1][0] == 'assign' and
                    st[1][1][1] in ('Dx', 'Ax', 'm_dbout')]
        return calls, assigned, len(fetches)

    def test_cases(self):
        add_reg = ('    m_aob = m_au; alu_add(Dy, Dx); sr_xnzvc(); set_16l(Dx, m_aluo);\n'
                   '    use fetch_ext\n'
                   '    alu_addc(high16(Dy), high16(Dx)); sr_xnzvc_u();\n'
                   '    internal\n'
                   '    set_16h(Dx, m_aluo); m_au = m_pc + 2;')
        cases = [
            # (micro-code, calls, assignments, fetches between) of the rewrite
            (add_reg, ['alu_add_l', 'sr_xnzvc_l'], ['Dx'], 1),
            # A compare: both steps together, no destination.
            ('    m_aob = m_au; alu_sub(Dy, Dx); sr_nzvc(); alu_subc(high16(Dy), high16(Dx)); '
             'sr_nzvc_u();', ['alu_sub_l', 'sr_nzvc_l'], [], 0),
            # A register write between the steps stays where it is.
            ('    alu_and(m_dbin, 0xffff); m_ird = m_ir;\n    set_16h(Ax, m_alue); '
             'alu_and(m_alub, 0xffff);', ['alu_and_l', 'set_16h'], [], 0),
            # A data read between the steps may leave: no rewrite.
            ('    m_aob = Ay; alu_add(Dy, Dx); sr_xnzvc(); set_16l(Dx, m_aluo);\n    read\n'
             '    alu_addc(high16(Dy), high16(Dx)); sr_xnzvc_u(); set_16h(Dx, m_aluo);', [], [], 0),
            # The flags of the low step looked at between: no rewrite.
            ('    alu_add(Dy, Dx); sr_xnzvc(); m_dt = m_isr; alu_addc(high16(Dy), high16(Dx)); '
             'sr_xnzvc_u();', [], [], 0),
            # An operand changed between the steps: no rewrite.
            ('    alu_sub(m_dt, Dx); sr_nzvc(); m_dt = 0; alu_subc(high16(m_dt), high16(Dx)); '
             'sr_nzvc_u();', [], [], 0),
            # The low half of the destination read whole by the high step:
            # no rewrite.
            ('    alu_add(Dy, Dx); sr_xnzvc(); set_16l(Dx, m_aluo); alu_addc(Dx, high16(Dy)); '
             'sr_xnzvc_u(); set_16h(Dx, m_aluo);', [], [], 0),
            # Another step's result in m_aluo before the high half is
            # written: no rewrite.
            ('    alu_add(Dy, Dx); sr_xnzvc(); set_16l(Dx, m_aluo); alu_addc(high16(Dy), high16(Dx)); '
             'sr_xnzvc_u(); alu_not(m_dt); set_16h(Dx, m_aluo);', [], [], 0),
            # A word step's setter after a logic step (V and C clear) only.
            ('    alu_sub(Dy, Dx); sr_nzvc(); alu_subc(high16(Dy), high16(Dx)); sr_nz_u();',
             [], [], 0),
            ('    alu_or(Dy, Dx); sr_nzvc(); alu_or(high16(Dy), high16(Dx)); sr_nz_u();',
             ['alu_or_l', 'sr_nzvc_l'], [], 0),
            # The low word of the result latched for a write before the high
            # step (a long written to memory): the whole result's low word
            # there; the high step's own latch after it reads m_aluo as the
            # whole helper leaves it.
            ('    alu_and(Dy, 0xffff); sr_nzvc();\n    use fetch_ext\n'
             '    m_aob = m_au; m_dbout = m_aluo; m_au = m_au - 2; alu_and(high16(Dy), 0xffff); '
             'sr_nz_u();\n    write\n    m_dbout = m_aluo;',
             ['alu_and_l', 'sr_nzvc_l'], ['m_dbout'], 1),
            # ... but not where a write of it comes between the steps.
            ('    alu_and(Dy, 0xffff); sr_nzvc(); m_aob = m_au; m_dbout = m_aluo;\n    write\n'
             '    alu_and(high16(Dy), 0xffff); sr_nz_u();', [], [], 0),
        ]
        for body, calls, assigned, fetches in cases:
            with self.subTest(body=body):
                got = self.rewrite(body)
                self.assertEqual(got, (calls, assigned, fetches if calls else 0))


class TinyCost(unittest.TestCase):
    """A line's rough cost counts its operators from its tree as its text
    shows them: a run of unary operators, '->' and a cast to an integer type
    are one each, '=' and '==' none; a call's arguments add."""

    def test_cases(self):
        import m68k_lean_host as host
        a, b = E.ref(lean.local('a')), E.ref(lean.local('b'))
        sr = E.ref(lean.field('m_sr'))
        cases = [
            (E.assignment(a, E.binary(a, '==', b)), 'local', 2),
            (E.assignment(a, E.unary('!', E.unary('~', b))), 'local', 3),
            (E.assignment(a, E.binary(E.cast('u16', sr), '!=', E.ref(lean.Ref('x_bit')))), 'local',
             2 + 1 + 1 + 1 + 2),
            (E.assignment(a, E.unary('*', E.cast('const u16 *', E.parens(E.binary(
                E.name('lr'), '+', b))))), 'local', 2 + 1 + 1 + 1),
            (E.assignment(E.index(E.ref(lean.field('m_da')), E.number('3')), b, '|='), 'store',
             2 + 1 + 1 + 1),
            (E.statement(E.call('f', [E.ref(lean.RECORD), a, b])), 'call', 2 + 4 + 2 * 2),
        ]
        for c, kind, cost in cases:
            with self.subTest(line=str(c)):
                self.assertEqual(host.tiny_cost(lean.Line(c, kind)), cost)


class ShareEqualLocals(unittest.TestCase):
    """A local computing what an earlier one of its type computed is that
    one, within a straight stretch and while nothing it reads is stored."""

    def test_cases(self):
        Line, local, field = lean.Line, lean.local, lean.field

        def read(name, f='m_da'):
            value = E.index(E.ref(field(f)), E.number('1')) if f == 'm_da' else E.ref(field(f))
            return Line(E.assignment(local(name), value), 'local', name)

        def use(name):
            return lean.store('m_at', E.ref(local(name)))

        def store(f, value):
            return Line(E.assignment(E.ref(field(f)), E.number(value)), 'store', f)

        x_bit = Line(E.assignment(local('v0'), E.ref(lean.Ref('x_bit'))), 'local', 'v0')
        cases = [
            # (lines, locals left)
            ([read('v0'), read('v1'), use('v1')], ['v0']),
            ([read('v0'), Line(E.assignment(E.index(E.ref(field('m_da')), E.number('2')),
                                            E.number('0')), 'store', 'm_da'),
              read('v1'), use('v1')], ['v0', 'v1']),
            ([read('v0'), use('v0'), read('v1'), use('v1')], ['v0']),  # another field's store
            ([read('v0'), lean.label('LP0'), read('v1'), use('v1')], ['v0', 'v1']),
            ([read('v0'), Line(E.if_goto(E.ref(local('v0')), lean.Ref('label', 'XL0'))),
              read('v1'), use('v1')], ['v0']),
            ([read('v0'), Line(E.statement(E.call('lean_f1', [E.ref(lean.RECORD)])), 'call'),
              read('v1'), use('v1')], ['v0', 'v1']),
            ([read('v0'), read('v2', 'm_sr'), use('v2')], ['v0', 'v2']),
            # A store ends the values that read its field, and no other
            # whose name begins alike; the X bit is the status register's.
            ([read('v0', 'm_ird'), store('m_ir', '0'), read('v1', 'm_ird'), use('v1')], ['v0']),
            ([read('v0', 'm_ird'), store('m_ird', '0'), read('v1', 'm_ird'), use('v1')],
             ['v0', 'v1']),
            ([x_bit, store('m_sr', '0'), Line(E.assignment(local('v1'), E.ref(lean.Ref('x_bit'))),
                                              'local', 'v1'), use('v1')], ['v0', 'v1']),
        ]
        for lines, left in cases:
            with self.subTest(lines=[str(line) for line in lines]):
                types = {'v0': 'u32', 'v1': 'u32', 'v2': 'u32'}
                out, _ = lean.share_equal_locals(lines, [], types)
                self.assertEqual([line.target for line in out if line.kind == 'local'], left)
                named = {r.name for line in out for r in line.c.refs('local')}
                self.assertTrue(named <= set(left))


class FoldReadOnce(unittest.TestCase):
    """A local one later line of its straight stretch reads, and nothing else,
    is its value there, unless a line between may change what it reads; the
    value folded in has the type the printer works out for it."""

    def setUp(self):
        self.fields, E.FIELDS = E.FIELDS, FACTS.fields

    def tearDown(self):
        E.FIELDS = self.fields

    def test_cases(self):
        Line, local, field, slot = lean.Line, lean.local, lean.field, lean.slot
        types = {'v0': 'u32', 'v1': 'u16', 'v2': 'u32', 'v9': 'u32'}

        def set_(name, value):
            return Line(E.assignment(E.ref(local(name), types[name]), value), 'local', name)

        def use(name, f='m_at'):
            return lean.store(f, E.binary(E.ref(local(name), types[name]), '+', E.number('1')))

        def da(i):
            return E.index(E.ref(field('m_da')), E.number(i))

        v9 = E.ref(local('v9'), 'u32')
        store_da = Line(E.assignment(da('2'), E.number('0')), 'store', 'm_da')
        page = E.index(E.name('PR'), E.binary(E.binary(v9, '>>', E.number('12')), '&',
                                              E.number('4095')))
        page_test = Line(E.if_goto(E.unary('!', E.parens(E.assign(E.name('lr'), page))),
                                   lean.Ref('label', 'XL0')))
        page_read = E.unary('*', E.cast('const u16 *', E.parens(E.binary(
            E.name('lr'), '+', E.parens(E.binary(v9, '&', E.number('4094')))))))
        k0 = E.ref(slot(0))
        call = Line(E.statement(E.call('lean_f1', [E.ref(lean.RECORD)])), 'call')
        twice = Line(E.line([E.assignment(E.ref(field('m_au')), E.number('0')),
                             use('v0').c]), 'store', 'm_at')
        cases = [
            # (lines, exits, the lines left)
            ([set_('v0', da('1')), use('v0')], [], ['S->m_at = (u32)(S->m_da[1]) + 1;']),
            # Its type kept: a word's conversion, through an int.
            ([set_('v1', E.binary(k0, '+', E.number('1'))), use('v1')], [],
             ['S->m_at = (u16)(s32)(@K0@ + 1) + 1;']),
            # Across lines that change nothing it reads.
            ([set_('v0', da('1')), set_('v2', k0), page_test, use('v0'), use('v2', 'm_au')], [],
             ['if(!(lr = PR[v9 >> 12 & 4095])) goto XL0_@N@;', 'S->m_at = (u32)(S->m_da[1]) + 1;',
              'S->m_au = (u32)(@K0@) + 1;']),
            # A value of locals and module-time values moves across a store, one
            # of the record does not.
            ([set_('v2', E.binary(k0, '+', v9)), store_da, use('v2')], [],
             ['S->m_da[2] = 0;', 'S->m_at = (u32)(@K0@ + v9) + 1;']),
            ([set_('v0', da('1')), store_da, use('v0')], [],
             ['v0 = S->m_da[1];', 'S->m_da[2] = 0;', 'S->m_at = v0 + 1;']),
            # A page's word is a u16 already; it does not move across a test
            # that takes the page, nor across a local that reads one.
            ([set_('v1', page_read), use('v1')], [],
             ['S->m_at = (*(const u16 *)(lr + (v9 & 4094))) + 1;']),
            ([set_('v0', page_read), page_test, use('v0')], [],
             ['v0 = *(const u16 *)(lr + (v9 & 4094));',
              'if(!(lr = PR[v9 >> 12 & 4095])) goto XL0_@N@;', 'S->m_at = v0 + 1;']),
            ([set_('v0', page_read), set_('v2', page_read), use('v0'), use('v2', 'm_au')], [],
             ['v0 = *(const u16 *)(lr + (v9 & 4094));', 'v2 = *(const u16 *)(lr + (v9 & 4094));',
              'S->m_at = v0 + 1;', 'S->m_au = v2 + 1;']),
            # Nor anything across a label or a call, nor into a line of two
            # statements.
            ([set_('v2', k0), lean.label('LP0'), use('v2')], [],
             ['v2 = @K0@;', 'LP0_@N@:', 'S->m_at = v2 + 1;']),
            ([set_('v0', da('1')), call, use('v0')], [],
             ['v0 = S->m_da[1];', 'lean_f1(S);', 'S->m_at = v0 + 1;']),
            ([set_('v0', da('1')), twice], [],
             ['v0 = S->m_da[1];', 'S->m_au = 0; S->m_at = v0 + 1;']),
            # Read by an exit too, or twice: it stays.
            ([set_('v0', da('1')), use('v0')], [use('v0', 'm_au')],
             ['v0 = S->m_da[1];', 'S->m_at = v0 + 1;']),
            ([set_('v0', da('1')), use('v0'), use('v0', 'm_au')], [],
             ['v0 = S->m_da[1];', 'S->m_at = v0 + 1;', 'S->m_au = v0 + 1;']),
        ]
        for lines, exits, left in cases:
            with self.subTest(lines=[str(line) for line in lines]):
                out = lean.fold_read_once(lines, exits, types)
                self.assertEqual([str(line) for line in out], left)
                checks = dict(printer.TYPE_CHECKS)
                for line in out:
                    printer.checked_types(line.c.tree, printer.Types(types, {}, FACTS.fields))
                self.assertEqual(printer.TYPE_CHECKS['unknown'], checks['unknown'])


class LeftOutReaders(unittest.TestCase):
    """A body rendered again for each set of its droppable readers (a pending
    latch, a deferred call) the writer may leave out: the lines only they
    read go, a local left with one reader is its value there."""

    def body(self):
        Line, local, field = lean.Line, lean.local, lean.field

        def set_(name, f):
            return Line(E.assignment(local(name), E.ref(field(f))), 'local', name)

        store = lean.store('m_at', E.ref(local('v0')))
        call = lean.DeferredCall(None, {'ccr_n'}, Line(E.statement(E.call(
            'lean_f0', [E.ref(lean.RECORD), E.ref(local('v0'))])), 'call'))
        end = lean.End(4, [('m_dbin', ('loc', 'v0'), True, 'v0'),
                           ('m_au', ('loc', 'v1'), False, 'v1')])
        return [V.Locals([('v0', 'u32'), ('v1', 'u32')]), set_('v0', 'm_dt'), set_('v1', 'm_au'),
                store, call, end]

    def lines(self, steps):
        return [str(step) for step in steps if isinstance(step, lean.Line)]

    def test_each_set_of_readers_left_out_has_its_rendering(self):
        body = self.body()
        base, readers, renderings = V.variants(body)
        # The latch that is not pending reads nothing: v1 goes everywhere.
        self.assertEqual(self.lines(base), ['v0 = S->m_dt;', 'S->m_at = v0;'])
        self.assertEqual(readers, [(body[4], None), (body[5], 0)])  # the call, the latch
        # The call alone or the latch alone left out: v0 has two readers
        # still; both: it is the store's value.
        self.assertEqual([self.lines(r) for r in renderings],
                         [['v0 = S->m_dt;', 'S->m_at = v0;']] * 2 +
                         [['S->m_at = (u32)(S->m_dt);']])
        # Every rendering keeps the body's ends and calls, and declares what
        # they name.
        for r in renderings:
            self.assertIs(r[-1], body[-1])
            self.assertEqual(r[0].names, [('v0', 'u32'), ('v1', 'u32')])

    def test_a_local_read_elsewhere_stays(self):
        v = V
        # Read by the operation's texts the writer pastes (only in the base,
        # which a copied branch takes) or by a text in every rendering.
        base, readers, renderings = v.variants(self.body(), pasted=['v0'])
        self.assertEqual(self.lines(renderings[-1]), ['S->m_at = (u32)(S->m_dt);'])
        base, readers, renderings = v.variants(self.body(), keep=['v0'])
        self.assertEqual((readers, renderings), ([], []))

    def test_a_local_set_by_a_call_stays(self):
        # A loop's host function or a helper may write the record: its line
        # stays though the latch that reads its result is left out.
        Line, local = lean.Line, lean.local

        class Loop:  # what a loop's call names
            name = 'lean_f7'

        for ref in (lean.Ref('host', Loop), lean.Ref('helper', 'sr_nzvc')):
            set_v0 = Line(E.assignment(local('v0'), E.call(ref, [E.ref(lean.RECORD)])), 'local',
                          'v0')
            end = lean.End(4, [('m_dbin', ('loc', 'v0'), True, 'v0')])
            base, readers, renderings = V.variants([V.Locals([('v0', 'u32')]), set_v0, end])
            for steps in [base] + renderings:
                self.assertIn(set_v0, steps, ref.kind)

    def test_the_data_shares_the_bodys_pieces_ends_and_calls(self):
        data = gen.m68k_lean_data.LeanData(FACTS.fields)
        r = render_lean(Lean.READ)
        r.steps, r.readers, r.variants = V.variants(self.body())
        r.eager = None
        data.add_state(100, r, 'lean_k_100')
        ends, calls = len(data.ends), len(data.calls)
        self.assertEqual((ends, calls), (1, 1))
        # The call and the latch by their numbers among the body's calls and
        # ends (the base has a line fewer than the body: a reader is its step).
        self.assertEqual(data.readers, ['0xFFFFFFFFu, 0xFFFFFFFFu, 0', '0, 0, 0xFFFFFFFFu'])
        base = data.body_rows[0]
        for n, (first, count, _, _, _) in enumerate(data.renderings):
            pieces = [p for f, c in data.segments[first:first + count]
                      for p in data.pieces[f:f + c]]
            alone = gen.m68k_lean_data.LeanData(FACTS.fields)
            alone.add_body(100, r.variants[n])
            self.assertEqual([p for p in pieces if p[0] not in ('END', 'CALL')],
                             [p for p in alone.pieces if p[0] not in ('END', 'CALL')])
            self.assertEqual([p for p in pieces if p[0] in ('END', 'CALL')],
                             [p for p in data.pieces[base[0]:base[0] + base[1]]
                              if p[0] in ('END', 'CALL')])

    def test_a_rendering_the_data_cannot_hold_names_its_state(self):
        data = gen.m68k_lean_data.LeanData(FACTS.fields)
        r = render_lean(Lean.READ)
        r.steps, r.readers, r.variants = V.variants(self.body())
        r.eager = None
        # A step the tables have no row for, in the last rendering only.
        stray = gen.m68k_lean_data.ir.ExitCall(None)
        r.variants[-1] = r.variants[-1][:-1] + [stray, r.variants[-1][-1]]
        with self.assertRaisesRegex(gen.m68k_lean_data.DataError, '^state 100: a step'):
            data.add_state(100, r, 'lean_k_100')


class OnePagePairs(unittest.TestCase):
    """Two word reads at addresses two apart take one page test; the second's
    test and exit go only where its address is the first's plus or minus 2."""

    def test_cases(self):
        import m68k_lean_host as host
        Line, local, field = lean.Line, lean.local, lean.field
        pointer, test_of, access_of = host.PAGE_INLINE['lean_rw']

        def set_(name, value):
            return Line(E.assignment(local(name), value), 'local', name)

        def read(addr, into, label):
            parts = host.page_parts(pointer, E.ref(local(addr)))
            test = Line(E.if_goto(test_of(parts), lean.Ref('label', label)))
            access = set_(into, access_of(parts))
            exit_code = [lean.goto(lean.Ref('exit'))]
            return host.PageAccess('lean_rw', E.ref(local(addr)), test, access, exit_code)

        def plus(x, op):
            return E.binary(x, op, E.number('2'))

        da8 = E.index(E.ref(field('m_da')), E.number('8'))
        merged = E.binary(E.binary(E.ref(local('v0')), '<<', E.number('16')), '|',
                          E.ref(lean.slot(1)))
        v3 = E.ref(local('v3'))
        store = lean.store('m_au', E.number('0'))
        cases = [
            # (the second address's line, lines between the two, paired)
            (set_('v5', plus(v3, '+')), [], True),
            (set_('v5', plus(v3, '-')), [], True),
            (set_('v5', plus(E.ref(local('v4')), '+')), [], False),
            (set_('v5', E.binary(v3, '+', E.number('4'))), [], False),
            # What the first's local was set to, plus 2, with no store between.
            (set_('v5', plus(da8, '+')), [], True),
            (set_('v5', plus(da8, '+')), [store], False),
            # The same value, whatever parentheses its text has.
            (set_('v5', plus(E.parens(merged), '+')), [], True),
        ]
        for second_line, between, paired in cases:
            with self.subTest(second=str(second_line), between=len(between)):
                first, second = read('v3', 'v6', 'XL0'), read('v5', 'v7', 'XL1')
                first_value = merged if 'K1' in str(second_line) else da8
                out = [set_('v3', first_value), *between, first.test, first.access, second_line,
                       second.test, second.access]
                got, exits = host.one_page_pairs(list(out), [first.exit, second.exit],
                                                 [first, second])
                self.assertEqual(second.test not in got, paired)
                self.assertEqual(len(exits), 1 if paired else 2)
                if paired:
                    self.assertIn('4097' if '+' in str(second_line) else '2147483649u',
                                  str(got[len(between) + 1]))


class BranchOperands(unittest.TestCase):
    """A branch's condition and a move's flags are found in the lines' trees:
    a local over the status register alone, the one deferred store of a
    32-bit result's flags."""

    def test_branch_condition(self):
        import types
        local, field = lean.local, lean.field
        sr = E.ref(field('m_sr'))
        z_set = E.binary(E.parens(E.binary(sr, '&', E.number('4'))), '!=', E.number('0'))
        cases = [
            (lean.Line(E.assignment(local('v0'), z_set), 'local', 'v0'), 'v0'),
            # Another field read, or no local set: no condition.
            (lean.Line(E.assignment(local('v0'), E.binary(z_set, '&&', E.ref(field('m_au')))),
                       'local', 'v0'), None),
            (lean.store('m_au', z_set), None),
        ]
        for line, found in cases:
            with self.subTest(line=str(line)):
                body = types.SimpleNamespace(steps=[lean.Locals([('v0', 'u32')]), line])
                got = lean.branch_condition('beq_rel8', body)
                self.assertEqual(got and got[:2], (7, found) if found else None)
                if found:
                    self.assertEqual(str(got[2]), '(S->m_sr & 4) != 0')

    def test_result_flags(self):
        import types
        import m68k_lean_branch as branch
        local = lean.local
        host = lean.Ref('host', types.SimpleNamespace(text=branch._RESULT_FLAGS_TEXT))
        other = lean.Ref('host', types.SimpleNamespace(text='st->m_sr = p0;'))
        cases = [(host, 'v0', 'u32', True), (other, 'v0', 'u32', False),
                 (host, 'v0', 'u16', False)]
        for function, name, ty, found in cases:
            with self.subTest(function=function.name.text, ty=ty):
                store = lean.Line(E.statement(E.call(function, [E.ref(lean.RECORD),
                                                                E.ref(local(name))])), 'call')
                steps = [lean.Locals([(name, ty)]), lean.DeferredCall(None, {'ccr_n', 'ccr_z'}, store),
                         lean.End(4, [('m_pc', ('lit', 0, False), True, '0')])]
                got = lean.flag_operands('move_l_dd', types.SimpleNamespace(steps=steps))
                self.assertEqual(got and (got[0], str(got[2])), ('result', name) if found else None)


class Lean(unittest.TestCase):
    # A memory operand read, its flags, the result into Dx, the refill.
    READ = '''
state 100 t_lean
    row 0x1000 0xF000
    m_aob = Ay; m_au = m_au + 2;
    read
    m_dbin = m_edb; alu_and(m_dbin, 0xffff); sr_nzvc();
    set_16l(Dx, m_aluo);
    use refill
end
'''

    def test_program_fetches_fold_and_data_accesses_hand_over_at_their_pair(self):
        r = render_lean(self.READ)
        lines = unfused(r.body).split('\n')
        # The refill's fetch is the image's word: no access in the body.
        self.assertNotIn('lean_r', '\n'.join(l for l in lines if 'm_irc' in l))
        # The read in the module's code: the page from the table (the
        # module's own, PR), the handlers where it is not plain or the
        # address is odd.
        reads = [k for k, l in enumerate(lines)
                 if l.startswith('if(!(lr = *(u8 **)(PR + (')]
        self.assertEqual(len(reads), 1)
        self.assertIn(' & 1) goto XL0_@N@;', lines[reads[0]])
        self.assertRegex(lines[reads[0] + 1], r'^v\d+ = \*\(const u16 \*\)\(lr \+ ')
        # The read's exit: cycles before it, the access kind, substate 1.
        exit_at = lines.index('#COLD')
        cold = lines[exit_at:]
        self.assertIn('S->m_base_ssw = 17;', cold)
        self.assertIn('S->m_inst_substate = 1;', cold)
        self.assertNotIn('S->m_icount', '\n'.join(cold))
        end = [l for l in lines if l.startswith('#END ')]
        self.assertEqual(len(end), 1)
        self.assertTrue(end[0].startswith('#END 8 '))  # the read and the fetch
        self.assertIn(' m_irc=@K', end[0])              # the fetched word, a slot
        self.assertEqual(r.max_cycles, 8)
        # Written before the read's exit: the block before need not store
        # them; the read's word is not, as the exit comes first.
        self.assertIn('m_aob', r.kill)
        self.assertNotIn('m_edb', r.kill)

    def test_the_recompiler_gets_the_rendering_as_data(self):
        data_module = gen.m68k_lean_data
        data = data_module.LeanData(FACTS.fields)
        r = render_lean(self.READ)
        data.add_state(100, r, 'lean_k_100')
        kinds = [p[0] for p in data.pieces]
        bodies = 2 if r.eager else 1  # the lazy rendering, and the eager one
        self.assertEqual(kinds.count('END'), bodies)
        self.assertEqual(kinds.count('COLD'), bodies)
        self.assertIn('EXIT', kinds)  # the read's exit to the handler
        self.assertNotIn('#', ''.join(p[2] for p in data.pieces if p[0] == 'TEXT'))
        cycles, first, count, store, table = data.ends[0]
        self.assertEqual(cycles, 8)
        items = {data.fields[f]: (pending, kind) for f, pending, kind, _, _ in
                 data.items[first:first + count]}
        self.assertEqual(items['m_irc'], (True, 'SLOT'))  # the fetched word
        self.assertEqual(items['m_base_ssw'], (True, 'LITERAL'))
        # Where the lean code leaves, one host function stores the pending
        # latches in the items' order: the module-time values from the
        # module's table, the locals given as arguments.
        pending = [(data.fields[f], kind) for f, is_pending, kind, _, _ in
                   data.items[first:first + count] if is_pending]
        function = [f for f in lean.FUSED if f.number == store][0]
        self.assertTrue(table)
        self.assertTrue(function.table)
        consts = [f for f, kind in pending if kind != 'LOCAL']
        args = [f for f, kind in pending if kind == 'LOCAL']
        self.assertEqual(function.text.split('\n'),
                         [f'st->{f} = k[{consts.index(f)}];' if f in consts else
                          f'st->{f} = p{args.index(f)};' for f, _ in pending])
        self.assertEqual(function.types, ('const u32 *',) + tuple(FACTS.fields[f] for f in args))
        # The entry: what the guard compares ('=') and the two the block sets.
        entry = {data.fields[f]: pending for f, pending, _, _, _ in data.items[first + count:]}
        self.assertFalse(entry['m_ipc'])
        self.assertTrue(entry['m_irc'])

    def test_unused_helper_results_are_dropped_or_deferred_to_the_end(self):
        # set_ftu_const's result (m_ftu) is overwritten by the second call
        # before anything looks at it: the call goes. The second's is read by
        # nothing up to the end: the call moves there, with what it writes.
        text = '''
state 100 t_calls
    row 0x1000 0xF000
    m_ird = Dy; set_ftu_const(); m_ird = Dx; set_ftu_const();
    done
end
'''
        r = render_lean(text)
        hot = [line for line in unfused(r.body).split('\n') if not line.startswith('#CALL')]
        self.assertEqual(sum('set_ftu_const(S)' in line for line in hot), 1)
        deferred = [s for s in r.steps if isinstance(s, lean.DeferredCall)]
        self.assertEqual(len(deferred), 1)
        self.assertEqual(deferred[0].writes, {'m_ftu'})
        self.assertIn('set_ftu_const(S);', unfused(str(deferred[0])))
        # Looked at before the end: it stays where it stands.
        kept = render_lean(text.replace('set_ftu_const();\n', 'set_ftu_const(); m_dt = m_ftu;\n'))
        self.assertFalse(any(isinstance(s, lean.DeferredCall) for s in kept.steps))
        self.assertEqual(unfused(kept.body).count('set_ftu_const(S)'), 2)

    def test_a_statement_it_cannot_read_stops_the_build(self):
        with self.assertRaises(lean.LeanError):
            render_lean(self.READ.replace('m_dbin = m_edb;', 'm_dbin = m_edb $ 1;'))

    def test_states_that_touch_what_the_guard_tests_keep_the_exact_rendering(self):
        for step in ('m_sr = m_dbin;', 'update_interrupt();', 'm_next_state = S_TRACE;'):
            with self.subTest(step=step):
                self.assertIsNone(render_lean(self.READ.replace('sr_nzvc();', step)))

    def test_a_chained_assignment_sets_each_target_and_a_ccr_write_stays_lean(self):
        ccr = 'm_ftu = Dy; m_sr = m_isr = (m_ftu & SR_CCR) | (m_sr & SR_SR);'
        state = self.READ.replace('sr_nzvc();', ccr)
        r = render_lean(state)
        lines = unfused(r.body).split('\n')
        # m_isr takes the value in its type; the condition codes the bits m_isr
        # holds then, stored with it at the end; X in a store of its own,
        # after the others.
        local = next(l for l in lines if l.startswith('v') and 'S->m_sr' in l).split(' = ')[0]
        flags = [s for s in r.steps if isinstance(s, lean.DeferredCall)]
        self.assertEqual([f.writes for f in flags],
                         [{'m_aluo', 'm_isr', 'ccr_c', 'ccr_v', 'ccr_z', 'ccr_n'}, {'ccr_x'}])
        stores = '\n'.join(unfused(str(f)) for f in flags)
        self.assertIn(f'S->m_isr = {local};', stores)
        for bit in (1, 2, 4, 8, 16):
            self.assertIn(f'({local} & {bit})', stores)
        # The bits outside the condition codes and the system byte: cleared.
        self.assertIn('S->m_sr = (u16)(S->m_sr & 42783u);', lines)
        # A write that may change the system byte keeps the exact rendering.
        whole = state.replace('(m_ftu & SR_CCR) | (m_sr & SR_SR)', 'm_ftu & (SR_CCR | SR_SR)')
        r, why = lean.render_lean_or_why(FACTS, build(whole), gen.ACCESSES)
        self.assertIsNone(r)
        self.assertEqual(why, 'writes m_sr')

    # A register operand, its flags, the result into Dx: no exit before them.
    REG = READ.replace('m_aob = Ay; m_au = m_au + 2;\n    read\n    m_dbin = m_edb;', 'm_dbin = Dy;')

    def test_flags_are_held_and_stored_at_the_end_unless_the_next_body_overwrites_them(self):
        r = render_lean(self.REG)
        hot = unfused(r.body)
        # The ALU step is evaluated in place: its result goes into Dx, no
        # helper runs; the flags wait for the end.
        self.assertNotIn('alu_and', hot)
        self.assertNotIn('sr_nzvc', hot)
        flags = [s for s in r.steps if isinstance(s, lean.DeferredCall)]
        self.assertEqual(len(flags), 1)
        self.assertEqual(flags[0].writes, {'m_aluo', 'm_isr', 'ccr_n', 'ccr_z', 'ccr_v', 'ccr_c'})
        # Written before anything could look at them: a body before this one
        # need not store its own.
        self.assertLessEqual(flags[0].writes, set(r.kill))
        # The eager rendering computes them where they are set.
        eager = unfused(r.eager.body)
        self.assertIn('alu_and(S, ', eager)
        self.assertIn('sr_nzvc(S);', eager)
        self.assertFalse(any(isinstance(s, lean.DeferredCall) for s in r.eager.steps))
        # After the read's exit, they are not written before every exit.
        self.assertNotIn('ccr_z', render_lean(self.READ).kill)

    def test_a_condition_takes_the_bits_held_where_they_are_set(self):
        # SUB then the Z test of a branch: the test reads no status register.
        text = self.REG.replace('alu_and(m_dbin, 0xffff); sr_nzvc();',
                                'alu_sub(m_dbin, Dx); sr_nzvc(); m_t = m_sr & SR_Z;')
        r = render_lean(text)
        self.assertNotIn('S->m_sr', r.body.split('#END')[0])
        self.assertIn('m_t=', next(s for s in str(r.body).split('\n') if s.startswith('#END')))
        # A bit the state does not set is read from the record.
        r = render_lean(text.replace('SR_Z', 'SR_X'))
        self.assertIn('S->m_sr & 16', unfused(r.body))
        self.assertNotIn('ccr_x', r.kill)

    def test_a_loop_budget_counts_the_most_passes(self):
        loop = '''
state 100 t_loop
    row 0x1000 0xF000
    expect pairs 1 cycles FIGURE
    m_au = Dx;
again:
    m_t = (m_au & 0x3f) ? 0 : 1; m_au = m_au - 1;
    internal
    if m_t then out else again
out:
    m_au = m_pc + 2;
    use refill
end
'''
        self.assertEqual(render_lean(loop.replace('FIGURE', '4+2n<=63')).max_cycles, 4 + 2 * 63)
        self.assertIsNone(render_lean(loop.replace('FIGURE', '4+2n')))

    LOOP = '''
state 100 t_loop
    row 0x1000 0xF000
    expect pairs PAIRS cycles 4+Bn<=63
    m_au = Dx; m_at = 5;
again:
    m_t = (m_au & 0x3f) ? 0 : 1; m_au = m_au - 1; set_16l(m_at, m_au);
    STEP
    if m_t then out else again
out:
    Dy = m_at; m_au = m_pc + 2;
    use refill
end
'''

    def test_a_loop_without_accesses_runs_in_a_host_function(self):
        r = render_lean(self.LOOP.replace('PAIRS', '1').replace('STEP', 'internal')
                        .replace('B', '2'))
        functions = {f.name: f for f in lean.FUSED if f.ret == 'int'}
        called = [n for n in re.findall(r'\blean_f\d+\b', unfused(r.body)) if n in functions]
        self.assertEqual(len(called), 1)
        text = functions[called[0]].text
        # The passes in the function: the jump back, the fields the loop
        # writes stored on the way out, its cycles counted there.
        self.assertIn('goto LP', text)
        self.assertIn('st->m_au = ', text)
        self.assertIn('st->m_at = ', text)
        self.assertIn('st->m_icount -= 2;', text)
        self.assertIn('return 0;', text)
        # The module's code: no label of its own, the value before the loop
        # stored for the function to read, the loop's results read back.
        self.assertNotIn('LP', r.body)
        lines = unfused(r.body).split('\n')
        self.assertLess(lines.index('S->m_at = 5u;'), lines.index(next(l for l in lines if called[0] in l)))
        self.assertIn(' = S->m_at;', unfused(r.body))

    def test_a_loop_with_a_closed_form_calls_it_and_keeps_its_passes_for_the_test(self):
        text = self.LOOP.replace('PAIRS', '1').replace('B', '2').replace(
            'again:\n', 'again:\n    closed again passes_lsr\n')
        r = render_lean(text.replace('STEP', 'internal'))
        functions = {f.name: f for f in lean.FUSED if f.ret == 'int'}
        called = [n for n in re.findall(r'\blean_f\d+\b', unfused(r.body)) if n in functions]
        self.assertEqual([functions[n].text for n in called], ['return passes_lsr(st);'])
        passes = [text for name, text, states in lean.CLOSED.loops()
                  if name == 'passes_lsr' and 't_loop' in states]
        self.assertTrue(passes and all('goto LP' in p and 'st->m_icount -= 2;' in p for p in passes))
        # A closed form takes the record alone: a loop that reads a value of
        # the block (here the register number of Dx) cannot have one.
        with self.assertRaises(lean.LeanError) as ctx:
            render_lean(text.replace('STEP', 'm_at = Dx;\n    internal'))
        self.assertIn('passes_lsr', str(ctx.exception))

    def test_a_path_it_cannot_follow_hands_over_to_the_exact_rendering_at_its_label(self):
        text = '''
state 100 t_hand
    row 0x1000 0xF000
    m_t = Dx & 1; m_at = 7;
    internal
    if m_t then trap else go
go:
    Dy = m_at; m_au = m_pc + 2;
    use refill
trap:
    m_sr = m_dbin; m_au = m_pc + 2;
    use refill
end
'''
        state = build(text)
        self.assertIsNone(lean.render_lean(FACTS, state, gen.ACCESSES))
        r = lean.render_lean(FACTS, state, gen.ACCESSES, ['go', 'trap'])
        lines = unfused(r.body).split('\n')
        cold = lines[lines.index('#COLD'):]
        # The record as the handlers leave it at the label: the cycles so
        # far, the latches the lean code holds; then the exact code.
        self.assertEqual(cold[-1], 'goto trap_@N@;')
        self.assertIn('S->m_icount -= 2;', cold)
        self.assertIn('S->m_at = 7u;', cold)
        self.assertIn('S->m_t = v0;', cold)
        self.assertEqual(sum(l.startswith('#END ') for l in lines), 1)
        self.assertEqual(r.max_cycles, 6)
        # No access before a hand-over may yield: where every path hands
        # over, the budget test still covers the cycles before it.
        r = lean.render_lean(FACTS, build(text.replace('Dy = m_at;', 'm_sr = m_at;')),
                             gen.ACCESSES, ['go', 'trap'])
        self.assertNotIn('#END', r.body)
        self.assertEqual(r.max_cycles, 2)

    def test_a_long_on_plain_pages_takes_one_test_where_its_second_word_follows_the_first(self):
        text = '''
state 100 t_long
    row 0x1000 0xF000
    m_aob = Ay; m_au = m_aob + 2;
    read
    m_dt = m_edb; m_aob = m_au;
    SECOND
    Dx = (m_dt << 16) | m_edb; m_au = m_pc + 2;
    use refill
end
'''
        single, pair = r' & 1\) goto XL', r'\) \+ 2\) & 4097\) goto XL'

        def tests(second):
            lines = unfused(render_lean(text.replace('SECOND', second)).body).split('\n')
            hot = lines[:lines.index('#COLD')]
            return (sum(bool(re.search(single, l)) for l in hot),
                    sum(bool(re.search(pair, l)) for l in hot),
                    sum(l.startswith('XL') for l in lines))

        # The second word at the first's address + 2, on the same straight
        # stretch: one test (unless both words lie on one page at even
        # addresses, the first goes to the handlers), one exit.
        self.assertEqual(tests('read'), (0, 1, 1))
        # Reached on one way of a branch only: each keeps its own test.
        self.assertEqual(tests('m_t = Dx & 1;\n    if m_t then one else two\none:\n    read\n'
                               '    m_au = m_pc + 2;\n    use refill\ntwo:\n    read'),
                         (3, 0, 3))
        # Not two apart: each its own.
        self.assertEqual(tests('m_aob = m_aob + 4;\n    read'), (2, 0, 2))

    def test_a_loop_with_word_accesses_runs_in_a_host_function_that_hands_over_at_an_access(self):
        r = render_lean(self.LOOP.replace('PAIRS', '2').replace('STEP', 'm_aob = m_au;\n    read')
                        .replace('B', '4'))
        functions = {f.name: f for f in lean.FUSED if f.ret == 'int'}
        body = unfused(r.body)
        called = [n for n in re.findall(r'\blean_f\d+\b', body) if n in functions]
        self.assertEqual(len(called), 1)
        self.assertNotIn('LP', r.body)
        text = functions[called[0]].text
        # The page test in the function: where the handlers must make the
        # access, the pass's latches go to the record before the function
        # returns the access's number ...
        test = next(line for line in text.split('\n') if 'st->m_pages->read[' in line)
        self.assertTrue(test.startswith('if(') and test.endswith(') {'))
        rest = text.split('\n')[text.split('\n').index(test) + 1:]
        out = rest[:rest.index('}')]
        self.assertIn('st->m_aob = ', '\n'.join(out))
        self.assertRegex(out[-1], r'^return \d+;$')
        # The page test is made only where the page differs from the last
        # one found plain (an odd address never matches its key).
        self.assertIn('const u16 *pg = 0; u32 pgk = ~0u;', text)
        self.assertTrue(test.startswith('if((w2 & 0xfff001) != pgk && (!(pg = '))
        self.assertIn('|| (pgk = w2 & 0xfff000, 0))', test)
        # ... which the module's code sends to the partial handler at it.
        k = out[-1].split()[1].rstrip(';')
        exit_label = re.search(rf'if\(v\d+ == {k}\) goto (XL\d+_@N@);', body).group(1)
        cold = body.split(exit_label + ':\n')[1].split('goto @EXIT@;')[0]
        self.assertIn('S->m_inst_substate = 1;', cold)

    def test_a_loop_with_a_byte_access_stays_in_line(self):
        r = render_lean(self.LOOP.replace('PAIRS', '2').replace('STEP', 'm_aob = m_au;\n    read8')
                        .replace('B', '4'))
        self.assertIn('LP', unfused(r.body))


if __name__ == '__main__':
    unittest.main()

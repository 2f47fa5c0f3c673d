#!/usr/bin/env python3
"""Tests of the state helpers as the generator reads them: the helpers block,
the declared effects and field list, and the helpers the lean rendering
evaluates in place."""

import os
import sys
import tempfile
import unittest

# The shared set-up lives beside this file, wherever the tests are run from.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gen_test_support import FACTS, ROOT, build, gen, lean, unfused  # noqa: E402


class StateHelpers(unittest.TestCase):
    HEADER = '''/*@block helpers*/
static inline u32 ext32(u16 v) { return v; }
static inline void sr_z(m68k_regs *st) {}
static inline void
alu_or(m68k_regs *st, u16 a,
       u16 b) {}
static inline u32 map_sp( m68k_regs* st, u32 r) { return r; }
#define M68K_X(st) ((st)->m_sr)
/*@end*/
static inline void outside(m68k_regs *st) {}
'''

    def read(self, header):
        with tempfile.TemporaryDirectory() as root:
            os.mkdir(os.path.join(root, 'cpu68k'))
            with open(os.path.join(root, 'cpu68k', 'm68k_helpers.h'), 'w') as f:
                f.write(header)
            return gen.read_state_helpers(root)

    def test_the_helpers_block_names_those_that_take_the_record(self):
        self.assertEqual(self.read(self.HEADER), ['sr_z', 'alu_or', 'map_sp'])
        real = gen.read_state_helpers(ROOT)
        self.assertIn('alu_roxr32ms', real)
        self.assertNotIn('ext32', real)

    def test_a_header_without_them_stops_the_build(self):
        with self.assertRaises(gen.GenError):
            self.read('/*@block helpers*/\nstatic inline u32 ext32(u16 v);\n/*@end*/\n')


class DeclaredFacts(unittest.TestCase):
    """The helpers' effects and the record's field list are declared once;
    the back end reads them and stops the build where they do not hold."""

    def test_effects_are_read_from_the_declaration(self):
        text = ('/*@effects reads(m_isr, m_sr) writes(m_sr)\n * always(m_sr) ccr*/\n'
                'static inline void sr_x(m68k_regs *st)\n{\n}\n'
                'static inline u32 plain(u16 v)\n{\n}\n')
        helpers, always, ccr = lean.read_effects(text, FACTS.fields)
        self.assertEqual(helpers['sr_x'][:3], [True, {'m_isr', 'm_sr'}, {'m_sr'}])
        self.assertEqual(always['sr_x'], {'m_sr'})
        self.assertEqual(ccr, {'sr_x'})
        self.assertEqual(helpers['plain'][:3], [False, set(), set()])

    def test_a_missing_or_wrong_declaration_stops_the_build(self):
        body = 'static inline void h(m68k_regs *st)\n{\n}\n'
        for declaration in ('', '/*@effects reads(m_nothing)*/\n',
                            '/*@effects writes(m_isr) always(m_sr)*/\n',
                            '/*@effects reeds(m_isr)*/\n'):
            with self.subTest(declaration=declaration):
                with self.assertRaises(lean.LeanError):
                    lean.read_effects(declaration + body, FACTS.fields)

    def test_the_field_list_must_match_the_record(self):
        with open(os.path.join(ROOT, 'cpu68k', 'm68k_record.h')) as f:
            record = f.read()
        for old, new in (('I(m_post_run_cycles)', ''), ('A(m_da)', 'I(m_da)'),
                         ('I(m_disable_interrupt_callback)',
                          'I(m_disable_interrupt_callback) I(m_x)')):
            with self.subTest(change=old):
                with tempfile.TemporaryDirectory() as root:
                    os.makedirs(os.path.join(root, 'cpu68k'))
                    os.makedirs(os.path.join(root, 'recompiler'))
                    for name in ('cpu68k/m68k_helpers.h',):
                        with open(os.path.join(ROOT, name)) as f, \
                                open(os.path.join(root, name), 'w') as g:
                            g.write(f.read())
                    with open(os.path.join(root, 'cpu68k', 'm68k_record.h'), 'w') as g:
                        g.write(record.replace(old, new, 1))
                    with self.assertRaises(gen.GenError):
                        gen.lean_facts(root)


class InlinedHelpers(unittest.TestCase):
    """The helpers the lean rendering evaluates in place come from their
    declaration, checked statement by statement against their C bodies after
    the macros of the helpers block; the others are called, with why."""
    HELPERS = '''
#define TWICE(x) ((x) + (x))
#define PAIR(st, a, b) ((st)->m_aluo = (u16)(a), (st)->m_alue = (u16)(b))
/*@effects writes(m_aluo, m_alue) always(m_aluo, m_alue)*/
static inline void pair(m68k_regs *st, u16 a)
{
	u32 r = TWICE(a), q = r + 1;
	if (q > 9)
		q -= 6;
	PAIR(st, r, q);
}

/*@effects reads(m_sp) writes(m_aluo) always(m_aluo)*/
static inline void via_another(m68k_regs *st, u32 r)
{
	st->m_aluo = (u16)other(st, r);
}

/*@effects reads(m_sp)*/
static inline u32 other(m68k_regs *st, u32 r)
{
	return r == 15 ? st->m_sp : r;
}
'''
    PAIR = ['u32 r = a + a, q = r + 1', 'if (q > 9) q -= 6', '(m_aluo = (u16)r, m_alue = (u16)q)']
    CALLED = {'via_another': 'hands the record on'}

    def facts(self, helpers=HELPERS, pair=PAIR, called=CALLED, extra=()):
        defs = {'pair': lean.m68k_helper_defs.Helper('pair', 'void', [('u16', 'a')], pair),
                'other': lean.m68k_helper_defs.Helper('other', 'u32', [('u32', 'r')],
                                                      ['return r == 15 ? m_sp : r'])}
        defs.update((h.name, h) for h in extra)
        record = os.path.join(ROOT, 'cpu68k', 'm68k_record.h')
        return lean.Facts(gen.m68k_render.extract_block(record, 'record'),
                          gen.m68k_render.extract_block(record, 'constants'), '', helpers,
                          defs, called)

    def test_declared_bodies_are_evaluated_in_place_and_the_others_called(self):
        facts = self.facts()
        self.assertEqual(sorted(facts.inline), ['other', 'pair'])
        self.assertEqual(facts.called_helpers, [('hands the record on', ['via_another'])])
        state = build('''
state 100 t_pair
    row 0x1000 0xF000
    pair(Dy); Dx = m_alue; via_another(Dx);
    done
end
''')
        body = unfused(lean.render_lean(facts, state, gen.ACCESSES).body)
        self.assertNotIn('pair(', body)
        self.assertIn('> 9', body)  # the helper's own condition, in the module
        self.assertIn('via_another(S, ', body)

    def test_a_helper_it_cannot_use_stops_the_build_with_its_name_and_why(self):
        h = lean.m68k_helper_defs.Helper
        block = self.HELPERS.replace('\tif (q > 9)\n\t\tq -= 6;', '\tif (q > 9) {\n\t\tq -= 6;\n\t}')
        cases = [
            ('the C body says otherwise', dict(helpers=self.HELPERS.replace('q -= 6', 'q -= 7')),
             'pair: statement 3 of its C body differs from its declaration'),
            ('a statement the declaration cannot express',
             dict(pair=['u32 r = a + a, q = r + 1', 'while (q > 9) q -= 6', 'm_aluo = (u16)r']),
             'pair: the declaration cannot express its body: "while": no loops or jumps'),
            ('a C body it cannot read', dict(helpers=block), 'pair: its C body cannot be read (blocks)'),
            ('other fields than the effects say',
             dict(helpers=self.HELPERS.replace('always(m_aluo, m_alue)', 'always(m_aluo)')),
             'pair: its body reads [], writes [\'m_alue\', \'m_aluo\'] (always'),
            ('a declared helper that writes more than the ALU outputs',
             dict(pair=self.PAIR + ['m_pc = r']),
             'pair: declared to be evaluated in place, but it writes m_pc'),
            ('a helper neither declared nor called', dict(called={}),
             'via_another: the lean rendering could evaluate it in place, but'),
            ('a declaration without a C function',
             dict(extra=[h('gone', 'void', [], ['m_isr = 0'])]),
             'gone: declared, but cpu68k/m68k_helpers.h has no such function'),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                with self.assertRaises(lean.LeanError) as caught:
                    self.facts(**change)
                self.assertIn(message, str(caught.exception))

    def test_the_declared_helpers_are_the_c_text_of_the_helpers_block(self):
        defs = lean.m68k_helper_defs
        path = os.path.join(ROOT, 'cpu68k', 'm68k_helpers.h')
        with open(path) as f:
            header = f.read()
        self.assertIn(defs.INCLUDE, header)
        for p in defs.PIECES:  # the flag pieces have no second, hand-written copy
            self.assertNotIn(f'#define {p.name}(', header)
        block = gen.m68k_render.extract_block(path, 'helpers')
        self.assertNotIn(defs.INCLUDE, block)
        self.assertIn(defs.c_header(), block)
        names = [name for _, name, _, _ in gen.m68k_render.helper_functions(defs.c_header())]
        self.assertEqual(names, [h.name for h in defs.HELPERS.values() if h.written])
        # The modules take a one-statement helper as a macro, unless its
        # statement is wrapped over several lines: the generated text keeps
        # the forms the helpers had.
        modules = gen.m68k_render.helpers_for_modules(block)
        self.assertIn('#define sr_xnzvc(st) (', modules)
        self.assertNotIn('#define sr_xnzvc_l(', modules)

    def test_the_report_names_the_helpers_called(self):
        lines = '\n'.join(gen.helper_report_lines(FACTS.called_helpers))
        for line in ('#   writes m_sp: update_user_super',
                     '#   a builtin on the host, a loop in the modules: countr_zero'):
            self.assertIn(line, lines)
        self.assertNotIn('alu_add', lines)


if __name__ == '__main__':
    unittest.main()

#!/usr/bin/env python3
"""Tests of the generator's exact renderings: statements in each dialect, the
templates, the handlers, the module header and the generated files."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

# The shared set-up lives beside this file, wherever the tests are run from.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gen_test_support import GEN, ROOT, build, gen, render_lean  # noqa: E402


class Statements(unittest.TestCase):
    """Each statement text is read once; the handlers and the templates print
    its tokens in their dialect."""

    def test_each_dialect_names_operands_fields_and_the_record_argument(self):
        cases = [
            # (micro-code, handler, template)
            ('m_aob = Ay;', 'm_aob = m_da[rya()];', 'S->m_aob = S->m_da[(@RYA@)];'),
            ('sr_nzvc( );', 'sr_nzvc(this);', 'sr_nzvc(S);'),
            ('alu_and (m_dbin,  0xffff);', 'alu_and(this, m_dbin,  0xffff);',
             'alu_and(S, S->m_dbin,  0xffff);'),
            ('set_16l(Dx, ext32(Rm));', 'set_16l(m_da[rx()], ext32(m_da[m_movems]));',
             'set_16l(S->m_da[(@RX@)], ext32(S->m_da[S->m_movems]));'),
            ('m_t = m_irc_x + Xn;', 'm_t = m_irc_x + m_da[map_sp(this, m_irc >> 12)];',
             'S->m_t = S->m_irc_x + S->m_da[map_sp(S, S->m_irc >> 12)];'),
        ]
        for text, dev, tpl in cases:
            with self.subTest(text=text):
                self.assertEqual(gen.m68k_render.render_dev_expr(text), dev)
                self.assertEqual(gen.m68k_render.render_tpl_expr(text), tpl)

    def test_a_statement_shared_by_states_is_read_once(self):
        ast = gen.m68k_ast
        text = 'm_at = m_au + 0x1234u;'
        state = '''
state NUM t_shared_NUM
    row 0x1000 0xF000
    STMT
    use refill
end
'''.replace('STMT', text)
        render_lean(state.replace('NUM', '100'), 100)
        before = ast.PARSES[0]
        render_lean(state.replace('NUM', '101'), 101)
        self.assertEqual(ast.PARSES[0], before)
        self.assertEqual(ast.statements(text)[0],
                         ('expr', ('assign', ('name', 'm_at'),
                                   ('bin', '+', ('name', 'm_au'), ('num', 0x1234, True)))))


class Renderings(unittest.TestCase):
    STATE = '''
state 100 t_render
    row 0x1000 0xF000
    priv
    m_aob = Ay; Dx = Xn + SP;
    write
    m_aob = m_au;
    read_rmw
    tpl debugger_exception_hook(1);
    use refill
end
'''

    def test_template_follows_the_body_rules(self):
        body = gen.render_template(build(self.STATE))
        lines = body.split('\n')
        self.assertTrue(body.startswith('\tif(!(S->m_sr & SR_S)) {'))
        self.assertEqual(lines[-1], 'goto @END@;')
        self.assertIn('S->m_aob = S->m_da[(@RYA@)]; S->m_da[(@RX@)] = '
                      'S->m_da[map_sp(S, S->m_irc >> 12)] + S->m_da[S->m_sp];', lines)
        # Accesses are calls of the host's access functions with their pairs.
        self.assertIn('if(acc_write(S, P, SSW_DATA, 1, 2)) goto @EXIT@;', lines)
        self.assertIn('if(acc_read_rmw(S, P, SSW_DATA | SSW_R, 3, 4)) goto @EXIT@;', lines)
        self.assertIn('debugger_exception_hook(1);', lines)

    def test_access_with_statements_after_its_yield_point_stays_written_out(self):
        state = build('''
state 100 t_between
    row 0x1000 0xF000
    m_aob = m_au;
    read | m_sr = m_new_sr;
    use refill
end
''')
        lines = gen.render_template(state).split('\n')
        yield_at = lines.index('if(S->m_icount <= 0) { yield_(4, 1, 2); goto @EXIT@; }')
        self.assertEqual(lines[yield_at + 1], 'S->m_sr = S->m_new_sr;')
        self.assertEqual(lines[yield_at + 2], 'if(S->m_aob & 1) { aerr_(); goto @EXIT@; }')
        self.assertIn('if(refill_(S, P, 3, 4)) goto @EXIT@;', lines)

    def test_closing_fetch_is_one_call_unless_it_reads_otherwise(self):
        lines = gen.render_template(build(self.STATE)).split('\n')
        self.assertIn('if(refill_(S, P, 5, 6)) goto @EXIT@;', lines)
        self.assertNotIn('set_ftu_const(S);', lines)
        # A fetch with its own access kind keeps the access call; the
        # closing after it is a call of its own.
        state = build('''
state 100 t_own_kind
    row 0x1000 0xF000
    m_aob = m_au;
    fetch ssw=SSW_PROGRAM
    m_irc = m_edb; m_dbin = m_edb;
    closing
end
''')
        lines = gen.render_template(state).split('\n')
        self.assertIn('if(acc_fetch(S, P, SSW_PROGRAM, 1, 2)) goto @EXIT@;', lines)
        self.assertIn('S->m_irc = S->m_edb; S->m_dbin = S->m_edb;', lines)
        self.assertIn('close_(S, P, 0, 0);', lines)
        text = gen.m68k_render.outlined_functions()
        body = text[text.index('int fetch_close_('):text.index('int idle_close_(')]
        self.assertLess(body.index('if(st->m_aob & 1) { m68k_aerr(st); return 1; }'),
                        body.index('st->m_irc = st->m_edb; st->m_dbin = st->m_edb;'))

    def test_host_runs_come_from_the_fragments_marked_in_the_micro_code(self):
        gen.parse_files([os.path.join(ROOT, 'cpu68k', 'common.mc')])  # not left to other tests
        runs = dict(gen.m68k_render.OUTLINED)
        self.assertEqual(runs['close_'], ('set_ftu_const();',) + runs['select_state_'])
        self.assertEqual(runs['refill_'][0],
                         'm_aob = m_au; m_ir = m_irc; m_pc = m_au; m_au = m_au + 2;')
        self.assertEqual(runs['refill_'][1:], runs['next_fetch_close_'])
        bad = {'takes a parameter': 'fragment h(X)\n    host h_\n    m_au = $X;\nend\n',
               'an access of another kind': 'fragment h\n    host h_\n    read ssw=SSW_DATA\nend\n',
               'a branch': 'fragment h\n    host h_\n    goto x\nx:\nend\n'}
        for what, text in bad.items():
            with self.subTest(what=what), tempfile.NamedTemporaryFile('w', suffix='.mc') as f:
                f.write(text)
                f.flush()
                with self.assertRaises(gen.GenError):
                    gen.parse_files([f.name])
        gen.parse_files([os.path.join(ROOT, 'cpu68k', 'common.mc')])  # the real runs again

    def test_access_functions_hold_the_yield_point_and_the_address_error(self):
        text = gen.m68k_render.access_functions()
        write = text[text.index('int acc_write('):text.index('int acc_write8(')]
        self.assertIn('st->m_icount -= 4;', write)
        self.assertIn('if(st->m_icount <= 0) { m68k_yield(st, 4, a, b); return 1; }', write)
        self.assertIn('if(st->m_aob & 1) { m68k_aerr(st); return 1; }', write)
        rmw = text[text.index('int acc_read_rmw('):text.index('int acc_write_rmw(')]
        self.assertIn('st->m_inst_substate = a;', rmw)
        self.assertNotIn('m68k_aerr', rmw)

    def test_module_header_declares_the_helpers_and_gives_the_short_ones_as_macros(self):
        text = gen.m68k_render.helpers_for_modules(
            'static inline u32 high16(u32 v)\n{\n\treturn v >> 16;\n}\n\n'
            'static inline void alu_x(m68k_regs *st, u16 a)\n{\n\tu32 r = a;\n'
            '\tst->m_aluo = (u16)r;\n}\n#undef M68K_IF\n')
        self.assertIn('u32 high16(u32 v);\n', text)
        self.assertIn('void alu_x(m68k_regs *st, u16 a);\n', text)
        self.assertIn('#define high16(v) ((u32)(((u32)(v)) >> 16))\n', text)
        self.assertNotIn('#define alu_x', text)
        self.assertNotIn('#undef', text)

    def test_header_items_are_named_after_the_function_or_macro_they_define(self):
        items = gen.m68k_render.header_items(
            '/* a comment */\n#define K 3\n#define F(a) ((a) + K)\n'
            '#define G(st) \\\n\tdo { \\\n\t} while (0)\n\n'
            'u32 high16(u32 v); // a note\n'
            'BUS_CALL u16 bus_rd(R *st, u32 a) { return 0; }\n'
            'struct pages { const u16 *read[4]; };\n'
            'typedef struct r {\n\tint x;\n} r;\n')
        self.assertEqual([name for name, _ in items],
                         [None, 'F', 'G', 'high16', 'bus_rd', None, None])
        self.assertEqual(items[2][1], '#define G(st) \\\n\tdo { \\\n\t} while (0)\n')
        self.assertEqual(items[3][1], 'u32 high16(u32 v);\n')
        self.assertEqual(items[6][1], 'typedef struct r {\n\tint x;\n} r;\n')

    def test_declarations_leave_out_the_parameters_names(self):
        for item, expected in [
                ('void f(R *st, u16 a);\n', 'void f(R*,u16);\n'),
                ('int g(const R *s, const void *g, int j);\n', 'int g(const R*,const void*,int);\n'),
                ('u32 h(u32 *const p, u8 **q);\n', 'u32 h(u32 *const,u8**);\n'),
                # Anything else as it is: no parameters, a definition, a macro.
                ('int v(void);\n', 'int v(void);\n'),
                ('int d(int a) { return a; }\n', 'int d(int a) { return a; }\n'),
                ('#define m(a) f(a);\n', '#define m(a) f(a);\n')]:
            self.assertEqual(gen.m68k_render.unnamed_parameters(item), expected, item)
        f = gen.m68k_lean.HostFunction(7, '', (gen.m68k_lean.TABLE_TYPE, 'u32', 'u16'), 'int')
        self.assertEqual(f.declaration(), 'int lean_f7(R*,const u32*,u32,u16);')
        self.assertEqual(f.signature(), 'int lean_f7(R *st, const u32 *k, u32 p0, u16 p1)')

    def test_header_parts_give_each_item_what_it_uses(self):
        always, items = gen.m68k_render.header_parts(ROOT)
        index = {name: k for k, (name, _, _) in enumerate(items)}
        self.assertIn('typedef struct m68k_regs', always)
        self.assertIn('struct m68000_pages', always)
        # The one comment the module text keeps says what L and P are and what
        # travels around an access; every other comment of the sources is dropped.
        self.assertEqual(len(re.findall(r'/\*', always)), 1)
        kept = always[always.index('/*'):always.index('*/') + 2]
        for words in ('copy of the device record', 'copy_out', 'cycle count', 'redo flag',
                      'VPA'):
            self.assertIn(words, kept)
        self.assertEqual(gen.m68k_render._without_comments('a /* b */c /*: d */e // f\n'),
                         'a c /* d */e\n')
        for k, (name, text, needs) in enumerate(items):
            self.assertEqual(needs[0], k, name)
            # Closed: what an item needs, it needs with all of its needs.
            for n in needs:
                self.assertLessEqual(set(items[n][2]), set(needs), (name, items[n][0]))
        self.assertEqual(sorted(items[index['rd_prog']][2]),
                         sorted(index[n] for n in ('rd_prog', 'bus_rd')))
        # The bus calls are the host's: a module declares them.
        self.assertEqual(items[index['bus_rd']][1], 'u16 bus_rd(R*,R*,u32,u16);\n')
        self.assertNotIn('BUS_OUT', index)
        self.assertIn(index['M68K_SR_COPY'], items[index['sr_z']][2])
        # A helper with a macro form is the macro alone; one without, the declaration.
        self.assertEqual(items[index['high16']][1], '#define high16(v) ((u32)(((u32)(v)) >> 16))\n')
        # Declarations without their parameters' names.
        self.assertEqual(items[index['alu_and']][1], 'void alu_and(m68k_regs*,u16,u16);\n')
        # The exits' table form stands in for the helper's switch.
        self.assertTrue(items[index['set_ftu_const']][1].startswith('#define set_ftu_const(st)'))
        whole = gen.m68k_render.template_header(ROOT)
        self.assertTrue(whole.endswith(always + ''.join(text for _, text, _ in items)))

    def test_the_record_and_the_constants_as_every_module_reads_them(self):
        record = ('typedef struct r {\n\tu32 m_da[17]; /* registers */\n\tu32 m_a[2];  /* two */\n'
                  '\tu32 m_b;\n\tu16 m_c;\n\tu16 m_d;\n\tu32 m_e;\n\tconst u16 *m_t;\n'
                  '\tvoid (*m_f)(void *ctx, u32 address);\n} r;\n')
        # The registers by name beside their array (the same layout).
        self.assertEqual(gen.m68k_render.compact_record(record),
                         'typedef struct r {\n\tunion { u32 m_da[17]; struct { u32 d0, d1, d2, d3, '
                         'd4, d5, d6, d7, a0, a1, a2, a3, a4, a5, a6, usp, ssp; }; };\n'
                         '\tu32 m_a[2], m_b;\n\tu16 m_c, m_d;\n\tu32 m_e;\n'
                         '\tconst u16 *m_t;\n\tvoid (*m_f)(void*,u32);\n} r;\n')
        with self.assertRaises(gen.m68k_render.RenderError):
            gen.m68k_render.compact_record(record.replace('m_da[17]', 'm_da[16]'))
        constants = ('enum {\n\tA = 0,\n\tB = 1,\n\tC = B\n};\n'
                     'enum {\n\tX = 1,\n\tY = 2\n};\n'
                     'enum {\n\tP,\n\tQ\n};\n')
        # Those named and those a kept value names; an enum left empty goes;
        # one whose values follow their places stays whole.
        self.assertEqual(gen.m68k_render.named_constants(constants, {'C', 'Q'}),
                         'enum {\n\tB = 1,\n\tC = B\n};\nenum {\n\tP,\n\tQ\n};\n')
        self.assertEqual(gen.m68k_render.named_constants(constants, {'A', 'X', 'Y', 'P'}),
                         'enum {\n\tA = 0\n};\nenum {\n\tX = 1,\n\tY = 2\n};\n'
                         'enum {\n\tP,\n\tQ\n};\n')

    def test_partial_handler_enters_at_every_pair(self):
        state = build(self.STATE)
        partial = '\n'.join(gen.render_handler(state, True))
        for entry in ('case 1: goto sub_1;', 'case 2: goto sub_2;', 'case 3: goto sub_3;',
                      'case 5: goto sub_5;', 'case 6: goto sub_6;', 'default: return;'):
            self.assertIn(entry, partial)
        # The read-modify-write read is never resumed after its yield point.
        self.assertNotIn('case 4:', partial)
        full = '\n'.join(gen.render_handler(state, False))
        self.assertNotIn('sub_', full)
        self.assertNotIn('debugger_exception_hook', full)

    def test_generated_files_are_stable(self):
        # Two runs into two folders write the same files with the same content,
        # and a run over an existing output leaves that content as it was.
        sources = sorted(os.path.join(d, f) for d in (os.path.join(ROOT, 'cpu68k'),
                                                      os.path.join(ROOT, 'cpu68k', 'handlers'))
                         for f in os.listdir(d) if f.endswith('.mc'))

        def run(out):
            subprocess.run([sys.executable, GEN, '--out', out, '--root', ROOT] + sources,
                           check=True)
            contents = {}
            for name in sorted(os.listdir(out)):
                with open(os.path.join(out, name), encoding='utf-8') as f:
                    contents[name] = f.read()
            return contents

        with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
            first = run(one)
            self.assertIn('m68k_templates.cpp', first)
            self.assertTrue(all(first.values()))
            for again in (run(two), run(one)):
                self.assertEqual(sorted(first), sorted(again))
                for name in first:
                    self.assertEqual(first[name], again[name], name)


if __name__ == '__main__':
    unittest.main()

#!/usr/bin/env python3
"""Tests of the micro-code generator: pair numbering, checks and renderings."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from gen_test_support import (FACTS, GEN, GenTest, ROOT, build, build_all, gen, lean, pairs,
                              render_lean, unfused)


class Numbering(unittest.TestCase):
    def test_depth_first_with_the_zero_target_first_and_shared_tails_once(self):
        state = build('''
state 100 t_shape
    row 0x1000 0xF000
    m_t = 1;
    if m_t then one else zero
one:
    read8
    goto tail
zero:
    write8
tail:
    read
    use refill
end
''')
        self.assertEqual(pairs(state), [('read8', (7, 8)), ('write8', (1, 2)),
                                        ('read', (3, 4)), ('fetch', (5, 6))])

    def test_three_way_branch_walks_targets_in_order(self):
        state = build('''
state 100 t_three
    row 0x1000 0xF000
    branch a b c
c:
    read
    use refill
b:
    write
    use refill
a:
    read8
    use refill
end
''')
        order = sorted((op.pair, op.arg) for op in state.ops if op.kind == 'access')
        self.assertEqual([name for _, name in order],
                         ['read8', 'fetch', 'write', 'fetch', 'read', 'fetch'])

    def test_backward_loop_is_walked_once(self):
        state = build('''
state 100 t_loop
    row 0x1000 0xF000
    expect pairs 1 cycles 6
loop:
    internal
    m_t = 1;
    if m_t then out else loop
out:
    use refill
end
''')
        self.assertEqual(state.pairs, 1)


class Checks(GenTest):
    def test_pair_and_cycle_figures(self):
        self.assertFails('state 100 t_bad\n row 0x1000 0xF000\n expect pairs 2\n use refill\nend\n',
                         ['t_bad', 'yield pairs'])
        self.assertFails('state 100 t_bad\n row 0x1000 0xF000\n expect cycles 6\n use refill\nend\n',
                         ['t_bad', 'cycles'])

    def test_structural_errors_name_the_state(self):
        cases = [
            ('state 100 t_bad\n row 0x1000 0xF000\n goto nowhere\nend\n', 'unknown label'),
            ('state 100 t_bad\n row 0x1000 0xF000\n internal\nend\n', 'runs off the end'),
            ('state 100 t_bad\n row 0x1000 0xF000\n use refill\n read\n done\nend\n',
             'no path reaches'),
            ('state 100 t_bad\n use refill\nend\n', 'decode row'),
            ('state 100 t_bad\n row 0x1001 0xF000\n use refill\nend\n', 'decode row'),
            ('state 100 t_bad\n row 0x1000 0xF000\n use nothing\nend\n', 'unknown fragment'),
            ('state 100 t_bad\n row 0x1000 0xF000\n frobnicate\nend\n', 'cannot read'),
            ('state 100 t_bad\n row 0x1000 0xF000\n closed nowhere passes_lsr\n use refill\nend\n',
             'closed form for the unknown label nowhere'),
            ('state 100 t_bad\n row 0x1000 0xF000\nx:\n closed x passes_lsr\n closed x passes_lsl\n'
             ' use refill\nend\n', 'a second closed form for x'),
            ('state 100 t_bad\n row 0x1000 0xF000\n whole nowhere movem_pop_l\n use refill\nend\n',
             'whole list for the unknown label nowhere'),
            ('state 100 t_bad\n row 0x1000 0xF000\nx:\n whole x movem_pop_l\n whole x movem_push_l\n'
             ' use refill\nend\n', 'a second whole list for x'),
        ]
        for text, words in cases:
            with self.subTest(words=words):
                self.assertFails(text, ['t_bad', words])


    def test_an_empty_argument_drops_out_of_the_pasted_line(self):
        state = build('''
fragment t_tail(F1, F2)
    alu_sub(Dy, Dx); $F1
    $F2
    use refill
end

state 100 t_optional
    row 0x1000 0xF000
    use t_tail(, )
end
''')
        plain = build('''
state 100 t_plain
    row 0x1000 0xF000
    alu_sub(Dy, Dx);
    use refill
end
''')
        self.assertEqual([(op.kind, op.arg) for op in state.ops],
                         [(op.kind, op.arg) for op in plain.ops])


FAMILY = '''
codes t_size
    b  01
    w  11
    l  10   wide=1
end

family t_move 100 + 3*z + s
    over z t_size
    over s ea: ds ais imm16
    skip when z = b and s = ds
    name t_{z}_{s}_x      when z = l
    name t_{z}_{s}
    row 00{z} xxx 000 {s}
    let read read8        when z = b
    let read read
    m_aob = Ay;           when s.class = mem
    {read}                when s.class = mem
    use ea_imm16          when s = imm16
    use refill
    expect
        s\\z   b     w     l
        ds     -     4/2   4/2
        ais    8/4   8/4   8/4
        imm16  8/4   8/4   8/4
    end
end
'''


class Families(GenTest):
    def family(self, text):
        return build_all(text)

    def test_states_numbers_names_and_rows(self):
        states = self.family(FAMILY)
        self.assertNotIn(100, states)  # skipped: byte from a data register
        self.assertEqual({n: s.name for n, s in states.items()},
                         {101: 't_b_ais', 102: 't_b_imm16', 103: 't_w_ds', 104: 't_w_ais',
                          105: 't_w_imm16', 106: 't_l_ds_x', 107: 't_l_ais_x',
                          108: 't_l_imm16_x'})
        self.assertEqual(states[101].rows, [(0x1010, 0xF1F8)])
        self.assertEqual(states[108].rows, [(0x203C, 0xF1FF)])
        self.assertEqual([op.arg for op in states[101].ops if op.kind == 'access'],
                         ['read8', 'fetch'])
        self.assertEqual([op.arg for op in states[104].ops if op.kind == 'access'],
                         ['read', 'fetch'])

    def test_the_same_states_as_blocks_written_out(self):
        family = self.family(FAMILY)
        block = build_all('''
state 107 t_l_ais_x
    row 0x2010 0xF1F8
    expect pairs 2 cycles 8
    m_aob = Ay;
    read
    use refill
end
''')
        self.assertEqual([(op.kind, op.arg) for op in family[107].ops],
                         [(op.kind, op.arg) for op in block[107].ops])

    def test_figure_errors_point_at_the_table(self):
        text = FAMILY
        cases = [
            (text.replace('ais    8/4   8/4   8/4', 'ais    8/4   8/4   8/6'),
             ['t_l_ais_x', 'yield pairs']),
            (text.replace('ais    8/4   8/4   8/4', 'ais    8/4   8/4   10/4'),
             ['t_l_ais_x', 'cycles']),
            (text.replace('ds     -     4/2', 'ds     4/2   4/2'), ['b/ds', 'no state']),
            (text.replace('ds     -     4/2   4/2', 'ds     -     4/2   -'), ['l/ds', '"-"']),
            (text.replace('        imm16  8/4   8/4   8/4\n', ''), ['no figures', 'imm16']),
            (text.replace('name t_{z}_{s}\n', ''), ['no "name"']),
            (text.replace('row 00{z} xxx 000 {s}', 'row 00{z} xxx 00 {s}'), ['16 bits']),
            (text.replace('imm16', 'imm9'), ['imm9', 'not a code']),
            (text.replace('over s ea: ds ais imm16', 'over s ea: ds ais'),
             ['imm16', 'not on the axis']),
            (text.replace('{read}', '{reed}'), ['unknown name {reed}']),
            (text.replace('let read read\n', 'let read {read}\n'), ['refers to itself']),
        ]
        for bad, words in cases:
            with self.subTest(words=words):
                with self.assertRaises(gen.GenError) as ctx:
                    self.family(bad)
                for w in words:
                    self.assertIn(w, str(ctx.exception))
        with self.assertRaises(gen.GenError) as ctx:
            self.family(text.replace('ais   8/4   8/4   8/6', 'x').replace(
                'ais    8/4   8/4   8/4', 'ais    8/4   8/4   8/6'))
        self.assertRegex(str(ctx.exception), r'^tmp\w*\.mc:2[0-9]: ')  # the table's row


    def test_numbers_from_attributes_and_own_formulas(self):
        states = self.family('''
codes t_op
    one    0001   base=200
    two    0010   base=300
end

family t_num {o.base} + s
    over o t_op
    over s ea: ds ais imm16
    number 250 + s                  when o = two and s = imm16
    name t_{o}_{s}
    row {o} xxx 000 {s}
    use refill
end
''')
        self.assertEqual(sorted(states), [200, 201, 202, 252, 300, 301])
        self.assertEqual(states[252].name, 't_two_imm16')

    LOOP = '''
fragment t_passes(label LOOP, label END)
    if m_t then $END else $LOOP
$LOOP:
    m_t = m_au == 0; m_au = m_au - 1;
    internal
    if m_t then $END else $LOOP
$END:
end

state 100 t_loop
    row 0x1000 0xF000
    expect pairs 1 cycles FIGURE
    m_au = Dx; m_t = m_au == 0;
    internal
    use t_passes(again, out)
    use refill
end
'''

    def test_a_loop_figure_holds_on_every_path(self):
        build(self.LOOP.replace('FIGURE', '6+2n'))
        for figure, words in (('6+4n', ['6+4n', '1 passes gives 8']),
                              ('6,10', ['cycles', '[6, 8]'])):
            with self.subTest(figure=figure):
                with self.assertRaises(gen.GenError) as ctx:
                    build(self.LOOP.replace('FIGURE', figure))
                for w in words:
                    self.assertIn(w, str(ctx.exception))
        with self.assertRaises(gen.GenError) as ctx:
            build('state 100 t_flat\n row 0x1000 0xF000\n expect pairs 1 cycles 4+2n\n'
                  ' use refill\nend\n')
        self.assertIn('exactly one loop', str(ctx.exception))

    # A loop whose passes differ in cost: each pass ends in a three-way
    # branch that leaves (0), goes round (1) or goes round through one more
    # step (2); the start may jump past the loop.
    COUNTED = '''
state 100 t_count
    row 0x1000 0xF000
    expect pairs 1 cycles FIGURE
    m_t = Dx & 1;
    internal
    if m_t then out else again
again:
    m_t = m_au & 3; m_au = m_au - 1;
    internal
    branch out again dear
dear:
    internal
    goto again
out:
    use refill
end
'''

    def test_a_pass_count_gives_the_totals_of_that_many_passes(self):
        # Around the loop 2 + 4; through it 2 + 2 a pass + 2 a dearer pass
        # (any of the passes but the last) + 4. 40 passes are 2^39 paths.
        for figure in ('6,12-16:2@3', '6,86-164:2@40', '6,12,14,16@3'):
            with self.subTest(figure=figure):
                build(self.COUNTED.replace('FIGURE', figure))
        cases = [
            (self.COUNTED.replace('FIGURE', '6,12-18:2@3'),
             ['t_count', 'expected cycles 6,12-18:2 with 3 passes', 'the paths give 6,12-16:2']),
            (self.COUNTED.replace('FIGURE', '12-16:2@3'), ['t_count', 'the paths give 6,12-16:2']),
            (self.COUNTED.replace('FIGURE', '6,12-17:2@3'), ['bad range 12-17:2']),
            ('state 100 t_flat\n row 0x1000 0xF000\n expect pairs 1 cycles 4@2\n'
             ' use refill\nend\n', ['t_flat', 'exactly one loop']),
            # q can go round by itself without passing the exit of p
            ('''
state 100 t_inner
    row 0x1000 0xF000
    expect pairs 1 cycles 10@2
p:
    internal
    if m_t then q else out
q:
    internal
    if m_t then p else q
out:
    use refill
end
''', ['t_inner', 'cannot be counted']),
        ]
        for text, words in cases:
            with self.subTest(words=words):
                self.assertFails(text, words)

    def test_a_table_figure_with_a_pass_count(self):
        self.assertEqual(gen.parse_figure_cell('10,38,76-80:2@16/18', 'x'),
                         (gen.LoopTotals(frozenset({10, 38, 76, 78, 80}), 16), 9))


class Facts(unittest.TestCase):
    """The length and the flow of every instruction state, for the recompiler."""

    def test_a_family_state_is_the_opcode_and_the_words_of_its_forms(self):
        states = build_all('''
family t_mv 100 + 3*d + s
    over d move_dst: dd adr32
    over s ea: ds das imm32
    name t_{s}_{d}
    row 0010 {d} {s}
    use refill
end

family t_imm 200 + 3*z + s
    over z size: b l
    over s ea: ds adr16 imm
    name t_{z}_{s}
    row 0000 0000 {z} {s}
    fetches {z.imm}
    use refill
end
''')
        self.assertEqual({s.name: s.length for s in states.values()},
                         {'t_ds_dd': 2, 't_das_dd': 4, 't_imm32_dd': 6, 't_ds_adr32': 6,
                          't_das_adr32': 8, 't_imm32_adr32': 10, 't_b_ds': 4,
                          't_b_adr16': 6, 't_b_imm': 6, 't_l_ds': 6, 't_l_adr16': 8,
                          't_l_imm': 10})
        self.assertEqual({s.flow for s in states.values()}, {(1, None)})

    BRANCH = '''
codes t_disp
    w  0000 0000   ext=1
    b  xxxx xxxx   ext=0
end

family t_br 100 + 2*c + r
    over c: al ne
    over r t_disp
    name t_{c}_{r}
    let cc 0000                     when c = al
    let cc 0110
    row 0110 {cc} {r}
    flow jump rel16                 when c = al and r = w
    flow jump rel8                  when c = al
    flow next rel16                 when r = w
    flow next rel8
    use refill
end
'''

    def test_a_flow_line_gives_the_fall_through_and_the_target(self):
        states = build_all(self.BRANCH)
        self.assertEqual({s.name: (s.length, s.flow) for s in states.values()},
                         {'t_al_w': (4, (0, 'rel16')), 't_al_b': (2, (0, 'rel8')),
                          't_ne_w': (4, (1, 'rel16')), 't_ne_b': (2, (1, 'rel8'))})
        self.assertEqual(gen.flow_row(states[100]), '\t{4, 0, TARGET_REL16},')
        self.assertEqual(gen.flow_row(None), '\t{0, 1, TARGET_NONE},')

    def test_family_errors(self):
        cases = [
            (self.BRANCH.replace('flow next rel8', 'flow onwards'), ['bad flow "onwards"']),
            (self.BRANCH.replace('flow next rel8', 'flow next rel32'), ['bad flow']),
            (self.BRANCH.replace('flow next rel8', 'flow next rel8\n    fetches t_none'),
             ['t_none', 'no form with extension words']),
            (self.BRANCH.replace('b  xxxx xxxx   ext=0', 'b  xxxx xxxx   ext=one'),
             ['ext=one']),
            (self.BRANCH.replace('b  xxxx xxxx   ext=0', 'b  xxxx xxxx'),
             ['t_disp', 'b has no ext']),
            ('''
family t_imm 100 + s
    over s ea: ds imm
    name t_{s}
    row 0000 0000 00 {s}
    use refill
end
''', ['t_imm', 'no axis over the size codes']),
        ]
        for text, words in cases:
            with self.subTest(words=words):
                with self.assertRaises(gen.GenError) as ctx:
                    build_all(text)
                for w in words:
                    self.assertIn(w, str(ctx.exception))

    def test_a_state_written_out_declares_both(self):
        body = 'state NUMBER t_one\n row 0x6100 0xFFFF\nFACTS use refill\nend\n'
        state = build(body.replace('NUMBER', '100').replace(
            'FACTS', ' length 4\n flow next rel16\n'))
        gen.check_facts(state)
        self.assertEqual((state.length, state.flow), (4, (1, 'rel16')))
        self.assertEqual(gen.flow_row(state), '\t{4, 1, TARGET_REL16},')
        for facts, words in ((' flow next\n', 'no length'), (' length 2\n', 'no flow'),
                             (' length 12\n flow jump\n', '2 to 10')):
            with self.subTest(facts=facts):
                state = build(body.replace('NUMBER', '100').replace('FACTS', facts))
                with self.assertRaises(gen.GenError) as ctx:
                    gen.check_facts(state)
                self.assertIn('t_one', str(ctx.exception))
                self.assertIn(words, str(ctx.exception))
        for facts, words in ((' length 2\n length 4\n flow next\n', 'a second length'),
                             (' length two\n flow next\n', 'bad length two'),
                             (' length 2\n flow next abs8\n', 'bad flow')):
            with self.subTest(facts=facts):
                with self.assertRaises(gen.GenError) as ctx:
                    build(body.replace('NUMBER', '100').replace('FACTS', facts))
                self.assertIn(words, str(ctx.exception))
        # The exception states are no instructions: they have neither.
        state = build(body.replace('NUMBER', '5').replace('FACTS', ''), number=5)
        gen.check_facts(state)
        self.assertEqual(gen.flow_row(state), '\t{0, 1, TARGET_NONE},')


class Fragments(GenTest):
    def test_statements_go_through_statement_parameters(self):
        self.assertFails('''
fragment t_f(V)
    m_at = $V;
    use refill
end
state 100 t_bad
    row 0x1000 0xF000
    use t_f(m_au; m_pc = 0)
end
''', ['value parameter V', 't_f'])
        self.assertFails('''
fragment t_f(stmt V)
    m_at = 1; $V
    use refill
end
state 100 t_bad
    row 0x1000 0xF000
    use t_f(m_au)
end
''', ['no statement'])
        frag = gen.Fragment('t_f', [('stmt', 'V')], 'x.mc:1')
        frag.lines = [('m_at = $V + 1;', 'x.mc:2')]
        with self.assertRaises(gen.GenError) as ctx:
            gen.check_statement_places(frag)
        self.assertIn('inside a statement', str(ctx.exception))
        state = build('''
fragment t_f(stmt V, stmt A)
    m_at = 1; $V
    $A
    use refill
end
state 100 t_ok
    row 0x1000 0xF000
    use t_f(m_au = 2;, read)
end
''')
        self.assertEqual([(op.kind, op.arg) for op in state.ops[:2]],
                         [('stmt', 'm_at = 1; m_au = 2;'), ('access', 'read')])

    def test_labels_are_local_to_each_use(self):
        state = build('''
fragment t_wait
again:
    closed again passes_t
    internal
    m_t = 0;
    if m_t then again else out
out:
end
state 100 t_twice
    row 0x1000 0xF000
    expect pairs 1 cycles 8
    use t_wait
    use t_wait
    use refill
end
''')
        labels = [op.arg for op in state.ops if op.kind == 'label']
        self.assertEqual(labels, ['again', 'out', 'again_2', 'out_2'])
        self.assertEqual(state.closed, {'again': 'passes_t', 'again_2': 'passes_t'})
        branches = [op.arg for op in state.ops if op.kind == 'branch']
        self.assertEqual(branches, [['out', 'again'], ['out_2', 'again_2']])

    def test_two_way_branch_reads_nonzero_first(self):
        self.assertFails('''
state 100 t_bad
    row 0x1000 0xF000
    branch a b
a:
b:
    use refill
end
''', ['if m_t then'])

    def test_a_declared_interface_is_checked(self):
        text = '''
fragment t_phase
    takes m_dbin
    gives m_at NAME
    m_aob = m_dbin; m_at = m_dbin;
end
state 100 t_iface
    row 0x1000 0xF000
    use t_phase
    use refill
end
'''
        build(text.replace(' NAME', ''))
        self.assertFails(text.replace('NAME', 'm_alub'), ['t_phase', 'm_alub', 't_iface'])

    def test_cross_reference_lists_every_state_of_a_phase(self):
        fragments, states = gen.load(sorted(
            os.path.join(d, f) for d in (os.path.join(ROOT, 'cpu68k'),
                                         os.path.join(ROOT, 'cpu68k', 'handlers'))
            for f in os.listdir(d) if f.endswith('.mc')))
        text = gen.cross_reference(fragments, states, 'src_w_dpc')
        self.assertIn('move_w_dpc_dd', text)
        self.assertIn('movea_w_dpc_ad', text)
        users = [s.name for s in states.values() if 'src_w_dpc' in s.uses]
        self.assertIn(f'{len(users)} states', text)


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
                 Line(C(lean.Ref('helper', 'sr_nzvc'), '(', lean.RECORD, ');'), 'call'),
                 lean.store('m_dbin', C(local('v1'))),
                 Line('if(x) goto y;'),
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
                         ['if(x) goto y;', 'S->m_at = @K0@;', 'S->m_dt = @K9@;',
                          'S->m_aob = @K0@;'])
        # Identical runs share one function.
        again = []
        lean.fuse_runs(lines[:3], param_type, again)
        self.assertIs(again[0], functions[0])

    def test_a_run_takes_its_module_time_values_from_the_table(self):
        C, Line, slot, local, field = lean.C, lean.Line, lean.slot, lean.local, lean.field
        types = {('slot', 0): 'u32', ('slot', 1): 'u16', ('local', 'v1'): 'u16'}
        param_type = lambda r: types[(r.kind, r.name)]
        lines = [lean.store('m_au', C(slot(0))),
                 lean.store('m_dbin', C(local('v1'))),
                 Line(C(field('m_da'), '[3] = (', field('m_da'), '[3] & 0xFFFF0000u) | ', slot(1),
                        ';'), 'store', 'm_da'),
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
        C, Line, slot, local, field = lean.C, lean.Line, lean.slot, lean.local, lean.field
        types = {('slot', 0): 'u32', ('local', 'v0'): 'u32', ('local', 'v1'): 'u32',
                 ('local', 'v2'): 'u32', ('local', 'v3'): 'u32', ('local', 'v4'): 'u32'}
        param_type = lambda r: types[(r.kind, r.name)]
        compare = Line(C(local('v2'), ' = (', local('v1'), ' - ', local('v0'), ');'), 'local', 'v2')
        later = Line(C(local('v3'), ' = (', local('v1'), ' + ', slot(0), ');'), 'local', 'v3')
        lines = [Line(C(local('v0'), ' = ', field('m_dt'), ';'), 'local', 'v0'),
                 Line(C(local('v1'), ' = ', field('m_at'), ';'), 'local', 'v1'),
                 compare, later,
                 Line(C(lean.Ref('helper', 'alu_sub_l'), '(', lean.RECORD, ', ', local('v0'), ', ',
                        local('v1'), ');'), 'call'),
                 Line(C(lean.Ref('helper', 'sr_nzvc_l'), '(', lean.RECORD, ', ', local('v2'), ');'),
                      'call'),
                 lean.store('m_au', C(local('v2'))),
                 # A local that reads the record ends the run.
                 Line(C(local('v4'), ' = ', field('m_au'), ';'), 'local', 'v4'),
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


class ShareEqualLocals(unittest.TestCase):
    """A local computing what an earlier one of its type computed is that
    one, within a straight stretch and while nothing it reads is stored."""

    def test_cases(self):
        C, Line, local, field = lean.C, lean.Line, lean.local, lean.field

        def read(name, f='m_da'):
            return Line(C(local(name), ' = ', field(f), '[1];'), 'local', name)

        def use(name):
            return Line(C(field('m_at'), ' = ', local(name), ';'), 'store', 'm_at')

        cases = [
            # (lines, locals left)
            ([read('v0'), read('v1'), use('v1')], ['v0']),
            ([read('v0'), Line(C(field('m_da'), '[2] = 0;'), 'store', 'm_da'), read('v1'), use('v1')],
             ['v0', 'v1']),
            ([read('v0'), use('v0'), read('v1'), use('v1')], ['v0']),  # another field's store
            ([read('v0'), Line('LP0_@N@:'), read('v1'), use('v1')], ['v0', 'v1']),
            ([read('v0'), Line(C('if(', local('v0'), ') goto XL0_@N@;')), read('v1'), use('v1')],
             ['v0']),
            ([read('v0'), Line('lean_f1(S);', 'call'), read('v1'), use('v1')], ['v0', 'v1']),
            ([read('v0'), read('v2', 'm_sr'), use('v2')], ['v0', 'v2']),
        ]
        for lines, left in cases:
            with self.subTest(lines=[str(line) for line in lines]):
                types = {'v0': 'u32', 'v1': 'u32', 'v2': 'u32'}
                out, _ = lean.share_equal_locals(lines, [], types)
                self.assertEqual([line.target for line in out if line.kind == 'local'], left)
                named = {r.name for line in out for r in line.c.refs('local')}
                self.assertTrue(named <= set(left))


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
        reads = [k for k, l in enumerate(lines) if l.startswith('if(!(lr = PR[')]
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

#!/usr/bin/env python3
"""Tests of the micro-code generator: pair numbering, checks and renderings."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from gen_test_support import GEN, GenTest, ROOT, build, build_all, gen, pairs, render_lean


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


if __name__ == '__main__':
    unittest.main()

#!/usr/bin/env python3
"""Tests of the micro-code generator: pair numbering, checks, families and
their facts, fragments."""

import os
import sys
import unittest

# The shared set-up lives beside this file, wherever the tests are run from.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gen_test_support import GenTest, ROOT, build, build_all, gen, pairs  # noqa: E402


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


if __name__ == '__main__':
    unittest.main()

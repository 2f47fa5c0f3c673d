#!/usr/bin/env python3
"""Tests of the micro-code generator: pair numbering, checks and renderings."""

import os
import subprocess
import sys
import tempfile
import unittest
from importlib.machinery import SourceFileLoader

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GEN = os.path.join(ROOT, 'tools', 'gen_m68k_templates')
gen = SourceFileLoader('gen_m68k_templates', GEN).load_module()
gen.set_state_helpers(ROOT)


def build(text, number=100):
    """Parses a micro-code text and returns its state `number`, numbered."""
    with tempfile.NamedTemporaryFile('w', suffix='.mc', delete=False) as f:
        f.write(text)
    try:
        fragments, states = gen.parse_files([os.path.join(ROOT, 'cpu68k', 'common.mc'), f.name])
    finally:
        os.unlink(f.name)
    state = states[number]
    gen.expand(state, fragments)
    gen.number_pairs(state)
    gen.check(state)
    return state


def pairs(state):
    return [(op.arg, op.pair) for op in state.ops if op.kind == 'access']


class Numbering(unittest.TestCase):
    def test_depth_first_with_the_zero_target_first_and_shared_tails_once(self):
        state = build('''
state 100 t_shape
    row 0x1000 0xF000
    m_t = 1;
    branch zero one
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
    branch loop out
out:
    use refill
end
''')
        self.assertEqual(state.pairs, 1)


class Checks(unittest.TestCase):
    def assertFails(self, text, words):
        with self.assertRaises(gen.GenError) as ctx:
            build(text)
        for w in words:
            self.assertIn(w, str(ctx.exception))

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
        self.assertIn('if(S->m_icount <= 0) { yield_(4, 1, 2); goto @END@; }', lines)
        self.assertIn('if(S->m_aob & 1) { aerr_(); goto @END@; }', lines)
        self.assertIn('S->m_inst_substate = 3;', lines)
        self.assertIn('debugger_exception_hook(1);', lines)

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
        with tempfile.TemporaryDirectory() as out:
            sources = sorted(os.path.join(d, f) for d in (os.path.join(ROOT, 'cpu68k'),
                                                          os.path.join(ROOT, 'cpu68k', 'handlers'))
                             for f in os.listdir(d) if f.endswith('.mc'))
            for _ in range(2):
                subprocess.run([sys.executable, GEN, '--out', out, '--root', ROOT] + sources,
                               check=True)
            self.assertTrue(os.path.exists(os.path.join(out, 'm68k_templates.cpp')))


if __name__ == '__main__':
    unittest.main()

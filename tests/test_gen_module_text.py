#!/usr/bin/env python3
"""Tests of the generator's module text: the record spelled as the module
holds it, the joins of lean code's statements, an opcode's address register
as a piece of its own."""

import os
import unittest
from importlib.machinery import SourceFileLoader

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
gen = SourceFileLoader('gen_m68k_templates',
                       os.path.join(ROOT, 'tools', 'gen_m68k_templates')).load_module()
gen.set_state_helpers(ROOT)
import m68k_lean as lean  # noqa: E402 (on the path once the generator is loaded)

FACTS = gen.lean_facts(ROOT)


class ModuleSpelling(unittest.TestCase):
    """The module's own spelling of the record, written by the generator."""

    def test_the_record_copy_is_named_directly(self):
        spelled = gen.m68k_render.module_spelling
        cases = [  # text, exact code, lean code
            ('S->m_pc = S->m_au;', 'L.m_pc = L.m_au;', 'L.m_pc = L.m_au;'),
            ('f(S, S->m_aob & ~1);', 'f(&L, L.m_aob & ~1);', 'f(&L, L.m_aob & ~1);'),
            ('g(S);', 'g(&L);', 'g(&L);'),
            ('p = S + 1;', 'p = (&L) + 1;', 'p = (&L) + 1;'),
            ('set_ftu_const(S);', '(L.m_ftu = FTU[L.m_ird]);', '(L.m_ftu = FTU[L.m_ird]);'),
            ('S->m_da[S->m_sp] = S->m_da[S->m_sp] - 4;',
             'L.m_da[L.m_sp] = L.m_da[L.m_sp] - 4;', '*SPP = *SPP - 4;'),
            ('S->m_da[(S->m_sp)] = 0;', 'L.m_da[(L.m_sp)] = 0;', 'L.m_da[(L.m_sp)] = 0;'),
            # Names that hold an S are no record.
            ('x = SR_S | S_TRACE | aS;', 'x = SR_S | S_TRACE | aS;', 'x = SR_S | S_TRACE | aS;'),
        ]
        for text, exact, lean_text in cases:
            self.assertEqual(spelled(text, False), exact, text)
            self.assertEqual(spelled(text, True), lean_text, text)

    def test_expression_statements_are_joined_where_the_module_keeps_them(self):
        C, local, field, slot = lean.C, lean.local, lean.field, lean.slot
        host = lean.Ref('host', type('F', (), {'name': 'lean_f12'})())
        data = gen.m68k_lean_data
        cases = [  # lines, the text the module gets
            ('stores and calls',
             [C(field('m_at'), ' = ', local('v0'), ';'), C(host, '(', lean.RECORD, ');'),
              C(field('m_dt'), ' = 1;')],
             'L.m_at = V,\nlean_f12(&L),\nL.m_dt = 1;\n'),
            ('a test breaks the row',
             [C(field('m_at'), ' = 1;'), C('if(', field('m_sr'), ') goto X;'),
              C(field('m_dt'), ' = 2;'), C(field('m_pc'), ' = 3;')],
             'L.m_at = 1;\nif(L.m_sr) goto X;\nL.m_dt = 2,\nL.m_pc = 3;\n'),
            ('a local set last',
             [C(field('m_at'), ' = 1;'), C(local('v0'), ' = ', field('m_dt'), ';')],
             'L.m_at = 1,\nV = L.m_dt;\n'),
            ('locals joined in a row',
             [C(field('m_at'), ' = 1;'), C(local('v0'), ' = 2;'), C(local('v1'), ' = 3;'),
              C(field('m_dt'), ' = ', local('v1'), ';')],
             'L.m_at = 1,\nV = 2,\nV = 3,\nL.m_dt = V;\n'),
            # A slot's value may be negative, "(-1)", or not: unknown.
            ('a line that starts with a slot', [C(field('m_at'), ' = 1;'), C(slot(0), ';')],
             'L.m_at = 1;\nK;\n'),
            ('two statements on a line join nothing after them',
             [C(field('m_at'), ' = 1; ', field('m_dt'), ' = 2;'), C(field('m_pc'), ' = 3;')],
             'L.m_at = 1; L.m_dt = 2;\nL.m_pc = 3;\n'),
        ]
        for name, lines, expect in cases:
            pieces = data.joined(data.LeanData.text_pieces(c) for c in lines)
            text = ''.join('V' if p[0] == 'LOCAL' else 'K' if p[0] == 'SLOT' else
                           gen.m68k_render.module_spelling(p[2], True) for p in pieces)
            self.assertEqual(text, expect, name)

    def test_a_deferred_call_is_joined_inside_and_says_how_its_ends_join(self):
        C, field = lean.C, lean.field
        data = gen.m68k_lean_data
        cases = [  # the call's text, the module's text, its first and last line join
            (C(field('m_at'), ' = 1;\n', field('m_dt'), ' = 2;'), 'L.m_at = 1,\nL.m_dt = 2;\n',
             True, True),
            (C(field('m_at'), ' = 1;\nif(', field('m_sr'), ') goto X;'),
             'L.m_at = 1;\nif(L.m_sr) goto X;\n', True, False),
            (C('if(', field('m_sr'), ') ', field('m_at'), ' = 1;'), 'if(L.m_sr) L.m_at = 1;\n',
             False, False),
        ]
        for c, expect, first, last in cases:
            pieces, joins_first, joins_last = data._joins(
                data._lines(data.LeanData.text_pieces(c)))
            text = ''.join(gen.m68k_render.module_spelling(p[2], True) for p in pieces)
            self.assertEqual((text, joins_first, joins_last), (expect, first, last), str(c))

    def test_an_address_register_of_the_opcode_is_a_piece_of_its_own(self):
        C, reg = lean.C, lean.Ref('reg', 'RYA')
        data = gen.m68k_lean_data.LeanData(FACTS.fields)
        # As a register (A7: the active stack pointer) and as an index.
        line = C(lean.field('m_da'), '[', reg, '] = ', lean.field('m_da'), '[', reg, '] + (',
                 reg, ' < 15);')
        pieces = data.text_pieces(line)
        self.assertEqual([p[0] for p in pieces],
                         ['RYA_REG', 'TEXT', 'RYA_REG', 'TEXT', 'RYA', 'TEXT'])
        self.assertEqual([p[2] for p in pieces if p[0] == 'TEXT'], [' = ', ' + (', ' < 15);\n'])

    def test_a_register_a_module_time_value_indexes_is_a_piece_of_its_own(self):
        # (The module names it: L.d3 for slot 0 = 3.) A slot elsewhere stays a slot.
        C, rx = lean.C, lean.Ref('slot', 0)
        data = gen.m68k_lean_data.LeanData(FACTS.fields)
        line = C(lean.field('m_da'), '[', rx, '] = ', rx, ' + ', lean.field('m_da'), '[', rx,
                 ' + 1];')
        pieces = data.text_pieces(line)
        self.assertEqual([p[:2] for p in pieces],
                         [('SLOT_REG', 0), ('TEXT', 0), ('SLOT', 0), ('TEXT', 0), ('SLOT', 0),
                          ('TEXT', 0)])
        self.assertEqual([p[2] for p in pieces if p[0] == 'TEXT'],
                         [' = ', ' + S->m_da[', ' + 1];\n'])


if __name__ == '__main__':
    unittest.main()

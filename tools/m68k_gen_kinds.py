"""The kinds header of the generated files (m68k_kinds.h): the state count, the
labels of a module's text and the kinds of a lean rendering's pieces, each with
its legend (written by gen_m68k_templates)."""

import m68k_lean_data
import m68k_render
from m68k_gen_model import STATE_COUNT, GenError

# The labels of a module's text (the recompiler writes them; the renderings
# write the exits of lean bodies, XL, and the exact bodies' end and exit
# labels through their placeholders): name, letters, legend.
LABEL_KINDS = (
    ('BLOCK', 'L', "L<address>: a block's entry, at its exact body or a lean-only block's guard"),
    ('END', 'E', "E<address>: a block's end: the budget test and the jumps to the next blocks"),
    ('BODY', 'F', "F<address>: a block's lean body"),
    ('RUN_BODY', 'G', 'G<address>: a lean body inside a straight run, counted by the run\'s first'),
    ('FALLBACK', 'Y', "Y<n>: a lean end's way on where the budget does not cover the next body"),
    ('SHARED', 'C', 'C<n>: a cold sequence written once, shared by the bodies that end alike'),
    ('BODY_EXIT', 'XL', "XL<n>_<address>: a lean body's exit to the handlers part-way"),
    ('GUARD', 'Q', "Q: a start of block k from outside, through its guard in the module's table"),
    ('DISPATCH', 'D', 'D: the dispatcher: the block of the program counter in the module, or Z'),
    ('LEAN_DISPATCH', 'J', "J: the lean bodies' dispatcher, which tests the next block's own terms"),
    ('LEAVE', 'Z', "Z: the way to another module's block function, else out"),
    ('RETURNED', 'R', "R: back from another module's block function, its count added"),
    ('EXIT', 'X', 'X: the exit: the record copy written back'),
    ('HANDLERS', 'H', 'H: the exit that hands the start to the handlers'),
    ('SLICE_END', 'W', "W: a slice's end in lean code: out, or the next start to the handlers"),
)

# The kinds of a lean rendering's pieces (m68k_lean_data.PIECES, in its
# order): legend.
PIECE_LEGENDS = {
    'TEXT': 'text: C as it stands (whole lines end in a newline)',
    'SLOT': 'the module-time value of slot arg',
    'LOCAL': "the rendering's local arg",
    'ADDRESS': "the instruction's address in hex (the block's labels)",
    'EXIT': "the module's exit label",
    'BLOCK_END': "the label of the block's exact end",
    'RXA': 'the m_da index of the address register of bits 9-11',
    'RYA': 'the m_da index of the address register of bits 0-2',
    'IF': 'a branch on module-time values: condition arg',
    'ELSE': 'the other way of the branch',
    'FI': "the branch's end",
    'COLD': 'what follows is cold code',
    'CALL': 'deferred helper call arg (m68000_lean_calls)',
    'END': 'instruction end arg (m68000_lean_ends)',
    'CONSTS': "a host function's module-time values, from the module's table",
    'BRANCH_COND': "a branch's condition arg over the status register (or a long compare's right before)",
    'RXA_REG': 'the address register of bits 9-11 itself (*SPP for 7)',
    'RYA_REG': 'the address register of bits 0-2 itself (*SPP for 7)',
    'OPERAND_B': "in a form over a long operation's operands (m68000_lean_form): the operand b",
    'OPERAND_A': "in a form over a long operation's operands (m68000_lean_form): the operand a",
    'SLOT_REG': 'the register of m_da that the module-time value of slot arg indexes',
}


def kinds_header(banner):
    """The header of the state count, the label kinds and the piece kinds."""
    if tuple(PIECE_LEGENDS) != m68k_lean_data.PIECES:
        raise GenError('the piece legends do not follow m68k_lean_data.PIECES')
    labels = ''.join(f'// {legend}\n#define M68K_LABEL_{name} "{letters}"\n'
                     for name, letters, legend in LABEL_KINDS)
    width = max(len(name) for name in m68k_lean_data.PIECES) + len('LEAN_,')
    pieces = ''.join(f'\t{"LEAN_" + name + ",":<{width}} // {PIECE_LEGENDS[name]}\n'
                     for name in m68k_lean_data.PIECES)
    return (banner + '#pragma once\n\n#include "cpu68k/m68k_types.h"\n\n'
            '// The handler states: 0-9 the exception states, the instruction forms after them.\n'
            f'constexpr int M68K_STATE_COUNT = {STATE_COUNT};\n\n'
            "// The labels of a module's text, by kind: the letters, then the block's\n"
            '// address in hex or a number where the legend says so.\n'
            + labels + '\n'
            "// The kinds of a lean rendering's pieces (m68000_lean_piece).\n"
            'enum m68000_lean_piece_kind : u8 {\n' + pieces + '};\n\n'
            "// The registers of m_da by the names the module's record gives them.\n"
            f'constexpr const char *M68K_REGISTER_NAMES[{len(m68k_render.REGISTER_NAMES)}] = {{'
            + ', '.join(f'"{n}"' for n in m68k_render.REGISTER_NAMES) + '};\n')

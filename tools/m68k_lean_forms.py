"""A branch's condition from the operands of the operation before it (back end
of gen_m68k_templates).

Where a conditional branch comes right after a long compare, add or subtract
(or a 32-bit result whose flags a move leaves: flag_operands in
tools/m68k_lean.py), the module writes its condition from the operation's
operands b and a instead of the flags. Each form is C text with the holes
OPERAND_B and OPERAND_A, and gives what the branch latches: the flag's own bit
(its place in the status register, CCR_FIELDS) for CS, EQ, VS and MI, else 1
or 0.
"""

from m68k_lean_ir import CCR_FIELDS

CONDITIONS = 16  # of Bcc, by their number in the opcode
# The holes of a form: the operands b and a.
OPERAND_B, OPERAND_A = '\x01', '\x02'


def _bit_shift(flag):
    return CCR_FIELDS[flag].bit_length() - 1


def _branch_forms(operation):
    """The forms by condition number (2-15) after operation 'sub' (r = b -
    a), 'add' (r = b + a) or 'result' (r = b)."""
    ub, ua = f'(u32)({OPERAND_B})', f'(u32)({OPERAND_A})'
    z, n, v = (_bit_shift(f) for f in ('ccr_z', 'ccr_n', 'ccr_v'))
    if operation == 'result':
        # N and Z of the result, V and C clear.
        sb = '(s32)' + ub
        return {2: ub + ' != 0', 3: ub + ' == 0', 4: '1', 5: '0', 6: ub + ' != 0',
                7: f'({ub} == 0) << {z}', 8: '1', 9: '0', 10: f'!({ub} >> 31)',
                11: f'({ub} >> {31 - n}) & {CCR_FIELDS["ccr_n"]}', 12: sb + ' >= 0',
                13: sb + ' < 0', 14: sb + ' > 0', 15: sb + ' <= 0'}
    if operation == 'sub':
        # The flags of a subtraction as an order of b and a.
        sb, sa, r = '(s32)' + ub, '(s32)' + ua, f'({ub} - {ua})'
        over = f'(({ub} ^ {ua}) & ({ub} ^ {r}))'
        return {2: f'{ub} > {ua}', 3: f'{ub} <= {ua}', 4: f'{ub} >= {ua}', 5: f'{ub} < {ua}',
                6: f'{ub} != {ua}', 7: f'({ub} == {ua}) << {z}', 8: f'!({over} >> 31)',
                9: f'({over} >> {31 - v}) & {CCR_FIELDS["ccr_v"]}', 10: f'!({r} >> 31)',
                11: f'({r} >> {31 - n}) & {CCR_FIELDS["ccr_n"]}', 12: f'{sb} >= {sa}',
                13: f'{sb} < {sa}', 14: f'{sb} > {sa}', 15: f'{sb} <= {sa}'}
    # An addition's flags, each 0 or 1.
    r = f'({ub} + {ua})'
    c, zero, neg = f'({r} < {ub})', f'({r} == 0)', f'({r} >> 31)'
    over = f'((~({ub} ^ {ua}) & ({ub} ^ {r})) >> 31)'
    return {2: f'!({c} | {zero})', 3: f'{c} | {zero}', 4: '!' + c, 5: c, 6: '!' + zero,
            7: f'{zero} << {z}', 8: '!' + over, 9: f'{over} << {v}', 10: '!' + neg,
            11: f'{neg} << {n}', 12: f'{neg} == {over}', 13: f'{neg} != {over}',
            14: f'!{zero} & ({neg} == {over})', 15: f'{zero} | ({neg} != {over})'}


def branch_forms():
    """The forms of every operation (in m68k_lean_data.OPERATIONS' order)
    and condition: a list by the condition's number in the opcode (T and F
    none) for each."""
    return [[_branch_forms(op).get(cc, '') for cc in range(CONDITIONS)]
            for op in ('sub', 'add', 'result')]


def carry_stores():
    """The store of X alone after a subtract and an add (X is the carry: of b
    - a, b below a; of b + a, a sum below b), the rest of the status register
    kept."""
    ub, ua = f'(u32)({OPERAND_B})', f'(u32)({OPERAND_A})'
    x = CCR_FIELDS['ccr_x']
    return [f'S->m_sr = (u16)((S->m_sr & {0xFFFF & ~x}u) | (({carry}) ? {x} : 0));\n'
            for carry in (f'{ub} < {ua}', f'(u32)({ub} + {ua}) < {ub}')]

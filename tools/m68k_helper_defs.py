"""The ALU steps and the status setters as data (read by gen_m68k_templates).

What the lean rendering evaluates in place of a helper call is declared here,
once: each helper's parameters and the statements of its body over the
record's fields (written without the record: m_isr, not st->m_isr). The
condition codes are built from the pieces below (nz, arith, add_v, ...), so
each rule (how N, Z, V, C and X come from a result) is written once. The
helpers of cpu68k/m68k_helpers.h say the same in C: the generator reads
their bodies and stops, naming the helper and the statement, where a body
and its declaration here differ, or where the fields a declaration reads
and writes are not those its C function declares (tools/m68k_helper_read.py).

A helper of the header that is neither declared here nor named in CALLED,
though its effects would let the lean rendering evaluate it, stops the build;
those it calls are listed, with why, in the lean report.
"""

# --- the condition codes -------------------------------------------------------------
# Each piece gives C text over the operands' names; the flags are at their
# status-register bit positions (SR_X, SR_N, SR_Z, SR_V, SR_C).


def _p(x):
    return f'({x})'


def cond(c, flag):
    """flag where c holds, else 0."""
    return f'({_p(c)} ? (u32){_p(flag)} : 0u)'


def nz(r, zmask, top):
    """Z where the bits zmask of r are clear, N from its bit top."""
    return f'({cond(f"({_p(r)} & {_p(zmask)}) == 0", "SR_Z")} | {cond(f"{_p(r)} & {_p(top)}", "SR_N")})'


def arith(r, v, top):
    """Add and subtract: r, the sum or difference computed wider than the
    operands, has the carry or borrow in the bit above top (X and C); v has
    the overflow condition in its top bit."""
    return (f'({nz(r, f"{_p(top)}*2 - 1", top)} | {cond(f"{_p(r)} & {_p(top)}*2", "SR_X | SR_C")} | '
            f'{cond(f"{_p(v)} & {_p(top)}", "SR_V")})')


def add_v(a, b, r):
    """Overflow of b + a: operands of one sign, a result of the other."""
    a, b, r = _p(a), _p(b), _p(r)
    return f'(({b} & {a} & ~{r}) | (~{b} & ~{a} & {r}))'


def sub_v(a, b, r):
    """Overflow of b - a: operands of different signs, the result's that of a."""
    a, b, r = _p(a), _p(b), _p(r)
    return f'(({b} & ~{a} & ~{r}) | (~{b} & {a} & {r}))'


X_BIT = '(((u32)m_sr >> 4) & 1)'  # the extend bit, 0 or 1
CARRY_IN = '((u32)m_isr & SR_C)'  # the previous step's carry, 0 or 1
KEEP_X = '((u32)m_sr & SR_X)'  # start of the logic steps: X stays
X_TO_XC = cond('m_sr & SR_X', 'SR_X | SR_C')  # of their x forms: X into X and C


def shift_flags(start, r, top, xc):
    """A one-bit shift or rotate: N from bit top, Z over the whole result, X
    and C the bit shifted out (xc)."""
    return f'm_isr = (u16)({_p(start)} | {cond(xc, "SR_X | SR_C")} | {nz(r, "~0u", top)})'


def long_of(a):
    """The 32-bit operand m_alue:a."""
    return f'(((u32)m_alue << 16) | {_p(a)})'


def store_long(r):
    return f'(m_aluo = (u16){_p(r)}, m_alue = (u16)({_p(r)} >> 16))'


def sr_copy(mask):
    """The flags of mask from m_isr into m_sr."""
    return f'(m_sr = (u16)((m_sr & ~(u32){_p(mask)}) | (m_isr & (u32){_p(mask)})))'


def sr_copy_upper(mask):
    """The same for the high word of a long result: Z stays only where both
    halves were zero."""
    return (f'(m_sr = (u16)((m_sr & ~(u32)({_p(mask)} | SR_Z)) | (m_isr & (u32){_p(mask)}) | '
            f'(m_sr & m_isr & SR_Z)))')


# --- the declaration ------------------------------------------------------------------

class Helper:
    """One helper: its return type, parameters [(type, name)] after the
    record (record: whether it takes it), the statements of its body, and
    whether its writes of m_sr change the condition codes only."""

    def __init__(self, name, ret, params, steps, record=True, ccr=False):
        self.name, self.ret, self.params, self.steps = name, ret, params, steps
        self.record, self.ccr = record, ccr


HELPERS = {}


def helper(name, ret, params, *steps, record=True, ccr=False):
    if name in HELPERS:
        raise ValueError(f'helper {name} declared twice')
    plist = [tuple(p.split()) for p in params.split(',')] if params else []
    HELPERS[name] = Helper(name, ret, plist, list(steps), record, ccr)


WIDTHS = {  # parameter type, result mask, top bit (in a test, as N's bit), Z's mask
    8: ('u8', '0xFF', '0x80', '0x80u', '0xFFu'),
    16: ('u16', '0xFFFF', '0x8000', '0x8000u', '0xFFFFu'),
    32: ('u16', None, '0x80000000u', '0x80000000u', None),
}

# Add and subtract: b + a or b - a, with the carry in or X where named.
for _name, _width, _op, _in in (('alu_add', 16, '+', ''), ('alu_addc', 16, '+', CARRY_IN),
                                ('alu_addx', 16, '+', X_BIT), ('alu_add8', 8, '+', ''),
                                ('alu_addx8', 8, '+', X_BIT), ('alu_sub', 16, '-', ''),
                                ('alu_subc', 16, '-', CARRY_IN), ('alu_subx', 16, '-', X_BIT),
                                ('alu_sub8', 8, '-', ''), ('alu_subx8', 8, '-', X_BIT)):
    _ty, _, _, _top, _ = WIDTHS[_width]
    helper(_name, 'void', f'{_ty} a, {_ty} b',
           f'u32 x = a, y = b, r = y {_op} x' + (f' {_op} {_in}' if _in else ''),
           f'm_isr = (u16){arith("r", (add_v if _op == "+" else sub_v)("x", "y", "r"), _top)}',
           'm_aluo = (u16)r')

# Logic: X kept (or X into X and C), N and Z of the result's width, V and C clear.
for _name, _ty, _op, _start, _width in (
        ('alu_and', 'u16', '&', KEEP_X, 16), ('alu_andx', 'u16', '&', X_TO_XC, 16),
        ('alu_and8', 'u16', '&', KEEP_X, 8), ('alu_and8x', 'u8', '&', X_TO_XC, 8),
        ('alu_or', 'u16', '|', KEEP_X, 16), ('alu_or8', 'u8', '|', KEEP_X, 8),
        ('alu_eor', 'u16', '^', KEEP_X, 16), ('alu_eor8', 'u8', '^', KEEP_X, 8)):
    _, _, _, _top, _zmask = WIDTHS[_width]
    helper(_name, 'void', f'{_ty} a, {_ty} b', f'u32 r = (u32)b {_op} a',
           f'm_isr = (u16)({_start} | {nz("r", _zmask, _top)})', 'm_aluo = (u16)r')

for _name, _ty, _r, _width in (('alu_not', 'u16', '~(u32)a & 0xFFFF', 16),
                               ('alu_not8', 'u8', '~(u32)a & 0xFF', 8),
                               ('alu_ext', 'u16', '(u16)(s16)(s8)(u8)a', 16)):
    _, _, _, _top, _zmask = WIDTHS[_width]
    helper(_name, 'void', f'{_ty} a', f'u32 r = {_r}', f'm_isr = (u16){nz("r", _zmask, _top)}',
           'm_aluo = (u16)r')

helper('alu_over', 'void', 'u16 a', 'm_isr = SR_V | SR_N', 'm_aluo = (u16)(s16)(s8)(u8)a')

# BCD: the binary sum or difference, then the decimal adjust of each digit; V
# where the adjust changed bit 7.
helper('alu_abcd8', 'void', 'u8 a, u8 b', f'u32 x = {X_BIT}', 'u32 low = (b & 0xFu) + (a & 0xFu) + x',
       'u32 r1 = (u32)b + a + x', 'u32 r = low > 9 ? r1 + 6 : r1', 'if (r > 0x9F) r += 0x60',
       f'm_isr = (u16)({nz("r", "0xFFu", "0x80u")} | {cond("r & 0x300", "SR_X | SR_C")} | '
       f'{cond("(r & ~r1) & 0x80", "SR_V")})', 'm_aluo = (u16)r')
helper('alu_sbcd8', 'void', 'u8 a, u8 b', f'u32 x = {X_BIT}', 'u32 low = (b & 0xFu) - (a & 0xFu) - x',
       'u32 r1 = ((u32)b - a - x) & 0xFFFF', 'u32 r = (low & 0x10) ? r1 - 6 : r1',
       'if (r1 & 0x100) r -= 0x60', 'r &= 0xFFFF',
       f'm_isr = (u16)({nz("r", "0xFFu", "0x80u")} | {cond("r & 0x300", "SR_X | SR_C")} | '
       f'{cond("(~r & r1) & 0x80", "SR_V")})', 'm_aluo = (u16)r')

# The divide's shift of a:m_alue left by one, the quotient bit entering at bit 0.
for _bit in (0, 1):
    helper(f'alu_sla{_bit}', 'void', 'u16 a',
           'u32 r = ((u32)a << 17) | ((u32)m_alue << 1)' + (' | 1' if _bit else ''),
           f'm_isr = (u16)({KEEP_X} | {nz("r", "~0u", "0x80000000u")} | {cond("a & 0x8000", "SR_C")})',
           'm_alue = (u16)r', 'm_aluo = (u16)(r >> 16)')

# One-bit shifts and rotates: the result by width (8, 16, 32: m_alue:a), the bit
# that goes to X and C (top: the one shifted out at the top, 1: bit 0). ASL
# keeps the V already in m_sr and sets it where the sign changes.
SHIFTS = {
    'asl': ('(in << 1) & {mask}', 'in << 1', 'top'),
    'lsl': ('(in << 1) & {mask}', 'in << 1', 'top'),
    'asr': ('(in >> 1) | (in & {hi})', '(in >> 1) | (in & {hi})', '1'),
    'lsr': ('in >> 1', 'in >> 1', '1'),
    'rol': ('((in << 1) | (in >> {last})) & {mask}', '(in << 1) | (in >> 31)', 'top'),
    'ror': ('(in >> 1) | ((in & 1) << {last})', '(in >> 1) | (in << 31)', '1'),
    'roxl': ('((in << 1) | {x}) & {mask}', '(in << 1) | {x}', 'top'),
    'roxr': ('(in >> 1) | ({x} << {last})', '(in >> 1) | ({x} << {last})', '1'),
}
for _kind, (_narrow, _wide, _out) in SHIFTS.items():
    for _width, _suffix in ((16, ''), (8, '8'), (32, '32')):
        _ty, _mask, _hi, _top, _ = WIDTHS[_width]
        _r = (_wide if _width == 32 else _narrow).format(mask=_mask, hi=_hi, last=_width - 1, x=X_BIT)
        _in = long_of('a') if _width == 32 else 'a'
        _start = f'((u32)m_sr & SR_V) | {cond(f"(r ^ in) & {_hi}", "SR_V")}' if _kind == 'asl' else '0'
        helper(f'alu_{_kind}{_suffix}', 'void', f'{_ty} a', f'u32 in = {_in}, r = {_r}',
               shift_flags(_start, 'r', _top, f'in & {_hi}' if _out == 'top' else 'in & 1'),
               store_long('r') if _width == 32 else 'm_aluo = (u16)r')

# Long operations whole: what the high word's step leaves, from the 32-bit
# operands (the add and subtract take its flags from the 32-bit result).
helper('alu_add_l', 'void', 'u32 a, u32 b', 'u32 s = b + a',
       f'm_isr = (u16)({cond("s < a", "SR_X | SR_C")} | ((s >> 28) & SR_N) | {cond("s < 0x10000u", "SR_Z")} | '
       f'(({add_v("a", "b", "s")} >> 30) & SR_V))', 'm_aluo = (u16)(s >> 16)')
helper('alu_sub_l', 'void', 'u32 a, u32 b', 'u32 s = b - a',
       f'm_isr = (u16)({cond("b < a", "SR_X | SR_C")} | ((s >> 28) & SR_N) | {cond("s < 0x10000u", "SR_Z")} | '
       f'(({sub_v("a", "b", "s")} >> 30) & SR_V))', 'm_aluo = (u16)(s >> 16)')
for _name, _op in (('alu_and_l', '&'), ('alu_or_l', '|'), ('alu_eor_l', '^')):
    helper(_name, 'void', 'u32 a, u32 b', f'u32 r = (b {_op} a) >> 16',
           f'm_isr = (u16)({KEEP_X} | {nz("r", "0xFFFFu", "0x8000u")})', 'm_aluo = (u16)r')

# Status setters: the flags of mask from m_isr into m_sr (the _u forms for the
# high word of a long result, the _l forms from the 32-bit result r).
for _name, _copy, _mask in (('sr_z', sr_copy, 'SR_Z'), ('sr_nzvc', sr_copy, 'SR_N | SR_Z | SR_V | SR_C'),
                            ('sr_xnzvc', sr_copy, 'SR_X | SR_N | SR_Z | SR_V | SR_C'),
                            ('sr_nz_u', sr_copy_upper, 'SR_N'),
                            ('sr_nzvc_u', sr_copy_upper, 'SR_N | SR_V | SR_C'),
                            ('sr_xnzvc_u', sr_copy_upper, 'SR_X | SR_N | SR_V | SR_C')):
    helper(_name, 'void', '', _copy(_mask), ccr=True)
helper('sr_xnzvc_l', 'void', 'u32 r',
       f'm_sr = (u16)((m_sr & ~(u32)SR_CCR) | (m_isr & (u32)(SR_X | SR_N | SR_V | SR_C)) | '
       f'{cond("r == 0", "SR_Z")})', ccr=True)
helper('sr_nzvc_l', 'void', 'u32 r',
       f'm_sr = (u16)((m_sr & ~(u32)(SR_N | SR_Z | SR_V | SR_C)) | (m_isr & (u32)(SR_N | SR_V | SR_C)) | '
       f'{cond("r == 0", "SR_Z")})', ccr=True)

# Helpers of one expression.
helper('merge_16_32', 'u32', 'u16 h, u16 l', 'return ((u32)h << 16) | l', record=False)
helper('high16', 'u32', 'u32 v', 'return v >> 16', record=False)
helper('ext32', 'u32', 'u16 v', 'return (u32)(s32)(s16)v', record=False)
helper('ext32h', 'u16', 'u16 v', 'return (v & 0x8000) ? 0xFFFF : 0', record=False)
helper('map_sp', 'u32', 'u32 r', 'return r == 15 ? m_sp : r')
helper('movem_first', 'u32', 'u16 mask, u32 sp', 'u32 r = countr_zero(mask) & 15',
       'return r == 15 ? sp : r', record=False)
helper('movem_first_predec', 'u32', 'u16 mask, u32 sp', 'u32 r = countr_zero(mask) & 15',
       'return r == 0 ? sp : r ^ 15', record=False)

# Helpers whose effects would allow the evaluation in place, but which the
# lean rendering calls: why.
CALLED = {
    'countr_zero': 'a builtin on the host, a loop in the modules',
    'alu_roxr32mu': "a step of the multiply's passes, which run in their closed forms",
    'alu_roxr32ms': "a step of the multiply's passes, which run in their closed forms",
}

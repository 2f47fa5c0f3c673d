"""The ALU steps and the status setters, declared once (read by gen_m68k_templates).

Each helper here is its parameters and the statements of its body, in C over
the record `st`, built from the flag pieces below, which hold the rules of the
condition codes (how N, Z, V, C and X come from a result) once. From this:

- the generator writes gen/m68k_alu_helpers.h, the C helpers (and the flag
  pieces as macros) that cpu68k/m68k_helpers.h includes inside its helpers
  block; where the generator reads that block (the module header, the
  helpers' effects, the names of the helpers that take the record) it reads
  this text in place of the include (c_header);
- the lean rendering evaluates in place what the statements say, after the
  pieces (HELPERS: the helpers it evaluates, the steps from lean_steps).

A few helpers of one expression stay written by hand in m68k_helpers.h,
among helpers this does not declare; they are declared here too (written:
False), and tools/m68k_helper_read.py checks their C bodies against the
declaration. A helper of the header that the lean rendering could evaluate
but that is neither declared nor named in CALLED stops the build; those it
calls are listed, with why, in the lean report.
"""

import re

import m68k_helper_read

INCLUDE = '#include "m68k_alu_helpers.h"'  # where m68k_helpers.h takes the generated helpers
COLUMNS = 110


# --- the flag pieces ----------------------------------------------------------------
# Macros of the generated header (undefined at its end): the compiled modules
# get no inlining, so the pieces are macros and every helper is one flat
# function. Flags stand at their status-register bit positions.

class Piece:
    def __init__(self, name, params, body, doc=None):
        self.name, self.params, self.body, self.doc = name, params, body, doc


SR_PIECES = [
    Piece('M68K_SR_COPY', 'st, mask',
          '((st)->m_sr = (u16)(((st)->m_sr & ~(u32)(mask)) | ((st)->m_isr & (u32)(mask))))',
          'The flags of mask from m_isr into m_sr.'),
    Piece('M68K_SR_COPY_U', 'st, mask',
          '((st)->m_sr = (u16)(((st)->m_sr & ~(u32)((mask) | SR_Z)) | ((st)->m_isr & (u32)(mask)) | '
          '((st)->m_sr & (st)->m_isr & SR_Z)))',
          'Second half of a long result: Z stays only if both halves were zero.'),
]
FLAG_PIECES = [
    Piece('M68K_IF', 'c, f', '((c) ? (u32)(f) : 0u)'),
    Piece('M68K_NZ', 'r, zmask, top', '(M68K_IF(((r) & (zmask)) == 0, SR_Z) | M68K_IF((r) & (top), SR_N))',
          'Z on the bits of zmask, N on bit top.'),
    Piece('M68K_ARITH', 'r, v, top',
          '(M68K_NZ(r, (top)*2 - 1, top) | M68K_IF((r) & (top)*2, SR_X | SR_C) | M68K_IF((v) & (top), SR_V))',
          'Add and subtract: r is b + a or b - a (with carry) computed wider than the\n'
          'operands, so the bit above top is the carry or borrow. v has the overflow\n'
          'condition in its top bit.'),
    Piece('M68K_ADD_V', 'a, b, r', '(((b) & (a) & ~(r)) | (~(b) & ~(a) & (r)))'),
    Piece('M68K_SUB_V', 'a, b, r', '(((b) & ~(a) & ~(r)) | (~(b) & (a) & (r)))'),
    Piece('M68K_X', 'st', '(((u32)(st)->m_sr >> 4) & 1)'),
    Piece('M68K_CIN', 'st', '((u32)(st)->m_isr & SR_C)'),
    Piece('M68K_KEEP_X', 'st', '((u32)(st)->m_sr & SR_X)',
          'Start value of the logic steps: X kept; of their x forms: X into X and C.'),
    Piece('M68K_X_TO_XC', 'st', 'M68K_IF((st)->m_sr & SR_X, SR_X | SR_C)'),
    Piece('M68K_SHIFT', 'st, start, r, top, xc',
          '((st)->m_isr = (u16)((start) | M68K_IF(xc, SR_X | SR_C) | M68K_NZ(r, ~0u, top)))',
          'Shifts: N is the top bit of the result, Z tests the whole result, xc is\n'
          'the bit that goes to X and C. The 32-bit forms work on m_alue:a.'),
    Piece('M68K_LONG', 'st, a', '(((u32)(st)->m_alue << 16) | (a))'),
    Piece('M68K_STORE_LONG', 'st, r', '((st)->m_aluo = (u16)(r), (st)->m_alue = (u16)((r) >> 16))'),
]
PIECES = SR_PIECES + FLAG_PIECES


# --- the helpers ------------------------------------------------------------------------

class Helper:
    """One helper: its return type, parameters [(type, name)] after the record
    (record: whether it takes it), the statements of its body (C over st,
    without their ';'), whether its writes of m_sr change the condition codes
    only, and its comment. written: False for one written by hand in
    m68k_helpers.h."""

    def __init__(self, name, ret, params, steps, record=True, ccr=False, doc=None, written=True):
        self.name, self.ret, self.params, self.steps = name, ret, params, steps
        self.record, self.ccr, self.doc, self.written = record, ccr, doc, written

    def lean_steps(self):
        return lean_steps(self)


SECTIONS = []  # (title, comment, [Piece or Helper]) in the order of the generated header
HELPERS = {}  # name -> Helper: what the lean rendering evaluates in place


def section(title, comment=None):
    SECTIONS.append((title, comment, []))


def piece(p):
    SECTIONS[-1][2].append(p)


def helper(name, ret, params, *steps, **kw):
    if name in HELPERS:
        raise ValueError(f'helper {name} declared twice')
    plist = [tuple(p.split()) for p in params.split(',')] if params else []
    HELPERS[name] = h = Helper(name, ret, plist, list(steps), **kw)
    if h.written:
        SECTIONS[-1][2].append(h)


WIDTHS = {  # parameter type, result mask, the top bit (tests, N), N's bit, Z's mask
    8: ('u8', '0xFF', '0x80', '0x80u', '0xFFu'),
    16: ('u16', '0xFFFF', '0x8000', '0x8000u', '0xFFFFu'),
    32: ('u16', None, '0x80000000u', '0x80000000u', None),
}

section('status setters')
for _p in SR_PIECES:
    piece(_p)
for _name, _copy, _mask in (('sr_z', 'M68K_SR_COPY', 'SR_Z'),
                            ('sr_nzvc', 'M68K_SR_COPY', 'SR_N | SR_Z | SR_V | SR_C'),
                            ('sr_xnzvc', 'M68K_SR_COPY', 'SR_X | SR_N | SR_Z | SR_V | SR_C'),
                            ('sr_nz_u', 'M68K_SR_COPY_U', 'SR_N'),
                            ('sr_nzvc_u', 'M68K_SR_COPY_U', 'SR_N | SR_V | SR_C'),
                            ('sr_xnzvc_u', 'M68K_SR_COPY_U', 'SR_X | SR_N | SR_V | SR_C')):
    helper(_name, 'void', '', f'{_copy}(st, {_mask})', ccr=True)

section('flag pieces')
for _p in FLAG_PIECES:
    piece(_p)

section('add and subtract')
for _name, _width, _op, _in, _doc in (
        ('alu_add', 16, '+', '', None), ('alu_addc', 16, '+', 'M68K_CIN(st)', None),
        ('alu_addx', 16, '+', 'M68K_X(st)', None),
        ('alu_add8', 8, '+', '', 'The byte forms keep bit 8 (the carry) in m_aluo.'),
        ('alu_addx8', 8, '+', 'M68K_X(st)', None),
        ('alu_sub', 16, '-', '', 'Subtraction is b - a; a borrow sets every bit above the operand width.'),
        ('alu_subc', 16, '-', 'M68K_CIN(st)', None), ('alu_subx', 16, '-', 'M68K_X(st)', None),
        ('alu_sub8', 8, '-', '', 'A byte borrow leaves 0xFF in the high byte of m_aluo.'),
        ('alu_subx8', 8, '-', 'M68K_X(st)', None)):
    _ty, _, _, _top, _ = WIDTHS[_width]
    helper(_name, 'void', f'{_ty} a, {_ty} b',
           f'u32 x = a, y = b, r = y {_op} x' + (f' {_op} {_in}' if _in else ''),
           f'st->m_isr = (u16)M68K_ARITH(r, M68K_{"ADD" if _op == "+" else "SUB"}_V(x, y, r), {_top})',
           'st->m_aluo = (u16)r', doc=_doc)

section('logic and single-operand')
for _name, _ty, _op, _start, _width, _doc in (
        ('alu_and', 'u16', '&', 'M68K_KEEP_X', 16, None), ('alu_andx', 'u16', '&', 'M68K_X_TO_XC', 16, None),
        ('alu_and8', 'u16', '&', 'M68K_KEEP_X', 8,
         'The whole word goes to m_aluo; the flags look at the low byte.'),
        ('alu_and8x', 'u8', '&', 'M68K_X_TO_XC', 8, None), ('alu_or', 'u16', '|', 'M68K_KEEP_X', 16, None),
        ('alu_or8', 'u8', '|', 'M68K_KEEP_X', 8, None), ('alu_eor', 'u16', '^', 'M68K_KEEP_X', 16, None),
        ('alu_eor8', 'u8', '^', 'M68K_KEEP_X', 8, None)):
    _, _, _, _top, _zmask = WIDTHS[_width]
    helper(_name, 'void', f'{_ty} a, {_ty} b', f'u32 r = (u32)b {_op} a',
           f'st->m_isr = (u16)({_start}(st) | M68K_NZ(r, {_zmask}, {_top}))', 'st->m_aluo = (u16)r', doc=_doc)
for _name, _ty, _r, _width, _doc in (('alu_not', 'u16', '~(u32)a & 0xFFFF', 16, None),
                                     ('alu_not8', 'u8', '~(u32)a & 0xFF', 8, None),
                                     ('alu_ext', 'u16', '(u16)(s16)(s8)(u8)a', 16,
                                      'Sign-extend the low byte.')):
    _, _, _, _top, _zmask = WIDTHS[_width]
    helper(_name, 'void', f'{_ty} a', f'u32 r = {_r}', f'st->m_isr = (u16)M68K_NZ(r, {_zmask}, {_top})',
           'st->m_aluo = (u16)r', doc=_doc)
helper('alu_over', 'void', 'u16 a', 'st->m_isr = SR_V | SR_N', 'st->m_aluo = (u16)(s16)(s8)(u8)a',
       doc='Result of an overflowing divide: V and N, nothing else.')

section('BCD', 'Binary sum or difference first, then the decimal adjust of each digit. V\n'
        'tells that the adjust changed bit 7.')
helper('alu_abcd8', 'void', 'u8 a, u8 b', 'u32 x = M68K_X(st)', 'u32 low = (b & 0xFu) + (a & 0xFu) + x',
       'u32 r1 = (u32)b + a + x', 'u32 r = low > 9 ? r1 + 6 : r1', 'if (r > 0x9F) r += 0x60',
       'st->m_isr = (u16)(M68K_NZ(r, 0xFFu, 0x80u) | M68K_IF(r & 0x300, SR_X | SR_C) | '
       'M68K_IF((r & ~r1) & 0x80, SR_V))', 'st->m_aluo = (u16)r')
helper('alu_sbcd8', 'void', 'u8 a, u8 b', 'u32 x = M68K_X(st)', 'u32 low = (b & 0xFu) - (a & 0xFu) - x',
       'u32 r1 = ((u32)b - a - x) & 0xFFFF', 'u32 r = (low & 0x10) ? r1 - 6 : r1',
       'if (r1 & 0x100) r -= 0x60', 'r &= 0xFFFF',
       'st->m_isr = (u16)(M68K_NZ(r, 0xFFu, 0x80u) | M68K_IF(r & 0x300, SR_X | SR_C) | '
       'M68K_IF((~r & r1) & 0x80, SR_V))', 'st->m_aluo = (u16)r')

section('divide steps', 'Shift the remainder:quotient pair a:m_alue left by one, the new quotient\n'
        'bit into bit 0; the remainder comes back in m_aluo, the quotient in\n'
        'm_alue. C is the bit shifted out of the remainder.')
for _bit in (0, 1):
    helper(f'alu_sla{_bit}', 'void', 'u16 a',
           'u32 r = ((u32)a << 17) | ((u32)st->m_alue << 1)' + (' | 1' if _bit else ''),
           'st->m_isr = (u16)(M68K_KEEP_X(st) | M68K_NZ(r, ~0u, 0x80000000u) | M68K_IF(a & 0x8000, SR_C))',
           'st->m_alue = (u16)r', 'st->m_aluo = (u16)(r >> 16)')

section('one-bit shifts and rotates')
# The result by width (8 and 16; 32: on m_alue:a), and the bit that goes to X
# and C: the one shifted out at the top, or bit 0.
SHIFTS = {
    'asl': ('(in << 1) & {mask}', 'in << 1', 'top',
            'Arithmetic left: V accumulates over the steps of a multi-bit shift, so the\n'
            'start value keeps the V already in m_sr; a step sets it when the sign\n'
            'changes.'),
    'lsl': ('(in << 1) & {mask}', 'in << 1', 'top', None),
    'asr': ('(in >> 1) | (in & {hi})', '(in >> 1) | (in & {hi})', '1',
            'Arithmetic right: the sign bit stays.'),
    'lsr': ('in >> 1', 'in >> 1', '1', None),
    'rol': ('((in << 1) | (in >> {last})) & {mask}', '(in << 1) | (in >> 31)', 'top',
            'The rotates set X too; the status setter the micro-code picks decides\n'
            'whether it reaches m_sr.'),
    'ror': ('(in >> 1) | ((in & 1) << {last})', '(in >> 1) | (in << 31)', '1',
            'The bit rotated into the top also sets N.'),
    'roxl': ('((in << 1) | M68K_X(st)) & {mask}', '(in << 1) | M68K_X(st)', 'top', None),
    'roxr': ('(in >> 1) | (M68K_X(st) << {last})', '(in >> 1) | (M68K_X(st) << {last})', '1', None),
}
for _kind, (_narrow, _wide, _out, _doc) in SHIFTS.items():
    for _width, _suffix in ((16, ''), (8, '8'), (32, '32')):
        _ty, _mask, _hi, _top, _ = WIDTHS[_width]
        _r = (_wide if _width == 32 else _narrow).format(mask=_mask, hi=_hi, last=_width - 1)
        _start = f'((u32)st->m_sr & SR_V) | M68K_IF((r ^ in) & {_hi}, SR_V)' if _kind == 'asl' else '0'
        helper(f'alu_{_kind}{_suffix}', 'void', f'{_ty} a',
               f'u32 in = {"M68K_LONG(st, a)" if _width == 32 else "a"}, r = {_r}',
               f'M68K_SHIFT(st, {_start}, r, {_top}, {f"in & {_hi}" if _out == "top" else "in & 1"})',
               'M68K_STORE_LONG(st, r)' if _width == 32 else 'st->m_aluo = (u16)r',
               doc=_doc if _width == 16 else None)

section('multiply steps', 'Shift the product a:m_alue right by one with a chosen bit entering at the\n'
        'top. X takes bit 0 of a; Z looks at the high word only.')
for _name, _top, _doc in (
        ('alu_roxr32mu', 'M68K_CIN(st)', 'Unsigned: the carry of the last add enters at the top.'),
        ('alu_roxr32ms', '((st->m_isr >> 3) ^ (st->m_isr >> 1)) & 1',
         'Signed: the true sign of the last add (N xor V) enters at the top.')):
    helper(_name, 'void', 'u16 a', f'u32 r = ((u32)a << 15) | ((u32)st->m_alue >> 1) | ((u32)({_top}) << 31)',
           'st->m_isr = (u16)(M68K_IF(a & 1, SR_X) | M68K_NZ(r, 0xFFFF0000u, 0x80000000u))',
           'st->m_aluo = (u16)(r >> 16)', 'st->m_alue = (u16)r', doc=_doc)

section('long operations whole',
        'A long operation of the ALU is two word steps: the low words, their flags\n'
        'committed, then the high words (with the low step\'s carry or borrow),\n'
        'whose flags the _u setters commit keeping Z only where both halves were\n'
        'zero. The forms below make both steps at once from the 32-bit operands,\n'
        'for compiled code that needs no stop between the steps: each leaves what\n'
        'the high step leaves (m_aluo its result, m_isr its flags), and the _l\n'
        'setters, given the 32-bit result, leave the status register as the two\n'
        'setters together do. The add and subtract take the flags of the high\n'
        'step from the 32-bit result: its carry or borrow, its top bit, its high\n'
        'word zero, the overflow of the top bits.')
for _name, _op, _carry, _v in (('alu_add_l', '+', 's < a', 'ADD'), ('alu_sub_l', '-', 'b < a', 'SUB')):
    helper(_name, 'void', 'u32 a, u32 b', f'u32 s = b {_op} a',
           f'st->m_isr = (u16)(M68K_IF({_carry}, SR_X | SR_C) | ((s >> 28) & SR_N) | '
           f'M68K_IF(s < 0x10000u, SR_Z) | '
           f'((M68K_{_v}_V(a, b, s) >> 30) & SR_V))', 'st->m_aluo = (u16)(s >> 16)')
for _name, _op in (('alu_and_l', '&'), ('alu_or_l', '|'), ('alu_eor_l', '^')):
    helper(_name, 'void', 'u32 a, u32 b', f'u32 r = (b {_op} a) >> 16',
           'st->m_isr = (u16)(M68K_KEEP_X(st) | M68K_NZ(r, 0xFFFFu, 0x8000u))', 'st->m_aluo = (u16)r')
helper('sr_xnzvc_l', 'void', 'u32 r',
       'st->m_sr = (u16)((st->m_sr & ~(u32)SR_CCR) | (st->m_isr & (u32)(SR_X | SR_N | SR_V | SR_C)) | '
       'M68K_IF(r == 0, SR_Z))', ccr=True, doc='sr_xnzvc then sr_xnzvc_u; r: the 32-bit result.')
helper('sr_nzvc_l', 'void', 'u32 r',
       'st->m_sr = (u16)((st->m_sr & ~(u32)(SR_N | SR_Z | SR_V | SR_C)) | '
       '(st->m_isr & (u32)(SR_N | SR_V | SR_C)) | M68K_IF(r == 0, SR_Z))', ccr=True,
       doc='sr_nzvc then sr_nzvc_u (or sr_nz_u after a logic step, whose V and C are\n'
       'clear in both halves).')

# Written by hand in m68k_helpers.h among the helpers this does not declare.
for _name, _ret, _params, _steps, _record in (
        ('merge_16_32', 'u32', 'u16 h, u16 l', ['return ((u32)h << 16) | l'], False),
        ('high16', 'u32', 'u32 v', ['return v >> 16'], False),
        ('ext32', 'u32', 'u16 v', ['return (u32)(s32)(s16)v'], False),
        ('ext32h', 'u16', 'u16 v', ['return (v & 0x8000) ? 0xFFFF : 0'], False),
        ('map_sp', 'u32', 'u32 r', ['return r == 15 ? st->m_sp : r'], True),
        ('movem_first', 'u32', 'u16 mask, u32 sp',
         ['u32 r = countr_zero(mask) & 15', 'return r == 15 ? sp : r'], False),
        ('movem_first_predec', 'u32', 'u16 mask, u32 sp',
         ['u32 r = countr_zero(mask) & 15', 'return r == 0 ? sp : r ^ 15'], False)):
    helper(_name, _ret, _params, *_steps, record=_record, written=False)

# Helpers whose effects would allow the evaluation in place, but which the
# lean rendering calls: why.
CALLED = {'countr_zero': 'a builtin on the host, a loop in the modules'}


# --- what the lean rendering evaluates -------------------------------------------------------

def lean_steps(h):
    """The steps of a helper's body after the pieces, as m68k_helper_read
    reads a C body."""
    table = {p.name: ([x.strip() for x in p.params.split(',')], p.body) for p in PIECES}
    return m68k_helper_read.c_steps('; '.join(h.steps) + ';', table)




# --- the C header -----------------------------------------------------------------------------

def _comment(text):
    return '/* ' + text.replace('\n', '\n   ') + ' */\n'


def _wrapped(line, indent, tail=''):
    """line cut after the '|'s of its outermost level where it is wider than
    COLUMNS, each further line indented by one more tab (tail: what ends each
    line but the last). A helper of one statement so cut stays a call in the
    modules (m68k_render.helpers_for_modules makes macros of one-line
    bodies), as the long ones always were."""
    def width(t):
        return len(t.expandtabs(8))

    if width(indent + line) <= COLUMNS:
        return [indent + line]
    depth, cuts = 0, []
    for i, ch in enumerate(line):
        depth += {'(': 1, ')': -1}.get(ch, 0)
        if line.startswith(' | ', i):
            cuts.append((depth, i))
    if not cuts:
        return [indent + line]
    top = min(d for d, _ in cuts)
    parts, start = [], 0
    for d, i in cuts:
        if d == top:
            parts.append(line[start:i + 2])
            start = i + 3
    parts.append(line[start:])
    lines = [parts[0]]
    for part in parts[1:]:
        lead = indent + ('\t' if len(lines) > 1 else '')
        if width(lead + lines[-1] + ' ' + part + tail) <= COLUMNS:
            lines[-1] += ' ' + part
        else:
            lines.append(part)
    return [indent + '\t' * bool(n) + x + (tail if n < len(lines) - 1 else '')
            for n, x in enumerate(lines)]


def _macro_text(p):
    out = _comment(p.doc) if p.doc else ''
    body = p.body
    lines = _wrapped(f'#define {p.name}({p.params}) {body}', '', ' \\')
    return out + '\n'.join(lines) + '\n'


def effects_text(h):
    """The /*@effects*/ line of a generated helper: from its statements."""
    reads, writes, always = m68k_helper_read.step_effects(lean_steps(h))
    parts = [f'{k}({", ".join(sorted(s))})' for k, s in (('reads', reads), ('writes', writes),
                                                         ('always', always)) if s]
    return f'/*@effects {" ".join(parts + (["ccr"] if h.ccr else []))}*/\n'


def _helper_text(h):
    params = ', '.join(['m68k_regs *st'] * h.record + [f'{t} {n}' for t, n in h.params])
    out = [_comment(h.doc)] if h.doc else []
    out.append(effects_text(h) if h.record else '')
    out.append(f'static inline {h.ret} {h.name}({params})\n{{\n')
    for s in h.steps:
        m = re.match(r'if (\(.*?\)) (.*)$', s)
        if m:
            out.append(f'\tif {m.group(1)}\n\t\t{m.group(2)};\n')
        else:
            out.append('\n'.join(_wrapped(s + ';', '\t')) + '\n')
    out.append('}\n')
    return ''.join(out)


def c_header():
    """The C text of the declared helpers and their pieces, as
    cpu68k/m68k_helpers.h takes it in its helpers block."""
    out = ['/* The ALU steps and the status setters, written by tools/gen_m68k_templates\n'
           '   from tools/m68k_helper_defs.py. */\n']
    for title, comment, items in SECTIONS:
        out.append(f'\n/* ---- {title} ----' + (f'\n   ' + comment.replace('\n', '\n   ') + ' */\n'
                                                  if comment else ' */\n'))
        for item in items:
            out.append('\n' + (_macro_text(item) if isinstance(item, Piece) else _helper_text(item)))
    out.append('\n' + ''.join(f'#undef {p.name}\n' for p in PIECES))
    return ''.join(out)

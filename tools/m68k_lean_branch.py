"""A long compare or add and the branch that reads its flags (the lean
rendering, tools/m68k_lean.py).

A long compare's flags are its subtraction's, a long add's or subtract's
into a data register those of its operation: the lazy rendering computes
them in its deferred stores from the two operands. A conditional branch
right after it can take its condition from those operands instead of the
status register, the stores then moving to the branch's ways out (the
module writer drops them where the next body overwrites the flags first).
"""

import re

import m68k_lean_match as match
from m68k_lean_bits import slot_value_type
from m68k_lean_expr import call, first_statements, number, ref, statement, value_of
from m68k_lean_host import FUSED
from m68k_lean_ir import RECORD, C, DeferredCall, End, Line, Ref, field


# The long compares: 32-bit subtractions whose only result is the flags,
# their subtraction in the deferred store.
_LONG_COMPARE_RE = re.compile(r'^cmp(a_[wl]|_l|i_l)_')
# The long adds and subtracts into a data register: the operation a line of
# its own, the register stored from it.
_LONG_ADD_SUB_RE = re.compile(r'^(add|sub)(q_l_imm3_ds|i_l_imm32_ds|_l_\w+_dd)$')
# The conditions of Bcc by their number in the opcode (T and F have none).
BRANCH_CONDITIONS = ('t', 'f', 'hi', 'ls', 'cc', 'cs', 'ne', 'eq', 'vc', 'vs', 'pl', 'mi', 'ge',
                     'lt', 'gt', 'le')
_BRANCH_RE = re.compile(r'^b(' + '|'.join(BRANCH_CONDITIONS[2:]) + r')_rel(8|16)$')
_FLAGS = {'ccr_c', 'ccr_n', 'ccr_v', 'ccr_z'}


def _operation(item, operand):
    """The operation of a statement r = b - a or r = b + a (a line's item),
    r a local, b and a operands (trees): (r, op, b, a), or None."""
    if item[0] != 'stmt':
        return None
    e = item[1]
    if e[0] != 'assign' or e[1] != '=' or e[3][0] != 'bin' or e[3][1] not in ('-', '+'):
        return None
    r = match.is_ref(e[2], 'local')
    b, a = e[3][2], e[3][3]
    if r is None or not operand(b) or not operand(a):
        return None
    return r, e[3][1], b[1][1], a[1][1]


def _flag_store(lean, adds, compare, b, a):
    """The call of the host function that stores the flags of b - a (adds:
    b + a) as the operation's helpers do, those its eager rendering calls
    (None where it calls others): the ALU's outputs and the condition codes,
    X too but after a compare."""
    alu = 'alu_add_l' if adds else 'alu_sub_l'
    setter = 'sr_nzvc_l' if compare else 'sr_xnzvc_l'
    if lean.eager is None or not any(f'{alu}(' in f.text and f'{setter}(' in f.text
                                     for f in lean.eager.host_functions):
        return None
    function = FUSED.get(f'u32 w;\nw = p0 {"+" if adds else "-"} p1;\n{alu}(st, p1, p0);\n'
                         f'{setter}(st, w);', ('u32', 'u32'))
    if function not in lean.host_functions:
        lean.host_functions.append(function)
    return statement(call(Ref('host', function), [C(RECORD), b, a]))


# The deferred store of the flags of a 32-bit result as a move or a logic
# operation leaves them (N and Z from it, V and C clear, X kept; the ALU's
# outputs from its high word), p0 the result.
_RESULT_FLAGS_TEXT = (
    'st->m_aluo = (u16)(p0 >> 16);\n'
    'st->m_isr = ((((p0 >> 16) == 0) ? 4 : 0) | (((p0 >> 16) & 32768u) ? 8 : 0) | '
    '((st->m_sr & 16)));\n'
    'st->m_sr = (u16)((st->m_sr & 65520u) | ((p0 == 0) ? 4 : 0) | '
    '(((p0 >> 16) & 32768u) ? 8 : 0));')


def _one_end_and_store(lean):
    """The deferred stores of a lazy rendering with one end, where none of
    the fields they write or read is among the end's own stores (they are to
    move past them); None otherwise."""
    deferred = [s for s in lean.steps if isinstance(s, DeferredCall)]
    ends = [s for s in lean.steps if isinstance(s, End)]
    if len(ends) != 1 or any(f == 'm_sr' or any(f in d.writes for d in deferred)
                             for f, _, _, _ in ends[0].items):
        return None
    return deferred


def flag_operands(name, lean):
    """For a long compare, a long add or subtract into a data register, or a
    state whose lazy rendering stores the flags of a 32-bit result as a move
    leaves them, on its one straight path: (operation, prefix, b, a, store):
    operation 'sub' (the flags of r = b - a), 'add' (r = b + a) or 'result'
    (of r = b; a is 0); the statements of the deferred store before the
    operation (C, maybe empty: the compare's), the operands (a local of type
    u32 or a slot) and the call that makes the stores from the operands
    (with the fields the deferred stores write). None otherwise."""
    deferred = _one_end_and_store(lean)
    if not deferred:
        return None
    writes = set().union(*(d.writes for d in deferred))
    compare = _LONG_COMPARE_RE.match(name)
    if not compare and not _LONG_ADD_SUB_RE.match(name):
        result = _result_flags_operand(lean, deferred)
        if result is None:
            return None
        return 'result', C(), ref(result, 'u32'), number('0'), (deferred[0].text.c, writes)
    found = _flag_operands(lean, deferred, compare, name.startswith('add'))
    if found is None:
        return None
    adds, prefix, b, a = found
    store = _flag_store(lean, adds, compare, b, a)
    if store is None:
        return None
    return 'add' if adds else 'sub', prefix, b, a, (store, writes)


def _result_flags_operand(lean, deferred):
    """The local (u32) of the one deferred store of the flags of a 32-bit
    result as a move leaves them, _RESULT_FLAGS_TEXT(S, r); else None."""
    its = match.bare_items(deferred[0].text.c)
    if len(deferred) != 1 or len(its) != 1 or its[0][0] != 'stmt' or its[0][1][0] != 'call':
        return None
    _, f, args = its[0][1]
    host = match.is_ref(f, 'host')
    r = match.is_ref(args[1], 'local') if len(args) == 2 else None
    if host is None or host.name.text != _RESULT_FLAGS_TEXT or \
            match.is_ref(args[0], 'record') is None or r is None or \
            dict(lean.steps[0].names).get(r.name) != 'u32':
        return None
    return r


def _flag_operands(lean, deferred, compare, adds):
    """(adds, prefix, b, a) of flag_operands for a long compare, add or
    subtract (deferred: its deferred stores), or None."""
    steps = lean.steps
    flags = [d for d in deferred if _FLAGS <= set(d.writes) and 'ccr_x' not in d.writes]
    if len(flags) != 1 or any(d is not flags[0] and set(d.writes) != {'ccr_x'} for d in deferred):
        return None
    types = dict(steps[0].names)

    def operand(e):
        r = match.is_ref(e, 'slot') or match.is_ref(e, 'local')
        return r is not None and (r.kind == 'slot' or types.get(r.name) == 'u32')

    if compare:
        c = flags[0].text.c
        its = match.bare_items(c)
        for i, item in enumerate(its):
            op = _operation(item, operand)
            if op and op[1] == '-' and (i == 0 or its[i - 1][0] in ('stmt', 'goto')):
                return False, first_statements(c, i), _value(lean, op[2]), _value(lean, op[3])
        return None
    # The operation's line, then the register's store from it, both before
    # the deferred stores, which read the result.
    lines = steps[1:steps.index(deferred[0])]
    for line, store_line in zip(lines, lines[1:]):
        if not (isinstance(line, Line) and isinstance(store_line, Line)):
            continue
        its = match.bare_items(line.c)
        op = _operation(its[0], operand) if len(its) == 1 else None
        if op and _stores_register(store_line.c, op[0]) and \
                op[0] in match.refs(flags[0].text.c.tree, 'local') and (op[1] == '+') == adds:
            return op[1] == '+', C(), _value(lean, op[2]), _value(lean, op[3])
    return None


def _value(lean, r):
    """The value of an operand (a local or a slot of lean) of its type."""
    if r.kind == 'slot':
        return ref(r, slot_value_type(lean.slot_types[r.name]))
    return ref(r, dict(lean.steps[0].names)[r.name])


def _stores_register(c, r):
    """Whether a line stores the local r into a register (after other
    stores of registers)."""
    its = match.bare_items(c)

    def register_store(item):
        e = item[1] if item[0] == 'stmt' else None
        return e is not None and e[0] == 'assign' and e[2][0] == 'index' and \
            match.is_ref(e[2][1], 'field') == field('m_da')

    return bool(its) and register_store(its[0]) and register_store(its[-1]) and \
        its[-1][1][1] == '=' and its[-1][1][3] == ('atom', ('ref', r))


def branch_condition(name, lean):
    """For a conditional branch: (its condition's number, the local its
    first line sets, that line's expression over the status register). None
    otherwise."""
    m = _BRANCH_RE.match(name)
    if not m:
        return None
    line = lean.steps[1]
    if not isinstance(line, Line):
        return None
    its = match.bare_items(line.c)
    if len(its) != 1 or its[0][0] != 'stmt' or its[0][1][0] != 'assign' or its[0][1][1] != '=':
        return None
    r = match.is_ref(its[0][1][2], 'local')
    if r is None or any(x != field('m_sr') for x in match.refs(its[0][1][3])):
        return None
    return BRANCH_CONDITIONS.index(m.group(1)), r.name, value_of(line.c)

"""The lean bodies' C as the modules get it: each line printed from its tree
with only the parentheses C's precedence needs, without the casts that change
nothing, and with a condition's truth as a number (c ? 1 : 0) written without
branches (truth), and a store of one half of a word as that half's
(half_store) (back end of gen_m68k_templates).

The rendering builds each value as its tree (tools/m68k_lean_expr.py), wrapped
as an operand wherever it may stand inside another; TinyCC parses every pair
of parentheses down its whole chain of precedence levels, and a cast costs it
a conversion even where the value already has the type. A tree's atoms are
numbers, names and references (tools/m68k_lean_ir.py: a slot's value, a
local, a field, a label). Each node carries its value's C type, which the
printer's decisions read; the nodes it makes carry theirs. A line without a
tree is kept as it is written.

Casts that go, all exact for every value:
  (T)(U)e   where U is at least as wide as T and e is a 16- or 32-bit value:
            the inner conversion keeps the bits the outer one keeps;
  (T)e      where e has type T already;
  (u32)e    an operand of a converting operator whose other operand is a
            u32 as it is printed, e a 16- or 32-bit value (of two such
            casts one stays);
  x = (T)e; where x has type T and e is a 16- or 32-bit value: the store
            makes the same conversion.
(A narrower value than 16 bits keeps its casts: TinyCC widens an s8 to a u16
without cutting it at 16 bits unless an int comes between.)
"""

import atexit
import os
import sys

import m68k_lean_expr

from m68k_lean_expr import (COMPARISONS, CONVERTING, PROMOTED, WIDTH, bare, literal_type,
                            children, module_atom_type, node, pointee, printed, tree_of, type_of,
                            typed)
from m68k_lean_ir import C, Ref


class Unread(Exception):
    """A line the printer keeps as it is written."""


class Types:
    """What the printer knows of a line's place: the registers a local holds
    there (held); and the C types of the locals (name -> type), the slots
    (number -> type as its value is printed) and the fields, from which the
    type check (M68K_LEAN_TYPES=check) works out each node's type to compare
    with the one it was made with (the printer reads the nodes' own)."""

    def __init__(self, locals_=None, slots=None, fields=None):
        self.locals, self.slots, self.fields = locals_ or {}, slots or {}, fields or {}
        # The registers a local holds here: [(the register's tree, the
        # local's)]; a read of one is the local (see held_register).
        self.held = []

    def of(self, e):
        """The C type of e the rules give from its atoms' (an integer type of
        WIDTH, a pointer to one), else None."""
        return type_of(e, self.atom)

    def atom(self, t):
        """The type of an atom's token: a number's as written, a local's,
        slot's or field's from the tables, a register index's and the X
        bit's as the module writes them."""
        if t[0] == 'num':
            return literal_type(t[1])
        if t[0] == 'ref':
            r = t[1]
            ty = self.locals.get(r.name) if r.kind == 'local' else \
                self.slots.get(r.name) if r.kind == 'slot' else \
                self.fields.get(r.name) if r.kind == 'field' else \
                module_atom_type(r.kind, self.fields)
            return ty if ty in WIDTH or pointee(ty) is not None else None
        return None


def wide(e):
    """Whether a node is a 16- or 32-bit value."""
    return WIDTH.get(e.ty, 0) >= 16


def operand(x, other):
    """An operand (u32)e of a converting operator whose other operand is a
    u32 (other None: of a shift count) as e, e a 16- or 32-bit value: the
    conversion makes it a u32 anyway."""
    if x[0] == 'cast' and x[1] == 'u32' and wide(x[2]) and \
            (other is None or PROMOTED.get(other.ty) == 'u32'):
        return x[2]
    return x


def simplified(e, types):
    """e without the casts that change nothing (see the module's comment),
    each node of the type it had."""
    k = e[0]
    if k == 'atom':
        return e
    if k == 'cast':
        inner = simplified(e[2], types)
        ty = e[1]
        if ty in WIDTH:
            while inner[0] == 'cast' and WIDTH.get(inner[1], 0) >= WIDTH[ty] and wide(inner[2]):
                inner = inner[2]
            if inner.ty == ty:
                return inner
        return typed(('cast', ty, inner), e.ty)
    if k == 'index':
        for tree, atom in types.held:
            if e == tree:
                return atom
    if k == 'assign':
        held, types.held = types.held, []  # a store's target is no read
        target = simplified(e[2], types)
        types.held = held
        value = simplified(e[3], types)
        if e[1] == '=' and value[0] == 'cast' and value[1] == target.ty and \
                value[1] in WIDTH and wide(value[2]):
            value = value[2]
        return typed(('assign', e[1], target, value), e.ty)
    if k == 'call':
        return typed(('call', simplified(e[1], types), [simplified(a, types) for a in e[2]]), e.ty)
    if k == 'member':
        return typed(('member', e[1], simplified(e[2], types), e[3]), e.ty)
    if k in ('un', 'post'):
        return typed((k, e[1], simplified(e[2], types)), e.ty)
    if k == 'bin':
        a, b = simplified(e[2], types), simplified(e[3], types)
        if e[1] in CONVERTING:
            # b against a as it stays: of two (u32) casts one is kept, or
            # the operation would be an int's.
            a = operand(a, b)
            b = operand(b, a)
        elif e[1] in ('<<', '>>'):
            b = operand(b, None)  # a shift count's type changes nothing
        return typed(('bin', e[1], a, b), e.ty)
    if k == '?':
        c, a, b = (simplified(x, types) for x in e[1:])
        if a == ONE and b == ZERO:
            return truth(c)
        power = int(a[1][1]) if a[0] == 'atom' and a[1][0] == 'num' and a[1][1].isdigit() else 0
        if b == ZERO and 0 < power < 1 << 31 and power & (power - 1) == 0:
            # c ? 2^k : 0, an int too
            return node(('bin', '<<', truth(c), number(power.bit_length() - 1)))
        if a == ZERO and b == ONE:
            t = truth(c)
            # A logical operation by its truth, anything else as it is.
            return node(('bin', '==', t if c[0] == 'bin' and c[1] in ('||', '&&') else c, ZERO))
        return typed(('?', c, a, b), e.ty)
    return typed((k,) + tuple(simplified(x, types) if isinstance(x, tuple) else x
                              for x in e[1:]), e.ty)


def number(n):
    """The atom of a number that an int holds."""
    return typed(('atom', ('num', str(n))), 's32')


ONE, ZERO = number(1), number(0)


def pure(e):
    """Whether e reads nothing but its operands' values: no call, store,
    pointer or division that a short-circuit could be guarding."""
    k = e[0]
    if k == 'atom':
        return True
    if k in ('cast', 'paren'):
        return pure(e[-1])
    if k == 'un':
        return e[1] in ('-', '~', '!') and pure(e[2])
    if k == 'bin':
        return e[1] not in ('/', '%') and pure(e[2]) and pure(e[3])
    if k == '?':
        return all(pure(x) for x in e[1:])
    return record_field(e) is not None


RECORD_ATOMS = (('atom', ('id', 'S')), ('atom', ('ref', Ref('record'))))


def record_field(e):
    """The field's name where e reads a field of the record as text,
    S->name, else None."""
    if e[0] == 'member' and e[1] == '->' and e[2] in RECORD_ATOMS:
        return e[3]
    return None


def truth(c):
    """c ? 1 : 0 without the branches TinyCC writes for a ?: (both int, 0 or
    1; c ? 0 : 1 is that compared with 0): a comparison is that value
    already; a logical operation over pure operands is the bitwise one over
    their truths, which TinyCC computes without jumps; a test of one bit is
    the bit shifted down; anything else is compared with 0."""
    if c[0] == 'bin' and c[1] in COMPARISONS or c[0] == 'un' and c[1] == '!':
        return c
    if c[0] == 'bin' and c[1] in ('||', '&&'):
        if not pure(c):
            return c
        return node(('bin', '|' if c[1] == '||' else '&', truth(c[2]), truth(c[3])))
    ty = c[2].ty if c[0] == 'bin' else None
    if c[0] == 'bin' and c[1] == '&' and c[3][0] == 'atom' and c[3][1][0] == 'num' and \
            ty in WIDTH:
        bit = int(c[3][1][1].rstrip('uU'), 0)
        if bit and bit & (bit - 1) == 0 and bit < 1 << WIDTH[ty]:
            shift = bit.bit_length() - 1
            moved = c[2] if not shift else node(('bin', '>>', c[2], number(shift)))
            return node(('cast', 's32', node(('bin', '&', moved, ONE))))
    return node(('bin', '!=', c, ZERO))


def _number(e):
    """The value of a number's atom, else None."""
    return int(e[1][1].rstrip('uU'), 0) if e[0] == 'atom' and e[1][0] == 'num' else None


def half_store(e, types):
    """A statement that writes one half of a 32-bit field or register and
    keeps the other, x = x & 0xFFFF0000 | v (v of 16 bits) or x = x & 0xFFFF
    | v << 16 (v unsigned), as the store of that half alone: *(u16 *)&x = v,
    *((u16 *)&x + 1) = v (the host is little-endian: the low half first).
    TinyCC loads, masks, merges and stores the whole word otherwise."""
    if e[0] != 'assign' or e[1] != '=' or e[2].ty != 'u32' or \
            e[2][0] not in ('atom', 'index') or e[3][0] != 'bin' or e[3][1] != '|':
        return e
    target, (_, _, a, b) = e[2], e[3]
    held = [atom for tree, atom in types.held if tree == target]
    for keep, value in ((a, b), (b, a)):
        if keep[0] != 'bin' or keep[1] != '&' or not (keep[2] == target or keep[2] in held):
            continue
        half = node(('cast', 'u16 *', node(('un', '&', target))))
        if _number(keep[3]) == 0xFFFF0000:
            mask = _number(value[3]) if value[0] == 'bin' and value[1] == '&' else None
            if mask == 0xFFFF:
                value = value[2]
            elif not (value.ty in ('u16', 'u8') or mask is not None and 0 <= mask < 0xFFFF or
                      _number(value) is not None and 0 <= _number(value) <= 0xFFFF):
                return e
            return typed(('assign', '=', node(('un', '*', half)), value), e.ty)
        if _number(keep[3]) == 0xFFFF and value[0] == 'bin' and value[1] == '<<' and \
                _number(value[3]) == 16 and value[2].ty in ('u32', 'u16', 'u8'):
            value = value[2]
            if value[0] == 'cast' and value[1] == 'u32' and wide(value[2]):
                value = value[2]
            return typed(('assign', '=', node(('un', '*', node(('bin', '+', half, ONE)))), value),
                         e.ty)
    return e


def whole(e):
    """e, a tree without a leaf of text ('text', C)."""
    if e[0] == 'text':
        raise Unread('text')
    if e[0] != 'atom':
        for x in e[1:]:
            if isinstance(x, tuple):
                whole(x)
            elif isinstance(x, list):
                for a in x:
                    whole(a)
    return e


def line_items(c, types=None):
    """The items of a line's C (Unread where it has no tree, or a part of it
    none)."""
    try:
        if c.tree is None or c.tree[0] != 'line':
            raise Unread('no tree')
        items = [(k, whole(bare(x))) if k in ('stmt', 'if') else (k, x) for k, x in c.tree[1]]
    except Unread:
        COUNTS['text'] += 1
        raise
    COUNTS['trees'] += 1
    if CHECK is not None:
        CHECK(c, items)
    if m68k_lean_expr.CHECK_TYPES:
        checked_types(c.tree, types)
    return items


# The lines printed from their trees (trees) and kept as written for want of
# one (text: the rendering builds none so); the expressions printed alone (a
# branch's condition, a compare's operands) kept as written.
# M68K_LEAN_TREES=report prints them when the generator ends. CHECK, where a
# test sets it, is given each line's C and its items, and each expression's
# C and tree.
COUNTS = {'trees': 0, 'text': 0, 'expressions': 0}
CHECK = None


def tree_report():
    typed = m68k_lean_expr.TYPED
    untyped = ', '.join(f'{why} {n}' for why, n in typed.items() if why != 'typed')
    checked = '' if not m68k_lean_expr.CHECK_TYPES else \
        (f'; typed nodes the printer agrees with: {TYPE_CHECKS["same"]}, whose type it does not '
         f'work out: {TYPE_CHECKS["unknown"]}, untyped by both: {TYPE_CHECKS["untyped"]}')
    return (f'lean lines printed from their trees: {COUNTS["trees"]}, as written for want of '
            f'one: {COUNTS["text"]}; expressions as written: {COUNTS["expressions"]}; '
            f'references typed as made: {typed["typed"]}, not: {untyped}{checked}')


class TypeDisagrees(AssertionError):
    """A node made with one type that the printer works out as another."""


TYPE_CHECKS = {'same': 0, 'unknown': 0, 'untyped': 0}


def checked_types(e, types):
    """Compares the type each node of e was made with with the one the
    printer works out from its atoms (M68K_LEAN_TYPES=check); raises
    TypeDisagrees where they differ or the node lost one."""
    if e[0] == 'line':
        for k, x in e[1]:
            if k in ('stmt', 'if', 'return'):
                checked_types(x, types)
        return
    guess = types.of(bare(e))
    if guess == e.ty:
        TYPE_CHECKS['same' if guess is not None else 'untyped'] += 1
    elif guess is None:
        TYPE_CHECKS['unknown'] += 1
    else:
        raise TypeDisagrees(f'{m68k_lean_expr.made(e).render()}: made as {e.ty}, '
                            f'printed as {guess}')
    if e[0] not in ('atom', 'text'):
        for x in children(e):
            checked_types(x, types)


if os.environ.get('M68K_LEAN_TREES') == 'report':
    atexit.register(lambda: print(tree_report(), file=sys.stderr))


def printed_items(items, types):
    """The parts of a line's items printed; the items as printed."""
    out, done = [], []
    for k, x in items:
        if out and out[-1] not in ('(', ' '):
            out.append(' ')
        if k == 'if':
            x = simplified(x, types)
            out.append('if(')
            printed(x, out)
            out.append(')')
        elif k == 'goto':
            out += ['goto ', x[1], ';']
        elif k == 'tok':
            out.append(x)
        elif k == 'label':
            out += [x[1], ':']
        else:
            x = half_store(simplified(x, types), types)
            printed(x, out)
            out.append(';')
        done.append((k, x))
    return out, done


def tidy(c, types):
    """A line's C printed again (its tree where it was built as one); c
    itself where it cannot be read. The line printed keeps its tree."""
    try:
        out, done = printed_items(line_items(c, types), types)
    except Unread:
        return c
    line = C(*out)
    line.tree = typed(('line', done))
    if m68k_lean_expr.CHECK_TYPES:
        checked_types(line.tree, types)  # the nodes the printer made too
    return line


def tidy_expression(c, types):
    """An expression's C printed again from its tree (c where it has none)."""
    try:
        e = whole(bare(tree_of(c)))
    except Unread:
        COUNTS['expressions'] += 1
        return c
    if CHECK is not None:
        CHECK(c, e, True)
    if m68k_lean_expr.CHECK_TYPES:
        checked_types(tree_of(c), types)
    out = []
    e = simplified(e, types)
    if m68k_lean_expr.CHECK_TYPES:
        checked_types(e, types)
    printed(e, out)
    return C(*out)


def held_register(c):
    """(the local, the register's tree) where c is a local set to a 32-bit
    register, "v = S->m_da[i];", else None."""
    items = c.tree[1] if c.tree is not None and c.tree[0] == 'line' else []
    if len(items) != 1 or items[0][0] != 'stmt':
        return None
    e = items[0][1]
    if e[0] == 'assign' and e[1] == '=' and e[2][0] == 'atom' and \
            e[2][1][0] == 'ref' and e[2][1][1].kind == 'local' and e[3][0] == 'index' and \
            e[3][1] == ('atom', ('ref', Ref('field', 'm_da'))):
        return e[2], e[3]
    return None

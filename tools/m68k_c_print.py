"""The lean bodies' C as the modules get it: each line read back into a tree
and printed again with only the parentheses C's precedence needs, without
the casts that change nothing, and with a condition's truth as a number
(c ? 1 : 0) written without branches (truth), and a store of one half of a
word as that half's (half_store) (back end of gen_m68k_templates).

The rendering builds its text from values of the moment, each wrapped as an
operand wherever it may stand inside another; TinyCC parses every pair of
parentheses down its whole chain of precedence levels, and a cast costs it a
conversion even where the value already has the type. A line is C text with
references (tools/m68k_lean_ir.py): each reference is an operand as it
stands (a slot's value, a local, a field, a label). A line the reader does
not know is kept as it is.

Casts that go, all exact for every value:
  (T)(U)e   where U is at least as wide as T and e is a 16- or 32-bit value:
            the inner conversion keeps the bits the outer one keeps;
  (T)e      where e has type T already;
  x = (T)e; where x has type T and e is a 16- or 32-bit value: the store
            makes the same conversion.
(A narrower value than 16 bits keeps its casts: TinyCC widens an s8 to a u16
without cutting it at 16 bits unless an int comes between.)
"""

import atexit
import os
import re
import sys

from m68k_lean_expr import ASSIGN, ASSIGN_OPS, BINARY, COMMA, COMPARISONS, CONVERTING, POSTFIX, \
    TERNARY, TYPE_WORDS, UNARY, level, tree_of
from m68k_lean_ir import C, Ref

WIDTH = {'u8': 8, 's8': 8, 'u16': 16, 's16': 16, 'u32': 32, 's32': 32}
# The type an operand of each integer type has once promoted (int is 32 bits).
PROMOTED = {'u8': 's32', 's8': 's32', 'u16': 's32', 's16': 's32', 's32': 's32', 'u32': 'u32'}

_TOKEN_RE = re.compile(r'\s*(?:(0[xX][0-9a-fA-F]+[uU]?|\d+[uU]?)|([A-Za-z_]\w*)|'
                       r'(->|\+\+|--|<<=|>>=|[-+*/%&|^]=|<<|>>|==|!=|<=|>=|&&|\|\||'
                       r'[-+*/%&|^~!<>=?:;,.()\[\]{}]))')


class Unread(Exception):
    """A line the reader does not know: kept as it is."""


def tokens(c):
    """The tokens of C text: ('num', text), ('id', text), ('op', text) and
    ('ref', Ref)."""
    out = []
    for p in c.parts:
        if isinstance(p, Ref):
            out.append(('ref', p))
            continue
        pos, text = 0, p.rstrip()
        while pos < len(text):
            m = _TOKEN_RE.match(text, pos)
            if not m or m.end() == pos:
                raise Unread(text[pos:])
            pos = m.end()
            kind = 'num' if m.group(1) else 'id' if m.group(2) else 'op'
            out.append((kind, m.group(m.lastindex)))
        if p[len(text):].strip():
            raise Unread(p)
    return out


# The reader gives the trees of tools/m68k_lean_expr.py.

class Reader:
    def __init__(self, toks):
        self.toks, self.i = toks, 0

    def peek(self, k=0):
        return self.toks[self.i + k] if self.i + k < len(self.toks) else ('end', None)

    def is_op(self, op, k=0):
        return self.peek(k) == ('op', op)

    def take(self, op=None):
        t = self.peek()
        if t[0] == 'end' or (op is not None and t != ('op', op)):
            raise Unread(f'expected {op}')
        self.i += 1
        return t

    def expr(self):
        e = self.assignment()
        while self.is_op(','):
            self.take()
            e = ('comma', e, self.assignment())
        return e

    def assignment(self):
        left = self.ternary()
        t = self.peek()
        if t[0] == 'op' and t[1] in ASSIGN_OPS:
            self.take()
            return ('assign', t[1], left, self.assignment())
        return left

    def ternary(self):
        c = self.binary(4)
        if self.is_op('?'):
            self.take()
            a = self.expr()
            self.take(':')
            return ('?', c, a, self.ternary())
        return c

    def binary(self, level):
        if level > 13:
            return self.unary()
        left = self.binary(level + 1)
        while self.peek()[0] == 'op' and BINARY.get(self.peek()[1]) == level:
            op = self.take()[1]
            left = ('bin', op, left, self.binary(level + 1))
        return left

    def cast_type(self):
        """The type of a cast at '(' (its text), or None."""
        k, words, stars = 1, [], 0
        while self.peek(k)[0] == 'id' and self.peek(k)[1] in TYPE_WORDS:
            words.append(self.peek(k)[1])
            k += 1
        if not words:
            return None
        while self.is_op('*', k):
            stars, k = stars + 1, k + 1
        if not self.is_op(')', k):
            return None
        self.i += k + 1
        return ' '.join(words) + (' ' + '*' * stars if stars else '')

    def unary(self):
        t = self.peek()
        if t[0] == 'op' and t[1] in ('-', '~', '!', '*', '&', '++', '--'):
            self.take()
            return ('un', t[1], self.unary())
        if self.is_op('('):
            ty = self.cast_type()
            if ty is not None:
                return ('cast', ty, self.unary())
        return self.postfix()

    def postfix(self):
        t = self.take()
        if t[0] in ('num', 'id', 'ref'):
            e = ('atom', t)
        elif t == ('op', '('):
            e = self.expr()
            self.take(')')
            if e[0] == 'comma':
                e = ('paren', e)
        else:
            raise Unread(f'unexpected {t}')
        while True:
            if self.is_op('('):
                self.take()
                args = []
                if not self.is_op(')'):
                    args.append(self.assignment())
                    while self.is_op(','):
                        self.take()
                        args.append(self.assignment())
                self.take(')')
                e = ('call', e, args)
            elif self.is_op('['):
                self.take()
                i = self.expr()
                self.take(']')
                e = ('index', e, i)
            elif self.is_op('->') or self.is_op('.'):
                op = self.take()[1]
                name = self.take()
                if name[0] != 'id':
                    raise Unread('a member')
                e = ('member', op, e, name[1])
            elif self.is_op('++') or self.is_op('--'):
                e = ('post', self.take()[1], e)
            else:
                return e


class Types:
    """The C types of a line's operands: of the locals (name -> type), the
    slots (number -> type as its value is printed) and the fields."""

    def __init__(self, locals_=None, slots=None, fields=None):
        self.locals, self.slots, self.fields = locals_ or {}, slots or {}, fields or {}
        # The registers a local holds here: [(the register's tree, the
        # local's)]; a read of one is the local (see held_register).
        self.held = []

    def of(self, e):
        """The C type of e where the rules give it (an integer type of
        WIDTH), else None."""
        k = e[0]
        if k == 'atom':
            t = e[1]
            if t[0] == 'num':
                return 'u32' if t[1][-1] in 'uU' or int(t[1].rstrip('uU'), 0) > 0x7FFFFFFF \
                    else 's32'
            if t[0] == 'ref':
                r = t[1]
                ty = self.locals.get(r.name) if r.kind == 'local' else \
                    self.slots.get(r.name) if r.kind == 'slot' else \
                    self.fields.get(r.name) if r.kind == 'field' else None
                return ty if ty in WIDTH else None
            return None
        if k == 'index' and e[1][0] == 'atom' and e[1][1][0] == 'ref' and \
                e[1][1][1].kind == 'field':
            ty = self.fields.get(e[1][1][1].name)
            return ty if ty in WIDTH else None
        if k == 'cast':
            return e[1] if e[1] in WIDTH else None
        if k == 'un':
            if e[1] == '!':
                return 's32'
            return PROMOTED.get(self.of(e[2])) if e[1] in ('-', '~') else None
        if k == 'bin':
            if e[1] in ('==', '!=', '<', '>', '<=', '>=', '&&', '||'):
                return 's32'
            a = PROMOTED.get(self.of(e[2]))
            if e[1] in ('<<', '>>'):
                return a
            b = PROMOTED.get(self.of(e[3]))
            return None if a is None or b is None else 'u32' if 'u32' in (a, b) else 's32'
        if k == '?':
            a, b = PROMOTED.get(self.of(e[2])), PROMOTED.get(self.of(e[3]))
            return None if a is None or b is None else 'u32' if 'u32' in (a, b) else 's32'
        return None

    def wide(self, e):
        """Whether e is a 16- or 32-bit value."""
        return WIDTH.get(self.of(e), 0) >= 16


def operand(x, other, types):
    """An operand (u32)e of a converting operator whose other operand is a
    u32 (other None: of a shift count) as e, e a 16- or 32-bit value: the
    conversion makes it a u32 anyway."""
    if x[0] == 'cast' and x[1] == 'u32' and types.wide(x[2]) and \
            (other is None or PROMOTED.get(types.of(other)) == 'u32'):
        return x[2]
    return x


def simplified(e, types):
    """e without the casts that change nothing (see the module's comment)."""
    k = e[0]
    if k == 'atom':
        return e
    if k == 'cast':
        inner = simplified(e[2], types)
        ty = e[1]
        if ty in WIDTH:
            while inner[0] == 'cast' and WIDTH.get(inner[1], 0) >= WIDTH[ty] and \
                    types.wide(inner[2]):
                inner = inner[2]
            if types.of(inner) == ty:
                return inner
        return ('cast', ty, inner)
    if k == 'index':
        for tree, atom in types.held:
            if e == tree:
                return atom
    if k == 'assign':
        held, types.held = types.held, []  # a store's target is no read
        target = simplified(e[2], types)
        types.held = held
        value = simplified(e[3], types)
        if e[1] == '=' and value[0] == 'cast' and value[1] == types.of(target) and \
                value[1] in WIDTH and types.wide(value[2]):
            value = value[2]
        return ('assign', e[1], target, value)
    if k == 'call':
        return ('call', simplified(e[1], types), [simplified(a, types) for a in e[2]])
    if k == 'member':
        return ('member', e[1], simplified(e[2], types), e[3])
    if k in ('un', 'post'):
        return (k, e[1], simplified(e[2], types))
    if k == 'bin':
        a, b = simplified(e[2], types), simplified(e[3], types)
        if e[1] in CONVERTING:
            a, b = operand(a, b, types), operand(b, a, types)
        elif e[1] in ('<<', '>>'):
            b = operand(b, None, types)  # a shift count's type changes nothing
        return ('bin', e[1], a, b)
    if k == '?':
        c, a, b = (simplified(x, types) for x in e[1:])
        if a == ONE and b == ZERO:
            return truth(c, types)
        power = int(a[1][1]) if a[0] == 'atom' and a[1][0] == 'num' and a[1][1].isdigit() else 0
        if b == ZERO and 0 < power < 1 << 31 and power & (power - 1) == 0:
            # c ? 2^k : 0, an int too
            shift = ('atom', ('num', str(power.bit_length() - 1)))
            return ('bin', '<<', truth(c, types), shift)
        if a == ZERO and b == ONE:
            t = truth(c, types)
            # A logical operation by its truth, anything else as it is.
            return ('bin', '==', t if c[0] == 'bin' and c[1] in ('||', '&&') else c, ZERO)
        return ('?', c, a, b)
    return (k,) + tuple(simplified(x, types) if isinstance(x, tuple) else x for x in e[1:])


ONE, ZERO = ('atom', ('num', '1')), ('atom', ('num', '0'))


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


def truth(c, types):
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
        return ('bin', '|' if c[1] == '||' else '&', truth(c[2], types), truth(c[3], types))
    ty = types.of(c[2]) if c[0] == 'bin' else None
    if c[0] == 'bin' and ty is None and record_field(c[2]) is not None:
        ty = types.fields.get(record_field(c[2]))
    if c[0] == 'bin' and c[1] == '&' and c[3][0] == 'atom' and c[3][1][0] == 'num' and \
            ty in WIDTH:
        bit = int(c[3][1][1].rstrip('uU'), 0)
        if bit and bit & (bit - 1) == 0 and bit < 1 << WIDTH[ty]:
            shift = bit.bit_length() - 1
            moved = c[2] if not shift else ('bin', '>>', c[2], ('atom', ('num', str(shift))))
            return ('cast', 's32', ('bin', '&', moved, ONE))
    return ('bin', '!=', c, ZERO)


def printed(e, out):
    """Appends the parts of e to out (strings and references)."""
    k = e[0]

    def sub(x, least):
        """x as an operand of a place that takes level least."""
        if level(x) < least:
            out.append('(')
            printed(x, out)
            out.append(')')
        else:
            printed(x, out)

    if k == 'atom':
        out.append(e[1][1])
    elif k == 'paren':
        sub(e[1], POSTFIX)
    elif k == 'cast':
        out.append(f'({e[1]})')
        sub(e[2], UNARY)
    elif k == 'un':
        out.append(e[1])
        x = e[2]
        # Two signs in a row would read as one token (- -x, & &x).
        twice = x[0] == 'un' and x[1][0] == e[1][0] and e[1][0] in '-+&'
        sub(x, POSTFIX if twice else UNARY)
    elif k == 'post':
        sub(e[2], POSTFIX)
        out.append(e[1])
    elif k == 'bin':
        p = BINARY[e[1]]
        sub(e[2], p)
        out.append(f' {e[1]} ')
        sub(e[3], p + 1)
    elif k == '?':
        sub(e[1], TERNARY + 1)
        out.append(' ? ')
        sub(e[2], ASSIGN)
        out.append(' : ')
        sub(e[3], TERNARY)
    elif k == 'assign':
        sub(e[2], UNARY)
        out.append(f' {e[1]} ')
        sub(e[3], ASSIGN)
    elif k == 'comma':
        sub(e[1], COMMA)
        out.append(', ')
        sub(e[2], ASSIGN)
    elif k == 'call':
        sub(e[1], POSTFIX)
        out.append('(')
        for n, a in enumerate(e[2]):
            if n:
                out.append(', ')
            sub(a, ASSIGN)
        out.append(')')
    elif k == 'index':
        sub(e[1], POSTFIX)
        out.append('[')
        printed(e[2], out)
        out.append(']')
    elif k == 'member':
        sub(e[2], POSTFIX)
        out.append(e[1] + e[3])
    else:
        raise AssertionError(e)


def _number(e):
    """The value of a number's atom, else None."""
    return int(e[1][1].rstrip('uU'), 0) if e[0] == 'atom' and e[1][0] == 'num' else None


def half_store(e, types):
    """A statement that writes one half of a 32-bit field or register and
    keeps the other, x = x & 0xFFFF0000 | v (v of 16 bits) or x = x & 0xFFFF
    | v << 16 (v unsigned), as the store of that half alone: *(u16 *)&x = v,
    *((u16 *)&x + 1) = v (the host is little-endian: the low half first).
    TinyCC loads, masks, merges and stores the whole word otherwise."""
    if e[0] != 'assign' or e[1] != '=' or types.of(e[2]) != 'u32' or \
            e[2][0] not in ('atom', 'index') or e[3][0] != 'bin' or e[3][1] != '|':
        return e
    target, (_, _, a, b) = e[2], e[3]
    held = [atom for tree, atom in types.held if tree == target]
    for keep, value in ((a, b), (b, a)):
        if keep[0] != 'bin' or keep[1] != '&' or not (keep[2] == target or keep[2] in held):
            continue
        half = ('cast', 'u16 *', ('un', '&', target))
        if _number(keep[3]) == 0xFFFF0000:
            mask = _number(value[3]) if value[0] == 'bin' and value[1] == '&' else None
            if mask == 0xFFFF:
                value = value[2]
            elif not (types.of(value) in ('u16', 'u8') or mask is not None and 0 <= mask < 0xFFFF or
                      _number(value) is not None and 0 <= _number(value) <= 0xFFFF):
                return e
            return ('assign', '=', ('un', '*', half), value)
        if _number(keep[3]) == 0xFFFF and value[0] == 'bin' and value[1] == '<<' and \
                _number(value[3]) == 16 and types.of(value[2]) in ('u32', 'u16', 'u8'):
            value = value[2]
            if value[0] == 'cast' and value[1] == 'u32' and types.wide(value[2]):
                value = value[2]
            return ('assign', '=', ('un', '*', ('bin', '+', half, ONE)), value)
    return e


def read_items(toks):
    """The statements of a line's tokens as a line's items
    (tools/m68k_lean_expr.py)."""
    r = Reader(toks)
    items = []
    while r.peek()[0] != 'end':
        t = r.peek()
        if t == ('id', 'if'):
            r.take()
            r.take('(')
            items.append(('if', r.expr()))
            r.take(')')
        elif t == ('id', 'goto'):
            r.take()
            items.append(('goto', r.take()))
            r.take(';')
        elif t in (('op', '{'), ('op', '}'), ('id', 'else')):
            items.append(('tok', r.take()[1]))
        elif t[0] in ('id', 'ref') and r.is_op(':', 1):
            items.append(('label', r.take()))
            r.take()
        else:
            items.append(('stmt', r.expr()))
            r.take(';')
    return items


def read_expression(c):
    """The tree of an expression's C text."""
    r = Reader(tokens(c))
    e = r.expr()
    if r.peek()[0] != 'end':
        raise Unread('more than an expression')
    return e


def resolved(e):
    """e with its leaves of text ('text', C) read."""
    if e[0] == 'text':
        READ['parts'] += 1
        return read_expression(e[1])
    if e[0] == 'unread':
        raise Unread(e[1])
    if e[0] == 'atom':
        return e
    return (e[0],) + tuple(resolved(x) if isinstance(x, tuple) else
                           [resolved(a) for a in x] if isinstance(x, list) else x
                           for x in e[1:])


def line_items(c):
    """The items of a line's C: its tree's (its leaves of text read), else
    its text read."""
    if c.tree is None or c.tree[0] != 'line':
        READ['lines'] += 1
        return read_items(tokens(c))
    parts = READ['parts']
    try:
        items = [(k, resolved(x)) if k in ('stmt', 'if') else (k, x) for k, x in c.tree[1]]
    except Unread:
        items = None
    READ['trees' if READ['parts'] == parts else 'partly'] += 1
    if CHECK:
        try:
            text = read_items(tokens(c))
        except Unread:
            text = None
        assert text == items, f'{c} built as {items}, read as {text}'
    if items is None:
        raise Unread(str(c))
    return items


# How the lines printed got their trees: built (trees), built with leaves of
# text read (partly), read whole (lines); parts: the leaves read;
# expressions: those printed alone (a branch's condition, a compare's
# operands) read whole. With
# M68K_LEAN_TREES=check each built tree must be what its text reads as.
READ = {'trees': 0, 'partly': 0, 'lines': 0, 'parts': 0, 'expressions': 0}
CHECK = os.environ.get('M68K_LEAN_TREES') == 'check'


def tree_report():
    lines = READ['trees'] + READ['partly'] + READ['lines']
    return (f'lean lines printed: {lines}; built as trees {READ["trees"]} '
            f'({100 * READ["trees"] / max(lines, 1):.1f}%), with leaves of text read '
            f'{READ["partly"]} ({READ["parts"]} leaves), read back whole {READ["lines"]}; '
            f'expressions read back {READ["expressions"]}')


if os.environ.get('M68K_LEAN_TREES'):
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
        out, done = printed_items(line_items(c), types)
    except Unread:
        return c
    line = C(*out)
    line.tree = ('line', done)
    return line


def tidy_expression(c, types):
    """An expression's C printed again (its tree where it was built as one; c
    where it cannot be read)."""
    try:
        e = tree_of(c)
        if e[0] == 'text':
            READ['expressions'] += 1
            e = read_expression(c)
        else:
            e = resolved(e)
            if CHECK:
                assert e == read_expression(c), f'{c} built as {e}'
    except Unread:
        return c
    out = []
    printed(simplified(e, types), out)
    return C(*out)


def held_register(c):
    """(the local, the register's tree) where c is a local set to a 32-bit
    register, "v = S->m_da[i];", else None."""
    if c.tree is not None and c.tree[0] == 'line':
        items = c.tree[1]
    else:
        try:
            items = read_items(tokens(c))
        except Unread:
            return None
    if len(items) != 1 or items[0][0] != 'stmt':
        return None
    e = items[0][1]
    if e[0] == 'assign' and e[1] == '=' and e[2][0] == 'atom' and \
            e[2][1][0] == 'ref' and e[2][1][1].kind == 'local' and e[3][0] == 'index' and \
            e[3][1] == ('atom', ('ref', Ref('field', 'm_da'))):
        return e[2], e[3]
    return None

"""The statements of the micro-code as trees (shared by the generator's renderings).

A statement of the micro-code is a small C subset: `E;` and `if (E) S`, with
expressions of C's precedence, casts to the integer types, calls, indexing,
the ternary and assignment (chained: `a = b = E;`). Each distinct text is read
once (`statement`): its tokens, which keep the text's own spacing, and its
trees. The handlers and the exact templates print the tokens with the names
of their dialect (operands, the record, the helpers' record argument); the
lean rendering evaluates the trees.

Trees are tuples:
  ('num', value, unsigned)      ('name', id)        ('call', id, [args])
  ('index', base, index)        ('cast', type, e)   ('un', op, e)
  ('bin', op, a, b)             ('?', c, a, b)      ('assign', target, e)
  ('comma', a, b)  (inside parentheses: a, then b)
and statements ('expr', e), ('if', condition, statement).
"""

import functools
import re


class ParseError(Exception):
    """A statement the parser cannot read: stops the build."""


_TOKEN_RE = re.compile(r'(\s*)(?:(0[xX][0-9a-fA-F]+[uU]?|\d+[uU]?)|([A-Za-z_]\w*)|'
                       r'(<<=|>>=|<<|>>|==|!=|<=|>=|&&|\|\||[-+*/%&|^~!<>=?:;,()\[\]{}]))')
TYPES = ('u8', 'u16', 'u32', 's8', 's16', 's32', 'u64', 's64')


class Token(tuple):
    """(kind, value) with the text before it (spacing) and its own text."""

    def __new__(cls, kind, value, space, raw, unsigned=False):
        t = super().__new__(cls, (kind, value) if kind != 'num' else (kind, value, unsigned))
        t.space, t.raw = space, raw
        return t


@functools.lru_cache(maxsize=None)
def tokenize(text):
    out, pos = [], 0
    text = text.rstrip()
    while pos < len(text):
        m = _TOKEN_RE.match(text, pos)
        if not m or m.end() == pos:
            raise ParseError(f'cannot read "{text[pos:]}"')
        pos = m.end()
        space = m.group(1)
        if m.group(2):
            out.append(Token('num', int(m.group(2).rstrip('uU'), 0), space, m.group(2),
                             'u' in m.group(2).lower()))
        elif m.group(3):
            out.append(Token('id', m.group(3), space, m.group(3)))
        elif m.group(4):
            out.append(Token('op', m.group(4), space, m.group(4)))
    return tuple(out)


class Parser:
    BINARY = [('||',), ('&&',), ('|',), ('^',), ('&',), ('==', '!='), ('<', '>', '<=', '>='),
              ('<<', '>>'), ('+', '-'), ('*', '/', '%')]

    def __init__(self, text):
        self.text = text
        self.toks = tokenize(text)
        self.i = 0

    def peek(self, k=0):
        return self.toks[self.i + k] if self.i + k < len(self.toks) else ('end',)

    def take(self, op=None):
        t = self.peek()
        if op is not None and t != ('op', op):
            raise ParseError(f'"{self.text}": expected "{op}"')
        self.i += 1
        return t

    def statements(self):
        out = []
        while self.peek()[0] != 'end':
            out.append(self.statement())
        return out

    def statement(self):
        if self.peek() == ('id', 'if'):
            self.take()
            self.take('(')
            cond = self.expr()
            self.take(')')
            return ('if', cond, self.statement())
        e = self.expr()
        self.take(';')
        return ('expr', e)

    def expr(self):
        left = self.ternary()
        if self.peek() == ('op', '='):
            self.take()
            return ('assign', left, self.expr())
        return left

    def ternary(self):
        c = self.binary(0)
        if self.peek() == ('op', '?'):
            self.take()
            a = self.expr()
            self.take(':')
            b = self.ternary()
            return ('?', c, a, b)
        return c

    def binary(self, level):
        if level == len(self.BINARY):
            return self.unary()
        left = self.binary(level + 1)
        while self.peek()[0] == 'op' and self.peek()[1] in self.BINARY[level]:
            op = self.take()[1]
            left = ('bin', op, left, self.binary(level + 1))
        return left

    def unary(self):
        t = self.peek()
        if t[0] == 'op' and t[1] in ('-', '~', '!'):
            self.take()
            return ('un', t[1], self.unary())
        if t == ('op', '(') and self.peek(1)[0] == 'id' and self.peek(1)[1] in TYPES and \
                self.peek(2) == ('op', ')'):
            self.take()
            ty = self.take()[1]
            self.take(')')
            return ('cast', ty, self.unary())
        return self.postfix()

    def postfix(self):
        t = self.take()
        if t[0] == 'num':
            e = ('num', t[1], t[2])
        elif t[0] == 'id':
            e = ('name', t[1])
        elif t == ('op', '('):
            e = self.expr()
            while self.peek() == ('op', ','):
                self.take()
                e = ('comma', e, self.expr())
            self.take(')')
        else:
            raise ParseError(f'"{self.text}": unexpected {tuple(t)}')
        while True:
            if self.peek() == ('op', '('):
                if e[0] != 'name':
                    raise ParseError(f'"{self.text}": call of an expression')
                self.take()
                args = []
                if self.peek() != ('op', ')'):
                    args.append(self.expr())
                    while self.peek() == ('op', ','):
                        self.take()
                        args.append(self.expr())
                self.take(')')
                e = ('call', e[1], args)
            elif self.peek() == ('op', '['):
                self.take()
                idx = self.expr()
                self.take(']')
                e = ('index', e, idx)
            else:
                return e


PARSES = [0]  # how many texts were read (each distinct text once)


@functools.lru_cache(maxsize=None)
def statements(text):
    """The trees of the statements of one line of micro-code."""
    PARSES[0] += 1
    return tuple(Parser(text).statements())


@functools.lru_cache(maxsize=None)
def expression(text):
    PARSES[0] += 1
    p = Parser(text)
    e = p.expr()
    if p.peek()[0] != 'end':
        raise ParseError(f'"{text}": trailing text')
    return e


def substitute(e, env):
    """e with every name of env replaced by its tree."""
    if e[0] == 'name':
        return env.get(e[1], e)
    if e[0] in ('num',):
        return e
    if e[0] == 'call':
        return ('call', e[1], [substitute(a, env) for a in e[2]])
    return (e[0],) + tuple(substitute(x, env) if isinstance(x, tuple) else x for x in e[1:])


# --- printing a statement in a dialect ---------------------------------------------

class Dialect:
    """How a rendering spells the micro-code's names: the operands, the record's
    fields (prefix), and the record argument the helpers that take it get."""

    def __init__(self, operands, record, field_prefix=''):
        self.operands = operands
        self.record = record
        self.field_prefix = field_prefix


@functools.lru_cache(maxsize=None)
def printed(text, dialect, helpers):
    """text in a dialect: its tokens as written, the operands, fields and the
    record argument of the helpers that take it (a frozenset of names) in
    the dialect's spelling."""
    toks = tokenize(text)
    out = []
    i = 0
    while i < len(toks):
        t = toks[i]
        if t[0] == 'id' and t[1] in helpers and i + 1 < len(toks) and toks[i + 1] == ('op', '('):
            if i + 2 < len(toks) and toks[i + 2] == ('op', ')'):
                out.append(f'{t.space}{t.raw}({dialect.record})')
                i += 3
            else:
                out.append(f'{t.space}{t.raw}({dialect.record}, ')
                i += 2
            continue
        if t[0] == 'id' and t[1] in dialect.operands:
            out.append(t.space + dialect.operands[t[1]])
        elif t[0] == 'id' and dialect.field_prefix and t[1].startswith('m_'):
            out.append(t.space + dialect.field_prefix + t.raw)
        else:
            out.append(t.space + t.raw)
        i += 1
    return ''.join(out)


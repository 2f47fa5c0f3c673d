"""A reader of lean C text for the generator's tests: the text of a test's
case, or of a line the rendering built, read into the trees of
tools/m68k_lean_expr.py, so that a case can be written as C and a built tree
compared with what its text reads as."""

import re

import m68k_c_print
from m68k_lean_expr import ASSIGN_OPS, BINARY, text_length, typed_tree
from m68k_lean_ir import C, Ref

Unread = m68k_c_print.Unread

TYPE_WORDS = {'u8', 'u16', 'u32', 's8', 's16', 's32', 'u64', 's64', 'const', 'void', 'int',
              'unsigned', 'char', 'short'}
_TOKEN_RE = re.compile(r'\s*(?:(0[xX][0-9a-fA-F]+[uU]?|\d+[uU]?)|([A-Za-z_]\w*)|'
                       r'(->|\+\+|--|<<=|>>=|[-+*/%&|^]=|<<|>>|==|!=|<=|>=|&&|\|\||'
                       r'[-+*/%&|^~!<>=?:;,.()\[\]{}]))')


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
        """The type of a cast at '(' (its text, as the rendering writes it:
        "const u8 *const *"), or None."""
        k, words, stars = 1, [], ''
        while self.peek(k)[0] == 'id' and self.peek(k)[1] in TYPE_WORDS:
            words.append(self.peek(k)[1])
            k += 1
        if not words:
            return None
        while self.is_op('*', k):
            stars, k = stars + '*', k + 1
            if self.peek(k) == ('id', 'const'):
                stars, k = stars + 'const ', k + 1
        if not self.is_op(')', k):
            return None
        self.i += k + 1
        return ' '.join(words) + (' ' + stars if stars else '')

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


def built(c, types):
    """The line of C text c with the tree its text reads as, its atoms typed
    as types (the printer's tables) gives them (c as it is where it cannot be
    read)."""
    try:
        items = read_items(tokens(c))
    except Unread:
        return c
    line = C(c)
    line.tree = typed_tree(('line', items), types.atom)
    return line


def check(c, tree, expression=False):
    """That what a line (its items) or an expression was built as is what its
    text reads as (None: a line built with a cast the printer keeps as
    written, which must not read), and that its tree counts its text's
    length."""
    try:
        text = read_expression(c) if expression else read_items(tokens(c))
    except Unread:
        text = None
    assert text == tree, f'{c} built as {tree}, read as {text}'
    assert text_length(c) == len(str(c)), f'{c}: its tree counts {text_length(c)} characters'

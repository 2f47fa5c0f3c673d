"""The expressions of a lean body as trees (back end of gen_m68k_templates).

The rendering builds each value and line of a lean body by the constructors
here: each gives the value as its tree (C holding the tree), what the passes
look at and the form the printer (tools/m68k_c_print.py) prints the module's
C from; its text as the rendering wrote it (what a host function's body and
the body's markers are made of) is written from the tree (written). A value
that is still only text becomes a leaf ('text', C). Every node of a tree
is a Node, a tuple that carries its value's C type (ty) beside its fields,
where it is known as it is made: a number's by its suffix, a field's from
the record's layout (the decode table's a pointer's), a local's and a
slot's as the renderer gives them, a register index's and the X bit's as
the module writes them, a cast's the type it names, what a pointer to an
integer type points to (a page's word) its pointee, an operator's by RESULT
from its operands'; the printer decides from them.

Trees: ('atom', token) with token ('num', text), ('id', text) or ('ref', Ref);
('cast', type text, e), ('un', op, e), ('post', op, e), ('bin', op, a, b),
('?', c, a, b), ('assign', op, a, b), ('comma', a, b), ('call', f, [args]),
('index', a, i), ('member', op, a, name), ('paren', e) (parentheses the
printer keeps: around a comma) and ('group', e) (parentheses as written,
which mean nothing to the passes and the printer: bare() drops them).

A line's tree is ('line', items), its statements in order: ('stmt', e) (e;),
('if', e) (if(e)), ('goto', token), ('label', token) (name:), ('return', e)
(return e;, in a loop's host function) and ('tok', text) for a brace or an
else.
"""

import functools
import os

from m68k_lean_ir import C, Ref, flat

# The binary operators by precedence level (higher binds tighter), and the
# levels of the other forms.
BINARY = {'||': 4, '&&': 5, '|': 6, '^': 7, '&': 8, '==': 9, '!=': 9, '<': 10, '>': 10,
          '<=': 10, '>=': 10, '<<': 11, '>>': 11, '+': 12, '-': 12, '*': 13, '/': 13, '%': 13}
ASSIGN_OPS = {'=', '+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '<<=', '>>='}
COMMA, ASSIGN, TERNARY, UNARY, POSTFIX = 1, 2, 3, 14, 15
# The operators whose operands go through the usual arithmetic conversions.
CONVERTING = {'+', '-', '*', '/', '%', '&', '|', '^', '==', '!=', '<', '>', '<=', '>='}
COMPARISONS = {'==', '!=', '<', '>', '<=', '>='}

# The integer types of the lean lines, and each once promoted (int is 32 bits).
WIDTH = {'u8': 8, 's8': 8, 'u16': 16, 's16': 16, 'u32': 32, 's32': 32}
PROMOTED = {'u8': 's32', 's8': 's32', 'u16': 's32', 's16': 's32', 's32': 's32', 'u32': 'u32'}
# How an operator's result type follows from its operands' (C's rules, int of
# 32 bits): 'int' a truth value; 'usual' the usual arithmetic conversions of
# both operands (of a ?: its two arms); 'promoted' the first operand promoted
# (a unary operator's, a shift's left one). An operator not here gives no
# integer type the printer uses.
RESULT = {('bin', op): 'usual' for op in CONVERTING - COMPARISONS}
RESULT.update({('bin', op): 'int' for op in COMPARISONS | {'&&', '||'}})
RESULT.update({('bin', '<<'): 'promoted', ('bin', '>>'): 'promoted', ('un', '!'): 'int',
               ('un', '-'): 'promoted', ('un', '~'): 'promoted', ('?', None): 'usual'})


def literal_type(text):
    """The type of a number as written: unsigned with its suffix u or where
    an int cannot hold it (the lean lines write no number past 32 bits)."""
    return 'u32' if text[-1] in 'uU' or int(text.rstrip('uU'), 0) > 0x7FFFFFFF else 's32'


def result_type(kind, op, operands):
    """The type of an operator's result from its operands' types (a list,
    None where one is not known), by RESULT; None where not known."""
    rule = RESULT.get((kind, op))
    if rule == 'int':
        return 's32'
    if rule == 'promoted':
        return PROMOTED.get(operands[0])
    if rule == 'usual':
        a, b = PROMOTED.get(operands[0]), PROMOTED.get(operands[1])
        return None if a is None or b is None else 'u32' if 'u32' in (a, b) else 's32'
    return None


def pointee(ty):
    """The type a pointer of type ty points to (u16 * -> u16, const u16 * ->
    u16), else None."""
    if ty is None or not ty.endswith(' *'):
        return None
    to = ty[6:-2] if ty.startswith('const ') else ty[:-2]
    return to if to in WIDTH else None


def cast_type(ty):
    """The type of a cast's value: the integer type or pointer to one it
    names, else None."""
    return ty if ty in WIDTH or pointee(ty) is not None else None


def type_of(e, atom):
    """The integer type of a tree without groups where the rules give it,
    else None; atom(token) gives an atom's (a field's for an element of a
    field too, a pointer's for a pointer field). The type check's reckoning
    from the atoms alone (each Node carries its type as made)."""
    k = e[0]
    if k == 'atom':
        return atom(e[1])
    if k == 'index':
        if e[1][0] == 'atom' and e[1][1][0] == 'ref' and e[1][1][1].kind == 'field':
            ty = atom(e[1][1])
            return pointee(ty) or ty
        return None
    if k == 'cast':
        return cast_type(e[1])
    if k == 'un' and e[1] == '*':
        return pointee(type_of(e[2], atom))
    if k == 'un' or k == 'bin' and e[1] in ('<<', '>>'):
        rule = RESULT.get((k, e[1]))
        return 's32' if rule == 'int' else \
            result_type(k, e[1], [type_of(e[2], atom)]) if rule else None
    if k == 'bin':
        if RESULT.get((k, e[1])) == 'int':
            return 's32'
        return result_type(k, e[1], [type_of(e[2], atom), type_of(e[3], atom)])
    if k == '?':
        return result_type(k, None, [type_of(e[2], atom), type_of(e[3], atom)])
    return None


class Node(tuple):
    """A node of a tree: the tuple of its kind and fields in the order above
    (what the passes read by position and compare), with the C type of its
    value, ty (an integer type of WIDTH, a pointer to one, or None where not
    known). The type is its class's, one class for each type (typed): a node
    costs what its tuple does."""
    __slots__ = ()
    ty = None


class _NodeClasses(dict):
    """The class of the nodes of each type, made when first asked."""

    def __missing__(self, ty):
        self[ty] = type(f'Node[{ty}]', (Node,), {'__slots__': (), 'ty': ty})
        return self[ty]


_NODE_CLASS = _NodeClasses({None: Node})


def typed(fields, ty=None):
    """The node of fields (a tuple) of type ty."""
    return _NODE_CLASS[ty](fields)


def typed_tree(e, atom):
    """A tree of plain tuples as Nodes: an atom of the type atom(token) gives
    it, any other node of the type its operator gives it."""
    k = e[0]
    if k == 'atom':
        return typed(e, atom(e[1]))
    if k == 'text':
        return typed(e)
    if k == 'line':
        return typed(('line', [(i, typed_tree(x, atom) if i in ('stmt', 'if', 'return') else x)
                               for i, x in e[1]]))
    return node((k,) + tuple(typed_tree(x, atom) if isinstance(x, tuple) else
                             [typed_tree(a, atom) for a in x] if isinstance(x, list) else x
                             for x in e[1:]))


def operator_type(e):
    """The type of a node's value from its operands' types, by RESULT (a
    cast's: the type it names; an element's: a field's or a pointer's; what
    a pointer points to: its pointee)."""
    k = e[0]
    if k == 'cast':
        return cast_type(e[1])
    if k in ('group', 'paren'):
        return e[1].ty
    if k == 'index':
        b = e[1]
        if b[0] == 'atom' and b[1][0] == 'ref' and b[1][1].kind == 'field':
            return pointee(b.ty) or b.ty
        return None
    if k == 'un':
        return pointee(e[2].ty) if e[1] == '*' else result_type(k, e[1], [e[2].ty])
    if k == 'bin':
        return result_type(k, e[1], [e[2].ty, e[3].ty])
    if k == '?':
        return result_type(k, None, [e[2].ty, e[3].ty])
    return None


def node(fields):
    """The node of fields (a tuple), of the type its operator gives it."""
    return _NODE_CLASS[operator_type(fields)](fields)


# The precedence levels of the forms but a binary operator's.
_LEVEL = {'atom': POSTFIX, 'call': POSTFIX, 'index': POSTFIX, 'member': POSTFIX, 'post': POSTFIX,
          'paren': POSTFIX, 'group': POSTFIX, 'text': POSTFIX, 'cast': UNARY, 'un': UNARY,
          '?': TERNARY, 'assign': ASSIGN, 'comma': COMMA}


def level(e):
    """The precedence level of a tree."""
    k = e[0]
    return BINARY[e[1]] if k == 'bin' else _LEVEL[k]


def _operand(x, least, out):
    """Appends x to out as an operand of a place that takes level least."""
    if level(x) < least:
        out.append('(')
        printed(x, out)
        out.append(')')
    else:
        printed(x, out)


def printed(e, out):
    """Appends the parts of e to out (strings and references): with the
    parentheses its groups and C's precedence need (the printer's trees have
    no groups; the constructors write none that precedence needs)."""
    k = e[0]
    if k == 'atom':
        out.append(e[1][1])
    elif k == 'paren':
        _operand(e[1], POSTFIX, out)
    elif k == 'group':
        out.append('(')
        printed(e[1], out)
        out.append(')')
    elif k == 'text':
        out.extend(e[1].parts)
    elif k == 'cast':
        out.append(f'({e[1]})')
        _operand(e[2], UNARY, out)
    elif k == 'un':
        out.append(e[1])
        x = e[2]
        # Two signs in a row would read as one token (- -x, & &x).
        twice = x[0] == 'un' and x[1][0] == e[1][0] and e[1][0] in '-+&'
        _operand(x, POSTFIX if twice else UNARY, out)
    elif k == 'post':
        _operand(e[2], POSTFIX, out)
        out.append(e[1])
    elif k == 'bin':
        p = BINARY[e[1]]
        _operand(e[2], p, out)
        out.append(f' {e[1]} ')
        _operand(e[3], p + 1, out)
    elif k == '?':
        _operand(e[1], TERNARY + 1, out)
        out.append(' ? ')
        _operand(e[2], ASSIGN, out)
        out.append(' : ')
        _operand(e[3], TERNARY, out)
    elif k == 'assign':
        _operand(e[2], UNARY, out)
        out.append(f' {e[1]} ')
        _operand(e[3], ASSIGN, out)
    elif k == 'comma':
        _operand(e[1], COMMA, out)
        out.append(', ')
        _operand(e[2], ASSIGN, out)
    elif k == 'call':
        _operand(e[1], POSTFIX, out)
        out.append('(')
        for n, a in enumerate(e[2]):
            if n:
                out.append(', ')
            _operand(a, ASSIGN, out)
        out.append(')')
    elif k == 'index':
        _operand(e[1], POSTFIX, out)
        out.append('[')
        printed(e[2], out)
        out.append(']')
    elif k == 'member':
        _operand(e[2], POSTFIX, out)
        out.append(e[1] + e[3])
    else:
        raise AssertionError(e)



def made(tree):
    """The C whose tree (a Node) is tree; its text is written from the tree,
    its type the tree's."""
    c = C.__new__(C)
    c._parts, c.tree, c._refs, c._locals, c.ty = None, tree, None, None, tree.ty
    return c


# The types of the record's fields (name -> C type), set from the record's
# layout before a rendering.
FIELDS = {}
# How many references the constructors typed, and of those they could not,
# why (M68K_LEAN_TREES=report prints them).
TYPED = {'typed': 0, 'slot settled at module time': 0, 'local or slot given bare': 0,
         'field of no integer type': 0, 'function named': 0, 'other reference': 0}
# With M68K_LEAN_TYPES=check the printer compares the type of each node it
# is given with the one it works out from the atoms (tools/m68k_c_print.py).
CHECK_TYPES = os.environ.get('M68K_LEAN_TYPES') == 'check'


def module_atom_type(kind, fields):
    """The C type of an atom whose text the module writes itself: an
    address register's index into m_da (reg), a u32 as the interpreter's
    rxa() and a fused run's parameter have it, and as the module writes it
    (8u + n, or A7's L.m_sp); the X bit in place, (S->m_sr & 16), the field
    promoted. None for any other kind."""
    if kind == 'reg':
        return 'u32'
    if kind == 'x_bit':
        return result_type('bin', '&', [fields.get('m_sr'), 's32'])
    return None


def ref_type(r, ty=None):
    """The integer type of a reference's value: ty as its maker knows it (a
    local's declared type, a slot's promoted one, 'auto' for a slot whose
    type the C++ compiler settles from its module-time expression), a field's
    from the record's layout (a pointer's to an integer type: the decode
    table), a register index's and the X bit's as the module writes them;
    None where not known (counted in TYPED)."""
    if ty is None and r.kind in ('reg', 'x_bit'):
        ty = module_atom_type(r.kind, FIELDS)
    if ty is None and r.kind == 'field':
        ty = FIELDS.get(r.name)
        if ty not in WIDTH and pointee(ty) is None:
            TYPED['field of no integer type'] += 1
            return None
    if ty in WIDTH or pointee(ty) is not None:
        TYPED['typed'] += 1
        return ty
    TYPED['local or slot given bare' if r.kind in ('local', 'slot') and ty is None else
          'slot settled at module time' if ty == 'auto' else
          'function named' if r.kind in ('host', 'helper') else 'other reference'] += 1
    return None


def tree_of(x):
    """The tree of a value: its own, an atom of a reference, or ('text', C)
    for text built without one."""
    if type(x) is C:
        if x.tree is not None:
            return x.tree
    elif isinstance(x, Ref):
        return typed(('atom', ('ref', x)), ref_type(x))
    else:
        x = C(x)
    if len(x.parts) == 1 and isinstance(x.parts[0], Ref):
        return typed(('atom', ('ref', x.parts[0])), ref_type(x.parts[0]))
    return typed(('text', x), x.ty)


def children(e):
    """The subtrees of a tree that is not an atom, a text or a line."""
    for x in e[1:]:
        if isinstance(x, tuple):
            yield x
        elif isinstance(x, list):
            yield from x


def bare(e):
    """A tree without its groups (the parentheses as written)."""
    k = e[0]
    if k == 'group':
        return bare(e[1])
    if k in ('atom', 'text'):
        return e
    if k == 'line':
        return typed(('line', [(i, bare(x) if i in ('stmt', 'if', 'return') else x)
                               for i, x in e[1]]))
    return typed((k,) + tuple(bare(x) if isinstance(x, tuple) else
                              [bare(a) for a in x] if isinstance(x, list) else x
                              for x in e[1:]), e.ty)


_ITEM_TEXT = {'stmt': ('', ';'), 'if': ('if(', ')'), 'return': ('return ', ';')}


def _written(e, out):
    """Appends the text of a tree as the constructors write it to out."""
    if e[0] != 'line':
        printed(e, out)
        return
    for n, (i, x) in enumerate(e[1]):
        if n:
            out.append(' ')
        if i in _ITEM_TEXT:
            out.append(_ITEM_TEXT[i][0])
            printed(x, out)
            out.append(_ITEM_TEXT[i][1])
        elif i == 'goto':
            out += ['goto ', x[1], ';']
        elif i == 'label':
            out += [x[1], ':']
        else:
            out.append(x)


class _Length:
    """Where _written puts the parts of a text to count them alone."""
    __slots__ = ('n',)

    def __init__(self):
        self.n = 0

    def append(self, p):
        self.n += len(p) if type(p) is str else len(p.text())

    def extend(self, parts):
        for p in parts:
            self.append(p)

    def __iadd__(self, parts):
        self.extend(parts)
        return self


def text_length(c):
    """The length of a C's text, counted over its tree (no text made;
    from its text where it was written already)."""
    if c.tree is None or c._parts is not None:
        return len(c.render())
    n = _Length()
    _written(c.tree, n)
    return n.n


def written(e):
    """The parts of the text of a tree as the constructors write it."""
    out = []
    _written(e, out)
    return flat(out)


@functools.lru_cache(maxsize=None)
def number(text):
    """A number as written (5, 65535u, 0x7u); one C text for each (C text is
    not changed once made)."""
    return made(typed(('atom', ('num', text)), literal_type(text)))


@functools.lru_cache(maxsize=None)
def name(text):
    """A name of the module's C (a macro, a local of a host function)."""
    return made(typed(('atom', ('id', text))))


def ref(r, ty=None):
    """A reference's value; ty its type where its maker knows it (a local's,
    a slot's)."""
    return made(typed(('atom', ('ref', r)), ref_type(r, ty)))


def parens(x):
    """(x)."""
    t = tree_of(x)
    return made(typed(('paren', t) if t[0] == 'comma' else ('group', t), t.ty))


def binary(a, op, b):
    """a op b (each operand as tight as the operator needs)."""
    return made(node(('bin', op, tree_of(a), tree_of(b))))


def binaries(op, items):
    """items[0] op items[1] op ..., grouped from the left as C reads it."""
    out = items[0]
    for x in items[1:]:
        out = binary(out, op, x)
    return out


def unary(op, x):
    return made(node(('un', op, tree_of(x))))


def cast(ty, x):
    """(ty)x, x tight."""
    return made(node(('cast', ty, tree_of(x))))


def ternary(c, a, b):
    return made(node(('?', tree_of(c), tree_of(a), tree_of(b))))


def call(function, args):
    """function(args...); function a name (str) or a reference."""
    f = name(function) if isinstance(function, str) else ref(function)
    return made(typed(('call', tree_of(f), [tree_of(a) for a in args])))


def index(base, i):
    return made(node(('index', tree_of(base), tree_of(i))))


def member(base, op, name_):
    """base->name or base.name."""
    return made(typed(('member', op, tree_of(base), name_)))


def comma(a, b):
    """a, b (in parentheses where it stands: parens)."""
    return made(typed(('comma', tree_of(a), tree_of(b))))


def assign(target, value, op='='):
    return made(typed(('assign', op, tree_of(target), tree_of(value))))


# --- lines ------------------------------------------------------------------------

def made_line(items):
    """The C of a line of the statements items."""
    return made(typed(('line', items)))


def items_of(c):
    """The statements of a line's C built by the constructors below (or
    None)."""
    return c.tree[1] if c.tree is not None and c.tree[0] == 'line' else None


def line(pieces):
    """Lines' C joined by spaces as one line (its tree where each has one)."""
    items, parts = [], []
    for p in pieces:
        items = None if items is None or items_of(p) is None else items + items_of(p)
        parts += [' ', p] if parts else [p]
    return C(*parts) if items is None else made_line(items)


def atom(text):
    """A number or a name as written."""
    return number(text) if text[:1].isdigit() else name(text)


def statement(e):
    """e;"""
    return made_line([('stmt', tree_of(e))])


def assignment(target, value, op='='):
    """target = value;"""
    return statement(assign(target, value, op))


def returned(e):
    """return e; (a host function's)"""
    return made_line([('return', tree_of(e))])


def if_goto(cond, target):
    """if(cond) goto target; target a reference."""
    return made_line([('if', tree_of(cond)), ('goto', ('ref', target))])


def if_open(cond):
    """if(cond) {"""
    return made_line([('if', tree_of(cond)), ('tok', '{')])


def goto(target):
    return made_line([('goto', ('ref', target))])


def label(target):
    return made_line([('label', ('ref', target))])


def replaced(c, mapping):
    """c with the references of mapping (Ref -> C text) replaced, in its
    tree too."""
    if c.tree is None:
        return C(*[mapping.get(p, p) if isinstance(p, Ref) else p for p in c.parts])
    trees = {r: tree_of(x) for r, x in mapping.items()}
    return made(_replaced(c.tree, trees, mapping))


def _replaced(e, trees, mapping):
    k = e[0]
    if k == 'atom':
        return trees.get(e[1][1], e) if e[1][0] == 'ref' else e
    if k == 'text':
        return typed(('text', replaced(e[1], mapping)), e.ty)
    if k == 'line':
        return typed(('line', [(i, _replaced(x, trees, mapping) if i in ('stmt', 'if', 'return')
                                else x) for i, x in e[1]]))
    return typed((k,) + tuple(_replaced(x, trees, mapping) if isinstance(x, tuple) else
                              [_replaced(a, trees, mapping) for a in x] if isinstance(x, list)
                              else x for x in e[1:]), e.ty)


def assigned_value(c):
    """The tree of the value of a line "x = value;" built as a tree, else
    None."""
    items = items_of(c)
    if items and len(items) == 1 and items[0][0] == 'stmt' and items[0][1][0] == 'assign':
        return items[0][1][3]
    return None


def value_of(c):
    """The value of a line "r = value;" whose target r is one reference and
    whose tree says so."""
    return made(assigned_value(c))


def braces(text):
    """A line of braces and else, "} else {"."""
    return made_line([('tok', t) for t in text.split()])


def first_statements(c, n):
    """The first n statements of the line c."""
    return made_line(items_of(c)[:n])

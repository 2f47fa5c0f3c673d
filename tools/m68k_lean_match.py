"""What a lean line says, read from its tree (tools/m68k_lean_expr.py): the
questions the passes over a body ask of a line (is it an exit's test, does
it lie on a straight stretch, what value does it give a local, what does it
read), answered from the tree alone.
"""

from m68k_lean_expr import bare, children
from m68k_lean_ir import Ref

# The page pointers of the module's code (lr, lw) and of a loop's host
# function (pg, pw): a value that reads one reads a page.
PAGE_POINTERS = frozenset(('pg', 'pw', 'lr', 'lw'))


def items(c):
    """The statements of a line's tree, or () where it has none."""
    t = c.tree
    return t[1] if t is not None and t[0] == 'line' else ()


def bare_items(c):
    """The statements of a line's tree without the parentheses as written."""
    return [(kind, bare(x) if kind in ('stmt', 'if', 'return') else x) for kind, x in items(c)]


def _tokens(e, out):
    """Appends the atoms' tokens of a tree to out, in the order C reads them."""
    k = e[0]
    if k == 'atom':
        out.append(e[1])
    elif k == 'text':
        out.extend(('ref', r) for r in e[1].refs())
    elif k == 'line':
        for kind, x in e[1]:
            if kind in ('stmt', 'if', 'return'):
                _tokens(x, out)
            elif kind in ('goto', 'label'):
                out.append(x)
    else:
        for x in children(e):
            _tokens(x, out)


def tokens(e):
    out = []
    _tokens(e, out)
    return out


def refs(e, *kinds):
    """The references a tree names, with repeats, in order (kinds: only
    those)."""
    return [t[1] for t in tokens(e) if t[0] == 'ref' and (not kinds or t[1].kind in kinds)]


def reads_page(e):
    """Whether a tree reads through a page pointer."""
    for t in tokens(e):
        if t[0] == 'id' and t[1] in PAGE_POINTERS:
            return True
    return False


def fields_read(e):
    """The record's fields a tree names (the X bit names the status
    register)."""
    out = set()
    for r in refs(e, 'field', 'x_bit'):
        out.add('m_sr' if r.kind == 'x_bit' else r.name)
    return out


def is_exit_test(c):
    """Whether a line is a test that leaves, if(cond) goto label; (after
    others of its kind)."""
    its = items(c)
    return len(its) >= 2 and its[0][0] == 'if' and its[-1][0] == 'goto' and its[-2][0] == 'if'


def is_straight(c):
    """Whether a line keeps to a straight stretch of a body: no label, no
    block, no jump but an exit's test."""
    its = items(c)
    if not its:
        return False
    first, last = its[0], its[-1]
    if last[0] == 'label' or last == ('tok', '{') or first[0] == 'goto' or first == ('tok', '}'):
        return False
    return first[0] != 'if' or is_exit_test(c)


def label_of(c):
    """The label (a reference) of a line that is a label alone, else None."""
    its = items(c)
    if len(its) == 1 and its[0][0] == 'label' and its[0][1][0] == 'ref' and \
            its[0][1][1].kind == 'label':
        return its[0][1][1]
    return None


def statement_count(c):
    """The statements of a line (an exit's jump counts)."""
    return sum(1 for kind, _ in items(c) if kind in ('stmt', 'goto', 'return'))


def assigned(c, target):
    """The value tree of a line that is "target = value;" alone (target a
    reference), without its parentheses as written; else None."""
    its = items(c)
    if len(its) != 1 or its[0][0] != 'stmt':
        return None
    e = bare(its[0][1])
    if e[0] == 'assign' and e[1] == '=' and e[2] == ('atom', ('ref', target)):
        return e[3]
    return None


def frozen(e):
    """A tree as a key of a dict (its lists as tuples)."""
    if isinstance(e, list):
        return ('[',) + tuple(frozen(x) for x in e)
    if isinstance(e, tuple):
        return tuple(frozen(x) for x in e)
    return e


def is_ref(e, kind):
    """The reference where a tree is one of that kind, else None."""
    if e[0] == 'atom' and e[1][0] == 'ref' and isinstance(e[1][1], Ref) and e[1][1].kind == kind:
        return e[1][1]
    return None

"""The steps of a lean body that are not plain C (back end of gen_m68k_templates).

A lean body (tools/m68k_lean.py) is a list of C lines and of these steps; the
passes of the back end work on them and the data for the recompiler
(tools/m68k_lean_data.py) is written from them. Each prints as a marker line
(str), the form the generator's tests read.

Values (of the latches at an end or at the entry) are the lean rendering's:
('lit', number, unsigned), ('slot', n), ('loc', name).
"""


# The condition codes of the status register are followed one bit at a time;
# these pseudo-fields name them where sets of fields are given (the fields a
# body writes before anything looks at them, the fields a deferred store
# writes), beside the record's own fields. Bit values are "in place": 0 or
# the bit itself.
CCR_FIELDS = {'ccr_c': 0x01, 'ccr_v': 0x02, 'ccr_z': 0x04, 'ccr_n': 0x08, 'ccr_x': 0x10}
CCR_FIELD_OF = {bit: name for name, bit in CCR_FIELDS.items()}


class Step:
    def __str__(self):
        return self.marker()


class KnownIf(Step):
    """A branch on a module-time value: slot n non-zero, or equal to value."""

    def __init__(self, slot, value=None):
        self.slot, self.value = slot, value

    def marker(self):
        return f'#IF @K{self.slot}@' + ('' if self.value is None else f' == {self.value}')


class KnownElse(Step):
    def marker(self):
        return '#ELSE'


class KnownFi(Step):
    def marker(self):
        return '#FI'


class Cold(Step):
    """What follows is cold code (the exits)."""

    def marker(self):
        return '#COLD'


class Locals(Step):
    """The locals of the body and their C types: [(name, type)]."""

    def __init__(self, names):
        self.names = names

    def marker(self):
        return '#LOCALS ' + ' '.join(f'{name}:{ty}' for name, ty in self.names)


class HelperCall(Step):
    """A helper call whose results may turn out unused (its Line)."""

    def __init__(self, line):
        self.line = line

    def marker(self):
        return str(self.line)


class DeferredCall(Step):
    """A helper call whose results nothing looked at by the instruction's end:
    made there unless the next body overwrites all the fields it writes. Also
    the stores of the flags an instruction leaves (call None: writes and text
    given at once)."""

    def __init__(self, call, writes=None, text=None):
        self.call = call  # the Renderer's call record
        self.writes, self.text = writes, text  # once resolved

    def marker(self):
        if self.text is None:
            return f'#CALL {id(self.call)}'
        return f'#CALL {",".join(sorted(self.writes))} {self.text}'


class ExitCall(Step):
    """At an exit: a helper call not made yet on this path (the text when the
    call did not stay in place, else nothing)."""

    def __init__(self, call):
        self.call = call

    def marker(self):
        return f'#XCALL {id(self.call)}'


class End(Step):
    """An instruction end: the cycles of the path and the latches it leaves,
    [(field, value, pending, C text of the value)]; store: the host function
    that stores the pending ones, given their values in that order (None:
    stored one by one)."""

    def __init__(self, cycles, items, store=None):
        self.cycles, self.items, self.store = cycles, items, store

    def marker(self):
        return f'#END {self.cycles} ' + ' '.join(
            f'{f}{"=" if pending else ":"}{text}' for f, _, pending, text in self.items)


# --- C with its references ------------------------------------------------------
# The run-time C of a lean body is built as trees (tools/m68k_lean_expr.py)
# whose atoms include references to what the passes and the recompiler must
# find in it (a slot, a local, an address register's index, a record field,
# the record, a label of the block, the module's exit or the block's end, a
# host function). Its text (str), written from the tree, has placeholders,
# @K<n>@ for a slot, <label>_@N@ for a label, ...

class Ref:
    __slots__ = ('kind', 'name')
    # x_bit: the record's X flag in place, (S->m_sr & 16). consts: module-time
    # values a host function takes from the module's table of constants (name:
    # their slot references), printed K{@K1@, @K4@}; the module writes them into
    # the table and the call's argument as K+<offset>.
    TEXT = {'slot': '@K{}@', 'local': '{}', 'reg': '@{}@', 'field': 'S->{}', 'record': 'S',
            'x_bit': '(S->m_sr & 16)',
            'label': '{}_@N@', 'exit': '@EXIT@', 'end': '@END@', 'helper': '{}'}

    def __init__(self, kind, name=None):
        self.kind, self.name = kind, name

    def text(self):
        if self.kind == 'host':
            return self.name.name  # a host function, or a loop not named yet
        if self.kind == 'consts':
            return 'K{' + ', '.join(r.text() for r in self.name) + '}'
        return self.TEXT[self.kind].format(self.name)

    def key(self):
        return (self.kind, self.name if self.kind != 'host' else id(self.name))

    def __eq__(self, other):
        return isinstance(other, Ref) and self.key() == other.key()

    def __hash__(self):
        return hash(self.key())


def slot(n):
    return Ref('slot', n)


def local(name):
    return Ref('local', name)


def field(name):
    return Ref('field', name)


RECORD = Ref('record')
EXIT = Ref('exit')
BLOCK_END = Ref('end')


def flat(items):
    """The parts of C text made of items (strings, references and C text),
    adjacent strings joined."""
    parts = []
    for item in items:
        t = type(item)
        if t is str:
            if not item:
                continue
            if parts and type(parts[-1]) is str:
                parts[-1] += item
            else:
                parts.append(item)
        elif t is C:
            ps = item.parts
            if ps and parts and type(parts[-1]) is str and type(ps[0]) is str:
                parts[-1] += ps[0]
                parts.extend(ps[1:])
            else:
                parts.extend(ps)
        elif isinstance(item, Ref):
            parts.append(item)
        else:
            raise TypeError(f'not C text: {item!r}')
    return tuple(parts)


class C:
    """C: a tree where it was built as one (tools/m68k_lean_expr.py), its
    text (parts: strings and references) written from the tree; else text
    alone (tree None). ty: the C type of its value where the constructors
    knew it (tools/m68k_lean_expr.py), else None."""
    __slots__ = ('_parts', 'tree', '_refs', '_locals', 'ty')

    def __init__(self, *items):
        self._refs = self._locals = None
        if len(items) == 1 and type(items[0]) is C:
            self.tree, self._parts, self.ty = items[0].tree, items[0]._parts, items[0].ty
        else:
            self.tree, self._parts, self.ty = None, flat(items), None

    @property
    def parts(self):
        """The text's parts; of a tree, written from it once asked and kept
        as long as the C lives (a state's rendering: its lines are data
        when the state is done)."""
        if self._parts is None:
            import m68k_lean_expr
            self._parts = m68k_lean_expr.written(self.tree)
        return self._parts

    def __str__(self):
        return self.render()

    def __format__(self, spec):
        raise TypeError('C text in a format string loses its references')

    def __add__(self, other):
        return C(self, other)

    def __radd__(self, other):
        return C(other, self)

    def __eq__(self, other):
        return isinstance(other, C) and self.parts == other.parts

    def __hash__(self):
        return hash(self.parts)

    def refs(self, *kinds):
        """The references it names, in order, with repeats (kinds: only
        those); read once from its tree or text."""
        if self._refs is None:
            if self._parts is None:
                import m68k_lean_match
                self._refs = tuple(m68k_lean_match.refs(self.tree))
            else:
                self._refs = tuple(p for p in self._parts if isinstance(p, Ref))
        if not kinds:
            return list(self._refs)
        return [r for r in self._refs if r.kind in kinds]

    def local_names(self):
        """The names of the locals it names, in order, with repeats (read
        once)."""
        if self._locals is None:
            self._locals = tuple(r.name for r in self.refs('local'))
        return self._locals

    def render(self, names=None):
        """The text; names maps references to other text (a host function's
        parameters, ...)."""
        return ''.join(p if isinstance(p, str) else
                       (names.get(p) if names and p in names else p.text()) for p in self.parts)


class Line:
    """A line of C of a lean body: kind 'store' (a record field or register,
    the cycle count), 'call' (a statement call that takes the record),
    'local' (a local set), 'other' (labels, jumps, branches); what it stores
    or sets (field or local name) and the helper it calls."""
    __slots__ = ('c', 'kind', 'target', 'helper')

    def __init__(self, c, kind='other', target=None, helper=None):
        self.c = c if isinstance(c, C) else C(c)
        self.kind, self.target, self.helper = kind, target, helper

    def __str__(self):
        return str(self.c)


def store(name, value):
    """S->name = value;"""
    import m68k_lean_expr
    return Line(m68k_lean_expr.assignment(field(name), value), 'store', name)


def goto(ref):
    import m68k_lean_expr
    return Line(m68k_lean_expr.goto(ref))


def label(name):
    import m68k_lean_expr
    return Line(m68k_lean_expr.label(Ref('label', name)))


class PendingLoop:
    """A loop rendered as a host function, named (function) once the state's
    rendering is done and still calls it."""

    def __init__(self, placeholder, text, types):
        self.name, self.text, self.types = placeholder, text, types
        self.function = None


def local_refs(items):
    """The locals every line and step of items mentions, with repeats."""
    out = []
    for item in items:
        if isinstance(item, HelperCall):
            item = item.line
        if isinstance(item, Line):
            out += item.c.local_names()
        elif isinstance(item, DeferredCall) and item.text is not None:
            out += item.text.c.local_names()
        elif isinstance(item, End):
            out += [v[1] for _, v, _, _ in item.items if v[0] == 'loc']
        elif not isinstance(item, Step):
            raise TypeError(f'not a line of a lean body: {item!r}')
    return out

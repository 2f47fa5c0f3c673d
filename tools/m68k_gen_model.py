"""The micro-code as the generator reads it: states, fragments, tables of codes
and families, the steps they expand to, and the error that stops the build
(front end of gen_m68k_templates)."""

# The handler states: 0-9 the exception states, the instruction forms after them.
STATE_COUNT = 1535

IDENT = r'[A-Za-z_]\w*'

# How an instruction leaves the program counter (`flow` lines): whether it may
# continue at the next instruction, and the fixed target it may jump to,
# named after the words it is computed from (the enumeration of m68000_cpu.h).
FLOW_WAYS = {'next': 1, 'jump': 0}
FLOW_TARGETS = {'rel8': 'TARGET_REL8', 'rel16': 'TARGET_REL16', 'abs16': 'TARGET_ABS16',
                'abs32': 'TARGET_ABS32'}


class GenError(Exception):
    pass


class Op:
    __slots__ = ('kind', 'arg', 'where', 'pair', 'ssw', 'between', 'redo')

    def __init__(self, kind, arg=None, where=None):
        self.kind = kind
        self.arg = arg
        self.where = where
        self.pair = None
        self.ssw = None
        self.between = None
        self.redo = None  # write_rmw: the pair number a redo returns to


class Fragment:
    def __init__(self, name, params, where):
        self.name = name
        self.params = params  # [(kind, name)]: kind 'value', 'stmt' or 'label'
        self.lines = []
        self.where = where
        self.takes = []  # declared interface: what the fragment reads ...
        self.gives = []  # ... and what it hands over
        self.host = None  # the templates' host function for its steps (a `host` line)


class Codes:
    """A table of codes (addressing modes, sizes, ...): each code's opcode
    bits and named attributes."""

    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.entries = {}  # code -> (bits or None, {attribute: text})


class Family:
    """States built from tables of codes: one state per combination."""

    def __init__(self, name, formula, where):
        self.name = name
        self.formula = formula
        self.where = where
        self.axes = []  # [(variable, Codes or None, [code, ...])]
        self.props = []  # [(key, text, condition, where)]: name, row, let VAR, skip
        self.body = []  # [(text, condition, where)]
        self.figures = None  # {(code, ...) in axis order: (cycles, pairs) or None}
        self.figure_where = None
        self.codes = {}  # every table of codes, for the forms of `fetches` lines


class State:
    def __init__(self, number, name, where):
        self.number = number
        self.name = name
        self.where = where
        self.rows = []
        self.expect_pairs = None
        self.expect_cycles = None
        self.lines = []
        self.ops = []
        self.labels = {}
        self.pairs = 0
        self.family = None
        self.expect_where = None  # the figure table's row, in a family
        self.uses = {}  # fragment name -> where it was pasted (first time)
        self.length = None  # bytes, the opcode word and its extension words
        self.flow = None  # (falls through: 1 or 0, target form or None)
        self.closed = {}  # loop label -> the helper that is the loop's closed form
        self.whole = {}  # loop label -> the helper that moves the loop's whole list

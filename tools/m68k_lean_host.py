"""The lean rendering's host functions (tools/m68k_lean.py): the plain-page
accesses, the fused runs of helper calls and stores, and the loops written
as closed forms; each is C compiled with the host's compiler, which the
modules call.
"""

import re

import m68k_lean_match as match
from m68k_lean_errors import LeanError
from m68k_lean_expr import (PROMOTED, assign, bare, binary, call, cast, children, if_goto, index,
                            member, number, parens, ref, statement, tree_of, unary)
from m68k_lean_expr import name as mname
from m68k_lean_ir import RECORD, C, Cold, DeferredCall, Line, Ref, field, local, local_refs


# --- plain-page accesses ----------------------------------------------------------
# The lean code's data accesses, host functions: each returns 0 when it made
# the access on a plain-memory page, and 1, having touched nothing, where the
# page is not plain or a word access is at an odd address. A byte read leaves
# the byte as the handlers' read does (the even byte shifted down).

PAGE_ACCESS = {('r', 'word'): 'lean_rw', ('r', 'byte'): 'lean_rb',
               ('w', 'word'): 'lean_ww', ('w', 'byte'): 'lean_wb'}
PAGE_ACCESS_SIGNATURES = {
    'lean_rw': 'int lean_rw(R *st, u32 a, u16 *v)', 'lean_rb': 'int lean_rb(R *st, u32 a, u16 *v)',
    'lean_ww': 'int lean_ww(R *st, u32 a, u16 d)', 'lean_wb': 'int lean_wb(R *st, u32 a, u16 d)'}
PAGE_ACCESS_BODIES = {
    'lean_rw': '''
	const u16 *pg = st->m_pages->read[(a >> 12) & 0xfff];
	if (!pg || (a & 1))
		return 1;
	*v = pg[(a & 0xffe) >> 1];
	return 0;
''',
    'lean_rb': '''
	const u16 *pg = st->m_pages->read[(a >> 12) & 0xfff];
	if (!pg)
		return 1;
	u16 w = pg[(a & 0xffe) >> 1];
	*v = (a & 1) ? w : (u16)(w >> 8);
	return 0;
''',
    'lean_ww': '''
	u16 *pw = st->m_pages->write[(a >> 12) & 0xfff];
	if (!pw || (a & 1))
		return 1;
	pw[(a & 0xffe) >> 1] = d;
	return 0;
''',
    'lean_wb': '''
	u16 *pw = st->m_pages->write[(a >> 12) & 0xfff];
	if (!pw)
		return 1;
	u16 lane = (a & 1) ? 0x00ff : 0xff00;
	u16 *w = &pw[(a & 0xffe) >> 1];
	*w = (u16)((*w & ~lane) | (d & lane));
	return 0;
'''}
# The accesses the module's code makes itself, as the host functions above
# make them: the page pointer (its name in the loops' host functions, pg or
# pw), the test that sends the access to the handlers (the page is taken
# into the pointer P first), and the access; A is the address (a local or a
# module-time value), D the data, E the entry of A's page in the page table
# of the access's direction, B the page as bytes.
def _entry_test(p, rest=None):
    """!(P = E), or that || rest."""
    test = unary('!', parens(assign(p['P'], p['E'])))
    return test if rest is None else binary(test, '||', rest)


def _page_word(p, pointer_type):
    """*(pointer_type)(B + (A & 4094))"""
    offset = parens(binary(p['A'], '&', number('4094')))
    return unary('*', cast(pointer_type, parens(binary(p['B'], '+', offset))))


def _odd(p):
    return binary(p['A'], '&', number('1'))


def _byte_read(p):
    """(u16)(*(const u16 *)(B + (A & 4094)) >> ((~A & 1) << 3))"""
    lane = parens(binary(parens(binary(unary('~', p['A']), '&', number('1'))), '<<', number('3')))
    return cast('u16', parens(binary(_page_word(p, 'const u16 *'), '>>', lane)))


PAGE_INLINE = {
    'lean_rw': ('pg', lambda p: _entry_test(p, _odd(p)), lambda p: _page_word(p, 'const u16 *')),
    'lean_rb': ('pg', _entry_test, _byte_read),
    'lean_ww': ('pw', lambda p: _entry_test(p, _odd(p)),
                lambda p: assign(_page_word(p, 'u16 *'), p['D'])),
}
# The module's code has page pointers of bytes (lr, lw) and the page
# tables (PR, PW) as locals of its function (MODULE_LOCALS), the tables as
# bytes too: TinyCC then reads the table in one step and the access with
# one cast. It finds the entry at the page number times the size of a
# pointer (8 bytes) taken from the address in one shift and mask, (A >> 9)
# & (4095 << 3), added to the table's bytes: TinyCC shifts the index once
# more for PR[A >> 12 & 4095]. (The entry's cast has no const: one token
# less for TinyCC, the same code.) A loop's host function takes the
# record's table and its word pointers.
MODULE_PAGES = {'pg': ('lr', 'PR', 'u8 **'), 'pw': ('lw', 'PW', 'u8 **')}
HOST_PAGES = {'pg': ('const u8 *', 'read'), 'pw': ('u8 *', 'write')}


def page_parts(pointer, addr, in_module=True):
    """The parts of a PAGE_INLINE form (page_text) for an access through
    pointer (pg or pw) at addr, in the module's code or a host function."""
    if in_module:
        name, table, entry = MODULE_PAGES[pointer]
        at = parens(binary(binary(addr, '>>', number('9')), '&', number('32760')))
        return {'A': addr, 'P': mname(name), 'B': mname(name),
                'E': unary('*', cast(entry, parens(binary(mname(table), '+', at))))}
    view, table = HOST_PAGES[pointer]
    page = binary(binary(addr, '>>', number('12')), '&', number('4095'))
    return {'A': addr, 'P': mname(pointer), 'B': cast(view, mname(pointer)),
            'E': index(member(field('m_pages'), '->', table), page)}


# Two word accesses of one kind at addresses two apart, the second reached
# only through the first, no access between that takes the same page pointer
# (a long's words; the next program word after a read of the one before):
# one test for both, on the first's address A, that sends the first to the
# handlers unless both words lie on one plain page at even addresses; the
# second then takes the first's page (the page table changes only in the
# handlers). Where the second word is at A + 2, A's offset in its page must
# be even and below 4094: ((A & 4095) + 2) & 4097 is zero then only; where
# it is at A - 2, it must be even and at least 2: ((A & 4095) - 2) &
# 0x80000001 is zero then only.
def _pair_test(p, step):
    """!(P = E) || ((A & 4095) + 2) & 4097, or with - 2 & 2147483649u."""
    offset = parens(binary(p['A'], '&', number('4095')))
    moved = parens(binary(offset, '+' if step > 0 else '-', number('2')))
    return _entry_test(p, binary(moved, '&', number('4097' if step > 0 else '2147483649u')))


class PageAccess:
    """A word access on a plain page in the module's code: its host
    function's name (PAGE_ACCESS), the address's C text, the test and access
    lines, and the exit the test takes."""
    __slots__ = ('fn', 'addr', 'test', 'access', 'exit')

    def __init__(self, fn, addr, test, access, exit_code):
        self.fn, self.addr, self.test, self.access, self.exit = fn, addr, test, access, exit_code


def _address_step(first, second, defs, where, out):
    """+2 or -2 where the address second is a local set to first plus or
    minus 2, or to what first's local was set to plus or minus 2 with
    nothing between the two that writes the record (every local is set
    once), else None."""
    r = match.is_ref(tree_of(second), 'local')
    if r is None or r.name not in defs:
        return None
    same = [bare(tree_of(first))]
    r1 = match.is_ref(same[0], 'local')
    if r1 is not None and r1.name in defs:
        d1, d2 = defs[r1.name], defs[r.name]
        n1, n2 = where[id(d1)], where[id(d2)]
        if n1 < n2 and all(_straight(x) and x.kind not in ('store', 'call') for x in out[n1 + 1:n2]):
            same.append(match.assigned(d1.c, r1))
    value = match.assigned(defs[r.name].c, r)
    if value is None or value[0] != 'bin' or value[1] not in '+-' or \
            value[3] != ('atom', ('num', '2')) or value[2] not in same:
        return None
    return 2 if value[1] == '+' else -2


def _straight(step):
    """Whether a step lies on a straight stretch of a body: no label, no
    block, no jump but an exit's test."""
    return isinstance(step, Line) and match.is_straight(step.c)


def one_page_pairs(out, exits, accesses):
    """(out, exits) with the word accesses that pair (_pair_test) made
    through one test: the second's test and its exit go."""
    where = {id(step): n for n, step in enumerate(out)}
    defs = {step.target: step for step in out if isinstance(step, Line) and step.kind == 'local'}
    gone = set()  # ids of the tests and exits that go
    # (Those of a path that handed over are not in the body.)
    accesses = [a for a in accesses if id(a.test) in where]
    for i, first in enumerate(accesses):
        pointer = PAGE_INLINE[first.fn][0]
        second = next((a for a in accesses[i + 1:] if PAGE_INLINE[a.fn][0] == pointer), None)
        if second is None or first.fn != second.fn or first.fn not in ('lean_rw', 'lean_ww') or \
                id(first.test) in gone or not all(id(x) in where for x in (
                    first.test, first.access, second.test, second.access)):
            continue
        n1, n2 = where[id(first.test)], where[id(second.test)]
        if where[id(first.access)] != n1 + 1 or where[id(second.access)] != n2 + 1 or \
                not all(_straight(x) for x in out[n1 + 2:n2]):
            continue
        step = _address_step(first.addr, second.addr, defs, where, out)
        if step is None:
            continue
        parts = page_parts(pointer, first.addr)
        exit_ref = first.test.c.refs('label')[-1]
        out[n1] = Line(if_goto(_pair_test(parts, step), exit_ref))
        gone |= {id(second.test), id(second.exit)}
    return [x for x in out if id(x) not in gone], [code for code in exits if id(code) not in gone]


PAGE_ACCESS_TEXT = ''.join(f'{PAGE_ACCESS_SIGNATURES[n]}\n{{{PAGE_ACCESS_BODIES[n]}}}\n'
                           for n in PAGE_ACCESS_SIGNATURES)
PAGE_ACCESS_DECLS = ''.join(f'{sig};\n' for sig in PAGE_ACCESS_SIGNATURES.values())


# --- fused runs ---------------------------------------------------------------------
# A run of helper calls and record stores between two points where the lean
# code may branch or leave becomes one host function (compiled with the
# host's compiler, which keeps the record's fields in registers across the
# run and drops the stores that the run overwrites); the module calls it
# with the run's module-time values and locals as arguments. Identical runs
# of different states share one function.

# A host function's module-time values, where it takes them from the
# module's table of constants: its first parameter after the record.
TABLE_TYPE = 'const u32 *'


class HostFunction:
    """A fused run or a loop compiled into the host: lean_f<number>(R *st,
    p0, p1, ...), or lean_f<number>(R *st, const u32 *k, p0, ...) where it
    takes module-time values from the module's table; returning where the
    walk goes on (int, a loop) or nothing."""

    def __init__(self, number, text, types, ret):
        self.number, self.text, self.types, self.ret = number, text, types, ret
        self.name = f'lean_f{number}'
        self.function = self  # as a loop's PendingLoop names it
        self.table = bool(types) and types[0] == TABLE_TYPE

    def signature(self):
        params = ''.join(f', {t} p{i}' for i, t in enumerate(self.types[self.table:]))
        return f'{self.ret} {self.name}(R *st{", const u32 *k" if self.table else ""}{params})'

    def declaration(self):
        """The modules' declaration: the parameters' types alone, which
        TinyCC reads faster than the signature with its names."""
        types = ['R*'] + [t.replace(' *', '*') for t in self.types]
        return f'{self.ret} {self.name}({",".join(types)});'


class HostFunctions:
    """Every host function of the lean renderings, one for identical runs."""

    def __init__(self):
        self.functions = []
        self.by_key = {}

    def get(self, text, types, ret='void'):
        key = (text, types, ret)
        if key not in self.by_key:
            self.by_key[key] = HostFunction(len(self.functions), text, types, ret)
            self.functions.append(self.by_key[key])
        return self.by_key[key]

    def __iter__(self):
        return iter(self.functions)


FUSED = HostFunctions()


class ClosedForms:
    """The loops rendered through their closed forms (a `closed` line names
    the helper at the loop's label): each pass-by-pass host function text,
    the closed form that stands for it and the states it comes from, for the
    generated test that runs the two side by side."""

    def __init__(self):
        self.by_key = {}

    def add(self, name, text, state):
        states = self.by_key.setdefault((name, text), [])
        if state not in states:
            states.append(state)

    def loops(self):
        return [(name, text, states) for (name, text), states in self.by_key.items()]


CLOSED = ClosedForms()
PENDING = 'lean_loop_pending'  # a loop's call until the rendering is done
MAX_PARAMS = 7
# The lines a fused run of a body holds: stores, calls, and the locals
# computed from other locals alone that only the run reads (a long result
# that only the flags and a register store take: one argument fewer, and the
# host's compiler computes it in a register). A value the body reads after
# the run stays in the module's code: handing it back through pointers cost
# more at run time than TinyCC's code for it (more host code between the
# module's, more instruction-cache misses).
FUSED_KINDS = ('store', 'call', 'local')
# The fewest pending latches an end stores through a host function.
MIN_END_STORES = 3
# The fewest module-time values a host function takes from the module's
# table of constants (one pointer into it, K+<offset>) instead of as
# arguments: TinyCC's work on a call grows with its arguments, and most of
# them are such values (the addresses, opcodes and words a body folded).
MIN_TABLE = 2


def host_text(c, names):
    """C text as a host function has it: the record is st, a label has no
    block suffix, names maps references (the parameters, the function's own
    locals) to its names."""
    out = []
    for p in c.parts:
        if isinstance(p, str):
            out.append(p)
        elif p in names:
            out.append(names[p])
        elif p.kind == 'record':
            out.append('st')
        elif p.kind == 'field':
            out.append('st->' + p.name)
        elif p.kind == 'label':
            out.append(p.name)
        elif p.kind == 'x_bit':
            out.append('(st->m_sr & 16)')
        elif p.kind == 'consts':
            raise LeanError('a fused run around a call that takes the table')
        else:
            out.append(p.text())
    return ''.join(out)


def value_refs(lines):
    """The module-time values, locals and register indexes lines use, in
    order: the parameters of a host function made of them."""
    refs = []
    for line in lines:
        for r in line.c.refs('slot', 'reg', 'local'):
            if r not in refs:
                refs.append(r)
    return refs


def call_arguments(params):
    """The arguments a call with these parameters passes: the module-time
    values go through the table (one argument) where there are enough."""
    consts = sum(1 for r in params if r.kind == 'slot')
    return len(params) - consts + (min(consts, 1) if consts >= MIN_TABLE else consts)


def pure_local(line):
    """Whether a local's line computes its value from locals and module-time
    values alone (no record, no page, no call): it means the same wherever
    it is computed after them."""
    return not line.c.refs('field', 'record', 'helper', 'host', 'x_bit', 'exit', 'end', 'label',
                           'consts') and not match.reads_page(line.c.tree)


def run_params(run):
    """The values a fused run of lines takes: what it reads but does not
    compute itself."""
    own = {line.target for line in run if line.kind == 'local'}
    return [r for r in value_refs(run) if not (r.kind == 'local' and r.name in own)]


def fuse_runs(lines, param_type, functions, kinds=FUSED_KINDS):
    """lines with their runs fused (of the lines of those kinds); the
    functions made go into functions. A run may compute locals from other
    locals and module-time values (pure_local): those only the run reads
    are the function's own, the others are computed before the call."""
    total = {}
    for name in local_refs(lines):
        total[name] = total.get(name, 0) + 1
    out, run, params = [], [], []  # params: the values the run takes
    inside = {}  # local -> how often the run names it

    def outs(lines_so_far, counts):
        """The locals lines_so_far set that lines after them read (counts:
        how often lines_so_far name each)."""
        return [local(line.target) for line in lines_so_far
                if line.kind == 'local' and total[line.target] > counts[line.target]]

    def counted(counts, line):
        for name in local_refs([line]):
            counts[name] = counts.get(name, 0) + 1
        return counts

    def flush():
        # The values the run computes that the body reads after it are
        # computed before the call, with the values they take.
        early = {id(x) for x in run
                 if x.kind == 'local' and x.target in {o.name for o in outs(run, inside)}}
        for x in reversed(run):
            if x.kind == 'local' and id(x) not in early and \
                    any(id(y) in early and local(x.target) in y.c.refs('local') for y in run):
                early.add(id(x))
        rest = [x for x in run if id(x) not in early]
        args = call_arguments(run_params(rest))
        if len(rest) < 2 or all(x.kind == 'local' for x in rest) or args > MAX_PARAMS or \
                not worth_a_call(rest, args):
            out.extend(run)
        else:
            call, function = fused_call(rest, param_type)
            out.extend(x for x in run if id(x) in early)
            out.append(call)
            functions.append(function)
        run.clear()
        params.clear()
        inside.clear()

    for line in lines:
        if isinstance(line, Line) and line.kind == 'local' and not pure_local(line):
            flush()
            out.append(line)
        elif isinstance(line, Line) and line.kind in kinds:
            own = {x.target for x in run + [line] if x.kind == 'local'}
            refs = [r for r in value_refs([line]) if not (r.kind == 'local' and r.name in own)]
            if any(param_type(r) is None for r in refs):
                flush()
                out.append(line)
                continue
            more = [r for r in refs if r not in params]
            if call_arguments(params + more) + \
                    len(outs(run + [line], counted(dict(inside), line))) > MAX_PARAMS:
                flush()
                more = [r for r in value_refs([line])
                        if not (r.kind == 'local' and line.kind == 'local' and r.name == line.target)]
            run.append(line)
            counted(inside, line)
            params.extend(more)
        else:
            flush()
            out.append(line)
    flush()
    return out


# The operators of a text: runs of operator characters ('->' is one, '='
# none), a cast to an integer type, an index.
_OPERATOR_RE = re.compile(r'[-+*/%&|^~<>!?]+|\((?:u|s)(?:8|16|32)\)|\[')
_OPERATOR_RUN_RE = re.compile(r'[-+*/%&|^~<>!?]+')
_INT_CASTS = frozenset(('u8', 's8', 'u16', 's16', 'u32', 's32'))


def _operators(e, counts):
    """Adds to counts [operators, commas] those of a tree as its text is
    written (_OPERATOR_RE): unary operators in a row make one run."""
    k = e[0]
    if k == 'atom':
        if e[1][0] == 'ref':
            text = e[1][1].text()
            counts[0] += len(_OPERATOR_RE.findall(text))
            counts[1] += text.count(',')
    elif k == 'text':
        text = e[1].render()
        counts[0] += len(_OPERATOR_RE.findall(text))
        counts[1] += text.count(',')
    elif k in ('group', 'paren'):
        _operators(e[1], counts)
    elif k == 'un':
        counts[0] += 1
        while e[2][0] == 'un':
            e = e[2]
        _operators(e[2], counts)
    elif k == 'line':
        for kind, x in e[1]:
            if kind in ('stmt', 'if', 'return'):
                _operators(x, counts)
            elif kind in ('goto', 'label'):
                _operators(('atom', x), counts)
    else:
        if k == 'cast':
            counts[0] += 1 if e[1] in _INT_CASTS else len(_OPERATOR_RUN_RE.findall(e[1]))
        elif k in ('bin', 'assign', 'member', 'post'):
            counts[0] += len(_OPERATOR_RUN_RE.findall(e[1]))
        elif k in ('?', 'index'):
            counts[0] += 1
        elif k == 'call':
            counts[1] += len(e[2]) - 1
        elif k == 'comma':
            counts[1] += 1
        for x in children(e):
            _operators(x, counts)


def tiny_cost(line):
    """A rough count of the instructions TinyCC makes of a line: a few for
    each operator, load and store, a call's for a call."""
    counts = [0, 0]
    _operators(line.c.tree, counts)
    cost = counts[0] + 2
    if line.kind == 'call':
        cost += 4 + 2 * counts[1]
    return cost


def hot_cost(lean):
    """tiny_cost of a rendering's hot code, its deferred calls made."""
    cost = 0
    for step in lean.steps:
        if isinstance(step, Cold):
            break
        if isinstance(step, DeferredCall):
            step = step.text
        if isinstance(step, Line):
            cost += tiny_cost(step)
    return cost


def worth_a_call(run, args):
    """Whether a run costs the module's code more than a call with args
    arguments (the host's compiler makes a fraction of that of the run)."""
    return sum(tiny_cost(line) for line in run) >= 4 + 2 * args


def table_value(ty, i):
    """A host function's module-time value i of type ty, from its table."""
    return f'k[{i}]' if ty == 'u32' else f'(({ty})k[{i}])'


def argument(r, param_type):
    """A value a host function takes (a slot, a local, a register's index)
    as its call passes it, of the type the body prints it as (a slot's
    promoted)."""
    ty = param_type(r)
    return ref(r, PROMOTED.get(ty) if r.kind == 'slot' else ty if r.kind == 'local' else None)


def fused_call(run, param_type):
    """The call of a host function made of run (lines; the locals it sets
    are its own). Its module-time values come from the module's table where
    there are at least MIN_TABLE of them."""
    own = [line.target for line in run if line.kind == 'local']
    params = run_params(run)
    consts = [r for r in params if r.kind == 'slot']
    if len(consts) < MIN_TABLE:
        consts = []
    params = [r for r in params if r not in consts]
    names = {r: f'p{i}' for i, r in enumerate(params)}
    names.update({r: table_value(param_type(r), i) for i, r in enumerate(consts)})
    names.update({local(name): f'w{name[1:]}' for name in own})
    decls = ''.join(f'{param_type(local(name))} w{name[1:]};\n' for name in own)
    text = decls + '\n'.join(host_text(line.c, names) for line in run)
    types = ((TABLE_TYPE,) if consts else ()) + tuple(param_type(r) for r in params)
    function = FUSED.get(text, types)
    args = [C(RECORD)] + ([C(Ref('consts', tuple(consts)))] if consts else []) + \
        [argument(r, param_type) for r in params]
    return Line(statement(call(Ref('host', function), args)), 'call'), function


def end_store_function(items, ctype):
    """The host function that stores an end's pending latches (items as End
    has them), called with their values in the items' order: the module-time
    ones (literals, slots) through the table where there are at least
    MIN_TABLE of them, the locals as arguments. None for a few latches."""
    pending = [(f, v) for f, v, is_pending, _ in items if is_pending]
    if len(pending) < MIN_END_STORES:
        return None
    table = sum(1 for _, v in pending if v[0] != 'loc') >= MIN_TABLE
    lines, types, k = [], [TABLE_TYPE] if table else [], 0
    for f, v in pending:
        if table and v[0] != 'loc':
            lines.append(f'st->{f} = k[{k}];')
            k += 1
        else:
            lines.append(f'st->{f} = p{len(types) - table};')
            types.append(ctype(f))
    return FUSED.get('\n'.join(lines), tuple(types))


def fused_functions():
    """The host functions of every fused run, the declaration of each (by
    number, for the modules' header) and their names."""
    defs, decls = [PAGE_ACCESS_TEXT], []
    for f in FUSED:
        defs.append(f'{f.signature()}\n{{\n{f.text}\n}}\n')
        decls.append(f.declaration())
    names = sorted(PAGE_ACCESS.values()) + [f.name for f in FUSED]
    return ''.join(defs), decls, names

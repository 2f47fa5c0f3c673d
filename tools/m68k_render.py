"""Rendering back end of tools/gen_m68k_templates.

Turns the expanded, numbered micro-code of a handler state (its op list) into
the C++ of the interpreter's full and partial handlers and into the C template
the recompiler pastes into modules, and assembles the header text of compiled
modules from the shared headers' blocks.

Every bus access of both renderings is written by one renderer,
`access_lines`, from one table of access kinds (`ACCESSES`) and a dialect that
spells the record, the bus calls and the exits of its rendering.
"""

import os
import re

import m68k_ast
import m68k_helper_defs


class RenderError(Exception):
    pass


# Access kinds: the space, the width, the direction and the default access
# kind (m_base_ssw) of each access word of the micro-code.
ACCESSES = {
    'fetch': ('opcode', 'word', 'r', 'SSW_PROGRAM | SSW_R'),
    'read_op': ('opcode', 'word', 'r', 'SSW_PROGRAM | SSW_R'),
    'read_pc8': ('opcode', 'byte', 'r', 'SSW_PROGRAM | SSW_R'),
    'read': ('data', 'word', 'r', 'SSW_DATA | SSW_R'),
    'read8': ('data', 'byte', 'r', 'SSW_DATA | SSW_R'),
    'write': ('data', 'word', 'w', 'SSW_DATA'),
    'write8': ('data', 'byte', 'w', 'SSW_DATA'),
    'read_cpu': ('cpu', 'word', 'r', 'SSW_R | SSW_N | SSW_CPU'),
    'read_rmw': ('data', 'byte', 'rmw', 'SSW_DATA | SSW_R'),
    'write_rmw': ('data', 'byte', 'w', 'SSW_DATA'),
}

DEV_OPERANDS = {
    'Dx': 'm_da[rx()]', 'Dy': 'm_da[ry()]', 'Ax': 'm_da[rxa()]', 'Ay': 'm_da[rya()]',
    'rx': 'rx()', 'ry': 'ry()', 'rxa': 'rxa()', 'rya': 'rya()',
    'SP': 'm_da[m_sp]', 'USP': 'm_da[15]', 'SSP': 'm_da[16]',
    'Xn': 'm_da[map_sp(this, m_irc >> 12)]', 'Rm': 'm_da[m_movems]',
}
TPL_OPERANDS = {
    'Dx': 'S->m_da[(@RX@)]', 'Dy': 'S->m_da[(@RY@)]', 'Ax': 'S->m_da[(@RXA@)]',
    'Ay': 'S->m_da[(@RYA@)]', 'rx': '(@RX@)', 'ry': '(@RY@)', 'rxa': '(@RXA@)',
    'rya': '(@RYA@)', 'SP': 'S->m_da[S->m_sp]', 'USP': 'S->m_da[15]', 'SSP': 'S->m_da[16]',
    'Xn': 'S->m_da[map_sp(S, S->m_irc >> 12)]', 'Rm': 'S->m_da[S->m_movems]',
}

# Helpers that work on the record: the renderings add the record argument.
_helpers = frozenset()
DEV = m68k_ast.Dialect(DEV_OPERANDS, 'this')
TPL = m68k_ast.Dialect(TPL_OPERANDS, 'S', 'S->')


def set_state_helpers(names):
    global _helpers
    _helpers = frozenset(names)


def render_dev_expr(text):
    return m68k_ast.printed(text, DEV, _helpers)


def render_tpl_expr(text):
    return m68k_ast.printed(text, TPL, _helpers)


# --- bus accesses ----------------------------------------------------------------

class DevDialect:
    """The handlers: members of the device, its address-space records, return."""

    def __init__(self, partial):
        self.partial = partial

    def stmt(self, text):
        return '\t' + text

    def expr(self, text):
        return render_dev_expr(text)

    def label(self, n):
        return [f'sub_{n}:;'] if self.partial else []

    def bus(self, space, width, direction, a):
        sp = {'opcode': 'm_space_opcode', 'data': 'm_space_data', 'cpu': 'm_space_cpu'}[space]
        lane = '0xffff' if width == 'word' else '(m_aob & 1) ? 0x00ff : 0xff00'
        if direction == 'w':
            # A word write to an odd address never reaches the bus: the address
            # error is raised instead (its 4 cycles are still spent); only a
            # bus trace is told of the write cut off.
            if width == 'word':
                return [f'\tif (!(m_aob & 1)) {sp}.write16(m_aob, m_dbout, {lane});',
                        '\telse write_aborted_();']
            return [f'\t{sp}.write16(m_aob, m_dbout, {lane});']
        out = [f'\tm_edb = {sp}.read16(m_aob, {lane});']
        if width == 'byte':
            out.append('\tif (!(m_aob & 1)) m_edb >>= 8;')
        return out

    def redo_rmw(self, a):
        return [f'\tif (m_icount <= 0 && access_to_be_redone(this)) '
                f'{{ m_icount += 4; m_inst_substate = {a}; return; }}']

    def yield_test(self, a, b):
        return [f'\tif (m_icount <= 0) {{ yield_(4, {a}, {b}); return; }}']

    def aerr_test(self):
        exit_aerr = 'm_inst_substate = 0; return;' if self.partial else 'return;'
        return [f'\tif (m_aob & 1) {{ aerr_(); {exit_aerr} }}']


class TplDialect:
    """The templates: the module's record copy S, its bus calls; an access that
    ends the instruction early (a yield, a redo, an address error) leaves the
    module (goto @EXIT@), the instruction's end goes to its block end (@END@)."""

    def stmt(self, text):
        return text

    def expr(self, text):
        return render_tpl_expr(text)

    def label(self, n):
        return []

    def bus(self, space, width, direction, a):
        """Reads and writes of the program and data spaces take the word of a
        plain-memory page where there is one; CPU space always reaches the bus.
        A word write at an odd address is cut off as the processor does, and
        a bus trace is told of it; the access's cycles and yield follow as
        the handlers have them."""
        fn = {'opcode': 'rd_op', 'data': 'rd_prog', 'cpu': 'rd_cpu'}[space]
        lane = '((S->m_aob & 1) ? 0x00ff : 0xff00)'
        word = 'PAGE_WORD(S->m_aob)'
        if direction == 'w':
            if width == 'word':
                return ['if(!(S->m_aob & 1)) {', 'pw = PAGE_W(S, S->m_aob);',
                        f'if(pw) pw[{word}] = S->m_dbout;',
                        'else wr_prog(S, S->m_aob & ~1, S->m_dbout);', '}',
                        'else wr_aborted(S, S->m_aob, S->m_dbout);']
            return ['pw = PAGE_W(S, S->m_aob);',
                    f'if(pw) pw[{word}] = (u16)((pw[{word}] & ~{lane}) | (S->m_dbout & {lane}));',
                    f'else wr_prog_m(S, S->m_aob & ~1, S->m_dbout, {lane});']
        call = f'{fn}(S, S->m_aob & ~1)' if width == 'word' else \
            f'{fn}_m(S, S->m_aob & ~1, {lane})'
        if space == 'cpu':
            out = [f'S->m_edb = {call};']
        else:
            out = ['pg = PAGE_R(S, S->m_aob);', f'S->m_edb = pg ? pg[{word}] : {call};']
        if width == 'byte':
            out += ['if(!(S->m_aob & 1))', 'S->m_edb >>= 8;']
        return out

    def redo_rmw(self, a):
        return ['if(S->m_icount <= 0 && access_to_be_redone(S)) {', 'S->m_icount += 4;',
                f'S->m_inst_substate = {a};', 'goto @EXIT@;', '}']

    def yield_test(self, a, b):
        return [f'if(S->m_icount <= 0) {{ yield_(4, {a}, {b}); goto @EXIT@; }}']

    def aerr_test(self):
        return ['if(S->m_aob & 1) { aerr_(); goto @EXIT@; }']


def access_lines(op, d):
    """One access of the micro-code in dialect d: the access kind, the resume
    point at the bus call (first pair number), the bus call, its 4 cycles, the
    yield point (second pair number), the statements between the yield point
    and the address-error test, and that test for word accesses."""
    space, width, direction, ssw = ACCESSES[op.arg]
    a, b = op.pair
    out = [d.stmt(f'{d.expr("m_base_ssw")} = {op.ssw or ssw};')]
    if op.redo is None:
        out += d.label(a)
    out += d.bus(space, width, direction, a)
    out.append(d.stmt(f'{d.expr("m_icount")} -= 4;'))
    if direction == 'rmw':
        out += d.redo_rmw(a)
    else:
        out += d.yield_test(op.redo or a, b)
        out += d.label(b)
    if op.between:
        out.append(d.stmt(d.expr(op.between)))
    if width == 'word':
        out += d.aerr_test()
    return out


# The templates reach each access through a function, one per access word,
# written by access_lines from the same table and compiled into the host
# (m68k_templates.cpp, by the host's compiler): the module's code then holds
# one call per access instead of the whole access. An access with statements
# between its yield point and its address-error test (RTE's status load, the
# vector lookup) stays written out in full.

def access_function_name(word):
    return 'acc_' + word


class _Formal:
    """An access op whose pair numbers and access kind are the function's
    parameters a, b and ssw."""

    def __init__(self, word):
        self.arg = word
        self.pair = ('a', 'b')
        self.redo = None
        self.ssw = 'ssw'
        self.between = None


ACCESS_SIGNATURE = 'int {name}(R *st, R *dev, u16 ssw, int a, int b)'


def access_functions():
    """The C of the access functions (the bus wrappers reach the device as
    BUS_DEV, here the parameter dev): each returns non-zero when the
    instruction leaves at the access (a yield or an address error)."""
    out = []
    for word in ACCESSES:
        body = '\n'.join(access_lines(_Formal(word), TplDialect()))
        body = body.replace('goto @EXIT@;', 'return 1;').replace('yield_(', 'm68k_yield(S, ') \
            .replace('aerr_()', 'm68k_aerr(S)')
        body = re.sub(r'\bS\b', 'st', body)
        local = 'u16 *pw;' if ACCESSES[word][2] == 'w' else 'const u16 *pg;'
        if ACCESSES[word][0] == 'cpu':
            local = ''
        signature = ACCESS_SIGNATURE.format(name=access_function_name(word))
        out.append(f'{signature}\n{{\n{local}\n{body}\nreturn 0;\n}}\n')
    return ''.join(out)


def template_access(op, d):
    if op.between:
        return access_lines(op, d)
    space, width, direction, ssw = ACCESSES[op.arg]
    a, b = op.pair
    return [f'if({access_function_name(op.arg)}(S, P, {op.ssw or ssw}, {op.redo or a}, {b})) '
            f'goto @EXIT@;']


# --- handlers and templates ------------------------------------------------------

def render_handler(state, partial):
    out = []
    exit_done = 'm_inst_substate = 0; return;' if partial else 'return;'
    if partial:
        out.append('\tswitch (m_inst_substate) {')
        out.append('\tcase 0: break;')
        for op in state.ops:
            if op.kind == 'access':
                a, b = op.pair
                if op.arg != 'write_rmw':
                    out.append(f'\tcase {a}: goto sub_{a};')
                if ACCESSES[op.arg][2] != 'rmw':
                    out.append(f'\tcase {b}: goto sub_{b};')
        out.append('\tdefault: return;')
        out.append('\t}')
    dialect = DevDialect(partial)
    for op in state.ops:
        k = op.kind
        if k == 'label':
            out.append(f'{op.arg}:;')
        elif k in ('stmt', 'stmt_dev'):
            out.append('\t' + render_dev_expr(op.arg))
        elif k == 'stmt_tpl':
            pass
        elif k == 'internal':
            out.append('\tm_icount -= 2;')
        elif k == 'goto':
            out.append(f'\tgoto {op.arg};')
        elif k == 'branch':
            out.extend('\t' + line for line in branch_lines(op.arg, 'm_t', '', False))
        elif k == 'priv':
            out.append('\tif (!(m_sr & SR_S)) { m_inst_state = S_PRIVILEDGE; return; }')
        elif k == 'done':
            out.append('\t' + exit_done)
        elif k == 'leave':
            out.append('\treturn;')
        elif k == 'access':
            out.extend(access_lines(op, dialect))
    return out


def branch_lines(targets, var, suffix, multiline):
    """A branch on m_t: m_t = 0 to the first target, 1 (or, two-way, any
    non-zero value) to the second, and so on; the last target takes the rest."""
    conds = [f'if({var})'] if len(targets) == 2 else \
        [f'if({var} == 0)'] + [f'else if({var} == {v})' for v in range(1, len(targets) - 1)]
    order = [targets[1]] if len(targets) == 2 else targets[:-1]
    last = targets[0] if len(targets) == 2 else targets[-1]
    lines = []
    for cond, t in zip(conds, order):
        lines += [cond, f'goto {t}{suffix};'] if multiline else [f'{cond} goto {t}{suffix};']
    lines += ['else', f'goto {last}{suffix};'] if multiline else [f'else goto {last}{suffix};']
    return lines


# Runs of steps that end most instructions, marked in the micro-code (a
# `host NAME` line in a fragment): in the templates one call of a host
# function written from the same steps (an access word stands for that access
# with its default access kind, its pair numbers the function's a and b; a
# string for that statement). A run that reads otherwise is written out as it
# stands. Longest first: the first run that matches is taken.
INTERNAL = '@internal'  # an internal step (2 cycles)
OUTLINED = ()


def set_outlined(runs):
    global OUTLINED
    OUTLINED = tuple(runs)


OUTLINED_SIGNATURE = 'int {name}(R *st, R *dev, int a, int b)'


def _host_text(lines):
    return re.sub(r'\bS\b', 'st', '\n'.join(lines).replace('goto @EXIT@;', 'return 1;')
                  .replace('yield_(', 'm68k_yield(S, ').replace('aerr_()', 'm68k_aerr(S)'))


def outlined_functions():
    out = []
    for name, steps in OUTLINED:
        lines = []
        for step in steps:
            if step in ACCESSES:
                formal = _Formal(step)
                formal.ssw = ACCESSES[step][3]
                lines += access_lines(formal, TplDialect())
            elif step == INTERNAL:
                lines.append('S->m_icount -= 2;')
            else:
                lines.append(render_tpl_expr(step))
        pg = 'const u16 *pg;\n' if any(s in ACCESSES for s in steps) else ''
        out.append(f'{OUTLINED_SIGNATURE.format(name=name)}\n{{\n{pg}{_host_text(lines)}\n'
                   f'return 0;\n}}\n')
    return ''.join(out)


def _outlined_at(ops, i):
    """The outlined run that starts at ops[i] (name, length, access op), or None."""
    for name, steps in OUTLINED:
        access = None
        for j, step in enumerate(steps):
            op = ops[i + j] if i + j < len(ops) else None
            if op is None:
                break
            if step in ACCESSES:
                if not (op.kind == 'access' and op.arg == step and op.ssw is None and
                        not op.between and op.redo is None):
                    break
                access = op
            elif step == INTERNAL:
                if op.kind != 'internal':
                    break
            elif not (op.kind == 'stmt' and op.arg == step):
                break
        else:
            return name, len(steps), access
    return None


def render_template(state, labels=None):
    """The exact template's text; labels, where given, gets the labels it
    defines, in order."""
    lines = []
    dialect = TplDialect()
    skip = 0
    for i, op in enumerate(state.ops):
        k = op.kind
        if skip:
            skip -= 1
            continue
        run = _outlined_at(state.ops, i)
        if run:
            name, length, access = run
            a, b = access.pair if access else (0, 0)
            lines.append(f'if({name}(S, P, {a}, {b})) goto @EXIT@;' if access else
                         f'{name}(S, P, 0, 0);')
            skip = length - 1
        elif k == 'label':
            lines.append(f'{op.arg}_@N@:')
            if labels is not None:
                labels.append(op.arg)
        elif k in ('stmt', 'stmt_tpl'):
            lines.append(render_tpl_expr(op.arg))
        elif k == 'stmt_dev':
            pass
        elif k == 'internal':
            lines.append('S->m_icount -= 2;')
        elif k == 'goto':
            lines.append(f'goto {op.arg}_@N@;')
        elif k == 'branch':
            lines += branch_lines(op.arg, 'S->m_t', '_@N@', True)
        elif k == 'priv':
            lines += ['if(!(S->m_sr & SR_S)) {', 'S->m_inst_state = S_PRIVILEDGE;',
                      'goto @END@;', '}']
        elif k in ('done', 'leave'):
            lines.append('goto @END@;')
        elif k == 'access':
            lines += template_access(op, dialect)
    if not lines or lines[-1] != 'goto @END@;':
        lines.append('goto @END@;')
    return '\t' + '\n'.join(lines)


# --- the header text of compiled modules ----------------------------------------

def extract_block(path, name):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    m = re.search(r'/\*@block ' + name + r'\*/\n(.*?)/\*@end\*/', text, re.S)
    if not m:
        raise RenderError(f'{path}: no block "{name}"')
    # The generated ALU steps and status setters stand where the block includes them.
    return m.group(1).replace(m68k_helper_defs.INCLUDE + '\n', m68k_helper_defs.c_header())


_FUNCTION_RE = re.compile(r'^static inline (\w+) (\w+)\(([^)]*)\)\n\{\n(.*?)^\}\n', re.S | re.M)


def helper_functions(text):
    """(return type, name, parameters, body) of every function of a helpers block."""
    return _FUNCTION_RE.findall(text)


def helpers_for_modules(text):
    """The helpers block as compiled modules take it: every function becomes
    a declaration of the host's compiled copy (m68000_module_symbols gives
    its address), and every helper whose body is one statement also gets an
    expression form, a macro: `return E;` becomes E cast to the return type,
    any other statement stays as it is, each parameter cast to its type (a
    statement that is a do-while macro cannot be an expression and keeps the
    call). The block's closing #undef lines are dropped, as the macro forms
    use the flag pieces."""
    text = re.sub(r'/\*@effects.*?\*/\n', '', text, flags=re.S)
    statement_macros = set(re.findall(r'#define (\w+)\([^)]*\)\s*\\?\s*do \{', text))
    forms = []
    for ret, name, params, body in helper_functions(text):
        body = body.strip()
        if '\n' in body or not body.endswith(';'):
            continue
        first = re.match(r'(\w+)\(', body)
        if first and first.group(1) in statement_macros:
            continue
        names, casts = [], {}
        for p in params.split(','):
            m = re.fullmatch(r'\s*(.*?)\s*(\**)(\w+)\s*', p)
            names.append(m.group(3))
            casts[m.group(3)] = '' if m.group(2) else f'({m.group(1)})'
        expr = body[:-1]
        if expr.startswith('return '):
            expr = f'({ret})({expr[len("return "):]})'
        expr = re.sub(r'\b(' + '|'.join(names) + r')\b',
                      lambda m: f'({casts[m.group(1)]}({m.group(1)}))', expr)
        forms.append(f'#define {name}({", ".join(names)}) ({expr})\n')
    declared = _FUNCTION_RE.sub(lambda m: f'{m.group(1)} {m.group(2)}({m.group(3)});\n', text)
    kept = [line for line in declared.splitlines(True) if not line.startswith('#undef ')]
    return ''.join(kept) + ''.join(forms)


def _paths(root):
    return (os.path.join(root, 'cpu68k', 'm68k_record.h'),
            os.path.join(root, 'cpu68k', 'm68k_helpers.h'),
            os.path.join(root, 'recompiler', 'm68000_module_prelude.h'))


def _without_comments(text):
    """The text without its comments, but for those written /*: ... */, which
    the module text keeps (as /* ... */) to say what it is and why."""
    text = re.sub(r'/\*(:?)(.*?)\*/', lambda m: f'/*{m.group(2)}*/' if m.group(1) else '',
                  text, flags=re.S)
    text = re.sub(r'[ \t]*//[^\n]*', '', text)
    return re.sub(r'[ \t]+\n', '\n', text)


def header_items(text):
    """The top-level items of a piece of header text, comments dropped, each
    as (name, text): a function-like macro or a function (declared or
    defined) is named after what it defines; any other item (an object-like
    macro, a type) has no name and goes into every module."""
    items = []
    lines = [line for line in _without_comments(text).splitlines(True) if line.strip()]
    i = 0
    while i < len(lines):
        chunk = [lines[i]]
        i += 1
        if chunk[0].startswith('#'):
            while chunk[-1].rstrip().endswith('\\'):
                chunk.append(lines[i])
                i += 1
            m = re.match(r'#define (\w+)\(', chunk[0])
            items.append((m.group(1) if m else None, ''.join(chunk)))
            continue
        depth = chunk[0].count('{') - chunk[0].count('}')
        while depth or not chunk[-1].rstrip().endswith((';', '}')):
            chunk.append(lines[i])
            depth += lines[i].count('{') - lines[i].count('}')
            i += 1
        item = ''.join(chunk)
        m = re.match(r'[\w \t*]*?\b(\w+)\(', item)
        named = m and not re.match(r'\s*(typedef|struct|enum|union)\b', item)
        items.append((m.group(1) if named else None, item))
    return items


_FIELD_RE = re.compile(r'\t(u8|u16|u32|u64|s32) (m_\w+(?:\[\d+\])?);')
_POINTER_FIELD_RE = re.compile(r'(\t[\w ]+\(\*m_\w+\))\(([^()]*)\);')


# The registers of m_da by name, as modules name the ones the module knows:
# L.d3 is one member where L.m_da[0x3u] is an array, an index and a sum to
# TinyCC, for the same load.
REGISTER_NAMES = tuple(f'd{n}' for n in range(8)) + tuple(f'a{n}' for n in range(7)) + ('usp', 'ssp')
_REGISTERS_LINE = '\tu32 m_da[17];'


def compact_record(text):
    """The record as modules read it, its layout unchanged: the fields of one
    type in a row declared together ("u16 m_isr, m_sr;"), a function
    pointer's parameters without their names, so that TinyCC reads a type
    once for the row and allocates no parameter names (the record is in every
    module), and m_da in a union with its registers by name
    (REGISTER_NAMES)."""
    lines = []
    previous = None
    for line in _without_comments(text).splitlines():
        if line.rstrip() == _REGISTERS_LINE:
            lines.append('\tunion { u32 m_da[17]; struct { u32 ' + ', '.join(REGISTER_NAMES) + '; }; };')
            previous = None
            continue
        field = _FIELD_RE.fullmatch(line)
        if field and lines and previous == field.group(1):
            lines[-1] = lines[-1][:-1] + ', ' + field.group(2) + ';'
            continue
        previous = field.group(1) if field else None
        pointer = _POINTER_FIELD_RE.fullmatch(line)
        if pointer:
            params = [re.fullmatch(r'\s*(.*?)\s*(\**)\s*\w+\s*', p) for p in pointer.group(2).split(',')]
            line = pointer.group(1) + '(' + ','.join(m.group(1) + m.group(2) for m in params) + ');'
        if line.strip():
            lines.append(line)
    if not any(line.startswith('\tunion { u32 m_da[17];') for line in lines):
        raise RenderError(f'the record has no line "{_REGISTERS_LINE.strip()}" to name the registers of')
    return '\n'.join(lines) + '\n'


_ENUM_RE = re.compile(r'enum \{(.*?)\};\n', re.S)


def named_constants(text, named):
    """The constants block with only the enumerators that named (a set of
    words) holds or that a kept one's value names: a constant no module
    names costs every module a token. An enum with an enumerator of no value
    of its own (whose value follows its place) is kept whole."""
    def items(body):
        return [i.strip() for i in body.split(',') if i.strip()]

    values = {}
    for m in _ENUM_RE.finditer(text):
        for item in items(m.group(1)):
            name, _, value = item.partition('=')
            values[name.strip()] = value
    kept = {n for n in values if n in named}
    while True:
        more = {w for n in kept for w in re.findall(r'\b\w+\b', values[n]) if w in values} - kept
        if not more:
            break
        kept |= more

    def enum(m):
        own = items(m.group(1))
        if any('=' not in i for i in own):
            return m.group(0)
        left = [i for i in own if i.partition('=')[0].strip() in kept]
        return 'enum {\n\t' + ',\n\t'.join(left) + '\n};\n' if left else ''
    return _ENUM_RE.sub(enum, text)


def _header_sources(root, extra, named=None):
    """The module header's text in two parts: what every module takes (the
    types, the record, the module's copy of it, the page table and the
    constants: with named, the words of every text a module may hold, those
    it names) and what a module takes only where it calls it (the helpers,
    the bus calls, the exits, the host's access, outlined and extra
    functions)."""
    record, helpers, prelude = _paths(root)
    always = [extract_block(prelude, 'types'), compact_record(extract_block(record, 'record')),
              extract_block(prelude, 'copy'), extract_block(prelude, 'pages')]
    chosen = [extract_block(helpers, 'macros'),
              helpers_for_modules(extract_block(helpers, 'helpers')),
              extract_block(prelude, 'bus'), extract_block(prelude, 'exits')]
    chosen += [ACCESS_SIGNATURE.format(name=access_function_name(w)) + ';\n' for w in ACCESSES]
    chosen += [OUTLINED_SIGNATURE.format(name=name) + ';\n' for name, _ in OUTLINED]
    chosen.append(extra)
    constants = _without_comments(extract_block(record, 'constants'))
    if named is not None:
        header = _without_comments(''.join(always + chosen))
        constants = named_constants(constants, set(named) | set(re.findall(r'\b\w+\b', header)))
    return _without_comments(''.join(always)) + constants, header_items(''.join(chosen))


def unnamed_parameters(item):
    """A function declaration with its parameters' names left out (TinyCC
    reads a declaration of types alone faster, and a module has no use for
    the names); any other item as it is."""
    m = re.fullmatch(r'([\w \t*]*?\b\w+)\(([^()]*)\);\n', item)
    if not m:
        return item
    types = []
    for p in m.group(2).split(','):
        t = re.fullmatch(r'\s*(.*?)\s*(\**)\s*(\w+)\s*', p)
        if not t or not t.group(1):
            return item
        types.append(t.group(1) + t.group(2))
    return f'{m.group(1)}({",".join(types)});\n'


def header_parts(root, extra='', named=None):
    """The module header as a module writer picks from it: the text every
    module takes, and the named items in header order, each with the items
    its text needs (itself first, then every item it reaches through the
    names it uses, in header order). Items of one name are one item; where a
    name is a function-like macro its declaration as a function is dropped
    (no call ever reaches it). An unnamed item, or an item the always text
    needs, goes into the always text."""
    always, items = _header_sources(root, extra, named)
    order, texts = [], {}
    for name, text in items:
        if name is None:
            always += text
            continue
        text = unnamed_parameters(text)
        if name not in texts:
            order.append(name)
            texts[name] = []
        texts[name].append(text)
    for name in order:
        if any(t.startswith('#define') for t in texts[name]):
            texts[name] = [t for t in texts[name] if t.startswith('#')]
    names = set(order)

    def uses(text, own=None):
        return {w for w in re.findall(r'\b\w+\b', text) if w in names and w != own}
    needs = {name: uses(''.join(texts[name]), name) for name in order}
    changed = True
    while changed:
        changed = False
        for name in order:
            more = set().union(*(needs[n] for n in needs[name])) - needs[name] - {name}
            if more:
                needs[name] |= more
                changed = True
    # What the always text needs goes into it, in header order.
    wanted = set().union(*(needs[n] | {n} for n in uses(always))) if uses(always) else set()
    always += ''.join(''.join(texts[n]) for n in order if n in wanted)
    order = [n for n in order if n not in wanted]
    index = {n: k for k, n in enumerate(order)}
    return always, [(n, ''.join(texts[n]), [index[n]] + sorted(index[m] for m in needs[n]))
                    for n in order]


HEADER_BANNER = ('/* 68000 module: C written by tools/gen_m68k_templates from the micro-code of\n'
                 '   cpu68k/ (header) and by the recompiler (the blocks), compiled by TinyCC. */\n')


def template_header(root, extra=''):
    """The whole module header: the text every module takes, then every
    item."""
    always, items = header_parts(root, extra)
    return HEADER_BANNER + always + ''.join(text for _, text, _ in items)


def header_tables(root, extra='', module_text=None):
    """C++ for the module writer: the header's parts as
    recompiler/m68000_header.h declares them, and the whole header; with
    module_text (every text a module may hold besides the header), only the
    constants it names."""
    named = None if module_text is None else set(re.findall(r'\b\w+\b', module_text))
    always, items = header_parts(root, extra, named)
    rows, needs = [], []
    for name, text, need in items:
        rows.append(f'\t{{"{name}", {c_string(text)}, {len(needs)}, {len(need)}}},\n')
        needs += need
    whole = HEADER_BANNER + always + ''.join(text for _, text, _ in items)
    return ('\n#include "recompiler/m68000_header.h"\n\n'
            f'const char m68000_template_header[] = {c_string(whole)};\n'
            f'const char m68000_header_always[] = {c_string(HEADER_BANNER + always)};\n'
            'const m68000_header_item m68000_header_items[] = {\n' + ''.join(rows) +
            '\t{nullptr, nullptr, 0, 0},\n};\n'
            'const u16 m68000_header_needs[] = {' + ', '.join(map(str, needs)) + '};\n')


def module_host_text(root, extra_defs='', extra_names=(), fused_names=()):
    """C++ for the host: the access functions, the table of the symbols
    every compiled module may call (every helper function, the bus calls,
    every access function, and the extra functions given: the lean renderings' page
    accesses), and the table of the lean renderings' fused runs, by number
    (m68000_lean_declarations' order): a module is given only those it
    declares."""
    record, helpers, prelude = _paths(root)
    names = [name for _, name, _, _ in helper_functions(extract_block(helpers, 'helpers'))]
    names += ['bus_rd', 'bus_wr', 'bus_wr_aborted']
    names += [access_function_name(w) for w in ACCESSES] + [name for name, _ in OUTLINED]
    names += list(extra_names)

    def table(of):
        return (''.join(f'\t{{"{n}", reinterpret_cast<const void *>(&{n})}},\n' for n in of) +
                '\t{nullptr, nullptr},\n};\n')
    return ('\n#include "cpu68k/m68000_pages.h"\n#include "cpu68k/m68k_helpers.h"\n\nnamespace\n{\n\n'
            'typedef m68k_regs R;\n#define BUS_DEV dev\n'
            '#define BUS_CALL __attribute__((noinline, cold))\n'
            + extract_block(prelude, 'bus') + extract_block(prelude, 'bus_calls') + '\n'
            + access_functions() + outlined_functions() +
            extra_defs +
            '\n} // namespace\n\n'
            'const m68000_module_symbol m68000_module_symbols[] = {\n' + table(names) +
            'const m68000_module_symbol m68000_lean_fused_symbols[] = {\n' + table(fused_names))


def c_string(text):
    delim = 'm68k_mc'
    while ')' + delim + '"' in text:
        delim += 'x'
    return f'R"{delim}({text}){delim}"'


# --- the module's own spelling of the record ----------------------------------------

_ACTIVE_SP = 'S->m_da[S->m_sp]'
_FTU_CALL = 'set_ftu_const(S)'


def _word_char(c):
    return c.isascii() and (c.isalnum() or c == '_')


def module_spelling(text, lean):
    """The text as a module holds it: a module's blocks work on the record
    copy L itself, so "S->field" is written "L.field", the record as an
    argument "&L" (elsewhere "(&L)"), and set_ftu_const(S) its expansion,
    the constant from the module's table. TinyCC spends a good part of its
    time expanding a macro, and a large module names the record some six
    thousand times. In lean code (lean) the active stack pointer
    S->m_da[S->m_sp] is *SPP: lean code never changes the status register's
    S bit, so the pointer the module takes at its start and after each exact
    body holds (TinyCC computes the array's index in five instructions, the
    pointer's target in two)."""
    out, done, at = [], 0, text.find('S')
    while at >= 0:
        after = text[at + 1] if at + 1 < len(text) else ' '
        if (at and _word_char(text[at - 1])) or _word_char(after):
            at = text.find('S', at + 1)
            continue
        call = at - len(_FTU_CALL) + 2  # where the call would start
        if lean and text.startswith(_ACTIVE_SP, at):
            out += [text[done:at], '*SPP']
            done = at + len(_ACTIVE_SP)
        elif after == ')' and call >= 0 and text.startswith(_FTU_CALL, call):
            out += [text[done:call], '(L.m_ftu = FTU[L.m_ird])']
            done = at + 2
        elif text.startswith('S->', at):
            out += [text[done:at], 'L.']
            done = at + 3
        else:
            out += [text[done:at], '&L' if after in ',)' else '(&L)']
            done = at + 1
        at = text.find('S', done)
    out.append(text[done:])
    return ''.join(out)

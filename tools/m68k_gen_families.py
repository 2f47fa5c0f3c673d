"""Families of states and their tables of codes: the lines of a `codes` and a
`family` block, the figure table, and the states one family stands for, each
with its decode row, length and flow (front end of gen_m68k_templates)."""

import re

from m68k_gen_checks import CYCLES, parse_cycles
from m68k_gen_model import FLOW_TARGETS, FLOW_WAYS, IDENT, STATE_COUNT, GenError, State

FAMILY_KEYS = ('name', 'row', 'let', 'skip', 'over')


def parse_code(table, line, where):
    """`code [bits ...] [attribute=value ...]`; bits are 0, 1 or a letter
    (a field that the code leaves free); a value with spaces is quoted:
    `arg=", 0"`."""
    words = re.findall(r'\w+="[^"]*"|\S+', line)
    code, bits, attrs = words[0], '', {}
    if not re.fullmatch(IDENT, code) or code in table.entries:
        raise GenError(f'{where}: {table.name}: bad or repeated code {code}')
    for w in words[1:]:
        if '=' in w:
            key, value = w.split('=', 1)
            attrs[key] = value[1:-1] if value.startswith('"') else value
        elif attrs or not re.fullmatch(r'[01a-z]+', w):
            raise GenError(f'{where}: {table.name}: cannot read {w}')
        else:
            bits += w
    table.entries[code] = (bits or None, attrs)


def parse_family_line(family, line, where, codes):
    text, cond = split_condition(line, where)
    m = re.fullmatch(r'over\s+(' + IDENT + r')(?:\s+(' + IDENT + r'))?\s*(?::\s*(.*))?', text)
    if m and cond is None:
        var, table_name, listed = m.group(1), m.group(2), m.group(3)
        if listed is None and table_name is None:
            raise GenError(f'{where}: {family.name}: axis {var} has no codes')
        if any(var == a[0] for a in family.axes):
            raise GenError(f'{where}: {family.name}: axis {var} repeated')
        # The table is looked up once every file is read (resolve_axes).
        family.axes.append((var, table_name, listed.split() if listed else None, where))
        return
    m = re.fullmatch(r'(name|row|number|flow|fetches)\s+(.+)', text)
    if m:
        family.props.append((m.group(1), m.group(2), cond, where))
        return
    m = re.fullmatch(r'let\s+(' + IDENT + r')(?:\s+(.*))?', text)
    if m:
        family.props.append(('let ' + m.group(1), m.group(2) or '', cond, where))
        return
    if text == 'skip':
        if cond is None:
            raise GenError(f'{where}: {family.name}: "skip" needs a "when"')
        family.props.append(('skip', '', cond, where))
        return
    family.body.append((text, cond, where))


def resolve_axes(family, codes):
    axes = []
    for var, table_name, values, where in family.axes:
        table = None
        if table_name is not None:
            table = codes.get(table_name)
            if table is None:
                raise GenError(f'{where}: {family.name}: unknown codes {table_name}')
        values = values if values is not None else list(table.entries)
        for v in values:
            if table is not None and v not in table.entries:
                raise GenError(f'{where}: {family.name}: {v} is not a code of {table.name}')
        if len(set(values)) != len(values):
            raise GenError(f'{where}: {family.name}: a code repeated on axis {var}')
        axes.append((var, table, values))
    family.axes = axes
    family.codes = codes


def split_condition(line, where):
    """`TEXT when CONDITION`: the condition is a list of tests joined by "and",
    each `VAR = code ...`, `VAR != code ...`, `VAR.attribute = value ...`."""
    m = re.fullmatch(r'(.*?)\s*\bwhen\s+(.+)', line)
    if not m:
        return line, None
    tests = []
    for part in re.split(r'\s+and\s+(?=' + IDENT + r'(?:\.' + IDENT + r')?\s*!?=)', m.group(2)):
        t = re.fullmatch(r'(' + IDENT + r')(?:\.(' + IDENT + r'))?\s*(!?=)\s*(.+)', part.strip())
        if not t:
            raise GenError(f'{where}: cannot read the condition "{part}"')
        tests.append((t.group(1), t.group(2), t.group(3) == '=', t.group(4).split()))
    return m.group(1), tests


def parse_figure_cell(cell, where):
    """`CYCLES/S`: the cycle totals (see parse_cycles) and the last substate
    (twice the pairs); `-` where the combination has no state."""
    if cell == '-':
        return None
    m = re.fullmatch(r'(' + CYCLES + r')/(\d+)', cell)
    if not m or int(m.group(2)) % 2:
        raise GenError(f'{where}: bad figures {cell} (cycles/last substate)')
    return parse_cycles(m.group(1), where), int(m.group(2)) // 2


def build_figures(family):
    """The figure table: a header of axis names, the last two as `ROW\\COL`
    followed by the column codes (a matrix), or ending in a title such as
    `cycles/substate` (one figure per row); then one row per key."""
    if family.figures is None:
        return
    lines = family.figure_lines
    if not lines:
        raise GenError(f'{family.figure_where}: {family.name}: empty figure table')
    header, hwhere = lines[0][0].split(), lines[0][1]
    split = [i for i, w in enumerate(header) if '\\' in w]
    if split:
        i = split[0]
        row_var, col_var = header[i].split('\\')
        keys, columns = header[:i] + [row_var], header[i + 1:]
    else:
        keys, columns, col_var = header[:-1], [None], None
    order = [a[0] for a in family.axes]
    wanted = keys + ([col_var] if col_var else [])
    # An axis of one code may be left out of the table.
    fixed = {a[0]: a[2][0] for a in family.axes
             if a[0] not in wanted and a[2] is not None and len(a[2]) == 1}
    if sorted(wanted + list(fixed)) != sorted(order):
        raise GenError(f'{hwhere}: {family.name}: the figure table must name the axes '
                       f'{", ".join(order)}')
    for line, where in lines[1:]:
        words = line.split()
        if len(words) != len(keys) + len(columns):
            raise GenError(f'{where}: {family.name}: expected {len(keys)} codes and '
                           f'{len(columns)} figures')
        for col, cell in zip(columns, words[len(keys):]):
            env = dict(fixed, **dict(zip(keys, words[:len(keys)])))
            if col_var:
                env[col_var] = col
            key = tuple(env[v] for v in order)
            for v, table_name, values, _ in family.axes:
                if values is not None and env[v] not in values:
                    raise GenError(f'{where}: {family.name}: {env[v]} is not on the axis {v}')
            if key in family.figures:
                raise GenError(f'{where}: {family.name}: figures for {"/".join(key)} given twice')
            cell = parse_figure_cell(cell, where)
            family.figures[key] = cell and cell + (where,)


def holds(tests, env, family, where):
    if tests is None:
        return True
    for var, attr, equal, values in tests:
        if var not in env:
            raise GenError(f'{where}: {family.name}: unknown variable {var}')
        got = env[var] if attr is None else family_attr(family, env, var, attr, where)
        if (got in values) != equal:
            return False
    return True


def family_attr(family, env, var, attr, where):
    table = next((t for v, t, _ in family.axes if v == var), None)
    if table is None:
        raise GenError(f'{where}: {family.name}: {var} has no attributes')
    attrs = table.entries[env[var]][1]
    if attr not in attrs:
        raise GenError(f'{where}: {family.name}: code {env[var]} of {table.name} '
                       f'has no attribute {attr}')
    return attrs[attr]


def family_subst(text, family, env, lets, where, bits=False, depth=0):
    """Replaces {VAR} by the code (its opcode bits in a row), {VAR.ATTR} by
    an attribute of the code, {LET} by a let's value."""
    if depth > 20:
        raise GenError(f'{where}: {family.name}: a let that refers to itself')

    def rep(m):
        var, attr = m.group(1), m.group(2)
        if attr is not None:
            return family_attr(family, env, var, attr, where)
        if var in lets:
            let_text, let_where = lets[var]
            return family_subst(let_text, family, env, lets, let_where, bits, depth + 1)
        if var not in env:
            raise GenError(f'{where}: {family.name}: unknown name {{{var}}}')
        if not bits:
            return env[var]
        table = next(t for v, t, _ in family.axes if v == var)
        if table is None or table.entries[env[var]][0] is None:
            raise GenError(f'{where}: {family.name}: code {env[var]} has no opcode bits')
        return table.entries[env[var]][0]
    return re.sub(r'\{(' + IDENT + r')(?:\.(' + IDENT + r'))?\}', rep, text)


def parse_bits(pattern, where):
    """A decode row as 16 bits, high bit first: 0 and 1 are tested, a letter
    is a field the row leaves free (x: Rx, y: Ry, ...)."""
    bits = pattern.replace(' ', '')
    if not re.fullmatch(r'[01a-z]{16}', bits):
        raise GenError(f'{where}: a decode row needs 16 bits (0, 1 or a field letter), '
                       f'got "{pattern}"')
    value = int(''.join(b if b in '01' else '0' for b in bits), 2)
    mask = int(''.join('1' if b in '01' else '0' for b in bits), 2)
    return value, mask


def parse_flow(text, where):
    """`next [TARGET]` (the instruction may continue at the next one) or
    `jump [TARGET]` (it never does), TARGET being the fixed address it may
    jump to: rel8, rel16, abs16 or abs32."""
    words = text.split()
    if not 1 <= len(words) <= 2 or words[0] not in FLOW_WAYS or \
            (len(words) == 2 and words[1] not in FLOW_TARGETS):
        raise GenError(f'{where}: bad flow "{text}": next or jump, then optionally '
                       f'{", ".join(FLOW_TARGETS)}')
    return FLOW_WAYS[words[0]], words[1] if len(words) == 2 else None


def extension_words(table, code, family, env, where):
    """The extension words a form fetches: its `ext` attribute, a number, or
    `size` for the immediate of the state's operand size (the code that the
    `imm` attribute of the family's `size` code names). 0 without one."""
    ext = table.entries[code][1].get('ext')
    if ext is None:
        if any('ext' in attrs for _, attrs in table.entries.values()):
            raise GenError(f'{table.where}: {table.name}: {code} has no ext, other codes '
                           f'of the table have')
        return 0
    if ext.isdigit():
        return int(ext)
    if ext != 'size':
        raise GenError(f'{table.where}: {table.name}: ext={ext} of {code} is neither a '
                       f'number nor "size"')
    sized = [v for v, t, _ in family.axes if t is not None and t.name == 'size']
    if not sized:
        raise GenError(f'{where}: {family.name}: {code} is an immediate of the operand size, '
                       f'but the family has no axis over the size codes')
    return fetched_words(family_attr(family, env, sized[0], 'imm', where), family, env, where)


def fetched_words(code, family, env, where):
    """The extension words of a form named on a `fetches` line: a code of any
    table that gives it `ext` (the tables must agree)."""
    found = {extension_words(t, code, family, env, where) for t in family.codes.values()
             if code in t.entries and 'ext' in t.entries[code][1]}
    if len(found) != 1:
        raise GenError(f'{where}: {family.name}: {code} is no form with extension words'
                       if not found else f'{where}: {family.name}: the tables disagree on '
                       f'the extension words of {code}')
    return found.pop()


def family_facts(state, family, env, first, lets):
    """The length of a family's state: the opcode word, the extension words
    of each axis's form and of the forms its `fetches` line names; its flow:
    the `flow` line, or `next` without a target."""
    words = 1
    for var, table, _ in family.axes:
        if table is not None:
            words += extension_words(table, env[var], family, env, family.where)
    if 'fetches' in first:
        text, where = first['fetches']
        for code in family_subst(text, family, env, lets, where).split():
            words += fetched_words(code, family, env, where)
    state.length = 2 * words
    state.flow = (1, None)
    if 'flow' in first:
        text, where = first['flow']
        state.flow = parse_flow(family_subst(text, family, env, lets, where), where)


def family_states(family):
    import itertools
    variables = [a[0] for a in family.axes]
    out = []
    for combo in itertools.product(*[list(enumerate(a[2])) for a in family.axes]):
        env = {v: code for v, (_, code) in zip(variables, combo)}
        index = {v: i for v, (i, _) in zip(variables, combo)}
        key = tuple(env[v] for v in variables)
        first = {}
        lets = {}
        skip = False
        for k, text, cond, where in family.props:
            if k in first or not holds(cond, env, family, where):
                continue
            if k == 'skip':
                skip = True
                break
            first[k] = where
            if k.startswith('let '):
                lets[k[4:]] = (text, where)  # substituted where it is used
            else:
                first[k] = (text, where)
        figures = family.figures.get(key, 'missing') if family.figures is not None else None
        if skip:
            if figures not in (None, 'missing'):
                raise GenError(f'{family.figure_where}: {family.name}: figures given for '
                               f'{"/".join(key)}, which has no state')
            continue
        if figures is None and family.figures is not None:
            raise GenError(f'{family.figure_where}: {family.name}: {"/".join(key)} has '
                           f'a state but "-" for figures')
        if figures == 'missing':
            raise GenError(f'{family.figure_where}: {family.name}: no figures for '
                           f'{"/".join(key)}')
        for k in ('name', 'row'):
            if k not in first:
                raise GenError(f'{family.where}: {family.name}: no "{k}" for {"/".join(key)}')
        name = family_subst(first['name'][0], family, env, lets, first['name'][1])
        formula, fwhere = first.get('number', (family.formula, family.where))
        formula = family_subst(formula, family, env, lets, fwhere)  # {VAR.ATTR}, {LET}
        if not re.fullmatch(r'[\w\s+*()-]+', formula):
            raise GenError(f'{fwhere}: bad state number formula: {formula}')
        try:
            number = eval(formula, {'__builtins__': {}}, dict(index))
        except Exception as e:
            raise GenError(f'{fwhere}: {family.name}: cannot work out the state '
                           f'number: {e}')
        if not isinstance(number, int) or not 0 <= number < STATE_COUNT:
            raise GenError(f'{family.where}: {family.name}: state number {number} out of range')
        state = State(number, name, f'{family.where} ({family.name} {"/".join(key)})')
        state.family = family.name
        row_text, row_where = first['row']
        state.rows.append(parse_bits(family_subst(row_text, family, env, lets, row_where,
                                                  bits=True), row_where))
        if figures is not None:
            state.expect_cycles, state.expect_pairs, state.expect_where = figures
        family_facts(state, family, env, first, lets)
        for text, cond, where in family.body:
            if holds(cond, env, family, where):
                line = family_subst(text, family, env, lets, where).strip()
                if line:
                    state.lines.append((line, where))
        out.append(state)
    return out

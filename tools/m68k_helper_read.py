"""The helpers of cpu68k/m68k_helpers.h as the lean rendering knows them.

Each helper that takes the record declares, on the line before it, the record
fields it reads and writes, the writes every call makes, and whether its
writes of m_sr change the condition codes only:
  /*@effects reads(m_isr, m_sr) writes(m_sr) always(m_sr) ccr*/
(read_effects; a generated test runs every helper on poisoned records
against these).

The ALU steps and the status setters are evaluated in place. What the lean
rendering evaluates is their declaration (tools/m68k_helper_defs.py), from
which their C text is generated; the few written by hand in the header are
checked against it statement by statement, after the helpers block's macros,
with the fields each declares (read_c_bodies, check_helpers, run on every
declared helper): a body that differs, or that cannot be read, stops the
build with the helper's name and the part that differs. A helper the
rendering calls instead is listed with why (the lean report).
"""

import re

import m68k_ast

LeanError = m68k_ast.ParseError

# Evaluated in place: void helpers that write only the ALU's outputs and the
# condition codes, and helpers that return one expression (no record, or
# reading it).
INLINE_WRITES = {'m_isr', 'm_aluo', 'm_alue', 'm_sr'}

_EFFECTS_FUNCTION_RE = re.compile(
    r'(?:/\*@effects(.*?)\*/\n)?^static inline (\w+) (\w+)\(([^)]*)\)\n\{\n', re.S | re.M)
_EFFECT_RE = re.compile(r'(reads|writes|always)\(([^)]*)\)|(ccr)')


def read_effects(helpers, fields):
    """From the helpers block: name -> [takes the record, reads, writes, ()],
    name -> the fields every call writes, and the status setters that keep
    the system byte."""
    table, always, ccr = {}, {}, set()
    for declared, _, name, params in _EFFECTS_FUNCTION_RE.findall(helpers):
        record = params.strip().startswith('m68k_regs')
        if record and not declared:
            raise LeanError(f'helper {name} takes the record and declares no effects '
                            f'(/*@effects ...*/ on the line before it)')
        if declared and not record:
            raise LeanError(f'helper {name} declares effects but does not take the record')
        sets = {'reads': set(), 'writes': set(), 'always': set()}
        text = declared.replace('*', ' ')
        rest = _EFFECT_RE.sub('', text).strip()
        if rest:
            raise LeanError(f'helper {name}: cannot read its effects "{rest}"')
        for kind, names, flag in _EFFECT_RE.findall(text):
            if flag:
                ccr.add(name)
                continue
            for f in names.replace(',', ' ').split():
                if f not in fields:
                    raise LeanError(f'helper {name}: {f} is not a field of the record')
                sets[kind].add(f)
        if not sets['always'] <= sets['writes']:
            raise LeanError(f'helper {name}: always writes what it does not write')
        table[name] = [record, sets['reads'], sets['writes'], ()]
        always[name] = sets['always']
    return table, always, ccr


# --- statements of a body ---------------------------------------------------------------

FUNCTION_BODY_RE = re.compile(
    r'^static inline (\w+) (\w+)\(([^)]*)\)\n\{\n(.*?)\n\}\n', re.S | re.M)
_COMPOUND_RE = re.compile(r'^(\w+)\s*(\+|-|\*|&|\||\^|<<|>>)=\s*(.*)$', re.S)


def _plain_assignment(text):
    """x op= E as x = x op (E)."""
    return _COMPOUND_RE.sub(lambda x: f'{x.group(1)} = {x.group(1)} {x.group(2)} ({x.group(3)})', text)


def _split_top(text, sep):
    """text cut at each sep outside parentheses."""
    out, depth, cur = [], 0, 0
    for i, ch in enumerate(text):
        if ch in '([':
            depth += 1
        elif ch in ')]':
            depth -= 1
        elif ch == sep and depth == 0:
            out.append(text[cur:i])
            cur = i + 1
    out.append(text[cur:])
    return out


def expand_macros(text, macros):
    """text with every use of the function-like macros (name -> (params,
    body)) replaced, as the preprocessor does."""
    if not macros:
        return text
    use = re.compile(r'\b(' + '|'.join(sorted(macros, key=len, reverse=True)) + r')\s*\(')
    for _ in range(1000):
        m = use.search(text)
        if not m:
            return text
        i, depth = m.end(), 1
        while depth:
            if i >= len(text):
                raise LeanError(f'unbalanced use of {m.group(1)}')
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        args = [a.strip() for a in _split_top(text[m.end():i - 1], ',')]
        params, body = macros[m.group(1)]
        if params == [''] and args == ['']:
            params, args = [], []
        if len(args) != len(params):
            raise LeanError(f'{m.group(1)}: {len(args)} arguments for {len(params)} parameters')
        if params:
            env = dict(zip(params, args))
            body = re.sub(r'\b(' + '|'.join(params) + r')\b', lambda x: env[x.group(1)], body)
        text = text[:m.start()] + body + text[i:]
    raise LeanError('macros that do not stop expanding')


def _inline_statement(text):
    """One statement of a helper body as steps: ('decl', type, name, tree),
    ('stmt', statement tree) or ('return', tree). Raises LeanError, saying
    why, where it is not one the lean rendering reads."""
    text = text.strip()
    first = text.split(None, 1)[0] if text else ''
    if first in m68k_ast.TYPES:
        steps = []
        for decl in _split_top(text[len(first):], ','):
            name, eq, init = decl.partition('=')
            if not eq or not re.fullmatch(r'\s*\w+\s*', name):
                raise LeanError(f'"{decl.strip()}": a declaration without a value')
            steps.append(('decl', first, name.strip(), m68k_ast.expression(init.strip())))
        return steps
    if first == 'return':
        return [('return', m68k_ast.expression(text[6:].strip()))]
    if re.match(r'(for|while|do|switch|goto)\b', text):
        raise LeanError(f'"{first}": no loops or jumps')
    if text.startswith('if'):
        m = re.match(r'if\s*\(', text)
        depth, i = 1, m.end()
        while depth:
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        text = text[:i] + ' ' + _plain_assignment(text[i:].strip())
    else:
        text = _plain_assignment(text)
    return [('stmt', st) for st in m68k_ast.statements(text + ';')]


def body_steps(statements):
    """The steps of a body's statements (texts without their ';'); raises
    LeanError where one cannot be read or the returns are not one at the end."""
    steps = []
    for part in statements:
        steps += _inline_statement(part)
    if not steps:
        raise LeanError('an empty body')
    returns = [s for s in steps if s[0] == 'return']
    if returns[1:] or (returns and steps[-1][0] != 'return'):
        raise LeanError('a return that is not the one last statement')
    return steps


def _signature(params):
    """[(type, name)] of a C parameter list, and whether it starts with the record."""
    plist = [tuple(p.strip().rsplit(None, 1)) for p in params.split(',') if p.strip()]
    record = bool(plist) and plist[0][0].startswith('m68k_regs')
    return (plist[1:] if record else plist), record


def read_c_bodies(helpers):
    """name -> (return type, [(type, parameter)], takes the record, steps or
    None, why not) for every function of the helpers text: its body after the
    block's macros, without the record (st->m_isr is m_isr)."""
    text = helpers.replace('\\\n', ' ')
    macros = {}
    for name, params, body in re.findall(r'^#define (\w+)\(([^)]*)\)[ \t]*(.*)$', text, re.M):
        macros[name] = ([p.strip() for p in params.split(',')], body.strip())
    table = {}
    for ret, name, params, body in FUNCTION_BODY_RE.findall(text):
        plist, record = _signature(params)
        steps, why = None, ''
        try:
            steps = c_steps(body, macros)
        except LeanError as e:
            why = str(e)
        table[name] = (ret, plist, record, steps, why)
    return table


def c_steps(body, macros):
    """The steps of a C body over the record st, after the macros (name ->
    (params, body)); raises LeanError saying why where it cannot be read."""
    if re.search(r'^\s*#', body, re.M):
        raise LeanError('preprocessor lines')
    body = expand_macros(body, macros)
    body = re.sub(r'\(\s*st\s*\)\s*->|\bst\s*->', '', body)
    if re.search(r'\bst\b', body):
        raise LeanError('it hands the record on')
    if re.search(r'[{}]', body):
        raise LeanError('blocks')
    return body_steps(_split_top(body, ';')[:-1])


# --- the declaration against the header -----------------------------------------------

def _fields_of(e, reads, writes):
    if isinstance(e, tuple) and e and e[0] == 'assign' and e[1][0] == 'name':
        if e[1][1].startswith('m_'):
            writes.add(e[1][1])
        _fields_of(e[2], reads, writes)
    elif isinstance(e, tuple) and e and e[0] == 'name':
        if e[1].startswith('m_'):
            reads.add(e[1])
    elif isinstance(e, (tuple, list)):
        for x in e:
            _fields_of(x, reads, writes)


def step_effects(steps):
    """The record fields the steps read, write, and write on every path."""
    reads, writes, always = set(), set(), set()
    for step in steps:
        w = set()
        _fields_of(step[1:], reads, w)
        writes |= w
        if not (step[0] == 'stmt' and step[1][0] == 'if'):
            always |= w
    return reads, writes, always


# How c_text writes each kind of tree: {n} is its n-th part as it is, {tn}
# that part as C text.
_C_FORMS = {'name': '{0}', 'index': '{t0}[{t1}]', 'cast': '({0}){t1}', 'un': '{0}{t1}',
            'bin': '({t1} {0} {t2})', '?': '({t0} ? {t1} : {t2})', 'assign': '{t0} = {t1}',
            'comma': '({t0}, {t1})', 'expr': '{t0}', 'if': 'if ({t0}) {t1}', 'decl': '{0} {1} = {t2}',
            'return': 'return {t0}', 'stmt': '{t0}'}


def c_text(e):
    """A tree (or a step of a body) as C text, every operation in parentheses."""
    if e[0] == 'num':
        return (hex(e[1]) if e[1] > 9 else str(e[1])) + ('u' if e[2] else '')
    if e[0] == 'call':
        return f'{e[1]}({", ".join(c_text(a) for a in e[2])})'
    parts = e[1:]
    return _C_FORMS[e[0]].format(*parts, **{f't{i}': c_text(x) for i, x in enumerate(parts)
                                            if isinstance(x, tuple)})


def _first_difference(a, b):
    """The smallest parts of two trees where they differ."""
    if not (isinstance(a, (tuple, list)) and isinstance(b, (tuple, list))) or len(a) != len(b):
        return a, b
    if [x for x in a if not isinstance(x, (tuple, list))] != \
            [x for x in b if not isinstance(x, (tuple, list))]:
        return a, b
    differ = [(x, y) for x, y in zip(a, b) if x != y]
    if len(differ) != 1:
        return a, b
    return _first_difference(*differ[0])


def _compare(name, declared, c):
    """Raises LeanError naming the first statement where the declaration and
    the C body differ, and the part that differs."""
    for i, (d, b) in enumerate(zip(declared, c)):
        if d != b:
            x, y = _first_difference(d, b)
            if isinstance(x, list) or isinstance(y, list):
                x, y = d, b
            raise LeanError(f'helper {name}: statement {i + 1} of its C body differs from its '
                            f'declaration (tools/m68k_helper_defs.py):\n  declared: {c_text(d)}\n'
                            f'  C body:   {c_text(b)}\n  where the declaration has {c_text(x)}, '
                            f'the C body {c_text(y)}')
    if len(declared) != len(c):
        raise LeanError(f'helper {name}: its C body has {len(c)} statements, its declaration '
                        f'(tools/m68k_helper_defs.py) {len(declared)}')


def check_helper(h, c_body, effects, always, ccr_only):
    """The steps of one declared helper, after checking them against its C
    function: signature, body, fields read and written."""
    try:
        steps = h.lean_steps()
        if (h.ret == 'void') == (steps[-1][0] == 'return'):
            raise LeanError('a value it does not return' if h.ret != 'void' else 'a return in a void helper')
        for ty, _ in h.params:
            if ty not in m68k_ast.TYPES:
                raise LeanError(f'a parameter of type {ty}')
    except LeanError as e:
        raise LeanError(f'helper {h.name}: the declaration cannot express its body: {e}')
    reads, writes, every = step_effects(steps)
    if not writes <= INLINE_WRITES or (h.ret != 'void' and writes):
        raise LeanError(f'helper {h.name}: declared to be evaluated in place, but it writes '
                        f'{", ".join(sorted(writes - INLINE_WRITES) or sorted(writes))}')
    if c_body is None:
        raise LeanError(f'helper {h.name}: declared, but cpu68k/m68k_helpers.h has no such function')
    ret, plist, record, c_steps, why = c_body
    if (ret, [tuple(p) for p in plist], record) != (h.ret, h.params, h.record):
        raise LeanError(f'helper {h.name}: its C signature ({ret}, {plist}, record {record}) is '
                        f'not the declared one ({h.ret}, {h.params}, record {h.record})')
    if c_steps is None:
        raise LeanError(f'helper {h.name}: its C body cannot be read ({why}), so it cannot be '
                        f'checked against its declaration')
    _compare(h.name, steps, c_steps)
    if record:
        _, c_reads, c_writes, _ = effects[h.name]
        got = (reads, writes, every, h.ccr)
        want = (c_reads, c_writes, always[h.name], h.name in ccr_only)
        if got != want:
            raise LeanError(f'helper {h.name}: its body reads {sorted(reads)}, writes '
                            f'{sorted(writes)} (always {sorted(every)}, ccr {h.ccr}); its '
                            f'/*@effects*/ say {sorted(c_reads)}, {sorted(c_writes)} (always '
                            f'{sorted(always[h.name])}, ccr {h.name in ccr_only})')
    return (h.ret, list(h.params), h.record, steps)


def check_helpers(helpers, effects, always, ccr_only, defs, called):
    """The helpers evaluated in place, name -> (return type, [(type,
    parameter)], takes the record, steps), from their declarations (defs:
    name -> m68k_helper_defs.Helper) checked against the helpers text; and
    [(why, [names])] of those the rendering calls. A helper neither declared
    nor called (called: name -> why) that the rendering could evaluate stops
    the build."""
    bodies = read_c_bodies(helpers)
    inline = {name: check_helper(h, bodies.get(name), effects, always, ccr_only)
              for name, h in defs.items()}
    reasons = {}
    for name in called:
        if name in defs or name not in effects:
            raise LeanError(f'helper {name}: listed as called, but '
                            f'{"declared too" if name in defs else "not in the header"}')
    for name, (record, _, writes, _) in effects.items():
        if name in inline:
            continue
        other = writes - INLINE_WRITES
        if name in called:
            why = called[name]
        elif record and other:
            why = 'writes ' + ', '.join(sorted(other))
        elif record and writes and bodies.get(name, ('int',))[0] != 'void':
            why = 'returns a value and writes the record'
        else:
            raise LeanError(f'helper {name}: the lean rendering could evaluate it in place, but '
                            f'tools/m68k_helper_defs.py neither declares it nor says why it is '
                            f'called (CALLED)')
        reasons.setdefault(why, []).append(name)
    return inline, sorted(reasons.items())

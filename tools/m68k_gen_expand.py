"""A state's lines expanded to its steps: the micro-step words, the fragments
pasted with their arguments, labels and declared interface, the labels and
branches checked (front end of gen_m68k_templates)."""

import re

from m68k_gen_model import IDENT, GenError, Op
from m68k_render import ACCESSES

SIMPLE_STEPS = {
    'next_state_rule': ['if (m_next_state != S_TRACE) m_next_state = m_int_next_state;'],
    'next_state_step': ['m_ird = m_ir;',
                        'if (m_next_state != S_TRACE) m_next_state = m_int_next_state;'],
    'select_state': ['m_inst_state = m_next_state ? m_next_state : m_decode_table[m_ird];'],
    'trace_rule': ['if (m_sr & SR_T) m_next_state = S_TRACE;'],
    'early_trace': ['set_ftu_const();', 'if (m_sr & SR_T) m_next_state = S_TRACE;'],
}


# Words that begin a micro-step line (not a C statement).
STEP_WORDS = set(ACCESSES) | set(SIMPLE_STEPS) | {
    'internal', 'goto', 'branch', 'if', 'use', 'priv', 'closing', 'done', 'leave', 'tpl', 'dev'}
LABEL_LINE = re.compile(r'(' + IDENT + r'):')


def check_argument(kind, name, arg, frag, where, state):
    """A value parameter takes a piece of an expression, a statement parameter
    whole statements or one micro-step (or nothing), a label parameter a label."""
    words = arg.split()
    is_step = bool(words) and words[0] in STEP_WORDS
    if kind == 'value' and (';' in arg or is_step):
        raise GenError(f'{where}: {state.name}: "{arg}" passed to the value parameter {name} '
                       f'of {frag.name}: a statement goes through a stmt parameter')
    if kind == 'stmt' and arg and not (arg.endswith(';') or is_step):
        raise GenError(f'{where}: {state.name}: "{arg}" passed to the statement parameter '
                       f'{name} of {frag.name} is no statement')
    if kind == 'label' and not re.fullmatch(IDENT, arg):
        raise GenError(f'{where}: {state.name}: "{arg}" passed to the label parameter {name} '
                       f'of {frag.name} is no label')


def check_statement_places(frag):
    """A statement parameter stands where a statement may: alone, at the start
    of a line or after a `;`, or as a whole argument of a use."""
    stmts = {n for k, n in frag.params if k == 'stmt'}
    for line, where in frag.lines:
        for m in re.finditer(r'\$(\w+)', line):
            if m.group(1) not in stmts:
                continue
            before, after = line[:m.start()].rstrip(), line[m.end():]
            prev = re.search(r'\$(\w+)$', before)
            at_start = not before or before.endswith(';') or bool(prev and prev.group(1) in stmts)
            if line.startswith('use '):
                ok = (before.endswith(('(', ',')) or at_start) and re.match(r'\s*[,) ]', after)
            else:
                ok = at_start and (not after or after[0] == ' ')
            if not ok:
                raise GenError(f'{where}: {frag.name}: the statement parameter ${m.group(1)} '
                               f'stands inside a statement')


def local_labels(frag, taken):
    """Labels written in a fragment belong to each use of it: a second use in
    the same state gets its own copies, NAME_2, NAME_3, ..."""
    renames = {}
    for line, _ in frag.lines:
        m = LABEL_LINE.fullmatch(line)
        if m and m.group(1) in taken:
            k = 2
            while f'{m.group(1)}_{k}' in taken:
                k += 1
            renames[m.group(1)] = f'{m.group(1)}_{k}'
    if not renames:
        return frag.lines
    word = re.compile(r'(?<![\w$])(' + '|'.join(map(re.escape, renames)) + r')\b')
    out = []
    for line, where in frag.lines:
        if not line.endswith(';') or line.startswith('use '):
            line = word.sub(lambda m: renames[m.group(1)], line)
        out.append((line, where))
    return out


def expand(state, fragments):
    """Turns the state's lines into a flat list of ops, pasting fragments."""
    ops = []
    taken = set()  # labels defined so far

    def emit_lines(lines, depth):
        if depth > 20:
            raise GenError(f'{state.name}: fragments nested too deep')
        for line, where in lines:
            emit(line, where, depth)

    def emit(line, where, depth):
        m = re.fullmatch(r'use\s+(' + IDENT + r')\s*(?:\((.*)\))?', line)
        if m:
            frag = fragments.get(m.group(1))
            if frag is None:
                raise GenError(f'{where}: {state.name}: unknown fragment {m.group(1)}')
            args = split_args(m.group(2)) if m.group(2) is not None else []
            if m.group(2) is not None and not args and len(frag.params) == 1:
                args = ['']  # use f() gives a one-parameter fragment an empty argument
            if len(args) != len(frag.params):
                raise GenError(f'{where}: {state.name}: fragment {frag.name} takes '
                               f'{len(frag.params)} arguments, got {len(args)}')
            for (kind, name), arg in zip(frag.params, args):
                check_argument(kind, name, arg, frag, where, state)
            binding = {name: arg for (_, name), arg in zip(frag.params, args)}
            state.uses.setdefault(frag.name, where)

            def subst(text):
                def rep(mm):
                    if mm.group(1) not in binding:
                        raise GenError(f'{frag.where}: unknown parameter ${mm.group(1)}')
                    return binding[mm.group(1)]
                return re.sub(r'\$(\w+)', rep, text)
            # An argument may be empty (an optional statement): the pasted line is
            # trimmed, and dropped when nothing is left of it.
            pasted = [(subst(l).strip(), f'{w} (from {where})')
                      for l, w in local_labels(frag, taken)]
            start = len(ops)
            emit_lines([(l, w) for l, w in pasted if l], depth + 1)
            check_interface(frag, ops[start:], state, where)
            return
        if not line:  # a line left empty by an empty argument
            return
        # `closed LABEL NAME`: the loop entered at LABEL, as a whole, is the
        # helper NAME of the closed block (no step of its own).
        m = re.fullmatch(r'closed\s+(' + IDENT + r')\s+(' + IDENT + r')', line)
        if m:
            if m.group(1) in state.closed:
                raise GenError(f'{where}: {state.name}: a second closed form for {m.group(1)}')
            state.closed[m.group(1)] = m.group(2)
            return
        # `whole LABEL NAME`: the register list whose loop is entered at LABEL
        # is moved at once by the helper NAME of the lists block, where it can
        # be (it returns 0 elsewhere, and the passes run).
        m = re.fullmatch(r'whole\s+(' + IDENT + r')\s+(' + IDENT + r')', line)
        if m:
            if m.group(1) in state.whole:
                raise GenError(f'{where}: {state.name}: a second whole list for {m.group(1)}')
            state.whole[m.group(1)] = m.group(2)
            return
        m = LABEL_LINE.fullmatch(line)
        if m:
            ops.append(Op('label', m.group(1), where))
            taken.add(m.group(1))
            return
        m = re.fullmatch(r'(tpl|dev)\s+(.*;)', line)
        if m:
            ops.append(Op('stmt_' + m.group(1), m.group(2), where))
            return
        word = line.split()[0]
        if word in ACCESSES:
            rest = line[len(word):]
            between = None
            if '|' in rest:
                rest, between = rest.split('|', 1)
                between = between.strip()
                if not between.endswith(';'):
                    raise GenError(f'{where}: statements after "|" must end with ";"')
            op = Op('access', word, where)
            op.between = between
            for opt in rest.split():
                mm = re.fullmatch(r'ssw=(\S+)', opt)
                if not mm:
                    raise GenError(f'{where}: unknown access option {opt}')
                op.ssw = mm.group(1)
            if word == 'read_op' and op.ssw is None:
                raise GenError(f'{where}: read_op needs ssw=')
            ops.append(op)
            return
        if line.endswith(';'):
            ops.append(Op('stmt', line, where))
            return
        if line == 'internal':
            ops.append(Op('internal', None, where))
            return
        m = re.fullmatch(r'goto\s+(' + IDENT + r')', line)
        if m:
            ops.append(Op('goto', m.group(1), where))
            return
        # The two-way branch reads as the micro-code's step lists do: nonzero
        # m_t first. It is the branch on m_t with the zero target first.
        m = re.fullmatch(r'if\s+m_t\s+then\s+(' + IDENT + r')\s+else\s+(' + IDENT + r')', line)
        if m:
            ops.append(Op('branch', [m.group(2), m.group(1)], where))
            return
        m = re.fullmatch(r'branch((?:\s+' + IDENT + r'){2,4})', line)
        if m:
            if len(m.group(1).split()) == 2:
                raise GenError(f'{where}: {state.name}: a two-way branch is written '
                               f'"if m_t then TARGET else TARGET"')
            ops.append(Op('branch', m.group(1).split(), where))
            return
        if line in SIMPLE_STEPS:
            for text in SIMPLE_STEPS[line]:
                ops.append(Op('stmt', text, where))
            return
        if line == 'closing':
            for text in ('set_ftu_const();',) + tuple(SIMPLE_STEPS['select_state']) + \
                    tuple(SIMPLE_STEPS['trace_rule']):
                ops.append(Op('stmt', text, where))
            ops.append(Op('done', None, where))
            return
        if line in ('done', 'leave', 'priv'):
            ops.append(Op(line, None, where))
            return
        raise GenError(f'{where}: {state.name}: cannot read: {line}')

    emit_lines(state.lines, 0)
    state.ops = ops
    for i, op in enumerate(ops):
        if op.kind == 'label':
            if op.arg in state.labels:
                raise GenError(f'{op.where}: {state.name}: label {op.arg} defined twice')
            state.labels[op.arg] = i
    for op in ops:
        targets = op.arg if op.kind == 'branch' else [op.arg] if op.kind == 'goto' else []
        for t in targets:
            if t not in state.labels:
                raise GenError(f'{op.where}: {state.name}: unknown label {t}')
    for kind, names in (('closed form', state.closed), ('whole list', state.whole)):
        for name in names:
            if name not in state.labels:
                raise GenError(f'{state.where}: {state.name}: a {kind} for the unknown label {name}')
    if any(op.kind == 'priv' for op in ops[1:]) or (ops and ops[0].kind == 'priv' and
                                                      state.number < 10):
        raise GenError(f'{state.where}: {state.name}: "priv" must be the first step')


def check_interface(frag, ops, state, where):
    """Every register a fragment declares it takes or gives must occur in the
    micro-code that a use of it pastes (m_edb: a read access)."""
    if not frag.takes and not frag.gives:
        return
    text = ' '.join(str(op.arg) + ' ' + (op.between or '') for op in ops)
    reads = any(op.kind == 'access' and ACCESSES[op.arg][2] != 'w' for op in ops)
    for name, decl in frag.takes + frag.gives:
        if name == 'm_edb' and reads:
            continue
        if name in ('m_aluo', 'm_isr'):  # the ALU steps' results
            found = re.search(r'\balu_\w+\(', text)
        elif name == 'flags':  # the condition codes in SR
            found = re.search(r'\bsr_\w+\(', text)
        else:
            found = re.search(r'(?<![\w$])' + re.escape(name) + r'\b', text)
        if not found:
            raise GenError(f'{decl}: {frag.name} declares {name}, which its micro-code in '
                           f'{state.name} (used at {where}) does not touch')


def split_args(text):
    args, depth, cur = [], 0, ''
    for ch in text:
        if ch == ',' and depth == 0:
            args.append(cur.strip())
            cur = ''
            continue
        depth += ch in '([{'
        depth -= ch in ')]}'
        cur += ch
    if cur.strip() or args:
        args.append(cur.strip())
    return args

"""Long operations made whole (the lean rendering, tools/m68k_lean.py).

A long operation of the ALU is two word steps: the low words (their flags
committed, the low half of the destination written), then the high words
with the low step's carry (their flags committed keeping Z only where both
halves were zero, the high half written), with a program fetch or other
steps between them that touch none of it. Where nothing between them can
leave the lean code (a fetch of the image, internal cycles, steps on other
fields), the lean rendering makes both at once where the low step stands:
the whole forms of the helpers (alu_add_l, sr_xnzvc_l, ...) from the 32-bit
operands, and the destination written whole. They leave the record as the
two steps do at their end: the ALU's outputs of the high step, the status
register of both setters.
"""

import m68k_ast


# low step -> (high step, whole form, the C operator of the 32-bit result)
LONG_STEPS = {'alu_add': ('alu_addc', 'alu_add_l', '+'), 'alu_sub': ('alu_subc', 'alu_sub_l', '-'),
              'alu_and': ('alu_and', 'alu_and_l', '&'), 'alu_or': ('alu_or', 'alu_or_l', '|'),
              'alu_eor': ('alu_eor', 'alu_eor_l', '^')}
LOGIC_STEPS = {'alu_and', 'alu_or', 'alu_eor'}
# (low setter, high setter) -> the whole one; sr_nz_u after a logic step only
# (V and C are clear in both of its halves).
LONG_SETTERS = {(None, None): None, ('sr_xnzvc', 'sr_xnzvc_u'): 'sr_xnzvc_l',
                ('sr_nzvc', 'sr_nzvc_u'): 'sr_nzvc_l', ('sr_nzvc', 'sr_nz_u'): 'sr_nzvc_l'}
# What a step between the two may not name.
LONG_TOUCHED = {'m_aluo', 'm_isr', 'm_sr'}
# The registers (which may be one another): a step between that names one
# may not come between steps that name one.
LONG_ALIASED = {'m_da', 'm_sp', 'm_movems', 'Dx', 'Dy', 'Ax', 'Ay', 'SP', 'USP', 'SSP', 'Xn', 'Rm', 'RXA',
                'RYA'}
# The 32-bit operands a long step may take whole (its high word high16 of
# the same).
LONG_REGISTERS = {'Dx', 'Dy', 'Ax', 'Ay', 'm_at', 'm_dt'}


def tree_names(e, names):
    """The names and called functions of tree e, into names."""
    if isinstance(e, tuple):
        if e and e[0] in ('name', 'call'):
            names.add(e[1])
        for x in e[1:]:
            if isinstance(x, (tuple, list)):
                for y in (x if isinstance(x, list) else [x]):
                    tree_names(y, names)
    return names


def without_high_halves(e):
    """Tree e with its high16(X) parts left out."""
    if e[0] == 'call' and e[1] == 'high16':
        return ('num', 0, False)
    if e[0] == 'call':
        return ('call', e[1], [without_high_halves(x) for x in e[2]])
    return tuple(without_high_halves(x) if isinstance(x, tuple) else x for x in e)


def _call(st, names=None):
    """(name, args) of a statement that is a call (of one of names), or None."""
    if st[0] == 'expr' and st[1][0] == 'call' and (names is None or st[1][1] in names):
        return st[1][1], st[1][2]
    return None


def long_operand(lo, hi):
    """The 32-bit operand of a long step: lo the low step's (its low word
    counts), hi the high step's."""
    if hi == ('call', 'high16', [lo]) and lo[0] == 'name' and lo[1] in LONG_REGISTERS:
        return lo
    if lo[0] == 'num' and hi[0] == 'num':
        return ('num', ((hi[1] & 0xFFFF) << 16) | (lo[1] & 0xFFFF), True)
    return ('bin', '|', ('bin', '<<', ('cast', 'u32', ('cast', 'u16', hi)), ('num', 16, False)),
            ('cast', 'u32', ('cast', 'u16', lo)))


def whole_long_steps(ops, accesses, facts):
    """({op index: its statements, made whole}, ids of the program fetches
    between the two steps, which must not leave) for the long operations of
    a state's ops."""
    items = []  # (op index, statement index or None, statement tree or op)
    for i, op in enumerate(ops):
        if op.kind in ('stmt', 'stmt_tpl'):
            items += [(i, k, st) for k, st in enumerate(m68k_ast.statements(op.arg))]
        else:
            items.append((i, None, op))
    drop, put, fetches = set(), {}, set()
    n = 0
    while n < len(items):
        got = whole_long_at(items, n, accesses, facts)
        if got is None:
            n += 1
            continue
        dropped, statements, crossed, replaced = got
        drop |= dropped
        put[n] = statements
        put.update({m: [st] for m, st in replaced.items()})
        fetches |= crossed
        n = max(dropped) + 1
    if not put:
        return {}, set()
    out = {}
    for n, (i, k, st) in enumerate(items):
        if k is None:
            continue
        out.setdefault(i, [])
        if n in put:
            out[i] += put[n]
        elif n not in drop:
            out[i].append(st)
    touched = {items[n][0] for n in drop | set(put)}
    return {i: tuple(sts) for i, sts in out.items() if i in touched}, fetches


# The data-out latch taking the low step's result before the high step
# (the low word of a long written to memory after both steps): with the
# steps whole, the low word of the whole result.
LOW_RESULT_OUT = ('expr', ('assign', ('name', 'm_dbout'), ('name', 'm_aluo')))


def whole_long_at(items, n, accesses, facts):
    """The long operation whose low step is items[n]: (the items it takes,
    the statements that stand for them, the fetches between, {item: the
    statement that stands for it} of the items between that read the low
    step's result), or None."""
    i, k, st = items[n]
    low = k is not None and _call(st, LONG_STEPS)
    if not low or len(low[1]) != 2:
        return None
    name, (a, b) = low
    high_name, whole, operator = LONG_STEPS[name]
    # What the steps between the two name, and between the high step and
    # the write of the destination's high half.
    taken, fetches, seen, after, low_out = {n}, set(), set(), set(), []
    sr1 = sr2 = dst = high = None
    m = n + 1

    def between(item):
        """Whether an item between the steps leaves them apart."""
        j, kk, x = item
        if kk is None:
            if x.kind == 'internal':
                return True
            if x.kind == 'access' and not x.between:
                space, _, direction, _ = accesses[x.arg]
                if space == 'opcode' and direction == 'r':
                    fetches.add(id(x))
                    return True
            return False
        if x == LOW_RESULT_OUT and high is None:
            low_out.append(item)
            seen.add('m_dbout')
            return True
        names = tree_names(x, set())
        for f in names & set(facts.helpers):
            _, reads, writes, _ = facts.helpers[f]
            names |= reads | writes
        if high is None:
            seen.update(names)
            return not names & LONG_TOUCHED
        after.update(names)
        return True

    while m < len(items):
        j, kk, x = items[m]
        c = kk is not None and _call(x)
        if c and sr1 is None and high is None and m == n + 1 and c[0] in ('sr_xnzvc', 'sr_nzvc') \
                and not c[1]:
            sr1 = c[0]
            taken.add(m)
        elif c and c[0] == 'set_16l' and dst is None and high is None and len(c[1]) == 2 and \
                c[1][1] == ('name', 'm_aluo') and c[1][0] in (a, b):
            dst = c[1][0]
            taken.add(m)
        elif c and c[0] == high_name and high is None and len(c[1]) == 2:
            high = m
            taken.add(m)
            if sr1 is not None:
                nxt = items[m + 1] if m + 1 < len(items) else (None, None, None)
                c2 = nxt[1] is not None and _call(nxt[2])
                if not c2 or c2[1]:
                    return None
                sr2 = c2[0]
                m += 1
                taken.add(m)
            if (sr1, sr2) not in LONG_SETTERS or (sr2 == 'sr_nz_u' and name not in LOGIC_STEPS):
                return None
            ha, hb = c[1]
            if dst is None:
                break
        elif c and c[0] == 'set_16h' and high is not None and len(c[1]) == 2 and \
                c[1] == [dst, ('name', 'm_aluo')]:
            taken.add(m)
            break
        elif not between(items[m]):
            return None
        m += 1
    else:
        return None
    # The operands are taken where the low step stands: nothing between may
    # change them.
    operands = set()
    for e in (a, b, ha, hb):
        tree_names(e, operands)
    if seen & operands or (seen & LONG_ALIASED and operands & LONG_ALIASED):
        return None
    # The destination is written whole where the low step stands: nothing
    # until its high half is written may look at it, nor change the high
    # step's result that half takes.
    if dst is not None and (dst[1] in after or (dst[1] in LONG_ALIASED and after & LONG_ALIASED) or
                            'm_aluo' in after):
        return None
    # The high step reads the destination after its low half was written:
    # only its high half (which that write keeps) may be read whole.
    if dst is not None:
        rest = set()
        for e in (ha, hb):
            tree_names(without_high_halves(e), rest)
        if dst[1] in rest or (dst[1] in LONG_ALIASED and rest & LONG_ALIASED):
            return None
    # The operands and the result are taken once, as values of the walk
    # (('let', name, tree): name stands for the value of tree from there on).
    wa, wb, wr = (f'_long{n}_{x}' for x in 'abr')
    # The result first: the calls and the write then make one run (a host
    # function where the steps are called where they stand).
    statements = [('let', wa, long_operand(a, ha)), ('let', wb, long_operand(b, hb))]
    setter = LONG_SETTERS[(sr1, sr2)]
    if setter or dst is not None or low_out:
        statements.append(('let', wr, ('cast', 'u32', ('bin', operator, ('name', wb), ('name', wa)))))
    statements.append(('expr', ('call', whole, [('name', wa), ('name', wb)])))
    if setter:
        statements.append(('expr', ('call', setter, [('name', wr)])))
    if dst is not None:
        statements.append(('expr', ('assign', dst, ('name', wr))))
    low_word = ('expr', ('assign', ('name', 'm_dbout'), ('cast', 'u16', ('name', wr))))
    replaced = {items.index(item): low_word for item in low_out}
    return taken - {n}, statements, fetches, replaced

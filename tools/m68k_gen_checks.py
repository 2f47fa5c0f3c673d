"""The yield pairs of each state and the checks of its figures: the cycle totals
of its paths against its `expect` line or its family's figure table, its decode
row, length and flow (front end of gen_m68k_templates)."""

import collections
import re
import sys

from m68k_gen_model import GenError

# A figure's cycle totals: `C,C,...` with ranges `A-B:S` among them and an
# optional `@N` (a loop of N passes), or a loop line `A+Bn`.
CYCLE_ITEM = r'\d+(?:-\d+:\d+)?'
CYCLES = CYCLE_ITEM + r'(?:,' + CYCLE_ITEM + r')*(?:@\d+)?|\d+\+\d+n(?:<=\d+)?'


class LoopLine(collections.namedtuple('LoopLine', 'base per_pass most')):
    """`A+Bn`: every path spends `base` cycles plus `per_pass` for each pass;
    `A+Bn<=M`: the loop runs at most M passes (None: not stated)."""


class LoopTotals(collections.namedtuple('LoopTotals', 'totals passes')):
    """`C,...@N`: the totals of the paths that run the loop exactly N times
    (and of those that never reach it)."""


def parse_cycles(text, where):
    """`C,C,...`: the set of cycle totals, each item a total or a range
    `A-B:S` (A, A + S, ... B); with `@N` at the end a LoopTotals. `A+Bn`: a
    LoopLine."""
    m = re.fullmatch(r'(\d+)\+(\d+)n(?:<=(\d+))?', text)
    if m:
        return LoopLine(int(m.group(1)), int(m.group(2)), int(m.group(3)) if m.group(3) else None)
    text, _, passes = text.partition('@')
    totals = set()
    for item in text.split(','):
        m = re.fullmatch(r'(\d+)-(\d+):(\d+)', item)
        if not m:
            totals.add(int(item))
            continue
        first, last, step = map(int, m.groups())
        if step == 0 or last <= first or (last - first) % step:
            raise GenError(f'{where}: bad range {item} (A-B:S, B above A by a multiple of S)')
        totals.update(range(first, last + 1, step))
    if not passes:
        return totals
    if int(passes) == 0:
        raise GenError(f'{where}: a loop of 0 passes in {text}@{passes}')
    return LoopTotals(frozenset(totals), int(passes))


def cycles_text(totals):
    """A set of totals as a figure writes it: runs of three or more with one
    step as ranges."""
    values, out, i = sorted(totals), [], 0
    while i < len(values):
        j = i + 1
        if j < len(values):
            step = values[j] - values[i]
            while j + 1 < len(values) and values[j + 1] - values[j] == step:
                j += 1
        if j - i >= 2:
            out.append(f'{values[i]}-{values[j]}:{step}')
            i = j + 1
        else:
            out.append(str(values[i]))
            i += 1
    return ','.join(out)


def number_pairs(state):
    """Depth-first numbering of the accesses: the k-th access gets (2k-1, 2k)."""
    ops, labels = state.ops, state.labels
    visited = set()
    count = 0
    sys.setrecursionlimit(10000)

    def walk(i):
        nonlocal count
        while True:
            if i >= len(ops):
                raise GenError(f'{state.where}: {state.name}: runs off the end of its '
                               f'micro-code (missing closing/done/leave/goto)')
            if i in visited:
                return
            visited.add(i)
            op = ops[i]
            if op.kind == 'access':
                count += 1
                op.pair = (2 * count - 1, 2 * count)
            elif op.kind == 'goto':
                i = labels[op.arg]
                continue
            elif op.kind == 'branch':
                for t in op.arg:
                    walk(labels[t])
                return
            elif op.kind in ('done', 'leave'):
                return
            i += 1

    walk(0)
    read = None
    for op in ops:
        if op.kind == 'access' and op.pair is None:
            raise GenError(f'{op.where}: {state.name}: access that no path reaches')
        if op.kind == 'access' and op.arg == 'read_rmw':
            read = op
        if op.kind == 'access' and op.arg == 'write_rmw':
            # A redone write goes back to the read of the read-modify-write,
            # so that the read and the write are never split over two calls.
            if read is None:
                raise GenError(f'{op.where}: {state.name}: write_rmw without a read_rmw before it')
            op.redo = read.pair[0]
    state.pairs = count


def step_graph(state):
    """Each step's cycles and the steps that may follow it (none after an
    instruction end)."""
    ops, labels = state.ops, state.labels
    graph = []
    for i, op in enumerate(ops):
        cost = 4 if op.kind == 'access' else 2 if op.kind == 'internal' else 0
        if op.kind == 'goto':
            following = [labels[op.arg]]
        elif op.kind == 'branch':
            following = list(dict.fromkeys(labels[t] for t in op.arg))
        elif op.kind in ('done', 'leave'):
            following = []
        else:
            following = [i + 1]
        graph.append((cost, following))
    return graph


def path_cycles(state):
    """Cycle totals of every path from the start to an instruction end, each
    loop walked once (a path that would take a step twice stops there)."""
    graph = step_graph(state)
    totals = set()
    budget = [200000]

    def walk(i, total, on_path):
        while True:
            budget[0] -= 1
            if budget[0] < 0:
                raise GenError(f'{state.name}: too many paths to check its cycles')
            if i in on_path:
                return  # a loop taken twice: not counted
            on_path = on_path | {i}
            cost, following = graph[i]
            total += cost
            if not following:
                totals.add(total)
                return
            if len(following) > 1:
                for t in following:
                    walk(t, total, on_path)
                return
            i = following[0]

    walk(0, 0, frozenset())
    return totals


def check_loop(state, base, per_pass, where, limit=4):
    """A loop figure: every path from the start to an instruction end, with
    the loop run up to `limit` times, spends `base` cycles plus `per_pass` for
    each pass, a pass being one run of the step that the loop jumps back to."""
    ops, labels = state.ops, state.labels
    graph = step_graph(state)
    heads = set()
    for i, op in enumerate(ops):
        targets = op.arg if op.kind == 'branch' else [op.arg] if op.kind == 'goto' else []
        heads.update(labels[t] for t in targets if labels[t] <= i)
    if len(heads) != 1:
        raise GenError(f'{where}: {state.name}: a loop figure needs exactly one loop, '
                       f'the micro-code has {len(heads)}')
    head = heads.pop()
    seen = []
    budget = [200000]

    def walk(i, total, passes):
        while True:
            budget[0] -= 1
            if budget[0] < 0:
                raise GenError(f'{state.name}: too many paths to check its cycles')
            if i == head:
                passes += 1
                if passes > limit:
                    return
            cost, following = graph[i]
            total += cost
            if not following:
                seen.append((passes, total))
                return
            if len(following) > 1:
                for t in following:
                    walk(t, total, passes)
                return
            i = following[0]

    walk(0, 0, 0)
    for passes, total in sorted(set(seen)):
        if total != base + per_pass * passes:
            raise GenError(f'{where}: {state.name}: expected {base}+{per_pass}n cycles, '
                           f'a path with {passes} passes gives {total}')
    if max(p for p, _ in seen) < 2:
        raise GenError(f'{where}: {state.name}: no path runs the loop twice')


def loop_exits(state, graph, where):
    """The exits of the state's one loop (the steps that can come round to
    themselves): the steps of the loop that can leave it."""
    reach = []
    for i in range(len(graph)):
        seen, todo = set(), list(graph[i][1])
        while todo:
            j = todo.pop()
            if j not in seen and j < len(graph):
                seen.add(j)
                todo.extend(graph[j][1])
        reach.append(seen)
    loop = {i for i in range(len(graph)) if i in reach[i]}
    rounds = {frozenset(j for j in loop if j in reach[i] and i in reach[j]) for i in loop}
    if len(rounds) != 1:
        raise GenError(f'{where}: {state.name}: a pass count needs exactly one loop, '
                       f'the micro-code has {len(rounds)}')
    return {i for i in loop if any(j not in loop for j in graph[i][1])}


def loop_totals(state, passes, where):
    """The cycle totals of the paths from the start to an instruction end
    that run the loop exactly `passes` times, a pass being one run of a step
    that can leave the loop (the counter test), and of the paths that never
    reach it. Worked out as the set of totals from each step for each number
    of passes behind it, so that the 2^passes paths through a loop with a
    choice in each pass are never walked one by one."""
    graph = step_graph(state)
    exits = loop_exits(state, graph, where)
    memo, active = {}, set()

    def totals_from(i, behind):
        key = (i, behind)
        if key in memo:
            return memo[key]
        if key in active:
            raise GenError(f'{where}: {state.name}: the loop can come round without '
                           f'passing a step that leaves it, so its passes cannot be counted')
        active.add(key)
        cost, following = graph[i]
        done = behind + (i in exits)
        totals = set()
        if not following and done in (0, passes):
            totals.add(cost)
        for j in following if done <= passes else []:
            totals.update(cost + t for t in totals_from(j, done))
        active.discard(key)
        memo[key] = totals
        return totals

    return totals_from(0, 0)


def check(state):
    where = state.expect_where or state.where
    if state.expect_pairs is not None and state.expect_pairs != state.pairs:
        raise GenError(f'{where}: {state.name}: expected {state.expect_pairs} yield '
                       f'pairs, the micro-code has {state.pairs}')
    if isinstance(state.expect_cycles, LoopLine):
        check_loop(state, state.expect_cycles.base, state.expect_cycles.per_pass, where)
    elif isinstance(state.expect_cycles, LoopTotals):
        got = loop_totals(state, state.expect_cycles.passes, where)
        if got != state.expect_cycles.totals:
            raise GenError(f'{where}: {state.name}: expected cycles '
                           f'{cycles_text(state.expect_cycles.totals)} with '
                           f'{state.expect_cycles.passes} passes of the loop, the paths give '
                           f'{cycles_text(got)}')
    elif state.expect_cycles is not None:
        got = path_cycles(state)
        if got != state.expect_cycles:
            raise GenError(f'{where}: {state.name}: expected cycles '
                           f'{sorted(state.expect_cycles)}, the paths give {sorted(got)}')
    if state.number >= 10 and len(state.rows) != 1:
        raise GenError(f'{state.where}: {state.name}: needs exactly one decode row')
    for value, mask in state.rows:
        if value & ~mask & 0xFFFF or mask == 0 or value > 0xFFFF or mask > 0xFFFF:
            raise GenError(f'{state.where}: {state.name}: bad decode row')


def check_facts(state):
    """Every instruction state has a length and a flow: a family derives them,
    a state written out declares them."""
    if state.number < 10:
        return
    for fact, line in (('length', 'length BYTES'), ('flow', 'flow next|jump [TARGET]')):
        if getattr(state, fact) is None:
            raise GenError(f'{state.where}: {state.name}: no {fact} (a "{line}" line)')
    if state.length not in (2, 4, 6, 8, 10):
        raise GenError(f'{state.where}: {state.name}: length {state.length}: an instruction '
                       f'has 2 to 10 bytes')

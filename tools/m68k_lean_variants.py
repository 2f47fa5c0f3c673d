"""A lean body written again for the latch stores the next body makes unneeded
(back end of gen_m68k_templates).

At an end where the module chains the next body without a budget test (so
no cold way stores every latch), the writer leaves out a pending latch
store whose field the next body overwrites first, and a deferred call all
of whose fields it overwrites. The lines that computed only what those
stores read are dead then, and a local that is left with one reader is that
reader's value (TinyCC keeps every local in memory: a store and a load on
every pass). Which stores go is known only when the module is written; so
the body's first few such readers ("droppable readers") each get a bit, and
the body is rendered once for every set of them the writer may leave out,
by the passes that tidy every body (tools/m68k_lean_passes.py). The writer
works out the set from the ends it writes and pastes that rendering.

A latch that is not pending is never stored: its value reads nothing, in
every rendering. Kept, read or not: a local set by a call (which may do more
than give the value), a local of the branch's condition (the body's first
line, which the writer pastes as it is) and, in the body's own rendering
(which a body with a branch copied into it takes), a local that the long
operation's texts pasted beside the body name.
"""

from m68k_lean_ir import C, Cold, DeferredCall, End, Line, Locals, local, local_refs
from m68k_lean_passes import drop_dead_locals, fold_read_once

# The most droppable readers a rendering gives bits to: 2^n - 1 renderings
# more.
MAX_READERS = 3


def readers(steps):
    """The droppable readers of a body's hot part, in order: (step index,
    item index) of a pending latch whose value is a local, (step index,
    None) of a deferred call that names a local."""
    out = []
    for n, step in enumerate(steps):
        if isinstance(step, Cold):
            break
        if isinstance(step, End):
            out += [(n, k) for k, (_, v, pending, _) in enumerate(step.items)
                    if pending and v[0] == 'loc']
        elif isinstance(step, DeferredCall) and step.text is not None and \
                step.text.c.local_names():
            out.append((n, None))
    return out


def _read_as(steps, dead):
    """The steps as the passes read them with the readers dead left out: a
    latch that is not pending, or dead, reads nothing; a dead call is made
    nowhere."""
    out = list(steps)
    dead = set(dead)
    for n, step in enumerate(out):
        if isinstance(step, End):
            items = [(f, v if pending and (n, k) not in dead else ('lit', 0, False), pending,
                      text if pending and (n, k) not in dead else '0')
                     for k, (f, v, pending, text) in enumerate(step.items)]
            out[n] = End(step.cycles, items, step.store)
        elif isinstance(step, DeferredCall) and (n, None) in dead:
            out[n] = DeferredCall(step.call, step.writes, Line(''))
    return out


def _called(steps):
    """The locals a line sets to what a call returns (a host function, a
    helper): the call may do more than give the value."""
    return [step.target for step in steps if isinstance(step, Line) and step.kind == 'local' and
            step.c.refs('host', 'helper')]


def _tidied(steps, dead, keep):
    """The lines of the body (its Locals first) with the readers dead left
    out, tidied; every step that is not a line is the body's own. A local
    set by a call stays, read or not."""
    read = _read_as(steps, dead)
    cold = next((n for n, step in enumerate(read) if isinstance(step, Cold)), len(read))
    hot, exits = read[1:cold], read[cold + 1:]
    keep = list(keep) + _called(hot)
    kept = [Line(C(*[local(name) for name in keep]))] if keep else []
    hot, _ = drop_dead_locals(hot, exits + kept)
    hot = fold_read_once(hot, exits + kept, dict(steps[0].names))
    # The steps the passes read apart from the lines, as the body has them.
    own = iter(step for step in steps[1:cold] if not isinstance(step, Line))
    hot = [step if isinstance(step, Line) else next(own) for step in hot]
    out = [None] + hot + steps[cold:]
    used = set(local_refs(out[1:]))
    out[0] = Locals([(name, ty) for name, ty in steps[0].names if name in used])
    return out


def _reads(steps, reader):
    """The locals a droppable reader names."""
    n, k = reader
    if k is None:
        return steps[n].text.c.local_names()
    return [steps[n].items[k][1][1]]


def _lines(steps):
    return [str(step) for step in steps if isinstance(step, Line)]


def variants(steps, keep=(), pasted=(), first_fixed=False):
    """(base, readers, renderings) of a body: the body tidied with only its
    latches that are not pending left out; up to MAX_READERS droppable
    readers whose locals' lines go or move with every reader left out, each
    (its end or call step, the latch's item index or None); and
    the rendering for each set of them left out but none, by the set's bits
    (reader k is bit k; entry mask - 1). keep: locals read elsewhere in
    every rendering; pasted: in the base (the writer pastes a long
    operation's texts beside the body only with nothing left out).
    first_fixed: the body's first line stays as it is (a branch's
    condition)."""
    base = _tidied(steps, (), sorted(set(keep) | set(pasted)))
    if first_fixed and base[1] is not steps[1]:
        return steps, [], []
    # The readers of the locals whose lines go or move with every reader
    # left out.
    every = readers(steps)
    left = set(_lines(_tidied(steps, every, keep)))
    changed = {step.target for step in base
               if isinstance(step, Line) and step.kind == 'local' and str(step) not in left}
    useful = [r for r in every if changed & set(_reads(steps, r))][:MAX_READERS]
    renderings = []
    for mask in range(1, 1 << len(useful)):
        dead = [r for k, r in enumerate(useful) if mask >> k & 1]
        body = _tidied(steps, dead, keep)
        if first_fixed and body[1] is not steps[1]:
            body = list(base)  # printed on its own, as every rendering is
        renderings.append(body)
    # Each reader by its step (every rendering holds the body's own) and item.
    return base, [(steps[n], k) for n, k in useful], renderings


def _locals_of(texts):
    return sorted({name for c in texts for name in c.local_names()})


def add_variants(lean, compare, branch):
    """Gives the lazy rendering and the eager one (where it has one) their
    tidied body (steps), their droppable readers (readers) and the
    renderings by the readers left out (variants). A branch's condition
    is a local of the body's first line; a long operation's statements,
    operands and flag store are texts the writer pastes after the body."""
    keep = [] if branch is None else _locals_of([branch[2]]) + [branch[1]]
    pasted = [] if compare is None else _locals_of(compare[1:4] + (compare[4][0],))
    for body, first_fixed in ((lean, branch is not None), (lean.eager, False)):
        if body is None:
            continue
        body.steps, body.readers, body.variants = variants(body.steps, keep, pasted, first_fixed)

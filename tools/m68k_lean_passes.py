"""Passes over a rendered lean body (tools/m68k_lean.py): the stores of a
register that a later store overwrites, the locals nothing reads, a local
that repeats an earlier one, and the flags' locals moved next to their one
reader, and the locals read once folded into their reader.
"""

import m68k_lean_match as match
from m68k_lean_expr import bare, cast, parens, ref, replaced, value_of
from m68k_lean_expr import line as joined_lines
from m68k_lean_ir import C, DeferredCall, End, Line, local, local_refs
def _register_refs(line):
    return sum(1 for r in line.c.refs('field') if r.name == 'm_da')


def dead_register_stores(out, keys, register_helpers):
    """out without the stores of a register that a later store of the same
    register (keys: id of a store line -> its index's text) overwrites with
    nothing between that may look at it or leave: locals and stores that
    read no register, and calls of helpers that name none."""
    dead = set()
    for n, line in enumerate(out):
        key = keys.get(id(line))
        if key is None:
            continue
        for step in out[n + 1:]:
            if not isinstance(step, Line) or step.kind not in ('local', 'store', 'call'):
                break
            if step.kind == 'store' and keys.get(id(step)) == key:
                if _register_refs(step) == 1:
                    dead.add(id(line))
                break
            reads = _register_refs(step) - (step.kind == 'store' and step.target == 'm_da')
            if reads or step.c.refs('host') or \
                    any(r.name in register_helpers for r in step.c.refs('helper')):
                break
    return [line for line in out if id(line) not in dead]


def drop_dead_locals(out, exits):
    """Drops the assignments of locals that nothing reads (a latch
    overwritten before anything looked at it): every local is assigned once,
    and its expression has no effect but its value."""
    while True:
        counts = {}
        for name in local_refs(out + exits):
            counts[name] = counts.get(name, 0) + 1
        dead = {id(line) for line in out
                if isinstance(line, Line) and line.kind == 'local' and counts.get(line.target) == 1}
        if not dead:
            return out, exits
        out = [line for line in out if id(line) not in dead]


def _renamed(c, names, types):
    return replaced(c, {local(old): ref(local(new), types.get(new)) for old, new in names.items()})


def share_equal_locals(out, exits, types):
    """(out, exits) where a local that computes what an earlier local of its
    type computed, nothing between being able to change that, is the earlier
    one: its line goes and every use names the earlier local. Within a
    straight stretch of a body only (a label, a branch, an end, a call of a
    helper or of a host function start another); a store of a field ends
    what reads it; a page access's value is never shared."""
    seen = {}  # (value, type) -> (local, the fields it reads)
    names = {}  # dropped local -> the one it is
    kept = []
    for step in out:
        if isinstance(step, Line):
            if names:
                step = Line(_renamed(step.c, names, types), step.kind, step.target, step.helper)
            if step.kind == 'local':
                value = match.assigned(step.c, local(step.target))
                if value is not None and not match.refs(value, 'helper', 'host', 'record') and \
                        not match.reads_page(value):
                    key = (match.frozen(value), types.get(step.target))
                    if key in seen:
                        names[step.target] = seen[key][0]
                        continue
                    seen[key] = (step.target, match.fields_read(value))
            elif step.kind == 'store' and step.target:
                seen = {k: v for k, v in seen.items() if step.target not in v[1]}
            elif step.kind in ('call', 'store') or not match.is_exit_test(step.c):
                seen = {}
        else:
            if names and isinstance(step, DeferredCall) and step.text is not None:
                step.text = Line(_renamed(step.text.c, names, types), step.text.kind, step.text.target,
                                 step.text.helper)
            if names and isinstance(step, End):
                step.items = [(f, ('loc', names[v[1]]), pending, names[v[1]])
                              if v[0] == 'loc' and v[1] in names else (f, v, pending, text)
                              for f, v, pending, text in step.items]
            seen = {}
        kept.append(step)
    if not names:
        return out, exits
    exits = [Line(_renamed(line.c, names, types), line.kind, line.target, line.helper)
             if isinstance(line, Line) else line for line in exits]
    return kept, exits


def sink_flag_locals(out, exits):
    """out with the locals that only deferred stores of the flags read
    computed in each of them: the module writer drops such a store where the
    next body overwrites its flags first, and the values with it. Only a
    value of locals and module-time values moves (every local is assigned
    once: it means the same at the end)."""
    readers = {}  # local -> the steps that read it
    for step in out + exits:
        for name in set(local_refs([step])):
            readers.setdefault(name, []).append(step)
    moved = {}  # id of a deferred store -> the lines computed before it
    gone = set()
    # From the last: a value that only moved values read moves too.
    for step in reversed(out):
        if isinstance(step, Line) and step.kind == 'local' and \
                not step.c.refs('field', 'record', 'helper', 'host', 'x_bit', 'exit', 'end', 'label'):
            others = [r for r in readers.get(step.target, []) if r is not step]
            if others and all(isinstance(r, DeferredCall) and r.call is None for r in others):
                for r in others:
                    moved.setdefault(id(r), []).insert(0, step)
                gone.add(id(step))
                # What it reads is read by those stores now.
                for name in set(local_refs([step])):
                    rest = [r for r in readers[name] if r is not step]
                    readers[name] = rest + [r for r in others if all(r is not k for k in rest)]
    if not moved:
        return out
    for step in out:
        if isinstance(step, DeferredCall) and id(step) in moved:
            lines = moved[id(step)]
            step.text = Line(joined_lines([line.c for line in lines] + [step.text.c]), step.text.kind)
    return [step for step in out if id(step) not in gone]


# What a local's value may read for the value to move to a later line:
# locals (each assigned once) and module-time values change nowhere in the
# body; the record's fields, the registers and the pages only where a line
# writes them or calls out.
_FIXED_REFS = {'local', 'slot'}
_READ_REFS = {'local', 'slot', 'field', 'reg', 'record', 'x_bit'}


def _value_of(line):
    """The value of a local's line "v = value;" that does not read v, or
    None."""
    tree = match.assigned(line.c, local(line.target))
    if tree is None or local(line.target) in match.refs(tree):
        return None
    return value_of(line.c)


def _keeps(step, value):
    """Whether value (a tree) reads the same after step as before it: step
    writes nothing value reads and calls nothing (a local's line, an exit's
    test)."""
    if not isinstance(step, Line) or not match.is_straight(step.c):
        return False
    page = match.reads_page(value)
    if {r.kind for r in match.refs(value)} <= _FIXED_REFS and not page:
        return True
    if step.kind != 'local' and not match.is_exit_test(step.c):
        return False
    if match.refs(step.c.tree, 'helper', 'host', 'record', 'exit', 'end'):
        return False
    return not (page and match.reads_page(step.c.tree))


def _page_word(e):
    """Whether a tree is a word read from a page in the module's code
    (PAGE_INLINE), *(const u16 *)(lr + (v & 4094)), at a local's or a
    name's address."""
    e = bare(e)
    if e[0] != 'un' or e[1] != '*' or e[2][0] != 'cast' or e[2][1] != 'const u16 *':
        return False
    at = e[2][2]
    return at[0] == 'bin' and at[1] == '+' and at[2] == ('atom', ('id', 'lr')) and \
        at[3][0] == 'bin' and at[3][1] == '&' and at[3][3] == ('atom', ('num', '4094')) and \
        at[3][2][0] == 'atom' and (at[3][2][1][0] == 'id' or match.is_ref(at[3][2], 'local'))


def fold_read_once(out, exits, types):
    """out with each local that one later line of its straight stretch reads,
    and nothing else, written into that line as its value converted to the
    local's type, where nothing between changes what the value reads (see
    _keeps): TinyCC keeps every local in memory, a store and a load on every
    pass. An exit or an end that reads the local keeps it."""
    counts = {}
    for name in local_refs(out + exits):
        counts[name] = counts.get(name, 0) + 1
    out = list(out)
    gone = set()
    for n, line in enumerate(out):
        if not isinstance(line, Line) or line.kind != 'local' or counts.get(line.target) != 2:
            continue
        value = _value_of(line)
        if value is None or not {r.kind for r in match.refs(value.tree)} <= _READ_REFS:
            continue
        name = local(line.target)
        for k in range(n + 1, len(out)):
            step = out[k]
            if not isinstance(step, Line) or name not in match.refs(step.c.tree, 'local'):
                if _keeps(step, value.tree):
                    continue
                break
            # One statement: nothing in the line comes before the value.
            if match.statement_count(step.c) > 1:
                break
            ty = types[line.target]
            # TinyCC widens an s8 to a u16 without cutting it at 16 bits
            # unless an int comes between; a page's word is a u16 already.
            folded = parens(value)
            if ty != 'u16' or not _page_word(value.tree):
                folded = cast(ty, cast('s32', folded) if ty == 'u16' else folded)
            out[k] = Line(replaced(step.c, {name: folded}), step.kind, step.target, step.helper)
            gone.add(n)
            break
    return [line for n, line in enumerate(out) if n not in gone]

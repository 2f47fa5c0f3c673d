"""Loops with plain-page accesses as host functions (back end of gen_m68k_templates).

A register list (MOVEM) is a loop of word accesses, one or two a register,
each pass selecting the next register of the mask in the record. Rendered in
line, every pass costs the module's code its page tests, the stores of the
loop's form and a call of the selection helper. As a host function (see
Renderer.outline in tools/m68k_lean.py) the whole list runs in the host's
code: each access makes its page test there, and where the page is not plain
or the address odd the function stores what the pass holds (the record as
the handlers leave it right before that access), counts its cycles and
returns a number of its own; the module's code then goes to the partial
handler at that access, as an access in line does. The budget test before
the instruction covers the most passes, as for a loop in line, so no access
of the list yields.
"""

import re

import m68k_lean
from m68k_lean_expr import assign, binary, braces, comma, if_open, name, number, parens, ref, returned
from m68k_lean_ir import Line, local, store


# The accesses a host function makes itself: the word reads and writes whose
# page test and access the module's code would make in line.
INLINE_FUNCTIONS = ('lean_rw', 'lean_ww')


def accesses_fit(r, region):
    """Whether every access of the loop ops in region can be made in a host
    function (a word read or write of data, its page test in line)."""
    ops = r.state.ops
    for n in region:
        op = ops[n]
        if op.kind != 'access':
            continue
        space, width, direction, _ = r.accesses[op.arg]
        if op.between or space in ('cpu', 'opcode') or direction not in ('r', 'w') or \
                op.arg == 'write_rmw' or \
                m68k_lean.PAGE_ACCESS.get((direction, width)) not in INLINE_FUNCTIONS:
            return False
    return True


def exit_in_function(r, ctx, substate, cond, out, page):
    """An access of a loop in a host function that the handlers must make:
    the function stores what the pass holds and its cycles and returns the
    number the module's code maps to the partial handler at substate. The
    page test itself is made only where the access's page is not the one
    the function's last access of that direction found plain (its key: the
    page's address bits; an odd address never matches it): the page table
    does not change while the function runs."""
    if page is not None:
        addr, pointer = page
        key = PAGE_KEYS[pointer]
        cond = binary(binary(parens(binary(addr, '&', number('0xfff001'))), '!=', name(key)), '&&',
                      parens(binary(cond, '||', parens(comma(
                          assign(name(key), binary(addr, '&', number('0xfff000'))), number('0'))))))
    r.all_observed(ctx)
    lines = []
    for f, v in sorted(ctx.fields.items()):
        if v[0] is not None and v[1]:
            if f not in r.outline_written:
                raise m68k_lean.Unsupported(f'{f} written in a loop')
            lines.append(store(f, r.c(v[0])))
    if ctx.ccr:
        lines.append(r.ccr_store(ctx.ccr))
    lines.extend(r.cycle_line(ctx))
    k = r.outline_exits.setdefault(('handler', substate), len(r.outline_exits))
    out.append(Line(if_open(cond)))
    out.extend(lines)
    out.append(Line(returned(number(str(k)))))
    out.append(Line(braces('}')))
    r.outline_seen |= ctx.seen
    r.outline_tclear = r.outline_tclear and ctx.tclear


def handler_exits(r, ctx, exits, result, out):
    """After the call of a loop's host function (its result in the local
    result): each number of an access the handlers make goes to the partial
    handler there. The loop's fields are in the record."""
    for key, k in sorted(exits.items(), key=lambda e: e[1]):
        if isinstance(key, tuple):
            code = ref(local(result), r.local_types[result])
            r.exit_to_handler(ctx.copy(), key[1], binary(code, '==', number(f'{k}')), out)


# The key of the page each pointer holds (no page at first).
PAGE_KEYS = {'pg': 'pgk', 'pw': 'pwk'}


def page_pointers(text):
    """The declarations of the page pointers a host function's text uses and
    of their keys (the module's functions have the pointers as locals of
    their own)."""
    return ''.join(f'{ty}{name} = 0; u32 {PAGE_KEYS[name]} = ~0u;\n'
                   for name, ty in (('pg', 'const u16 *'), ('pw', 'u16 *'))
                   if re.search(rf'\b{name}\b', text))


# The register selections of a list: one pass a set bit of the mask.
LIST_STEPS = re.compile(r'\bstep_movem(_predec)?\(')


def list_cycles(r, figure, mask):
    """A register list's passes are the set bits of its mask, the first
    extension word (slot mask): the block's most cycles, its figure's base
    and its cycles a pass for each, go into its slots function, for the
    budget test before the lean body (instead of the figure's most
    passes)."""
    if not any(LIST_STEPS.search(str(r.state.ops[n].arg))
               for body in r.bodies.values() for n in body
               if r.state.ops[n].kind in ('stmt', 'stmt_tpl')):
        return
    line = (f'\to.max_cycles = {figure.base} + {figure.per_pass} * '
            f'__builtin_popcount(u32(k{mask[1]}));')
    if line not in r.slots:
        r.slots.append(line)


def whole_list(r, head, done):
    """The way in of a loop's function where the loop's micro-code names a
    helper that moves its whole list at once (a `whole` line: see the lists
    block of cpu68k/m68k_helpers.h); done: the loop's number for the list
    done. What the helper reads is what the loop may read (in the record
    before the call); it writes nothing the loop does not."""
    ops = r.state.ops
    name = getattr(r.state, 'whole', {}).get(ops[head].arg) if ops[head].kind == 'label' else None
    if name is None:
        return ''
    _, reads, writes, _ = r.f.helpers[name]
    if not writes & r.tracked <= r.outline_written:
        raise m68k_lean.LeanError(f'{r.state.name}: {name} writes '
                                  f'{sorted(writes & r.tracked - r.outline_written)}, '
                                  f'which its loop does not')
    r.outline_seen |= reads & r.tracked
    return f'if({name}(st))\nreturn {done};\n'

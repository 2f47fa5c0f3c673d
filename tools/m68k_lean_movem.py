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
from m68k_lean_ir import C, Line, local, store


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
        cond = C('(', addr, f' & 0xfff001) != {key} && (', cond, f' || ({key} = ', addr,
                 ' & 0xfff000, 0))')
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
    out.append(Line(C('if(', cond, ') {')))
    out.extend(lines)
    out.append(Line(f'return {k};'))
    out.append(Line('}'))
    r.outline_seen |= ctx.seen
    r.outline_tclear = r.outline_tclear and ctx.tclear


def handler_exits(r, ctx, exits, result, out):
    """After the call of a loop's host function (its result in the local
    result): each number of an access the handlers make goes to the partial
    handler there. The loop's fields are in the record."""
    for key, k in sorted(exits.items(), key=lambda e: e[1]):
        if isinstance(key, tuple):
            r.exit_to_handler(ctx.copy(), key[1], C(local(result), f' == {k}'), out)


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


# The lists C code saves and restores registers with (a function's prologue
# and epilogue): MOVEM.L to -(An) and from (An)+. Where the whole list lies
# on one plain page (and its address is even), the loop's function moves it
# at once at its way in, with the register selection the handlers make, and
# leaves the record as the loop's last pass leaves it; elsewhere the passes
# run as walked. {C}: the loop's number for the list done.
WHOLE_LISTS = {
    # Each register low word at a, high word at a - 2; a goes down by 4.
    'movem_l_listp_pais': '''\
{
u32 a = st->m_au, low = a - 4 * (u32)__builtin_popcount(st->m_movemr) - 2;
u16 *p;
if(!(a & 1) && !((a ^ low) & 0xfff000) && (p = st->m_pages->write[(a >> 12) & 4095])) {
u32 v;
s32 last;
for(;;) {
v = st->m_da[st->m_movems];
*(u16 *)((u8 *)p + (a & 4094)) = (u16)v;
*(u16 *)((u8 *)p + ((a - 2) & 4094)) = (u16)(v >> 16);
last = st->m_movemr == 0;
step_movem_predec(st);
st->m_icount -= 8;
if(last)
break;
a -= 4;
}
st->m_aob = a - 2;
st->m_at = a - 2;
st->m_au = a - 4;
st->m_base_ssw = SSW_DATA;
st->m_dbout = (u16)(v >> 16);
st->m_t = 1;
return {C};
}
}
''',
    # Each register: its high word read before (m_dbin), its low word at a,
    # then the next word at a + 2; a goes up by 4.
    'movem_l_aips_list': '''\
{
u32 a = st->m_au, high = a + 4 * (u32)__builtin_popcount(st->m_movemr) + 2;
const u16 *p;
if(!(a & 1) && !((a ^ high) & 0xfff000) && (p = st->m_pages->read[(a >> 12) & 4095])) {
u16 next;
s32 last;
for(;;) {
st->m_da[st->m_movems] = (u32)st->m_dbin << 16 | *(const u16 *)((const u8 *)p + (a & 4094));
next = *(const u16 *)((const u8 *)p + ((a + 2) & 4094));
st->m_dbin = next;
last = st->m_movemr == 0;
step_movem(st);
st->m_icount -= 8;
if(last)
break;
a += 4;
}
st->m_aob = a + 2;
st->m_at = a + 2;
st->m_au = a + 4;
st->m_base_ssw = SSW_DATA | SSW_R;
st->m_edb = next;
st->m_t = 1;
return {C};
}
}
'''}


def whole_list(r, done):
    """The way in of a loop's function that moves a whole list at once, for
    the states that have one (done: the loop's number for the list done)."""
    text = WHOLE_LISTS.get(r.state.name)
    return text.replace('{C}', str(done)) if text else ''

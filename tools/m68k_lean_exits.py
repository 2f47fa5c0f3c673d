"""The ways a path of the lean rendering (tools/m68k_lean.py) leaves: to the
partial handler at an access, and at the instruction end, with the stores
made there.
"""

import m68k_lean_movem
from m68k_lean_errors import PathUnsupported, Unsupported
from m68k_lean_expr import assignment, atom, if_goto, number
from m68k_lean_expr import line as joined_lines
from m68k_lean_host import (MAX_PARAMS, call_arguments, end_store_function, fused_call, value_refs,
                            worth_a_call)
from m68k_lean_ir import (CCR_FIELD_OF, EXIT, DeferredCall, End, ExitCall, Line, Ref, field, goto,
                          label, store)
from m68k_lean_paths import FLAG_FIELDS, GUARDED, MAX_PATHS


class Exits:
    """The ways a path leaves (a mixin of Renderer)."""

    def stores(self, ctx):
        return [store(f, self.c(v[0])) for f, v in sorted(ctx.fields.items())
                if v[0] is not None and v[1]] + ([self.ccr_store(ctx.ccr)] if ctx.ccr else [])

    def note_exit(self, ctx):
        k = set(ctx.killed)
        self.kill = k if self.kill is None else self.kill & k

    def exit_to_handler(self, ctx, substate, cond, out, page=None):
        """The access at this point goes to the partial handler: the record as
        the handlers leave it right before the access, then substate a."""
        if self.outlining is not None:
            m68k_lean_movem.exit_in_function(self, ctx, substate, cond, out, page)
            return
        self.note_exit(ctx)
        name = f'XL{len(self.exits)}'
        code = [label(name)] + self.cycle_line(ctx) + self.exit_calls(ctx) + self.stores(ctx) + \
            [Line(assignment(field('m_inst_substate'), atom(f'{substate}')), 'store',
                  'm_inst_substate'),
             goto(EXIT)]
        self.exits.append(code)
        out.append(Line(if_goto(cond, Ref('label', name))))

    def exit_calls(self, ctx):
        """At an exit, the calls not made yet on this path (kept only where
        the call did not stay in place)."""
        return [ExitCall(self.calls[cid]) for cid in sorted(ctx.open)]

    def cycle_line(self, ctx):
        return [Line(assignment(field('m_icount'), number(f'{ctx.cycles}'), '-='), 'store',
                     'm_icount')] \
            if ctx.cycles else []

    def end(self, ctx, out):
        """An instruction end: a marker line that the module generator turns
        into the stores and the jump to the next block."""
        for cid in sorted(ctx.open):
            out.append(DeferredCall(self.calls[cid]))
        ctx.open = {}
        self.note_exit(ctx)
        self.paths += 1
        if self.paths > MAX_PATHS:
            raise Unsupported(f'more than {MAX_PATHS} paths')
        self.max_cycles = max(self.max_cycles, ctx.cycles)
        for f in GUARDED:
            v = ctx.fields.get(f)
            if not v or v[0] != ('lit', 0, False):
                raise PathUnsupported(f'{f} changed at the end')
        if not ctx.tclear:
            raise PathUnsupported('may change the trace bit')
        # The flags the instruction leaves: the ALU's outputs and the
        # condition codes in one store, made at the end unless the next body
        # overwrites everything it writes first. X has a store of its own
        # where there are others: a compare or a test after an add writes
        # all but X, which the next body then reads from the record. It
        # comes last, as the ALU's outputs may name the record's X as it
        # was.
        flags, written = [], set()
        for f in sorted(FLAG_FIELDS):
            v = ctx.fields.get(f)
            if v and v[0] is not None and v[1]:
                flags.append(store(f, self.c(v[0])))
                written.add(f)
        ccr = dict(ctx.ccr)
        x = {0x10: ccr.pop(0x10)} if 0x10 in ccr and (ccr or flags) else {}
        if ccr:
            flags.append(self.ccr_store(ccr))
            written |= {CCR_FIELD_OF[b] for b in ccr}
        if flags:
            out.append(self.deferred_store(flags, written))
        if x:
            out.append(self.deferred_store([self.ccr_store(x)], {CCR_FIELD_OF[0x10]}))
        items = []
        for f, v in sorted(ctx.fields.items()):
            if v[0] is None or f in GUARDED or f in written or v[0][0] not in ('lit', 'slot', 'loc'):
                continue
            items.append((f, v[0], v[1], str(self.c(v[0]))))
        out.append(End(ctx.cycles, items, self.end_store(items)))

    def end_store(self, items):
        """The host function that stores an end's pending latches where the
        lean code leaves (a fallback of the budget test, an end that is not
        chained), called with their values in the items' order: one call
        instead of a store a latch in the module's cold code. None for a few
        latches."""
        function = end_store_function(items, self.ctype)
        if function is not None:
            self.store_functions.append(function)
        return function

    def deferred_store(self, lines, writes):
        """Stores made at an end unless the next body overwrites every field
        they write first: one host function (called with the values they
        take) where it can be."""
        refs = value_refs(lines)
        if len(refs) <= MAX_PARAMS and all(self.param_type(r) for r in refs) and \
                worth_a_call(lines, call_arguments(refs)):
            line, function = fused_call(lines, self.param_type)
            self.store_functions.append(function)
        else:
            line = Line(joined_lines([line.c for line in lines]), 'store')
        return DeferredCall(None, set(writes), line)

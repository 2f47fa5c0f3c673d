"""Where the lean rendering (tools/m68k_lean.py) places its stores: the calls
whose results may go unused, the fields stored before a helper, the
registers' stores.
"""

from m68k_lean_bits import rt
from m68k_lean_expr import index, ref
from m68k_lean_ir import field, store


class Stores:
    """The placement of stores and calls (a mixin of Renderer)."""

    # -- helper calls whose results may go unused --
    # An ALU step's results (m_isr, m_aluo, ...) are often overwritten by the
    # next step before anything looks at them. Such a call is dropped; one
    # whose results nothing looked at by the instruction's end moves to the
    # end (a #CALL line), where the module generator drops it when the next
    # block overwrites them first. A call stays where it is as soon as
    # anything looks at a result, or changes what it reads, on any path.

    def observed(self, ctx, fields):
        for cid in list(ctx.open):
            if self.calls[cid][1] & fields:
                self.calls[cid][3] = True
                del ctx.open[cid]

    def overwritten(self, ctx, field):
        for cid, rest in list(ctx.open.items()):
            rest.discard(field)
            if not rest:
                del ctx.open[cid]  # dead on this path

    def record_written(self, ctx, field):
        """The record's copy of field changes: a call that reads it must
        run where it stands."""
        for cid in list(ctx.open):
            if field in self.calls[cid][2]:
                self.calls[cid][3] = True
                del ctx.open[cid]

    def all_observed(self, ctx):
        for cid in list(ctx.open):
            self.calls[cid][3] = True
        ctx.open = {}

    def before_helper(self, ctx, reads, writes, out, must=frozenset()):
        self.observed(ctx, reads)
        for f in sorted(must - reads):
            # Overwritten by the call whatever it does: no need to store it.
            if f in self.tracked and ctx.fields.get(f):
                ctx.fields[f] = [None, False]
        for f in sorted(reads | writes):
            if f in self.tracked:
                self.flush_field(ctx, f, out)
                if f in reads and f not in ctx.killed:
                    ctx.seen.add(f)
            elif f in reads and f not in ctx.killed:
                ctx.seen.add(f)
        if 'm_sr' in reads | writes:
            self.flush_ccr(ctx, out)
        if 'm_sr' in reads:
            self.seen_ccr(ctx, 0x1F)

    def flush_field(self, ctx, f, out):
        """Stores a field whose record copy is stale; it is in the record then."""
        v = ctx.fields.get(f)
        if v is None or v[0] is None:
            return
        if v[1]:
            out.append(store(f, self.c_to(v[0], self.ctype(f))))
            self.record_written(ctx, f)
        ctx.fields[f] = [None, False]

    # -- registers --
    # A register's store is made where it stands; its value is remembered
    # (ctx.regs, by the text of the index) for the reads that follow, so
    # that a register written in two halves folds: the second half's step
    # reads the first's value, keeps the half it wrote and stores the whole,
    # and the first store, which nothing looked at, goes (dead_register_stores).
    # Two indexes of different text may be one register: a store forgets the
    # others.

    def register(self, i):
        """The record's copy of register i."""
        return rt(index(ref(field('m_da')), self.c_top(i)), 'u32', True)

    @staticmethod
    def register_key(i_text):
        """Whether an index's text names the same register wherever it is
        read in the body (template values, locals, the stack pointer's index)."""
        return all(r.kind in ('reg', 'slot', 'local') or r == field('m_sp') for r in i_text.refs())

    def register_stored(self, ctx, i, value, line):
        key = self.c_top(i)
        ctx.regs = {}
        if not self.register_key(key):
            return
        self.register_lines[id(line)] = key
        v = self.typed(value, 'u32') if value[0] != 'rt' else value
        if self.is_stable(v):
            ctx.regs[key] = v
            return
        # A value that reads the register's own record copy: (R & M) | rest
        # is the same after the store, R being then the value stored.
        b = self.bits_of(v)
        own = self.register(i)
        if b is not None and all(self.is_stable(a) or (a == own and not r and not l)
                                 for a, r, _, l in b[1]):
            ctx.regs[key] = v

    def forget_registers(self, ctx):
        ctx.regs = {}

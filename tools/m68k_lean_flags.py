"""The lean rendering's condition codes (tools/m68k_lean.py), followed bit by
bit and stored where they are looked at.

ctx.ccr holds the bits of the status register's condition codes that
the record does not hold yet (each 0 or the bit); m_isr, the flags of
the last ALU step, may be held the same way (a ('bits', ...) value).
"""

from m68k_ast import substitute
from m68k_lean_bits import INT_TYPES, arithmetic
from m68k_lean_expr import assignment, binaries, binary, cast, number, parens, ref, ternary
from m68k_lean_ir import CCR_FIELD_OF, C, Line, Ref, field, local, store


class LazyFlags:
    """The condition codes bit by bit (a mixin of Renderer)."""

    def seen_ccr(self, ctx, mask):
        for b, name in CCR_FIELD_OF.items():
            if b & mask and name not in ctx.killed:
                ctx.seen.add(name)

    def record_bit(self, b, ctx, out):
        """The record's condition code bit b, in a local."""
        self.seen_ccr(ctx, b)
        bit = binary(field('m_sr'), '&', number(f'{b}'))
        return ('loc', self.new_local_set('u16', bit, out))

    def bit_value(self, v, ctx, out):
        return self.record_bit(v[1], ctx, out) if v[0] == 'rec' else v

    def bit_op(self, op, x, y, b, ctx, out):
        zero = ('lit', 0, False)
        if x[0] == 'lit' and y[0] == 'lit':
            return self.lit_of({'|': x[1] | y[1], '&': x[1] & y[1], '^': x[1] ^ y[1]}[op], False)
        if op == '&' and zero in (x, y):
            return zero
        for p, q in ((x, y), (y, x)):
            if p[0] == 'lit' and (p[1] == 0 and op in '|^' or p[1] == b and op == '&'):
                return q
        x, y = self.bit_value(x, ctx, out), self.bit_value(y, ctx, out)
        if self.is_known(x) and self.is_known(y):
            return ('known', f'({self.cpp(x)}) {op} ({self.cpp(y)})',
                    arithmetic(self.known_type(x), self.known_type(y)))
        return ('rt', parens(binary(self.c(x), op, self.c(y))))

    def ev_bit(self, e, b, ctx, out):
        """Bit b (in place) of the value of tree e: a stable value, or ('rec',
        b) for the record's own condition code bit."""
        c = self.constant(e)
        if c is not None:
            return self.lit_of(c & b, False)
        k = e[0]
        if k == 'cast' and e[1] in INT_TYPES:
            return self.ev_bit(e[2], b, ctx, out)  # every condition code bit fits
        if k == 'bin' and e[1] in ('|', '^'):
            return self.bit_op(e[1], self.ev_bit(e[2], b, ctx, out), self.ev_bit(e[3], b, ctx, out),
                               b, ctx, out)
        if k == 'bin' and e[1] == '&':
            for x, y in ((e[2], e[3]), (e[3], e[2])):
                m = self.constant(y)
                if m is not None:
                    return self.ev_bit(x, b, ctx, out) if m & b else self.lit_of(0, False)
            return self.bit_op('&', self.ev_bit(e[2], b, ctx, out), self.ev_bit(e[3], b, ctx, out),
                               b, ctx, out)
        if k == 'un' and e[1] == '~':
            return self.bit_op('^', self.ev_bit(e[2], b, ctx, out), self.lit_of(b, False), b, ctx, out)
        if k == '?':
            cv = self.ev(e[1], ctx, out)
            if cv[0] == 'lit':
                return self.ev_bit(e[2] if cv[1] else e[3], b, ctx, out)
            x = self.bit_value(self.ev_bit(e[2], b, ctx, out), ctx, out)
            y = self.bit_value(self.ev_bit(e[3], b, ctx, out), ctx, out)
            if x == y:
                return x
            if self.is_known(cv) and self.is_known(x) and self.is_known(y):
                return ('known', f'({self.cpp(cv)}) ? {self.cpp(x)} : {self.cpp(y)}',
                        arithmetic(self.known_type(x), self.known_type(y)))
            if not self.is_stable(cv):
                cv = self.settle(cv, 's32', out, small=False)
            return ('rt', ternary(self.c(cv), self.c(x), self.c(y)))
        if k == 'call' and e[1] in self.f.macros:
            params, tree = self.f.macros[e[1]]
            return self.ev_bit(substitute(tree, dict(zip(params, e[2]))), b, ctx, out)
        if k == 'name' and not self.in_env(e[1]):
            if e[1] == 'm_sr':
                return ctx.ccr.get(b, ('rec', b))
            v = ctx.fields.get(e[1])
            if e[1] == 'm_isr' and v and v[0] is not None and v[0][0] == 'bits':
                return dict(v[0][1]).get(b, self.lit_of(0, False))
        v = self.settle(self.ev(e, ctx, out), 'u32', out)
        if v[0] == 'lit':
            return self.lit_of(v[1] & b, False)
        return ('rt', parens(binary(self.c(v), '&', number(f'{b}'))))


    def flags_of(self, ctx, name, mask, out):
        """name & mask (m_sr or m_isr, mask a constant), from the bits held
        where they are; None where the value is not held bit by bit."""
        held = {}
        if name == 'm_sr':
            held = {b: v for b, v in ctx.ccr.items() if b & mask}
            rest = mask & ~sum(held)
            if rest & 0x1F:
                self.seen_ccr(ctx, rest)
        else:
            v = ctx.fields.get('m_isr')
            if not (v and v[0] is not None and v[0][0] == 'bits'):
                return None
            held, rest = {b: x for b, x in v[0][1] if b & mask}, 0
        parts = [x for _, x in sorted(held.items()) if x != ('lit', 0, False)]
        if rest:
            sr = C(field('m_sr'))
            parts.insert(0, ('rt', binary(sr, '&', number(f'{rest}')) if rest != 0xFFFF else sr))
        if not parts:
            return self.lit_of(0, False)
        if len(parts) == 1:
            return parts[0]
        return ('rt', binaries('|', [self.c(x) for x in parts]))

    def set_ccr(self, ctx, tree, out):
        """m_sr = tree, a write that changes the condition codes only (a ccr
        helper, or one that keeps the system byte: see keeps_system_byte)."""
        for b in sorted(CCR_FIELD_OF):
            v = self.ev_bit(tree, b, ctx, out)
            if v == ('rec', b):
                continue  # the record's own bit: unchanged
            v = self.bit_value(v, ctx, out)
            if ctx.ccr.get(b) != v:
                ctx.ccr[b] = v
                if CCR_FIELD_OF[b] not in ctx.seen:
                    ctx.killed.add(CCR_FIELD_OF[b])

    def ccr_store(self, bits):
        """The store of condition code bits {bit: value} into the record."""
        mask = sum(bits)
        kept = parens(binary(field('m_sr'), '&', number(f'{0xFFFF & ~mask}u')))
        parts = [self.c(v) for _, v in sorted(bits.items()) if v != ('lit', 0, False)]
        return store('m_sr', cast('u16', parens(binaries('|', [kept] + parts))))

    def flush_ccr(self, ctx, out):
        if ctx.ccr:
            v = ctx.fields.get('m_isr')
            if 0x10 in ctx.ccr and v and v[0] is not None and self.c(v[0]).refs('x_bit'):
                ctx.fields['m_isr'] = [self.settle(v[0], 'u16', out, small=False), v[1]]
            out.append(self.ccr_store(ctx.ccr))
            self.record_written(ctx, 'm_sr')
            ctx.ccr = {}

    def set_isr(self, ctx, tree, out):
        """m_isr = tree: held bit by bit where its value has the condition
        code bits only."""
        m = self.max_bits(tree)
        if m is None or m & ~0x1F:
            self.assign(ctx, ('name', 'm_isr'), self.ev(tree, ctx, out), out)
            return
        # The ALU steps copy X from the status register: where the record
        # holds it, the value names the record's bit, which stays as it is
        # until a store of X (flush_ccr settles such values first).
        bits = tuple((b, self.bit_value(v, ctx, out) if v != ('rec', 0x10) else
                      ('rt', ref(Ref('x_bit'))))
                     for b, v in ((b, self.ev_bit(tree, b, ctx, out)) for b in sorted(CCR_FIELD_OF)))
        if all(v[0] == 'lit' for _, v in bits):
            self.assign(ctx, ('name', 'm_isr'), self.lit_of(sum(v[1] for _, v in bits), False), out)
            return
        if all(self.is_known(v) for _, v in bits):
            self.assign(ctx, ('name', 'm_isr'), ('known', ' | '.join(
                f'({self.cpp(v)})' for _, v in bits), 's32'), out)
            return
        self.assign(ctx, ('name', 'm_isr'), ('bits', bits), out)

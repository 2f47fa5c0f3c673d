"""The values of the lean rendering (tools/m68k_lean.py) and what is known of
their bits: C's integer types of module-time values, and the known-bits
domain, both as plain functions and as the renderer's methods (KnownBits).
"""

from m68k_lean_expr import binaries, binary, cast, number, parens, text_length
from m68k_lean_ir import C


# --- C's integer types (of module-time values) ---------------------------------------

INT_TYPES = ('u8', 'u16', 'u32', 's8', 's16', 's32')


def promoted(ty):
    """The type after the integer promotions (int is 32 bits)."""
    return {'u8': 's32', 'u16': 's32', 's8': 's32', 's16': 's32', 's32': 's32', 'u32': 'u32'}.get(ty)


def slot_value_type(ty):
    """The type of the value of a slot declared ty ('auto' where the C++
    compiler settles it from its module-time expression)."""
    return promoted(ty) if ty in INT_TYPES else 'auto'


def arithmetic(a, b):
    """The type of the usual arithmetic conversions of a and b."""
    a, b = promoted(a), promoted(b)
    if a is None or b is None:
        return None
    return 'u32' if 'u32' in (a, b) else 's32'


def binary_type(op, a, b):
    if op in ('==', '!=', '<', '>', '<=', '>=', '&&', '||'):
        return 's32'
    if op in ('<<', '>>'):
        return promoted(a)
    return arithmetic(a, b)


# --- values ---------------------------------------------------------------------------

# A value: ('lit', int, unsigned), ('slot', n), ('loc', name), ('rt', C text,
# C type or None, tight, bare) (an expression of the moment: see rt),
# ('known', C++ text, C type or None) (a module-time expression not yet a
# slot). Fields: name -> [value or None (in the record), dirty].


def rt(c, ty=None, tight=False, bare=None, bits=None):
    """A run-time expression: its C text, its C type where C's rules give it,
    whether it is an operand of any operator as it stands (a name, a field,
    an element, a call, a cast: no parentheses around it), for a cast the
    text it converts (the value a store into its own type may take as is),
    and its bits where they are followed (see bits_max)."""
    return ('rt', c, ty if ty in INT_TYPES else None, tight, bare, bits)


# The values of each integer type.
RANGES = {'u8': (0, 0xFF), 's8': (-0x80, 0x7F), 'u16': (0, 0xFFFF), 's16': (-0x8000, 0x7FFF),
          'u32': (0, 0xFFFFFFFF), 's32': (-0x80000000, 0x7FFFFFFF)}


def same_value_cast(src, ty):
    """Whether converting a value of C type src to ty changes nothing: not
    its value, nor its type once the integer promotions made it an operand
    (a u16 widened to s32, an s32 to s32)."""
    if src not in RANGES or ty not in RANGES:
        return False
    (lo, hi), (a, b) = RANGES[src], RANGES[ty]
    return a <= lo and hi <= b and promoted(src) == promoted(ty)


# --- values whose bits are partly known -------------------------------------------
# An unsigned value made of masks, ors and constant shifts is followed as
# bits: (constant, parts), its value the constant or'ed with each part
# ((atom >> right) & mask) << left, an atom being a value of an unsigned type
# (a local, a module-time value, a field). A word put into a long and taken
# out again, or a register half replaced and then masked off, folds away: the
# parts whose mask became empty go, and a value all of whose parts are
# module-time values is one itself. The mask of a part always fits its
# atom's bits shifted right, and its bits shifted left fit 32.

MASK32 = 0xFFFFFFFF
WIDTH_MASK = {'u8': 0xFF, 'u16': 0xFFFF, 'u32': MASK32}
MAX_PARTS = 4


def bits_max(b):
    """Every bit b may have set."""
    m = b[0]
    for _, _, mask, left in b[1]:
        m |= mask << left
    return m


def _bits(const, parts):
    merged = {}
    for atom, right, mask, left in parts:
        if mask:
            key = (atom, right, left)
            merged[key] = merged.get(key, 0) | mask
    if len(merged) > MAX_PARTS:
        return None
    return const & MASK32, tuple((a, r, m, l) for (a, r, l), m in merged.items())


def bits_and(b, m):
    m &= MASK32
    return _bits(b[0] & m, [(a, r, mask & (m >> left), left) for a, r, mask, left in b[1]])


def bits_or(b, c):
    return _bits(b[0] | c[0], b[1] + c[1])


def bits_shl(b, n):
    return _bits(b[0] << n, [(a, r, mask & (MASK32 >> (left + n)), left + n)
                             for a, r, mask, left in b[1]])


def bits_shr(b, n):
    parts = []
    for a, r, mask, left in b[1]:
        if left >= n:
            parts.append((a, r, mask, left - n))
        else:
            parts.append((a, r + n - left, mask >> (n - left), 0))
    return _bits(b[0] >> n, parts)


class KnownBits:
    """The renderer's bits of its values (a mixin of Renderer: it uses the
    renderer's types, texts and the slots' and locals' known bits)."""

    def max_bits(self, e):
        """The bits tree e's value may have (None: any)."""
        c = self.constant(e)
        if c is not None:
            return c & 0xFFFFFFFF
        k = e[0]
        if k == 'cast':
            m = self.max_bits(e[2])
            width = {'u8': 0xFF, 'u16': 0xFFFF}.get(e[1])
            return m if width is None else width if m is None else m & width
        if k == 'bin' and e[1] in ('|', '^', '&'):
            a, b = self.max_bits(e[2]), self.max_bits(e[3])
            if e[1] == '&':
                return b if a is None else a if b is None else a & b
            return None if a is None or b is None else a | b
        if k == '?':
            a, b = self.max_bits(e[2]), self.max_bits(e[3])
            return None if a is None or b is None else a | b
        return None
    def atom_max(self, v):
        """The bits a value of an unsigned type may have (None: another type)."""
        ty = self.type_of(v)
        if ty not in WIDTH_MASK:
            return None
        m = WIDTH_MASK[ty]
        if v[0] == 'slot':
            m &= self.slot_max.get(v[1], m)
        elif v[0] == 'known':
            m &= self.known_max.get(v[1], m)
        return m

    def bits_of(self, v):
        """The bits of a value, (constant, parts), or None."""
        if v[0] == 'lit':
            return (v[1], ()) if 0 <= v[1] <= MASK32 else None
        if v[0] == 'rt' and len(v) > 5 and v[5] is not None:
            return v[5]
        if v[0] == 'loc' and v[1] in self.local_bits:
            return self.local_bits[v[1]]
        if v[0] not in ('loc', 'slot', 'known', 'rt') or v[0] == 'rt' and not (len(v) > 3 and v[3]):
            return None  # a run-time atom is a name, a field, an element, a call or a cast
        m = self.atom_max(v)
        return None if m is None else (0, ((v, 0, m, 0),))

    def bits_op(self, op, a, b, ty):
        """The bits of a op b, of C type ty, or None."""
        if ty not in ('u32', 's32') or op not in ('&', '|', '<<', '>>'):
            return None
        x = self.bits_of(a)
        if x is None:
            return None
        if op in ('<<', '>>'):
            if b[0] != 'lit' or not 0 <= b[1] < 32:
                return None
            r = bits_shl(x, b[1]) if op == '<<' else bits_shr(x, b[1])
            if op == '<<' and ty != 'u32' and bits_max(x) << b[1] > 0x7FFFFFFF:
                return None  # out of an int's range
        else:
            y = self.bits_of(b)
            if y is None:
                return None
            if op == '|':
                r = bits_or(x, y)
            elif not y[1]:
                r = bits_and(x, y[0])
            elif not x[1]:
                r = bits_and(y, x[0])
            else:
                return None
        if r is None or ty != 'u32' and bits_max(r) > 0x7FFFFFFF:
            return None
        return r

    def bits_cast(self, v, ty):
        """The bits of (ty)v, or None."""
        x = self.bits_of(v)
        if x is None:
            return None
        if ty in WIDTH_MASK:
            return bits_and(x, WIDTH_MASK[ty])
        return x if ty in RANGES and bits_max(x) <= RANGES[ty][1] else None

    def with_bits(self, v, b, ty):
        """v, an expression of C type ty whose bits are b (or None): a
        literal or a module-time value where its bits say so, else the
        shorter of its text and the text of its bits."""
        if b is None:
            return v
        if not b[1]:
            return self.lit_of(b[0], ty == 'u32')
        if not b[0] and len(b[1]) == 1:
            a, right, mask, left = b[1][0]
            if not right and not left and mask == self.atom_max(a) and \
                    promoted(self.type_of(a)) == promoted(ty):
                return a  # the value is that one
        if all(self.is_known(a) for a, _, _, _ in b[1]):
            if v[0] != 'known':
                text, _ = self.bits_text(b, ty, lambda a: C(self.cpp(a)))
                v = ('known', text.render(), ty)
            self.known_max[v[1]] = bits_max(b)
            return v
        text, tight = self.bits_text(b, ty, self.c)
        if v[0] == 'rt' and text_length(text) >= text_length(v[1]):
            return v[:5] + (b,)
        return rt(text, ty, tight, None, b)

    def bits_text(self, b, ty, text_of):
        """(C text, tight) of bits b as a value of type ty (text_of: an atom's
        text)."""
        def wrap(t, tight):
            return t if tight else parens(t)

        pieces = []  # (text, tight, C type)
        for atom, right, mask, left in b[1]:
            t, tight, t_ty = text_of(atom), True, self.type_of(atom)
            m = self.atom_max(atom)
            if right:
                t, tight, m = binary(wrap(t, tight), '>>', number(f'{right}')), False, m >> right
                t_ty = promoted(t_ty)
            if mask != m:
                t, tight, t_ty = binary(wrap(t, tight), '&', number(f'{mask}u')), False, 'u32'
            if left:
                if t_ty != 'u32':
                    t, tight = cast('u32', wrap(t, tight)), True
                t, tight, t_ty = binary(wrap(t, tight), '<<', number(f'{left}')), False, 'u32'
            pieces.append((t, tight, t_ty))
        if b[0]:
            pieces.append((number(f'{b[0]}u'), True, 'u32'))
        if len(pieces) == 1:
            t, tight, t_ty = pieces[0]
        else:
            t = binaries('|', [wrap(p, tight) for p, tight, _ in pieces])
            tight = False
            t_ty = 'u32' if any(p_ty == 'u32' for _, _, p_ty in pieces) else 's32'
        if promoted(t_ty) != promoted(ty):
            t, tight = cast(ty, wrap(t, tight)), True
        return t, tight

    def remember_bits(self, name, v, ty):
        """Keeps the bits of a local of type ty set to v, with a part that
        reads the record replaced by the local's own bits where no other
        part has them."""
        b = self.bits_of(v) if v[0] == 'rt' else None
        if b is None or not b[1]:
            return
        if ty in WIDTH_MASK:
            b = bits_and(b, WIDTH_MASK[ty])
        elif not (ty in RANGES and bits_max(b) <= RANGES[ty][1]):
            return
        parts = []
        for i, (atom, right, mask, left) in enumerate(b[1]):
            if self.is_stable(atom):
                parts.append((atom, right, mask, left))
                continue
            if (mask << left) & bits_max((b[0], b[1][:i] + b[1][i + 1:])):
                return
            parts.append((('loc', name), 0, mask << left, 0))
        b = _bits(b[0], parts)
        if b is not None:
            self.local_bits[name] = b

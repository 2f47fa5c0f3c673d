"""The lean rendering of an instruction state (back end of gen_m68k_templates).

The exact template of a state does every store of every micro-step, as the
handlers do. The lean rendering is the same micro-code evaluated at build time
for the path on which no access yields: each latch of the record (m_pc, m_au,
m_aob, m_irc, m_dbin, m_edb, ...) is followed through the steps as

- a literal (a constant of the micro-code: 0, SSW_DATA | SSW_R, ...),
- a slot: a value known when the module is generated, a C expression over the
  instruction's address, its opcode, the image words the prefetch reads and
  the slots before it; the module generator computes the slots of each
  instruction with a host function written here (`lean_k_<state>`) and pastes
  their numbers where the text says @K<n>@,
- a local: a run-time value kept in a C local,
- an expression over those that nothing has needed yet (the ALU's outputs,
  the condition codes bit by bit),
- or the record's own copy.

Only the record's copy is visible to the handlers: a latch whose value is not
in the record is stored at every point where the rendering may leave (an
access that is not to a plain-memory page, or at an odd address, hands over
to the partial handler right at the access; the instruction end stores what
the next instruction does not overwrite before it could leave), and before a
helper call that reads or writes it. Program fetches at a known address are
the image's words (slots), so the instruction's closing (the next opcode, its
constant, its decoded state) folds away.

The statements come as trees (tools/m68k_ast.py, each text read once); a
statement the evaluator cannot read stops the build. The ALU steps and the
status setters are evaluated in place from their declaration
(tools/m68k_helper_defs.py, which their C text comes from); what another
helper reads and writes is what it declares (read_effects). The
flags an instruction leaves are stored at its end unless the next body
overwrites them first; a state that leaves flags also gets an eager rendering,
the steps called where they stand, for blocks whose next body looks at the
flags (render_lean_or_why); a long compare, add or subtract, or a 32-bit
result whose flags a move leaves, names its operands and one call that
stores its flags from them, so that the module writer can give a
conditional branch right after it its condition from those operands
(flag_operands). Loops become join points, or host
functions where their accesses are word accesses (made on plain pages in
the function: tools/m68k_lean_movem.py) or none. A path with a step that could change what
the module's entry guard tests (the status register's system byte, the stack
pointer choice, a pending or forced next state), or an access of another kind
than the plain ones (CPU space, read-modify-write), hands over to the exact
rendering at the label before that step; a state where no label comes before
such a step, or whose rendering grows too large, keeps its exact template
alone. The body is a list of C lines and typed steps (tools/m68k_lean_ir.py),
which tools/m68k_lean_data.py writes as tables for the recompiler.

Here are the renderer's core (the evaluation of statements and expressions
to that body, the accesses, the walk of the paths) and the entry points; the
rest is by concern in modules of their own: m68k_lean_bits.py (values' C
types and their known bits), m68k_lean_flags.py (the condition codes bit by
bit), m68k_lean_stores.py (where stores and calls are placed),
m68k_lean_exits.py (the ways a path leaves), m68k_lean_loops.py,
m68k_lean_paths.py (the field groups, the limits, one path of the walk),
m68k_lean_host.py (the host functions: page accesses, fused runs, closed
forms), m68k_lean_passes.py (passes over a rendered body),
m68k_lean_long.py (long operations made whole), m68k_lean_branch.py (a long
compare's flags for the branch after it) and m68k_lean_errors.py.
"""

import re

import m68k_ast
import m68k_c_print
import m68k_lean_expr
import m68k_helper_defs
import m68k_lean_match as match
import m68k_lean_movem
from m68k_lean_expr import (assignment, binaries, binary, braces, cast, if_goto, if_open, index, number,
                            parens, ref, statement, ternary, text_length, unary)
from m68k_lean_expr import call as c_call
from m68k_lean_expr import name as c_name
from m68k_helper_read import FUNCTION_BODY_RE, check_helpers, read_effects
from m68k_lean_bits import (INT_TYPES, WIDTH_MASK, KnownBits, arithmetic, binary_type, bits_max, promoted,
                            rt, same_value_cast, slot_value_type)
from m68k_lean_errors import LeanError, PathUnsupported, Unsupported
from m68k_lean_exits import Exits
from m68k_lean_flags import LazyFlags
from m68k_lean_host import (PAGE_ACCESS, PAGE_INLINE, PageAccess, fuse_runs, hot_cost,
                            one_page_pairs, page_parts)
from m68k_lean_ir import (BLOCK_END, RECORD, C, Cold, DeferredCall, End, ExitCall, HelperCall,
                          KnownElse, KnownFi, KnownIf, Line, Locals, Ref, field, goto, label, local,
                          local_refs, slot, store)
from m68k_lean_long import whole_long_steps
from m68k_lean_loops import Loops
from m68k_lean_passes import (dead_register_stores, drop_dead_locals, fold_read_once,
                              share_equal_locals, sink_flag_locals)
from m68k_lean_paths import (ACCESS_REASONS, EXCLUDED, FORBIDDEN_WRITES, GUARDED, HELD, MAX_LINES,
                             Ctx)
from m68k_lean_stores import Stores

# Taken from here by the generator and its tests.
from m68k_lean_bits import bits_and, bits_or, bits_shl, bits_shr  # noqa: F401
from m68k_lean_branch import branch_condition, flag_operands  # noqa: F401
from m68k_lean_host import (CLOSED, FUSED, PAGE_ACCESS_DECLS, TABLE_TYPE, HostFunction,  # noqa: F401
                            fused_functions)

parse_expr = m68k_ast.expression
substitute = m68k_ast.substitute


# --- what the shared headers tell ---------------------------------------------------
# The helpers' declared effects, and the ALU steps and status setters the lean
# rendering evaluates in place, from their declaration checked against their C
# bodies: tools/m68k_helper_read.py, tools/m68k_helper_defs.py.

class Facts:
    """The record's fields and their types, the constants, the register-part
    macros, for each helper of the helpers block the record fields it reads
    and writes (as it declares them), the helpers evaluated in place (their
    declaration: defs, checked against the helpers' C bodies) and, with why,
    those called (called_helpers: [(why, [names])])."""

    def __init__(self, record, constants, macros, helpers, defs=None, called=None):
        self.fields = {}  # name -> C type
        self.arrays = set()
        for ty, name, arr in re.findall(r'^\s*(?:const\s+)?([\w ]+?[\s*]+)(m_\w+)(\[\d+\])?;', record,
                                        re.M):
            ty = ty.strip()
            if arr:
                self.arrays.add(name)
            self.fields[name] = ty
        self.constants = {}
        for body in re.findall(r'enum\s*\{(.*?)\}', constants, re.S):
            for name, value in re.findall(r'(\w+)\s*=\s*([^,\n]+)', body):
                self.constants[name] = value.strip()
        self.macros = {}  # register-part macros: name -> (params, tree)
        self.empty_macros = set()
        for name, params, body in re.findall(r'#define (\w+)\(([^)]*)\)[ \t]*(.*)', macros):
            if not body.strip():
                self.empty_macros.add(name)
                continue
            ps = [p.strip() for p in params.split(',')]
            self.macros[name] = (ps, parse_expr(body))
        self.helpers, self.must_write, self.ccr_only = read_effects(helpers, self.fields)
        self.inline, self.called_helpers = check_helpers(
            helpers, self.helpers, self.must_write, self.ccr_only,
            m68k_helper_defs.HELPERS if defs is None else defs,
            m68k_helper_defs.CALLED if called is None else called)
        # The helpers that name the registers (none do: the micro-code moves
        # them itself); a register's store before one of them must stay.
        self.register_helpers = {name for _, name, _, body in FUNCTION_BODY_RE.findall(helpers)
                                 if re.search(r'\bm_da\b', body)}
        self.register_helpers |= {name for name, (_, reads, writes, _) in self.helpers.items()
                                  if 'm_da' in reads | writes}

    def check_fields(self, names):
        """The fields the back end names itself are the record's."""
        names = set(names)
        for group in (EXCLUDED, GUARDED, FORBIDDEN_WRITES):
            if not group <= names:
                raise LeanError(f'not fields of the record: {sorted(group - names)}')


class LeanState:
    """The lean rendering of one state: the body text, the host function that
    computes its slots, the highest cycle total of its paths, and the fields
    that every path writes before anything could look at the record."""

    def __init__(self, body, slots_cpp, max_cycles, kill, slot_count):
        self.body = body
        self.slots_cpp = slots_cpp
        self.max_cycles = max_cycles
        self.kill = kill
        self.slot_count = slot_count


class Emission:
    """What the walk makes besides the body's code: the exits (cold code),
    the helper calls that may turn out unused ([call, writes, inputs, needed,
    line]), the hand-overs (label, why), the fields every exit so far finds
    written (kill), the highest cycle total of the ends and the number of
    paths. A path that may hand over is walked on a fork, which is committed
    where the path holds and dropped where it hands over."""
    __slots__ = ('exits', 'calls', 'handovers', 'kill', 'max_cycles', 'paths')

    def __init__(self):
        self.exits, self.calls, self.handovers = [], [], []
        self.kill, self.max_cycles, self.paths = None, 0, 0

    def fork(self):
        e = Emission()
        e.exits, e.calls, e.handovers = list(self.exits), list(self.calls), list(self.handovers)
        e.kill = None if self.kill is None else set(self.kill)
        e.max_cycles, e.paths = self.max_cycles, self.paths
        return e

    def commit(self, fork):
        for name in self.__slots__:
            setattr(self, name, getattr(fork, name))


def _emitted(name):
    return property(lambda self: getattr(self.em, name),
                    lambda self, value: setattr(self.em, name, value))


class Renderer(KnownBits, LazyFlags, Stores, Exits, Loops):
    exits, calls, handovers = _emitted('exits'), _emitted('calls'), _emitted('handovers')
    kill, max_cycles, paths = _emitted('kill'), _emitted('max_cycles'), _emitted('paths')

    def __init__(self, facts, state, accesses, operands, exact_labels=(), inline=True,
                 slots_from=None):
        self.f = facts
        self.inline = inline  # the ALU steps and status setters evaluated in place
        self.exact_labels = set(exact_labels)
        self.state = state
        self.accesses = accesses
        self.operands = operands  # name -> tree (over m_da, RX, ...)
        m68k_lean_expr.FIELDS = facts.fields  # the fields' values typed as made
        self.slots = []  # C++ statements
        self.slot_index = {}  # (C++ expression, type) -> slot
        self.slot_types = []
        self.slot_max = {}  # slot -> the bits it may have, where fewer than its type's
        self.known_max = {}  # C++ text of a module-time value -> the same
        if slots_from is not None:  # another rendering of the state: one set of slots
            self.slots = list(slots_from.slots)
            self.slot_index = dict(slots_from.slot_index)
            self.slot_types = list(slots_from.slot_types)
            self.slot_max = dict(slots_from.slot_max)
        self.locals = []  # (name, C type)
        self.local_types = {}
        self.local_bits = {}  # local -> its bits, where followed (every local is set once)
        self.em = Emission()  # what the walk has made besides its code
        self.lines = 0
        self.tracked = {n for n, t in facts.fields.items()
                        if n not in facts.arrays and n not in EXCLUDED and '*' not in t and
                        t in ('u8', 'u16', 'u32', 's32')}
        self.bodies = {}  # loop head -> the ops of its loop
        self.heads = self.loop_heads()
        # Long ALU operations made whole: op index -> its statements.
        self.rewritten, self.must_fetch = ({}, set()) if self.heads else \
            whole_long_steps(state.ops, accesses, facts)
        self.lets = {}  # the values the rewritten steps name
        self.loop_labels = 0
        self.outlining = None  # while a loop is rendered as a host function: its ops
        self.pending_loops = []  # (text, parameter types) of loops as host functions
        self.outline_exits = {}  # op index -> exit number, of that loop
        self.outline_seen = set()  # the record fields its code may read
        self.envs = []  # the parameters and locals of the helpers being inlined
        self.ccr_helper = False  # inlining a helper whose m_sr writes are the condition codes'
        self.store_functions = []  # host functions of the flags' deferred stores
        self.register_lines = {}  # id of a register's store line -> its index's text
        self.page_accesses = []  # the word accesses made on plain pages (PageAccess)

    # -- slots, locals --

    def new_slot(self, cpp, ctype):
        if ctype is None and cpp in ('in.rx', 'in.ry'):
            ctype = 'u32'
        if (cpp, ctype) in self.slot_index:
            return ('slot', self.slot_index[(cpp, ctype)])
        n = len(self.slot_types)
        self.slot_index[(cpp, ctype)] = n
        m = self.known_max.get(cpp)
        if m is None and cpp.startswith('(') and cpp.endswith(')'):
            m = self.known_max.get(cpp[1:-1])
        if m is not None and ctype in WIDTH_MASK:
            self.slot_max[n] = m & WIDTH_MASK[ctype]
        if ctype is None:
            self.slots.append(f'\tauto k{n} = {cpp};\n\to.set({n}, k{n});')
        else:
            self.slots.append(f'\t{ctype} k{n} = ({ctype})({cpp});\n\to.set({n}, k{n});')
        self.slot_types.append(ctype)
        return ('slot', n)

    def new_local(self, ctype):
        name = f'v{len(self.locals)}'
        self.locals.append((name, ctype))
        self.local_types[name] = ctype
        return name

    def new_local_set(self, ctype, value, out):
        """A new local of C type ctype set to value (C) in out; its name."""
        name = self.new_local(ctype)
        out.append(Line(assignment(ref(local(name), ctype), value), 'local', name))
        return name

    # -- expressions --

    def ctype(self, field):
        return self.f.fields[field]

    # -- values that stay unevaluated --
    # A value the rendering holds instead of storing (an ALU result, a flag)
    # must mean the same wherever it is printed later: it may name locals,
    # slots and registers, never the record, whose copy may change. Small
    # ones are held as text; larger ones that may be printed several times
    # go into a local (which the dead-locals pass drops when nothing prints
    # it).

    @staticmethod
    def is_stable(v):
        if v[0] in ('lit', 'slot', 'known', 'loc'):
            return True
        if v[0] == 'bits':
            return all(Renderer.is_stable(b) for _, b in v[1])
        return v[0] == 'rt' and not v[1].refs('field', 'record', 'helper', 'host', 'exit', 'end',
                                               'label')

    def settle(self, v, ty, out, small=True):
        """v as a value that may be printed anywhere later (a local of type
        ty where it reads the record or is not small)."""
        if v[0] in ('lit', 'slot', 'known', 'loc'):
            return v
        if self.is_stable(v) and v[0] == 'rt' and small and len(v[1].refs()) <= 1 and \
                text_length(v[1]) <= 32:
            return v
        name = self.new_local_set(ty, self.c_to(v, ty), out)
        self.remember_bits(name, v, ty)
        return ('loc', name)

    def typed(self, v, ty):
        """v converted to the C type ty."""
        if v[0] == 'lit':
            folded = self.fold_cast(ty, v)
            if folded is not None:
                return folded
        if v[0] == 'slot' and self.slot_types[v[1]] == ty:
            return v
        if v[0] == 'loc' and self.local_types[v[1]] == ty:
            return v
        return self.cast(ty, v)

    def cast(self, ty, v):
        """(ty)v, v not a literal."""
        b = self.bits_cast(v, ty)
        if self.is_known(v):
            return self.with_bits(('known', f'({ty})({self.cpp(v)})', ty), b, ty)
        if same_value_cast(self.type_of(v), ty):
            return v
        # TinyCC converts an s8 to u16 without cutting the sign extension
        # off at 16 bits; through an int it does.
        text = self.c(v)
        text = cast(ty, cast('s32', text) if ty == 'u16' and self.type_of(v) == 's8' else text)
        return self.with_bits(rt(text, ty, True, self.c_top(v)), b, ty)

    def type_of(self, v):
        """The C type of a value, where it is known."""
        if v[0] == 'loc':
            return self.local_types[v[1]]
        if v[0] == 'rt':
            return v[2] if len(v) > 2 else None
        return self.known_type(v) if v[0] in ('lit', 'slot', 'known') else None

    # -- helpers evaluated in place --

    def inline_call(self, name, vals, ctx, out):
        """Evaluates an inlined helper's body on the values of its arguments;
        its value (or None)."""
        ret, params, _, steps = self.f.inline[name]
        env, types = {}, {}
        for (ty, p), v in zip(params, vals):
            env[p], types[p] = self.settle(self.typed(v, ty), ty, out), ty
        outer = self.ccr_helper
        self.envs.append(env)
        self.ccr_helper = name in self.f.ccr_only
        try:
            for step in steps:
                if step[0] == 'decl':
                    _, ty, n, tree = step
                    types[n] = ty
                    env[n] = self.settle(self.typed(self.ev(tree, ctx, out), ty), ty, out)
                elif step[0] == 'return':
                    return self.typed(self.ev(step[1], ctx, out), ret)
                else:
                    self.helper_statement(step[1], env, types, ctx, out)
        finally:
            self.envs.pop()
            self.ccr_helper = outer
        return None

    def helper_statement(self, st, env, types, ctx, out):
        if st[0] == 'expr' and st[1][0] == 'comma':
            self.helper_statement(('expr', st[1][1]), env, types, ctx, out)
            self.helper_statement(('expr', st[1][2]), env, types, ctx, out)
            return
        # A helper's own variable: x = E, and if (c) x = E.
        if st[0] == 'if':
            c, body = st[1], st[2]
            if body[0] == 'expr' and body[1][0] == 'assign' and body[1][1][0] == 'name' and \
                    body[1][1][1] in env:
                target = body[1][1]
                st = ('expr', ('assign', target, ('?', c, body[1][2], target)))
        if st[0] == 'expr' and st[1][0] == 'assign' and st[1][1][0] == 'name' and \
                st[1][1][1] in env:
            n = st[1][1][1]
            env[n] = self.settle(self.typed(self.ev(st[1][2], ctx, out), types[n]), types[n], out)
            return
        self.statement(st, ctx, out)

    def in_env(self, name):
        return bool(self.envs) and name in self.envs[-1]

    def field_value(self, ctx, name, out):
        """The value of a tracked field, or its record copy."""
        v = ctx.fields.get(name)
        if v is not None and v[0] is not None:
            return v[0]
        if name not in ctx.killed:
            ctx.seen.add(name)
        self.observed(ctx, {name})
        return rt(C(field(name)), self.ctype(name), True)

    def lit_of(self, value, unsigned):
        return ('lit', value, unsigned)

    def cpp(self, v):
        """C++ text of a module-time value (literal, slot, known)."""
        if v[0] == 'lit':
            return f'{v[1]}u' if v[2] else f'({v[1]})'
        if v[0] == 'slot':
            return f'k{v[1]}'
        if v[0] == 'known':
            return f'({v[1]})'
        raise AssertionError(v)

    def c(self, v):
        """C text of a value in the module."""
        if v[0] == 'lit':
            return number(f'{v[1]}u' if v[2] else f'{v[1]}') if v[2] or v[1] >= 0 else \
                parens(unary('-', number(f'{-v[1]}')))
        if v[0] == 'slot':
            return ref(slot(v[1]), slot_value_type(self.slot_types[v[1]]))
        if v[0] == 'known':
            return self.c(self.new_slot(v[1], v[2]))
        if v[0] == 'loc':
            return ref(local(v[1]), self.local_types[v[1]])
        if v[0] == 'bits':
            parts = [self.c(b) for _, b in v[1] if b != ('lit', 0, False)]
            return parens(binaries('|', parts)) if parts else number('0')
        return v[1] if len(v) > 3 and v[3] else parens(v[1])

    def c_top(self, v):
        """C text of a value where it stands alone (an assignment's value, an
        argument, an index): no parentheses around it."""
        return v[1] if v[0] == 'rt' else self.c(v)

    def c_to(self, v, ty):
        """C text of a value stored into a place of C type ty: a cast to ty,
        or to a 32-bit type, is the conversion the store makes."""
        if v[0] == 'rt' and len(v) > 4 and v[4] is not None and ty in INT_TYPES and \
                v[2] in (ty, 'u32', 's32'):
            return v[4]
        return self.c_top(v)

    def is_known(self, v):
        return v[0] in ('lit', 'slot', 'known')

    def known_type(self, v):
        """The C type of a module-time value, where C's rules give it."""
        if v[0] == 'lit':
            return 'u32' if v[2] else 's32'
        if v[0] == 'slot':
            return self.slot_types[v[1]] if self.slot_types[v[1]] in INT_TYPES else None
        return v[2] if v[0] == 'known' and v[2] in INT_TYPES else None

    def ev(self, e, ctx, out):
        k = e[0]
        if k == 'num':
            return self.lit_of(e[1], e[2] or e[1] > 0x7fffffff)
        if k == 'name':
            n = e[1]
            if self.in_env(n):
                return self.envs[-1][n]
            if n in self.lets:
                return self.lets[n]
            if n == 'm_sr':
                return self.flags_of(ctx, 'm_sr', 0xFFFF, out)
            if n in self.operands:
                return self.ev(self.operands[n], ctx, out)
            if n in ('RX', 'RY'):
                return ('known', 'in.' + n.lower(), 'u32')
            if n in ('RXA', 'RYA'):
                return rt(m68k_lean_expr.ref(Ref('reg', n)), None, True)
            if n in self.f.constants:
                return self.ev(parse_expr(self.f.constants[n]), ctx, out)
            if n in self.tracked:
                return self.field_value(ctx, n, out)
            if n in self.f.fields and n not in self.f.arrays:
                if n in ('m_icount', 'm_inst_substate'):
                    raise Unsupported(f'reads {n}')
                return rt(C(field(n)), self.ctype(n), True)
            raise LeanError(f'unknown name {n}')
        if k == 'cast':
            v = self.ev(e[2], ctx, out)
            if v[0] == 'lit':
                folded = self.fold_cast(e[1], v)
                if folded is not None:
                    return folded
            return self.cast(e[1], v)
        if k == 'un':
            v = self.ev(e[2], ctx, out)
            if v[0] == 'lit' and e[1] == '!':
                return self.lit_of(0 if v[1] else 1, False)
            if self.is_known(v):
                return ('known', f'{e[1]}{self.cpp(v)}',
                        's32' if e[1] == '!' else promoted(self.known_type(v)))
            return rt(unary(e[1], self.c(v)), 's32' if e[1] == '!' else promoted(self.type_of(v)))
        if k == 'bin':
            return self.ev_bin(e, ctx, out)
        if k == '?':
            c = self.ev(e[1], ctx, out)
            if c[0] == 'lit':
                return self.ev(e[2] if c[1] else e[3], ctx, out)
            a = self.ev(e[2], ctx, out)
            b = self.ev(e[3], ctx, out)
            if self.is_known(c) and self.is_known(a) and self.is_known(b):
                return ('known', f'{self.cpp(c)} ? {self.cpp(a)} : {self.cpp(b)}',
                        arithmetic(self.known_type(a), self.known_type(b)))
            return rt(ternary(self.c(c), self.c(a), self.c(b)),
                      arithmetic(self.type_of(a), self.type_of(b)))
        if k == 'index':
            base = e[1]
            if base == ('name', 'm_da'):
                i = self.ev(e[2], ctx, out)
                held = ctx.regs.get(self.c_top(i))
                return held if held is not None else self.register(i)
            if base == ('name', 'm_decode_table'):
                i = self.ev(e[2], ctx, out)
                if self.is_known(i):
                    return ('known', f'in.decode[{self.cpp(i)}]', 'u16')
                return rt(index(ref(field('m_decode_table')), self.c_top(i)), 'u16', True)
            raise LeanError(f'unknown index of {base}')
        if k == 'call':
            return self.ev_call(e, ctx, out)
        if k == 'assign':
            raise Unsupported('an assignment inside an expression')
        raise LeanError(f'cannot evaluate {e}')

    @staticmethod
    def fold_cast(ty, v):
        bits = int(ty[1:])
        if bits > 32:
            return None
        x = v[1] & ((1 << bits) - 1)
        if ty[0] == 's' and x >> (bits - 1):
            x -= 1 << bits
        if ty == 'u32':
            return ('lit', x, True)
        if x < -0x80000000 or x > 0x7fffffff:
            return None
        return ('lit', x, False)

    def ev_bin(self, e, ctx, out):
        op = e[1]
        # The trace bit of the status register: clear under the guard while
        # no step of the state changed the system byte.
        if op == '&' and e[2] == ('name', 'm_sr') and ctx.tclear and not self.in_env('m_sr'):
            m = self.ev(e[3], ctx, out)
            if m[0] == 'lit' and m[1] >= 0 and (m[1] & ~0x8000) == 0:
                return self.lit_of(0, False)
        # The flags held bit by bit: the bits the mask selects.
        if op == '&':
            for x, y in ((e[2], e[3]), (e[3], e[2])):
                while x[0] == 'cast' and x[1] in ('u16', 'u32', 's32'):
                    x = x[2]  # the 16 bits of m_sr or m_isr, widened
                m = self.constant(y)
                if x in (('name', 'm_sr'), ('name', 'm_isr')) and not self.in_env(x[1]) and \
                        m is not None and 0 <= m <= 0xFFFF:
                    v = self.flags_of(ctx, x[1], m, out)
                    if v is not None:
                        return v
        a = self.ev(e[2], ctx, out)
        if op in ('&&', '||') and a[0] == 'lit':
            if (op == '&&') != bool(a[1]):
                return self.lit_of(1 if a[1] else 0, False)
            b = self.ev(e[3], ctx, out)
            if b[0] == 'lit':
                return self.lit_of(1 if b[1] else 0, False)
            a = self.lit_of(1, False)
        else:
            b = self.ev(e[3], ctx, out)
        if a[0] == 'lit' and b[0] == 'lit':
            r = self.fold(op, a, b)
            if r is not None:
                return r
        ty = binary_type(op, self.type_of(a), self.type_of(b))
        if op in ('==', '!='):
            # Unequal where the bits set for sure or the bits possible say so.
            for x, y in ((a, b), (b, a)):
                bx = self.bits_of(x) if y[0] == 'lit' and y[1] >= 0 else None
                if bx is not None and (bx[0] & ~y[1] or y[1] & ~bits_max(bx)):
                    return self.lit_of(int(op == '!='), False)
        if self.is_known(a) and self.is_known(b):
            v = ('known', f'{self.cpp(a)} {op} {self.cpp(b)}', ty)
        else:
            v = rt(binary(self.c(a), op, self.c(b)), ty)
        return self.with_bits(v, self.bits_op(op, a, b, ty), ty)

    @staticmethod
    def fold(op, a, b):
        x, y = a[1], b[1]
        uns = a[2] or b[2]
        if not (0 <= x <= 0x7fffffff and 0 <= y <= 0x7fffffff):
            return None
        cmp = {'==': x == y, '!=': x != y, '<': x < y, '>': x > y, '<=': x <= y, '>=': x >= y,
               '&&': bool(x) and bool(y), '||': bool(x) or bool(y)}
        if op in cmp:
            return ('lit', 1 if cmp[op] else 0, False)
        r = {'&': x & y, '|': x | y, '^': x ^ y, '+': x + y, '-': x - y, '*': x * y}.get(op)
        if op == '<<' and y < 31:
            r = x << y
        if op == '>>' and y < 31:
            r = x >> y
        if r is None or not 0 <= r <= 0x7fffffff:
            return None
        return ('lit', r, uns)

    def ev_call(self, e, ctx, out):
        name, args = e[1], e[2]
        if name in self.f.macros:
            params, body = self.f.macros[name]
            return self.ev(substitute(body, dict(zip(params, args))), ctx, out)
        h = self.f.helpers.get(name)
        if h is None:
            raise LeanError(f'unknown function {name}')
        record, reads, writes, _ = h
        vals = [self.ev(a, ctx, out) for a in args]
        if record and self.inline and name in self.f.inline:
            return self.inline_call(name, vals, ctx, out)
        if not record:
            if all(self.is_known(v) for v in vals):
                ret = self.f.inline[name][0] if name in self.f.inline else None
                return ('known', f'{name}({", ".join(self.cpp(v) for v in vals)})', ret)
            if name in self.f.inline:
                return self.inline_call(name, vals, ctx, out)
            return rt(c_call(name, [self.c_top(v) for v in vals]),
                      self.f.inline[name][0] if name in self.f.inline else None, True)
        if writes:
            raise Unsupported(f'{name}, which writes the record, inside an expression')
        self.before_helper(ctx, reads, writes, out)
        return rt(c_call(Ref('helper', name), [C(RECORD)] + [self.c_top(v) for v in vals]), None,
                  True)

    # -- statements --

    def assign(self, ctx, target, value, out):
        """target = value."""
        if target[0] == 'name' and target[1] in self.operands:
            target = self.operands[target[1]]
        if target[0] == 'name' and target[1] in self.tracked:
            f = target[1]
            if f in GUARDED:
                if value != ctx.fields.get(f, [None])[0]:
                    raise PathUnsupported(f'writes {f}')
                return
            ctype = self.ctype(f)
            old = ctx.fields.get(f)
            if old is not None and old[0] == value:
                return
            if value[0] == 'lit':
                folded = self.fold_cast(ctype, value)
                if folded is None:
                    value = self.new_slot(self.cpp(value), ctype)
                else:
                    value = folded
            elif value[0] == 'slot' and self.slot_types[value[1]] == ctype:
                pass
            elif value[0] == 'loc' and self.local_types[value[1]] == ctype:
                pass  # every local is assigned once: the field may share it
            elif value[0] in ('slot', 'known'):
                value = self.new_slot(self.cpp(value), ctype)
            elif f in HELD and (value[0] == 'bits' or self.settle(value, ctype, out) == value):
                # An ALU output held as it is: printed where it is looked at
                # or stored, or nowhere.
                if value[0] == 'rt' and self.type_of(value) != ctype:
                    value = self.cast(ctype, value)
                    if value[0] != 'rt':  # its bits made it a literal, a module-time value, ...
                        self.assign(ctx, target, value, out)
                        return
            else:
                name = self.new_local_set(ctype, self.c_to(value, ctype), out)
                self.remember_bits(name, value, ctype)
                value = ('loc', name)
            ctx.fields[f] = [value, True]
            self.overwritten(ctx, f)
            if f not in ctx.seen:
                ctx.killed.add(f)
            return
        if target[0] == 'name' and target[1] in ('m_sr', 'm_sp', 'm_icount', 'm_inst_substate'):
            raise PathUnsupported(f'writes {target[1]}')
        if target[0] == 'index' and target[1] == ('name', 'm_da'):
            i = self.ev(target[2], ctx, out)
            reg = index(ref(field('m_da')), self.c_top(i))
            line = Line(assignment(reg, self.c_to(value, 'u32')), 'store', 'm_da')
            out.append(line)
            self.record_written(ctx, 'm_da')
            self.register_stored(ctx, i, value, line)
            return
        if target[0] == 'name' and target[1] in self.f.fields:
            out.append(store(target[1], self.c_to(value, self.ctype(target[1]))))
            self.record_written(ctx, target[1])
            return
        raise LeanError(f'cannot assign to {target}')

    def assignment(self, e, ctx, out):
        """target = E, and a chain a = b = E: b takes E, a the value b holds
        then (E in b's type), as C has it."""
        if e[2][0] == 'assign':
            self.assignment(e[2], ctx, out)
            tree = e[2][1]
        else:
            tree = e[2]
        source = e[2]
        while source[0] == 'assign':
            source = source[2]
        if e[1] == ('name', 'm_sr'):
            if not (self.ccr_helper or self.keeps_system_byte(source)):
                raise PathUnsupported('writes m_sr')
            self.set_ccr(ctx, tree, out)
            if not self.ccr_helper:
                self.rest_of_sr(ctx, source, tree, out)
            return
        if e[1] == ('name', 'm_isr'):
            self.set_isr(ctx, tree, out)
            return
        self.assign(ctx, e[1], self.ev(tree, ctx, out), out)

    def rest_of_sr(self, ctx, source, tree, out):
        """A write that keeps the system byte, source (m_sr & M) | (X & N),
        tree the value written: the bits outside the condition codes, which
        M may clear and X set, as it leaves them."""
        keep, new = self.sr_masks(source)
        if keep is not None and not new & ~0x1F:
            if (keep | 0x1F) & 0xFFFF == 0xFFFF:
                return  # they stay
            kept = binary(field('m_sr'), '&', number(f'{(keep | 0x1F) & 0xFFFF}u'))
            out.append(store('m_sr', cast('u16', parens(kept))))
        else:
            v = self.ev(tree, ctx, out)
            flags = parens(binary(field('m_sr'), '&', number('31u')))
            rest = parens(binary(self.c(v), '&', number('65504u')))
            out.append(store('m_sr', cast('u16', parens(binary(flags, '|', rest)))))
        self.record_written(ctx, 'm_sr')

    def sr_masks(self, e):
        """(M, N) of a value (m_sr & M) | (X & N), or (None, None)."""
        if e[0] != 'bin' or e[1] != '|':
            return None, None
        for keep, other in ((e[2], e[3]), (e[3], e[2])):
            if keep[0] == 'bin' and keep[1] == '&' and keep[2] == ('name', 'm_sr') and \
                    other[0] == 'bin' and other[1] == '&':
                m, n = self.constant(keep[3]), self.constant(other[3])
                if m is not None and n is not None:
                    return m, n
        return None, None

    def constant(self, e):
        """The value of a constant expression (numbers, the header's constants,
        casts and the bitwise and additive operators), as a Python integer
        (~ and a borrow give negative numbers: their bits are C's), or None."""
        if e[0] == 'num':
            return e[1]
        if e[0] == 'name' and e[1] in self.f.constants and not self.in_env(e[1]):
            return self.constant(parse_expr(self.f.constants[e[1]]))
        if e[0] == 'cast':
            a = self.constant(e[2])
            width = {'u8': 0xFF, 'u16': 0xFFFF, 'u32': 0xFFFFFFFF}.get(e[1])
            return None if a is None or width is None else a & width
        if e[0] == 'un' and e[1] == '~':
            a = self.constant(e[2])
            return None if a is None else ~a
        if e[0] == 'bin' and e[1] in ('|', '&', '^', '+', '-', '*', '<<', '>>'):
            a, b = self.constant(e[2]), self.constant(e[3])
            if a is None or b is None or (e[1] in ('<<', '>>') and not 0 <= b < 32):
                return None
            return {'|': a | b, '&': a & b, '^': a ^ b, '+': a + b, '-': a - b, '*': a * b,
                    '<<': a << b, '>>': a >> b}[e[1]]
        return None

    def keeps_system_byte(self, e):
        """Whether a value written to m_sr keeps its system byte (trace,
        supervisor, mask): (m_sr & M) | (X & N), M holding those bits and N
        none of them. Such a write changes the condition codes only."""
        system = self.constant(('name', 'SR_SR'))
        if e[0] != 'bin' or e[1] != '|':
            return False
        sides = [x for x in (e[2], e[3]) if x[0] == 'bin' and x[1] == '&']
        if len(sides) != 2:
            return False
        for keep, other in (sides, sides[::-1]):
            m, n = self.constant(keep[3]), self.constant(other[3])
            if keep[2] == ('name', 'm_sr') and m is not None and n is not None and \
                    m & system == system and not n & system:
                return True
        return False

    def statement(self, st, ctx, out):
        if st[0] == 'let':
            self.lets[st[1]] = self.settle(self.ev(st[2], ctx, out), 'u32', out)
            return
        if st[0] == 'if':
            c = self.ev(st[1], ctx, out)
            if c[0] == 'lit':
                if c[1]:
                    self.statement(st[2], ctx, out)
                return
            body = st[2]
            if body[0] != 'expr':
                raise Unsupported('a condition inside a condition')
            e = body[1]
            if e[0] == 'call' and e[1] in self.f.macros:
                params, tree = self.f.macros[e[1]]
                e = substitute(tree, dict(zip(params, e[2])))
            if e[0] != 'assign':
                raise Unsupported('a call under a condition')
            # if (c) x = v;  is  x = c ? v : x;
            self.statement(('expr', ('assign', e[1], ('?', st[1], e[2], e[1]))), ctx, out)
            return
        e = st[1]
        if e[0] == 'assign':
            self.assignment(e, ctx, out)
            return
        if e[0] == 'call':
            name, args = e[1], e[2]
            if name in self.f.empty_macros:
                return
            if name in self.f.macros:
                params, tree = self.f.macros[name]
                self.statement(('expr', substitute(tree, dict(zip(params, args)))), ctx, out)
                return
            h = self.f.helpers.get(name)
            if h is None:
                raise LeanError(f'unknown function {name}')
            record, reads, writes, _ = h
            if not record:
                return
            bad = writes & FORBIDDEN_WRITES
            if 'm_sr' in bad and name in self.f.ccr_only:
                bad = bad - {'m_sr'}
            if bad:
                raise PathUnsupported(f'{name} writes {" ".join(sorted(bad))}')
            vals = [self.ev(a, ctx, out) for a in args]
            # A helper on known fields only, into tracked fields: the module
            # generator runs it (the next opcode's constant, ...).
            if all(self.is_known(v) for v in vals) and writes and writes <= self.tracked and \
                    all(f in self.tracked and ctx.fields.get(f) and ctx.fields[f][0] and
                        self.is_known(ctx.fields[f][0]) for f in reads):
                pre = ''.join(f' r.{f} = {self.cpp(ctx.fields[f][0])};' for f in sorted(reads))
                argv = ''.join(f', {self.cpp(v)}' for v in vals)
                n = len(self.slot_types)
                self.slots.append(f'\tm68k_regs r{n}{{}};' + pre.replace(' r.', f' r{n}.') +
                                  f' {name}(&r{n}{argv});')
                self.slot_types.append('-')
                for f in sorted(writes):
                    ctx.fields[f] = [self.new_slot(f'r{n}.{f}', self.ctype(f)), True]
                    self.overwritten(ctx, f)
                    if f not in ctx.seen:
                        ctx.killed.add(f)
                return
            if self.inline and name in self.f.inline:
                self.inline_call(name, vals, ctx, out)
                return
            self.before_helper(ctx, reads, writes, out, self.f.must_write.get(name, set()))
            if name in self.f.register_helpers:
                self.forget_registers(ctx)
            args = [C(RECORD)] + [self.c(v) for v in vals]
            line = Line(statement(c_call(Ref('helper', name), args)), 'call', helper=name)
            for f in writes:
                self.overwritten(ctx, f)
                self.record_written(ctx, f)
            call = HelperCall(line)
            out.append(call)
            for f in writes:
                if f in self.tracked:
                    ctx.fields[f] = [None, False]
                    if f not in ctx.seen:
                        ctx.killed.add(f)
            if writes and writes <= self.tracked:
                inputs = set(reads) | {r.name for r in line.c.refs('field')}
                self.calls.append([call, set(writes), inputs, False, line])
                ctx.open[len(self.calls) - 1] = set(writes)
            return
        raise LeanError(f'cannot read statement {e}')

    # -- accesses --

    def access(self, op, ctx, out):
        space, width, direction, ssw = self.accesses[op.arg]
        if op.between or space == 'cpu' or direction == 'rmw' or op.arg == 'write_rmw':
            raise PathUnsupported('an access with statements after its yield point' if op.between
                                  else ACCESS_REASONS.get(op.arg, f'access {op.arg}'))
        a, _ = op.pair
        self.assign(ctx, ('name', 'm_base_ssw'), self.ev(parse_expr(op.ssw or ssw), ctx, out), out)
        aob = self.field_value(ctx, 'm_aob', out)
        if direction == 'r' and space == 'opcode' and self.is_known(aob):
            # The image's word: the module generator reads it.
            word = f'in.word({self.cpp(aob)})'
            if width == 'byte':
                word = f'(({self.cpp(aob)}) & 1) ? {word} : ({word} >> 8)'
            ctx.fields['m_edb'] = [self.new_slot(word, 'u16'), True]
            if 'm_edb' not in ctx.seen:
                ctx.killed.add('m_edb')
            ctx.cycles += 4
            return
        if id(op) in self.must_fetch:
            raise Unsupported('a long operation made whole around a fetch that may leave')
        # A plain-page access in the module's code (PAGE_INLINE): the page's
        # words straight from the page table; the handlers make it where the
        # page is not plain or a word access is at an odd address. A byte
        # write goes through its host function (PAGE_ACCESS), which answers
        # non-zero, touching nothing, where the handlers must make it.
        fn = PAGE_ACCESS[(direction, width)]
        if fn in PAGE_INLINE:
            addr = self.c(self.settle(aob, 'u32', out, small=False))
            pointer, test, access = PAGE_INLINE[fn]
            # In the module the page tables are its own (the record's, by
            # the guard, wherever lean code runs), which TinyCC finds at
            # once; the record's last field costs it a walk of the rest.
            parts = page_parts(pointer, addr, self.outlining is None)
            self.exit_to_handler(ctx, a, test(parts), out, page=(addr, pointer))
            test_line = out[-1]
            if direction == 'r':
                name = self.new_local_set('u16', access(parts), out)
                ctx.fields['m_edb'] = [('loc', name), True]
                if 'm_edb' not in ctx.seen:
                    ctx.killed.add('m_edb')
            else:
                parts['D'] = self.c(self.field_value(ctx, 'm_dbout', out))
                out.append(Line(statement(access(parts))))
            if self.outlining is None:
                self.page_accesses.append(PageAccess(fn, addr, test_line, out[-1], self.exits[-1]))
        else:
            data = self.c(self.field_value(ctx, 'm_dbout', out))
            self.exit_to_handler(ctx, a, c_call(fn, [C(RECORD), self.c(aob), data]),
                                 out)
        ctx.cycles += 4

    # -- the walk --

    # -- hand-over to the exact rendering --
    # A path with a step the lean rendering cannot follow (the exception
    # frame of a zero divide, a CHK trap: they change the status register)
    # leaves at the label before that step for the same label of the
    # instruction's exact rendering, in the same module function, with the
    # record exactly as the handlers leave it there: the exact code makes
    # the rest, its accesses, yields and budget tests included.

    def walk_or_hand_over(self, i, ctx, out):
        parent, code = self.em, []
        fork = self.em = parent.fork()
        try:
            self.walk(i, ctx.copy(), code, tried=i)
        except PathUnsupported as e:
            self.em = parent
            self.handovers.append((self.state.ops[i].arg, str(e)))
            # No access before the hand-over may yield: the budget test
            # covers the cycles up to it.
            self.max_cycles = max(self.max_cycles, ctx.cycles)
            self.note_exit(ctx)
            name = f'XL{len(self.exits)}'
            self.exits.append([label(name)] + self.cycle_line(ctx) + self.exit_calls(ctx) +
                              self.stores(ctx) + [goto(Ref('label', self.state.ops[i].arg))])
            out.append(goto(Ref('label', name)))
        else:
            parent.commit(fork)
            self.em = parent
            out.extend(code)

    def walk(self, i, ctx, out, tried=None):
        ops, labels = self.state.ops, self.state.labels
        while True:
            if ops[i].kind == 'label' and i != tried and self.outlining is None and \
                    ops[i].arg in self.exact_labels:
                self.walk_or_hand_over(i, ctx, out)
                return
            self.lines += 1
            if self.lines > MAX_LINES:
                raise Unsupported(f'more than {MAX_LINES} steps walked')
            if self.outlining is not None and i not in self.outlining:
                self.outline_exit(i, ctx, out)
                return
            if i in self.heads:
                if i in ctx.loops:
                    self.loop_form(ctx, i, out)
                    out.append(goto(Ref('label', ctx.loops[i])))
                    return
                self.loop_form(ctx, i, out)
                if self.outlining is None:
                    after = self.outline(i, ctx, out)
                    if after is not None:
                        if after < 0:
                            return
                        i = after
                        continue
                name = f'LP{self.loop_labels}'
                self.loop_labels += 1
                out.append(label(name))
                ctx.loops[i] = name
            if i in ctx.visited:
                raise Unsupported('a loop it cannot render')
            ctx.visited.add(i)
            op = ops[i]
            k = op.kind
            if k == 'label' or k == 'stmt_dev':
                pass
            elif k in ('stmt', 'stmt_tpl'):
                for st in self.rewritten[i] if i in self.rewritten else m68k_ast.statements(op.arg):
                    self.statement(st, ctx, out)
            elif k == 'internal':
                ctx.cycles += 2
            elif k == 'goto':
                i = labels[op.arg]
                continue
            elif k == 'branch':
                t = self.field_value(ctx, 'm_t', out)
                targets = op.arg
                if t[0] == 'lit':
                    v = t[1]
                    j = (1 if v else 0) if len(targets) == 2 else min(v, len(targets) - 1)
                    if v < 0 and len(targets) > 2:
                        j = len(targets) - 1
                    i = labels[targets[j]]
                    continue
                known = self.is_known(t)
                if known and t[0] != 'slot':
                    t = self.new_slot(t[1], None)
                tc = self.c(t)
                if len(targets) == 2:
                    conds = [tc]
                    order = [targets[1]]
                    last = targets[0]
                else:
                    conds = [binary(tc, '==', number(f'{v}')) for v in range(len(targets) - 1)]
                    order = targets[:-1]
                    last = targets[-1]
                # A module-time selector: the module generator keeps one way.
                values = [None] if len(targets) == 2 else range(len(targets) - 1)
                for cond, value, tgt in zip(conds, values, order):
                    out.append(KnownIf(t[1], value) if known else Line(if_open(cond)))
                    self.walk(labels[tgt], ctx.copy(), out)
                    out.append(KnownElse() if known else Line(braces('} else {')))
                self.walk(labels[last], ctx.copy(), out)
                out.extend([KnownFi() if known else Line(braces('}')) for _ in order])
                return
            elif k == 'priv':
                # A user-mode program: the privilege violation, at once.
                self.note_exit(ctx)
                name = f'XL{len(self.exits)}'
                self.exits.append([label(name)] + self.cycle_line(ctx) + self.exit_calls(ctx) +
                                  self.stores(ctx) +
                                  [Line(assignment(field('m_inst_state'), c_name('S_PRIVILEDGE')),
                                        'store', 'm_inst_state'), goto(BLOCK_END)])
                user = unary('!', parens(binary(field('m_sr'), '&', c_name('SR_S'))))
                out.append(Line(if_goto(user, Ref('label', name))))
            elif k in ('done', 'leave'):
                self.end(ctx, out)
                return
            elif k == 'access':
                self.access(op, ctx, out)
            else:
                raise LeanError(f'unknown op {k}')
            i += 1

    def render(self):
        ctx = Ctx()
        # The facts at a block's lean entry, as the prefetch refill that ends
        # an instruction leaves them: the opcode in the instruction
        # registers, its constant, the program counter, the access address
        # and the address unit past the prefetched word, which is in the
        # prefetch and the data latches; a program fetch the last access.
        # The module's entry guard compares them (or the jump from the
        # block before knows them); they count as not stored, so that the
        # block before need not store them, and every exit stores them.
        a = self.new_slot('in.a', 'u32')
        op = self.new_slot('in.op', 'u16')
        pc = self.new_slot('in.a + 2', 'u32')
        au = self.new_slot('in.a + 4', 'u32')
        w1 = self.new_slot('in.word(in.a + 2)', 'u16')
        if ('entry m_ftu', 'u16') not in self.slot_index:  # (once for both renderings)
            self.slots.append(f'\tm68k_regs r{len(self.slot_types)}{{}}; '
                              f'r{len(self.slot_types)}.m_ird = k{op[1]}; '
                              f'set_ftu_const(&r{len(self.slot_types)});')
            self.slot_types.append('-')
            self.slot_index[('entry m_ftu', 'u16')] = \
                self.new_slot(f'r{len(self.slot_types) - 1}.m_ftu', 'u16')[1]
        ftu = ('slot', self.slot_index[('entry m_ftu', 'u16')])
        ssw = self.ev(parse_expr(self.accesses['fetch'][3]), ctx, [])
        facts = {'m_ipc': a, 'm_irdi': op, 'm_ir': op, 'm_ird': op, 'm_pc': pc,
                 'm_au': au, 'm_irc': w1, 'm_dbin': w1, 'm_edb': w1, 'm_ftu': ftu,
                 'm_inst_state': ('lit', self.state.number, False)}
        for f, v in facts.items():
            ctx.fields[f] = [v, True]
        ctx.killed |= {'m_ipc', 'm_irdi'}
        for f in GUARDED:
            ctx.fields[f] = [('lit', 0, False), False]
        out = []
        self.walk(0, ctx, out)
        if self.heads:
            figure = self.state.expect_cycles
            if getattr(figure, 'most', None):
                self.max_cycles = figure.base + figure.per_pass * figure.most
                m68k_lean_movem.list_cycles(self, figure, w1)
            elif getattr(figure, 'totals', None):
                self.max_cycles = max(figure.totals)
            else:
                raise Unsupported('a loop without a bound on its passes')
        # The calls no path needed where they stand: at the ends (#CALL
        # FIELDS TEXT) where nothing had looked at their results, or nowhere.
        for i, step in enumerate(out):
            if isinstance(step, DeferredCall) and step.call is not None:
                _, writes, _, needed, text = step.call
                if needed:
                    out[i] = None
                else:
                    step.writes, step.text = writes, text
        dropped = {id(c[0]) for c in self.calls if not c[3]}
        out = [step.line if isinstance(step, HelperCall) else step for step in out
               if step is not None and id(step) not in dropped]
        out = dead_register_stores(out, self.register_lines, self.f.register_helpers)
        out, self.exits = one_page_pairs(out, self.exits, self.page_accesses)
        exits = []
        for code in self.exits:
            for line in code:
                if isinstance(line, ExitCall):
                    if not line.call[3]:
                        exits.append(line.call[4])
                else:
                    exits.append(line)
        out, exits = share_equal_locals(out, exits, dict(self.locals))
        out, exits = drop_dead_locals(out, exits)
        out = sink_flag_locals(out, exits)
        used = set(local_refs(out + exits))
        # The locals and their types: the module generator gives them
        # names of the whole function, so that the cold code (the exits,
        # after every body) reaches them.
        head = [Locals([(name, ty) for name, ty in self.locals if name in used])]
        # ':' marks the two the block sets itself, '=' the ones it assumes.
        self.entry = ' '.join(f'{f}{":" if f in ("m_ipc", "m_irdi") else "="}{self.c(v).render()}'
                              for f, v in sorted(facts.items()))
        body = head + out + ([Cold()] + exits if exits else [])
        functions = list(self.store_functions)  # the host functions it may call
        body = self.name_loops(body, functions)
        body = fuse_runs(body, self.param_type, functions)
        # The locals read once folded, in what the host functions left: a
        # page's pointer is the module's own.
        cold = next((n for n, step in enumerate(body) if isinstance(step, Cold)), len(body))
        body = [body[0]] + fold_read_once(body[1:cold], body[cold + 1:], dict(self.locals)) + \
            body[cold:]
        # The locals a fused run took over are its own.
        used = set(local_refs(body))
        body[0] = Locals([(name, ty) for name, ty in body[0].names if name in used])
        cpp = '\n'.join(self.slots)
        lean = LeanState('\n'.join(map(str, body)), cpp, self.max_cycles, sorted(self.kill or ()),
                         len(self.slot_types))
        lean.steps = body
        lean.slot_types = list(self.slot_types)
        called = {r.name.function for line in body
                  for r in (line if isinstance(line, Line) else
                            line.text if isinstance(line, DeferredCall) else Line('')).c.refs('host')}
        called |= {line.store for line in body if isinstance(line, End) and line.store}
        lean.host_functions = [f for f in functions if f in called]
        lean.entry = self.entry
        lean.entry_items = [(f, v, f not in ('m_ipc', 'm_irdi')) for f, v in sorted(facts.items())]
        lean.handovers = sorted(set(self.handovers))
        return lean

    def param_type(self, ref):
        """The C type of a value a fused run takes: a slot, a local, an
        address register's index; None where it is not known here."""
        if ref.kind == 'reg':
            return 'u32'
        if ref.kind == 'slot':
            t = self.slot_types[ref.name]
            return t if t in ('u8', 'u16', 'u32', 's32') else None
        return dict(self.locals).get(ref.name)


def operand_trees(operands):
    return {k: parse_expr(v) for k, v in operands.items()}


# The operands of the micro-code as trees over the record: the register
# numbers RX/RY are known when the module is written, the m_da indexes of
# the address registers RXA/RYA are not (register 7 is the active stack
# pointer).
LEAN_OPERANDS = {
    'Dx': 'm_da[RX]', 'Dy': 'm_da[RY]', 'Ax': 'm_da[RXA]', 'Ay': 'm_da[RYA]', 'rx': 'RX',
    'ry': 'RY', 'rxa': 'RXA', 'rya': 'RYA', 'SP': 'm_da[m_sp]', 'USP': 'm_da[15]',
    'SSP': 'm_da[16]', 'Xn': 'm_da[map_sp(m_irc >> 12)]', 'Rm': 'm_da[m_movems]',
}


def render_lean(facts, state, accesses, exact_labels=()):
    """The lean rendering of a state, or None where it keeps its exact one
    alone. A statement that cannot be read raises LeanError. exact_labels:
    the labels of the state's exact rendering, where a path may hand over."""
    return render_lean_or_why(facts, state, accesses, exact_labels)[0]


def render_lean_or_why(facts, state, accesses, exact_labels=()):
    """(the lean rendering, None), or (None, why the state keeps its exact
    rendering alone).

    A state that leaves flags gets a second rendering, its eager one: the
    ALU steps and status setters called where they stand, as host functions
    that compute the flags with the results. The lazy rendering holds them
    and stores them at the end, where the module writer drops the store when
    the next body overwrites them first; it takes the eager one for a block
    where some end needs them (the host's compiler computes them there more
    cheaply than the stores of the values they come from)."""
    operands = operand_trees(LEAN_OPERANDS)
    r = Renderer(facts, state, accesses, operands, exact_labels)
    try:
        lazy = r.render()
    except Unsupported as e:
        # Every statement must still be readable.
        for op in state.ops:
            if op.kind in ('stmt', 'stmt_tpl'):
                m68k_ast.statements(op.arg)
        return None, str(e)
    lazy.eager = None
    if any(isinstance(step, DeferredCall) and step.call is None for step in lazy.steps):
        e = Renderer(facts, state, accesses, operands, exact_labels, inline=False, slots_from=r)
        try:
            eager = e.render()
        except Unsupported:
            eager = None
        # Kept where it is the cheaper one when the flags are stored.
        if eager is not None and eager.max_cycles == lazy.max_cycles and \
                eager.entry_items == lazy.entry_items and hot_cost(eager) < hot_cost(lazy):
            lazy.eager = eager
            lazy.slots_cpp, lazy.slot_count = eager.slots_cpp, eager.slot_count
            lazy.slot_types = eager.slot_types
            lazy.host_functions += [f for f in eager.host_functions
                                    if f not in lazy.host_functions]
    return lazy, None


def hold_registers(types, line):
    """The registers a local holds after line (types.held): a 32-bit local
    set to a register holds it on the straight stretch after it until a
    store of a register or of the stack pointer's choice, or a call; a read
    of the register there is the local (TinyCC reads a local in half the
    work of the record's array)."""
    if line.kind == 'call' or line.kind == 'store' and line.target in ('m_da', 'm_sp') or \
            line.kind == 'other' and not match.is_exit_test(line.c) or \
            match.refs(line.c.tree, 'helper', 'host'):
        types.held = []
        return
    read = m68k_c_print.held_register(line.c) if line.kind == 'local' else None
    if read is not None and read[0].ty == 'u32':
        types.held.append((read[1], read[0]))


def spelled(lean, field_types, compare=None, branch=None):
    """The rendering's C as the module gets it (tools/m68k_c_print.py): its
    lines, deferred stores and those of its eager rendering printed again;
    returns compare and branch (flag_operands, branch_condition) printed
    again too."""
    # A slot's value is printed as a constant of its promoted type.
    slots = {n: promoted(ty) for n, ty in enumerate(lean.slot_types) if ty in INT_TYPES}
    printed = set()  # the deferred calls printed (the renderings share them)
    for body in (lean, lean.eager):
        if body is None:
            continue
        for steps in [body.steps] + getattr(body, 'variants', []):
            types = m68k_c_print.Types(dict(steps[0].names), slots, field_types)
            for n, step in enumerate(steps):
                if isinstance(step, Line):
                    steps[n] = Line(m68k_c_print.tidy(step.c, types), step.kind, step.target,
                                    step.helper)
                    hold_registers(types, steps[n])
                else:
                    types.held = []
                if isinstance(step, DeferredCall) and step.text is not None and \
                        id(step) not in printed:
                    printed.add(id(step))
                    step.text = Line(m68k_c_print.tidy(step.text.c, types), step.text.kind,
                                     step.text.target, step.text.helper)
    types = m68k_c_print.Types(dict(lean.steps[0].names), slots, field_types)
    if compare is not None:
        operation, prefix, b, a, (store, writes) = compare
        compare = (operation, m68k_c_print.tidy(prefix, types) if prefix.parts else prefix,
                   m68k_c_print.tidy_expression(b, types), m68k_c_print.tidy_expression(a, types),
                   (m68k_c_print.tidy(store, types), writes))
    if branch is not None:
        cond, name, text = branch
        branch = (cond, name, m68k_c_print.tidy_expression(text, types).render())
    return compare, branch


def slots_function(number, lean):
    return (f'bool lean_k_{number}(m68000_lean_in &in, m68000_lean_out &o)\n{{\n'
            f'{lean.slots_cpp}\n\treturn in.ok;\n}}\n')

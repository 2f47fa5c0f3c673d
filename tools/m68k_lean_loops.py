"""The lean rendering's loops (tools/m68k_lean.py): join points walked
again, or host functions.

Every pass starts from one form: the fields the loop writes are in the
record (stored on the way in and at the end of each pass), the others
keep their values; the cycles are counted at the head and at the jump
back. The budget covers the most passes the figure table states.
"""

import m68k_ast
import m68k_lean_match as match
import m68k_lean_movem
from m68k_lean_errors import LeanError, Unsupported
from m68k_lean_expr import assignment, binary, braces, if_open, number, ref, returned, statement
from m68k_lean_expr import call as c_call
from m68k_lean_host import CLOSED, FUSED, PENDING, argument, host_text
from m68k_lean_ir import RECORD, C, HelperCall, Line, PendingLoop, Ref, Step, local, store
from m68k_lean_passes import drop_dead_locals
from m68k_lean_paths import GUARDED, Ctx


class Loops:
    """The loops of a state (a mixin of Renderer)."""

    def loop_heads(self):
        """The loop heads (op indexes jumped back to) and the tracked fields
        the ops between a head and its last jump back write."""
        ops, labels = self.state.ops, self.state.labels
        following = self.following

        def reachable(a):
            seen, todo = set(), [a]
            while todo:
                i = todo.pop()
                if i not in seen and i < len(ops):
                    seen.add(i)
                    todo.extend(following(i))
            return seen

        # A jump back is a loop only where its target leads back to it (a
        # jump back to shared steps is not); the loop's steps are those on
        # a way from the head back to it.
        reach = [reachable(i) for i in range(len(ops))]
        bodies = {}
        for i, op in enumerate(ops):
            targets = op.arg if op.kind == 'branch' else [op.arg] if op.kind == 'goto' else []
            for t in targets:
                h = labels[t]
                if h <= i and i in reach[h]:
                    bodies.setdefault(h, set()).update(n for n in reach[h] if i in reach[n])
        # Every label of a loop is a join point: the walk brings the fields
        # into the loop's form there, so that every way in meets one code.
        self.bodies = bodies
        heads = {}
        for h, body in bodies.items():
            written = set()
            for op in (ops[n] for n in sorted(body)):
                if op.kind in ('stmt', 'stmt_tpl'):
                    for st in m68k_ast.statements(op.arg):
                        self.writes_of(st, written)
                elif op.kind == 'access':
                    written |= {'m_edb', 'm_base_ssw'}
            for n in body:
                if ops[n].kind == 'label':
                    heads[n] = heads.get(n, set()) | (written & self.tracked)
        return heads

    def writes_of(self, st, written):
        if st[0] == 'if':
            self.writes_of(st[2], written)
            return
        e = st[1]
        if e[0] == 'assign':
            while e[0] == 'assign':  # a chain writes each target
                if e[1][0] == 'name':
                    written.add(e[1][1])
                e = e[2]
        elif e[0] == 'call' and e[1] in self.f.macros and e[2] and e[2][0][0] == 'name':
            written.add(e[2][0][1])
        elif e[0] == 'call' and e[1] in self.f.helpers:
            written |= self.f.helpers[e[1]][2]

    def loop_form(self, ctx, head, out):
        self.all_observed(ctx)
        self.forget_registers(ctx)
        for f in sorted(self.heads[head]):
            self.flush_field(ctx, f, out)
        self.flush_ccr(ctx, out)
        out.extend(self.cycle_line(ctx))
        ctx.cycles = 0

    # -- loops as host functions --
    # A loop without an access, a privilege test or an instruction end in
    # it runs whole in a host function (compiled by the host's compiler,
    # shared by identical loops): the module stores what the loop may read,
    # calls it, and goes on at the step where the loop left (the function
    # returns its number). The function works on the record alone: on the
    # way in the fields the loop writes are in the record (the loop's form),
    # on the way out it stores what it wrote and counts its cycles, so the
    # record is the one the handlers leave there. The budget test before the
    # instruction covers the most passes, as for a loop rendered in line.

    def following(self, i):
        ops, labels = self.state.ops, self.state.labels
        op = ops[i]
        if op.kind == 'goto':
            return [labels[op.arg]]
        if op.kind == 'branch':
            return [labels[t] for t in op.arg]
        return [] if op.kind in ('done', 'leave') else [i + 1]

    def loop_region(self, head):
        """The ops of every loop that shares an op with the loops of head."""
        region = set()
        for body in self.bodies.values():
            if head in body:
                region |= body
        grown = True
        while grown:
            grown = False
            for body in self.bodies.values():
                if body & region and not body <= region:
                    region |= body
                    grown = True
        return region

    def outline(self, head, ctx, out):
        """Renders the loop at head as a host function call. Returns the op
        where the walk goes on (-1: the exits are walked here), or None where
        the loop stays in line."""
        ops = self.state.ops
        region = self.loop_region(head)
        if not region or any(ops[n].kind in ('priv', 'done', 'leave') for n in region) or \
                not m68k_lean_movem.accesses_fit(self, region):
            return None
        written = set()
        for n in sorted(region):
            if ops[n].kind in ('stmt', 'stmt_tpl'):
                for st in m68k_ast.statements(ops[n].arg):
                    self.writes_of(st, written)
            elif ops[n].kind == 'access':
                written |= {'m_edb', 'm_base_ssw'}
        written &= self.tracked
        sub = Ctx()
        sub.tclear = ctx.tclear
        for f in GUARDED:
            sub.fields[f] = list(ctx.fields[f])
        first_call, first_local, lines_walked = len(self.calls), len(self.locals), self.lines
        self.outlining, self.outline_exits, self.outline_seen = region, {}, set()
        self.outline_written, self.outline_tclear = written, True
        closed = getattr(self.state, 'closed', {}).get(ops[head].arg) \
            if ops[head].kind == 'label' else None
        # A loop with a closed form: its passes, for the closed form's test,
        # call the helpers as the handlers do.
        inline, self.inline = self.inline, self.inline and closed is None
        body = []
        try:
            self.walk(head, sub, body)
        except Unsupported:
            body = None
        finally:
            self.outlining = None
            self.inline = inline
            for c in self.calls[first_call:]:
                c[3] = True  # made where it stands, in the function
        codes = dict(self.outline_exits)  # (with the accesses the handlers make)
        exits = [e for e in sorted(codes, key=codes.get) if not isinstance(e, tuple)]
        lines = [step.line if isinstance(step, HelperCall) else step for step in body or []]
        if not any(isinstance(line, Step) for line in lines):
            lines, _ = drop_dead_locals(lines, [])
        # The walk goes on from the exits: none may lead back into the loop.
        later = set()
        for e in exits:
            todo = [e]
            while todo:
                n = todo.pop()
                if n not in later and n < len(ops):
                    later.add(n)
                    todo.extend(self.following(n))
        if body is None or not exits or later & region or \
                any(isinstance(line, Step) or line.c.refs('exit', 'end') for line in lines):
            self.lines = lines_walked
            return None
        # The loop's own labels, where a jump goes to them.
        jumped = {r.name for line in lines if match.label_of(line.c) is None
                  for r in match.refs(line.c.tree, 'label')}
        lines = [line for line in lines
                 if match.label_of(line.c) is None or match.label_of(line.c).name in jumped]
        stored = {line.target for line in lines if line.kind == 'store'} & self.tracked
        if not stored <= written:
            self.lines = lines_walked
            return None
        own = {name for n, (name, _) in enumerate(self.locals) if n >= first_local}
        params = []
        for line in lines:
            for r in line.c.refs('slot', 'reg', 'local'):
                if r not in params and not (r.kind == 'local' and r.name in own):
                    params.append(r)
        types = tuple(self.param_type(r) for r in params)
        if None in types:
            self.lines = lines_walked
            return None
        mentioned = {r.name for line in lines for r in line.c.refs('local')}
        decls = ''.join(f'{ty} w{name[1:]};\n' for name, ty in self.locals
                        if name in own and name in mentioned)
        names = {r: f'p{i}' for i, r in enumerate(params)}
        names.update({local(name): f'w{name[1:]}' for name in own})
        fn_text = '\n'.join(host_text(line.c, names) for line in lines) + '\nreturn 0;'
        fn_text = decls + m68k_lean_movem.page_pointers(fn_text) + \
            (m68k_lean_movem.whole_list(self, head, codes[exits[0]]) if len(exits) == 1 else '') + fn_text
        if closed is not None:
            # The loop's closed form does it all; the passes go to its test.
            if params:
                raise LeanError(f'the loop at {ops[head].arg} takes values from the block: '
                                f'its closed form {closed} cannot')
            CLOSED.add(closed, fn_text, self.state.name)
            fn_text = f'return {closed}(st);'
        # Named when the rendering is done, if its call is still in it: a
        # path rolled back (a hand-over) leaves no function behind.
        pending = PendingLoop(f'{PENDING}{len(self.pending_loops)}', fn_text, types)
        self.pending_loops.append(pending)
        call = c_call(Ref('host', pending), [C(RECORD)] + [argument(r, self.param_type) for r in params])
        # What the loop may read must be in the record.
        self.flush_ccr(ctx, out)
        reads = set(self.outline_seen) | {r.name for line in lines for r in line.c.refs('field')}
        for line in lines:
            for r in line.c.refs('helper'):
                if r.name in self.f.helpers:
                    reads |= self.f.helpers[r.name][1]
        for f in sorted(reads & self.tracked):
            v = ctx.fields.get(f)
            if v is not None and v[0] is not None and v[1]:
                out.append(store(f, self.c(v[0])))
                self.record_written(ctx, f)
                ctx.fields[f] = [v[0], False]
        for f in sorted(written):
            ctx.fields[f] = [None, False]
        for f in (reads | written) & self.tracked:
            if f not in ctx.killed:
                ctx.seen.add(f)
        ctx.visited |= region
        ctx.tclear = ctx.tclear and self.outline_tclear
        if len(codes) == 1:
            out.append(Line(statement(call), 'call'))
            return exits[0]
        name = self.new_local_set('s32', call, out)
        m68k_lean_movem.handler_exits(self, ctx, codes, name, out)
        if len(exits) == 1:
            return exits[0]
        for e in exits[:-1]:
            out.append(Line(if_open(binary(ref(local(name), 's32'), '==', number(f'{codes[e]}')))))
            self.walk(e, ctx.copy(), out)
            out.append(Line(braces('} else {')))
        self.walk(exits[-1], ctx.copy(), out)
        out.extend([Line(braces('}')) for _ in exits[:-1]])
        return -1

    def outline_exit(self, i, ctx, out):
        """The loop leaves for op i: the fields it wrote go to the record,
        its cycles are counted, and the function returns i's number."""
        self.all_observed(ctx)
        for f, v in sorted(ctx.fields.items()):
            if v[0] is not None and v[1]:
                if f not in self.outline_written:
                    raise Unsupported(f'{f} written in a loop')
                out.append(store(f, self.c(v[0])))
        if ctx.ccr:
            out.append(self.ccr_store(ctx.ccr))
        out.extend(self.cycle_line(ctx))
        k = self.outline_exits.setdefault(i, len(self.outline_exits))
        out.append(Line(returned(number(str(k)))))
        self.outline_seen |= ctx.seen
        self.outline_tclear = self.outline_tclear and ctx.tclear

    def name_loops(self, lines, functions):
        """The loops the rendering calls as host functions get their names
        (and go into functions)."""
        called = {r.name for line in lines if isinstance(line, Line) for r in line.c.refs('host')}
        for pending in self.pending_loops:
            if pending in called:
                pending.function = FUSED.get(pending.text, pending.types, 'int')
                pending.name = pending.function.name
                functions.append(pending.function)
        return lines

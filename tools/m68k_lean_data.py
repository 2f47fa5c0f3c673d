"""The lean renderings as data for the recompiler (back end of gen_m68k_templates).

The module writer pastes a state's lean rendering and fills it in; it parses
nothing. The texts are in the module's own spelling (module_spelling in
tools/m68k_render.py). Each rendering is a run of pieces in one pool:

  text      C text as it stands (whole lines end in a newline)
  slot n    the module-time value of slot n
  local n   the rendering's local n (the module gives it a name of the whole
            function, by type)
  address   the instruction's address in hex (labels of the block)
  exit      the module's exit label; block end: the block's exact end label
  rxa, rya  the m_da index of the address register of bits 9-11 / 0-2
  rxa reg, rya reg
            that register itself (the active stack pointer's pointer *SPP
            for register 7)
  if n      a branch on module-time values (condition n); else, fi
  cold      the rest is cold code
  call n    a helper call whose results nothing looked at yet: made at the
            instruction's end unless the next body overwrites them all first
  end n     an instruction end: its cycles, the latches it leaves (stores for
            those the record does not hold yet), the jump to the next block
  consts    module-time values a host function takes from the module's table
            of constants (the values in m68000_lean_consts: the piece's text
            and length give the first and the count); the module appends them
            to the table and writes the argument, K+<offset>
  branch cond n
            a conditional branch's condition n (its number in the opcode)
            over the status register (the text); the module writes it from a
            long compare's operands instead where the compare comes right
            before the branch

and beside the pieces: the entry facts (the values the entry guard compares
and a jump from the block before must leave), the fields every path writes
before the record could be looked at, the locals with their types and the
fused host functions it calls; for a long compare, the operands of its
subtraction, a long add's or subtract's into a data register or a 32-bit
result whose flags a move leaves (flag_operands in tools/m68k_lean.py) as
four calls: the deferred store's statements before the operation, b and a (no
writes), and the call that makes the flag stores from b and a at once.
"""

import difflib

import m68k_lean_forms
import m68k_lean_ir as ir
from m68k_render import module_spelling


class DataError(Exception):
    pass


PIECES = ('TEXT', 'SLOT', 'LOCAL', 'ADDRESS', 'EXIT', 'BLOCK_END', 'RXA', 'RYA', 'IF', 'ELSE', 'FI',
          'COLD', 'CALL', 'END', 'CONSTS', 'BRANCH_COND', 'RXA_REG', 'RYA_REG', 'OPERAND_B',
          'OPERAND_A', 'SLOT_REG')
# A register's m_da entry, the register of a placeholder or of a module-time
# value: a piece of its own, which the module writes by the register's name
# (L.d3), an address register 7 of the opcode as the active stack pointer
# (*SPP).
REGISTER_OPEN, REGISTER_CLOSE = 'S->m_da[', ']'
PLACEHOLDERS = {'N': 'ADDRESS', 'EXIT': 'EXIT', 'END': 'BLOCK_END', 'RXA': 'RXA', 'RYA': 'RYA'}
# The operations whose flags a branch after them reads from the operands, by
# their number in the template (m68000_lean_template::operation).
OPERATIONS = ('sub', 'add', 'result')
VALUE_KINDS = {'LITERAL': 'LEAN_LITERAL', 'SLOT': 'LEAN_SLOT_VALUE', 'LOCAL': 'LEAN_LOCAL_VALUE'}


def c_literal(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n') \
        .replace('\t', '\\t') + '"'


def _expression_start(pieces):
    """Whether a line of pieces starts an expression statement in the module
    (a local, the record copy's field, a store through a pointer, a
    parenthesis, an increment, a host function); False where it starts
    another statement or its start is not known before the module is
    written (a slot's value: "(-1)" or "0x1")."""
    kind, _, text = pieces[0]
    if kind in ('LOCAL', 'RXA_REG', 'RYA_REG', 'SLOT_REG'):
        return True  # V<n>_<k>, *SPP or L.<register>
    if kind != 'TEXT':
        return False
    text = module_spelling(text, True)
    return text[:1] in ('*', '(', '+') or text[:2] == 'L.' or text.startswith('lean_f')


def joined(lines):
    """The pieces of consecutive whole lines (each line's pieces, ending in a
    newline) with the expression statements joined by the comma operator:
    "a = b;\\nc(d);" becomes "a = b,\\nc(d);". The comma evaluates its
    operands in order with a sequence point between them, so the code is the
    same instruction for instruction; TinyCC saves its work of a statement
    for each join (it looks ahead one token at every statement that starts
    with a name, to tell a label, and allocates to push the token back),
    some five hundred host instructions. A line of one statement joins the
    next where both are expression statements."""
    return _joins([list(line) for line in lines])[0]


def _lines(pieces):
    """Pieces ending in a newline as the lines they make."""
    lines, line = [], []
    for p in pieces:
        if p[0] != 'TEXT':
            line.append(p)
            continue
        parts = p[2].split('\n')
        for k, part in enumerate(parts):
            last = k == len(parts) - 1
            if part or not last:
                line.append(('TEXT', 0, part if last else part + '\n'))
            if not last:
                lines.append(line)
                line = []
    if line:
        lines.append(line)
    return lines


def _joins(lines):
    """joined's pieces of lines (lists of pieces); whether a line of the
    module's just before them may join the first (an expression statement),
    and whether the last may join a line of the module's after them (one
    expression statement)."""
    starts = [_expression_start(line) for line in lines]

    def one_line(line):
        texts = [p[2] for p in line if p[0] == 'TEXT']
        return line[-1][0] == 'TEXT' and line[-1][2].endswith(';\n') and \
            sum(t.count('\n') for t in texts) == 1

    def single(line):
        return sum(p[2].count(';') for p in line if p[0] == 'TEXT') == 1

    join = [False] * len(lines)
    for i in range(len(lines) - 2, -1, -1):
        join[i] = starts[i] and starts[i + 1] and one_line(lines[i]) and single(lines[i]) and \
            one_line(lines[i + 1])
    first = bool(lines) and one_line(lines[0]) and starts[0]
    last = bool(lines) and one_line(lines[-1]) and single(lines[-1]) and starts[-1]
    for i, line in enumerate(lines):
        if join[i]:
            line[-1] = ('TEXT', 0, line[-1][2][:-2] + ',\n')
    return [p for line in lines for p in line], first, last


def _lines_of(steps):
    """What tells two renderings of one body apart: their lines and locals."""
    return tuple(str(step) for step in steps if isinstance(step, (ir.Line, ir.Locals)))


class LeanData:
    """The pools of every state's lean rendering, filled state by state."""

    def __init__(self, fields):
        # The record's fields, then the condition codes' pseudo-fields.
        self.fields = list(fields) + list(ir.CCR_FIELDS)
        if len(self.fields) > 64:
            raise DataError('more than 64 record fields: the field sets are 64-bit masks')
        self.field_ids = {f: i for i, f in enumerate(self.fields)}
        self.types = []
        self.pieces = []  # (kind, arg, text)
        self.items = []  # (field, pending, value kind, value, unsigned)
        self.calls = []  # (field mask, first call piece, count)
        self.call_pieces = []  # the text of the calls
        self.ends = []  # (cycles, first item, count, store function or ~0, through the table)
        self.conds = []  # (slot, equal, value)
        self.locals = []  # (number, type)
        self.fused = []  # fused function numbers
        self.readers = []  # the droppable readers' rows: end, item, call
        self.renderings = []  # (first segment, count, first local, count, first joins)
        self.body_rows = []  # (first piece, count, first local, count, first joins) a body
        self.segments = []  # (first piece, count) of the renderings
        self.rows = {}  # state -> the C++ initialiser of its template

    # -- values and fields --

    def field(self, name):
        if name not in self.field_ids:
            raise DataError(f'unknown field {name}')
        return self.field_ids[name]

    def mask(self, names):
        m = 0
        for name in names:
            m |= 1 << self.field(name)
        return m

    def item_list(self, items):
        """The items (field, value, pending) of an end or an entry list, a
        value ('lit', number, unsigned), ('slot', n) or ('loc', name);
        returns (first, count)."""
        first = len(self.items)
        for field, v, pending in items:
            if v[0] == 'lit':
                kind, n, uns = 'LITERAL', v[1], v[2]
            elif v[0] == 'slot':
                kind, n, uns = 'SLOT', v[1], False
            elif v[0] == 'loc':
                kind, n, uns = 'LOCAL', int(v[1][1:]), False
            else:
                raise DataError(f'{field}: not a value of a latch: {v}')
            self.items.append((self.field(field), pending, kind, n, uns))
        return first, len(self.items) - first

    # -- pieces --

    @staticmethod
    def text_pieces(c, end='\n'):
        """The pieces of a line of C text (ir.C) and its references."""
        out = []

        def put_text(s):
            if out and out[-1][0] == 'TEXT':
                out[-1] = ('TEXT', 0, out[-1][2] + s)
            elif s:
                out.append(('TEXT', 0, s))

        parts = list(c.parts)
        for k, p in enumerate(parts):
            if isinstance(p, str):
                put_text(p)
            elif p.kind in ('reg', 'slot') and out and out[-1][0] == 'TEXT' and \
                    out[-1][2].endswith(REGISTER_OPEN) and k + 1 < len(parts) and \
                    isinstance(parts[k + 1], str) and parts[k + 1].startswith(REGISTER_CLOSE):
                # The register itself: its entry's text goes with the piece
                # (an address register of the opcode, or a register whose
                # index is a module-time value).
                out[-1] = ('TEXT', 0, out[-1][2][:-len(REGISTER_OPEN)])
                if not out[-1][2]:
                    out.pop()
                out.append((p.name + '_REG', 0, None) if p.kind == 'reg' else ('SLOT_REG', p.name, None))
                parts[k + 1] = parts[k + 1][len(REGISTER_CLOSE):]
            elif p.kind == 'slot':
                out.append(('SLOT', p.name, None))
            elif p.kind == 'local':
                out.append(('LOCAL', int(p.name[1:]), None))
            elif p.kind == 'reg':
                out.append((p.name, 0, None))
            elif p.kind == 'label':
                put_text(p.name + '_')
                out.append(('ADDRESS', 0, None))
            elif p.kind == 'exit':
                out.append(('EXIT', 0, None))
            elif p.kind == 'end':
                out.append(('BLOCK_END', 0, None))
            elif p.kind == 'consts':
                if any(r.kind != 'slot' for r in p.name):
                    raise DataError(f'a table of constants holds {p.text()}')
                out.append(('CONSTS', 0, tuple(r.name for r in p.name)))
            else:
                put_text(p.text())  # the record, a field, a helper, a host function
        put_text(end)
        return out

    def add_state(self, number, lean, slots_function, compare=None, branch=None):
        """compare: (operation, prefix, b, a, (store, writes)) of a long
        compare, add or subtract, or of a result's flags;
        branch: (condition, local, text) of a conditional branch
        (tools/m68k_lean.py)."""
        first_piece, piece_count, first_local, local_count = self.add_body(number, lean.steps,
                                                                           branch)
        first_joins = self.first_joins
        first_reader = len(self.readers)
        lazy_variants = self.add_variants(number, lean, branch)
        eager = (0, 0, 0, 0) if lean.eager is None else self.add_body(number, lean.eager.steps)
        eager_first_joins = lean.eager is not None and self.first_joins
        eager_first_reader = len(self.readers)
        eager_variants = (0, 0) if lean.eager is None else self.add_variants(number, lean.eager)
        compare_at = 0
        if compare is not None:
            compare_at = len(self.calls) + 1
            store, writes = compare[4]
            for c, mask in zip(compare[1:4] + (store,), (0, 0, 0, self.mask(writes))):
                pieces = self.text_pieces(c, end='\n' if mask else '')
                self.calls.append((mask, len(self.call_pieces), len(pieces), False, False))
                self.call_pieces.extend(pieces)
        entry_first, entry_count = self.item_list(lean.entry_items)
        first_fused = len(self.fused)
        for function in sorted(set(lean.host_functions), key=lambda f: f.number):
            self.fused.append(function.number)
        self.rows[number] = (
            f'\t{{{first_piece}, {piece_count}, {slots_function}, '
            f'{lean.max_cycles}, 0x{self.mask(lean.kill):x}ull, {entry_first}, {entry_count}, '
            f'{first_local}, {local_count}, {first_fused}, '
            f'{len(self.fused) - first_fused}, {", ".join(map(str, eager))}, '
            f'{compare_at}, {OPERATIONS.index(compare[0]) if compare else 0}, '
            f'{0 if branch is None else branch[0]}, '
            f'{"true" if first_joins else "false"}, {"true" if eager_first_joins else "false"}, '
            f'{first_reader}, {lazy_variants[0]}, {lazy_variants[1]}, '
            f'{eager_first_reader}, {eager_variants[0]}, {eager_variants[1]}}},')

    def add_variants(self, number, body, branch=None):
        """The droppable readers of a body just added (add_body) and its
        renderings by the readers left out (tools/m68k_lean_variants.py);
        (reader count, first rendering)."""
        readers = getattr(body, 'readers', [])
        if not readers:
            return 0, 0
        shared = self.step_ids
        base = self.body_rows[-1]
        for step, item in readers:
            at = shared[id(step)][1]  # its end's or call's number
            if item is None:
                self.readers.append(f'0xFFFFFFFFu, 0xFFFFFFFFu, {at}')
            else:
                self.readers.append(f'{at}, {item}, 0xFFFFFFFFu')
        first = len(self.renderings)
        # Each distinct rendering once: its ends, calls and branches are the
        # body's own, and its pieces where they are the same as the body's
        # are the body's (segments of m68000_lean_pieces).
        base_first, base_count = base[0], base[1]
        whole = len(self.segments)
        self.segments.append((base_first, base_count))
        made = {_lines_of(body.steps): (whole, 1) + base[2:]}
        for steps in body.variants:
            key = _lines_of(steps)
            if key not in made:
                mark = len(self.pieces)
                _, _, first_local, local_count = self.add_body(number, steps, branch, shared)
                pieces = self.pieces[mark:]
                del self.pieces[mark:]
                at = len(self.segments)
                self._add_segments(base_first, base_count, pieces, at)
                made[key] = (at, len(self.segments) - at, first_local, local_count,
                             self.first_joins)
            self.renderings.append(made[key])
        return len(readers), first

    def _add_segments(self, base_first, base_count, pieces, at):
        """A rendering's pieces as segments from at: runs of the body's own
        pieces (from base_first), the rest added."""
        base = self.pieces[base_first:base_first + base_count]
        runs = []
        ops = difflib.SequenceMatcher(None, base, pieces, autojunk=False).get_opcodes()
        for op, i1, i2, j1, j2 in ops:
            if op == 'equal':
                runs.append((base_first + i1, i2 - i1))
            elif j2 > j1:
                runs.append((len(self.pieces), j2 - j1))
                self.pieces.extend(pieces[j1:j2])
        for first, count in runs:
            if len(self.segments) > at and self.segments[-1][0] + self.segments[-1][1] == first:
                self.segments[-1] = (self.segments[-1][0], self.segments[-1][1] + count)
            else:
                self.segments.append((first, count))

    def add_body(self, number, steps, branch=None, shared=None):
        """The pieces and locals of a body; (first piece, count, first local,
        count). shared: the numbers of the ends, calls and branches already added for
        the same steps (by id), which a rendering of the same body shares."""
        shared = shared or {}
        if not isinstance(steps[0], ir.Locals):
            raise DataError(f'state {number}: the body does not start with its locals')
        first_local = len(self.locals)
        for name, ty in steps[0].names:
            if ty not in self.types:
                self.types.append(ty)
            self.locals.append((int(name[1:]), self.types.index(ty)))
        first_piece, first_items = len(self.pieces), len(self.items)
        first_call_piece = len(self.call_pieces)
        run = []  # consecutive lines, joined where they may be
        self.first_joins = False
        self.step_ids = {}  # id of an end, a call or a branch step -> (piece kind, its number)
        for k, step in enumerate(steps[1:]):
            if k == 0 and branch is not None:
                # The branch's condition: <local> = <condition>;
                cond, name, text = branch
                self.pieces += [('LOCAL', int(name[1:]), None), ('TEXT', 0, ' = '),
                                ('BRANCH_COND', cond, text), ('TEXT', 0, ';\n')]
            elif id(step) in shared:
                kind, n = shared[id(step)]
                self.pieces.append((kind, n, None))
            elif isinstance(step, ir.KnownIf):
                self.conds.append((step.slot, step.value is not None, step.value or 0))
                self.pieces.append(('IF', len(self.conds) - 1, None))
                self.step_ids[id(step)] = ('IF', len(self.conds) - 1)
            elif isinstance(step, (ir.KnownElse, ir.KnownFi, ir.Cold)):
                self.pieces.append((str(step)[1:], 0, None))
            elif isinstance(step, ir.DeferredCall):
                call, first, last = _joins(_lines(self.text_pieces(step.text.c)))
                self.calls.append((self.mask(step.writes), len(self.call_pieces), len(call),
                                   first, last))
                self.call_pieces.extend(call)
                self.pieces.append(('CALL', len(self.calls) - 1, None))
                self.step_ids[id(step)] = ('CALL', len(self.calls) - 1)
            elif isinstance(step, ir.End):
                first, count = self.item_list((f, v, pending) for f, v, pending, _ in step.items)
                store = 0xFFFFFFFF if step.store is None else step.store.number
                table = step.store is not None and step.store.table
                self.ends.append((step.cycles, first, count, store, table))
                self.pieces.append(('END', len(self.ends) - 1, None))
                self.step_ids[id(step)] = ('END', len(self.ends) - 1)
            elif isinstance(step, ir.Line):
                run.append(step)
                if k + 2 < len(steps) and isinstance(steps[k + 2], ir.Line):
                    continue
                pieces, first, _ = _joins([self.text_pieces(line.c) for line in run])
                # The module's count of the instruction, the body's first
                # line, joins a first line that may be joined.
                self.first_joins = self.first_joins or (first and k + 1 == len(run))
                for p in pieces:
                    if p[0] == 'TEXT' and self.pieces[first_piece:] and \
                            self.pieces[-1][0] == 'TEXT':
                        self.pieces[-1] = ('TEXT', 0, self.pieces[-1][2] + p[2])
                    else:
                        self.pieces.append(p)
                run = []
            else:
                raise DataError(f'state {number}: a step the data cannot hold: {step}')
        # Every local the pieces and the ends name is one the module declares.
        declared = {number for number, _ in self.locals[first_local:]}
        named = {p[1] for p in self.pieces[first_piece:] + self.call_pieces[first_call_piece:]
                 if p[0] == 'LOCAL'}
        named |= {item[3] for item in self.items[first_items:] if item[2] == 'LOCAL'}
        if not named <= declared:
            raise DataError(f'state {number}: locals used and not declared: '
                            f'{sorted(named - declared)}')
        row = (first_piece, len(self.pieces) - first_piece, first_local,
               len(self.locals) - first_local)
        self.body_rows.append(row + (self.first_joins,))
        return row

    # -- the C++ --

    @staticmethod
    def form_pieces(form, holes):
        """The pieces of a text over a long operation's operands, holes the
        characters that stand for b and a."""
        out, text = [], ''
        for ch in form:
            if ch in holes:
                if text:
                    out.append(('TEXT', 0, text))
                out.append((('OPERAND_B', 'OPERAND_A')[holes.index(ch)], 0, None))
                text = ''
            else:
                text += ch
        if text:
            out.append(('TEXT', 0, text))
        return out

    def cpp(self, state_count, c_string):
        def rows(name, ctype, entries):
            return (f'const {ctype} {name}[] = {{\n' + ''.join(f'\t{{{e}}},\n' for e in entries) +
                    '\t{}\n};\n\n')

        # The texts of the pieces in one block of characters (no pointers
        # for the loader to relocate), each distinct text once.
        blob, offsets = [], {}
        consts, const_offsets = [], {}  # the slots of the tables of constants

        def piece(p):
            kind, arg, text = p
            if not 0 <= arg <= 0xFFFF:
                raise DataError(f'a {kind} piece refers to entry {arg}, '
                                'past the 16 bits the tables give it')
            if kind == 'CONSTS':
                if text not in const_offsets:
                    const_offsets[text] = len(consts)
                    consts.extend(text)
                return f'LEAN_CONSTS, 0, {const_offsets[text]}, {len(text)}'
            if text is None:
                return f'LEAN_{kind}, {arg}, 0, 0'
            # The module's own spelling of the record: lean code.
            text = module_spelling(text, True)
            if text not in offsets:
                offsets[text] = sum(map(len, blob))
                blob.append(text)
            return f'LEAN_{kind}, {arg}, {offsets[text]}, {len(text)}'

        out = [
            rows('m68000_lean_pieces', 'm68000_lean_piece', [piece(p) for p in self.pieces]),
            rows('m68000_lean_call_pieces', 'm68000_lean_piece',
                 [piece(p) for p in self.call_pieces]),
            rows('m68000_lean_items', 'm68000_lean_item',
                 [f'{f}, {"true" if pend else "false"}, '
                  f'{{{VALUE_KINDS[k]}, {v}, {"true" if u else "false"}}}'
                  for f, pend, k, v, u in self.items]),
            rows('m68000_lean_calls', 'm68000_lean_call',
                 [f'0x{m:x}ull, {a}, {n}, {"true" if first else "false"}, '
                  f'{"true" if last else "false"}' for m, a, n, first, last in self.calls]),
            rows('m68000_lean_ends', 'm68000_lean_end',
                 [f'{c}, {a}, {n}, 0x{s:x}u, {"true" if t else "false"}'
                  for c, a, n, s, t in self.ends]),
            rows('m68000_lean_conds', 'm68000_lean_cond',
                 [f'{s}, {"true" if eq else "false"}, {v}' for s, eq, v in self.conds]),
            rows('m68000_lean_locals', 'm68000_lean_local', [f'{n}, {t}' for n, t in self.locals]),
            rows('m68000_lean_readers', 'm68000_lean_reader', self.readers),
            rows('m68000_lean_segments', 'm68000_lean_segment',
                 [f'{a}, {b}' for a, b in self.segments]),
            rows('m68000_lean_renderings', 'm68000_lean_rendering',
                 [f'{a}, {b}, {c}, {d}, {"true" if j else "false"}'
                  for a, b, c, d, j in self.renderings]),
            'const u16 m68000_lean_fused[] = {' + ''.join(f'{n}, ' for n in self.fused) + '0};\n\n',
            'const char *const m68000_lean_fields[] = {' +
            ''.join(f'"{f}", ' for f in self.fields) + 'nullptr};\n\n',
            'const char *const m68000_lean_types[] = {' +
            ''.join(f'"{t}", ' for t in self.types) + 'nullptr};\n\n',
        ]
        # The forms over a long operation's operands: a branch's condition
        # by operation and condition number, the store of X alone.
        form_pieces, forms = [], []
        branch_forms = m68k_lean_forms.branch_forms()
        carry_stores = m68k_lean_forms.carry_stores()
        holes = m68k_lean_forms.OPERAND_B + m68k_lean_forms.OPERAND_A
        for form in [f for row in branch_forms for f in row] + carry_stores:
            pieces = self.form_pieces(form, holes)
            forms.append(f'{len(form_pieces)}, {len(pieces)}')
            form_pieces += [piece(p) for p in pieces]
        conditions = m68k_lean_forms.CONDITIONS
        out += [rows('m68000_lean_form_pieces', 'm68000_lean_piece', form_pieces),
                rows('m68000_lean_branch_forms', 'm68000_lean_form',
                     forms[:len(forms) - len(carry_stores)]),
                rows('m68000_lean_carry_stores', 'm68000_lean_form',
                     forms[len(forms) - len(carry_stores):]),
                f'const u32 m68000_lean_form_conditions = {conditions};\n\n']
        out.append('const u16 m68000_lean_consts[] = {' + ''.join(f'{n}, ' for n in consts) +
                   '0};\n\n')
        out.append('const char m68000_lean_text[] =\n' +
                   ''.join(f'\t{c_literal(t)}\n' for t in blob) + '\t"";\n\n')
        table = []
        for n in range(state_count):
            table.append(self.rows.get(n, '\t{},'))
        out.append('const m68000_lean_template m68000_lean_templates[M68K_TEMPLATE_COUNT] = {\n' +
                   '\n'.join(table) + '\n};\n')
        return ''.join(out)

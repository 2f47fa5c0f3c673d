#!/usr/bin/env python3
"""Writes a large C program for the board: many distinct functions with
varied bodies (arithmetic, loops, table look-ups, branches, switches,
object updates, calls of shared helpers), about a chosen number of 68000
instructions of reachable code, run round after round by a driver whose
shape decides how the code is reached:

  uniform  every function once a round, called directly
  skewed   a hot tenth every round, each of the rest one round in sixteen
  table    every function once a round, called through a table of routine
           addresses built in work RAM at reset from offsets the walk
           cannot read as addresses (each entry is relative to itself)

Each round returns a hash of the state it leaves; the same C built for the
host (large_check.cpp) gives the hash every round must leave.

    gen_large.py --shape uniform --insns 50000 --out DIR --name large_uniform_50k

writes DIR/NAME.h, DIR/NAME_main.c, DIR/NAME_part<k>.c (k < --parts) and,
for the table shape, DIR/NAME_table.s (the 68000's table of offsets).
The program is the same for the same arguments.

    gen_large.py --seeds-from NM_OUTPUT --out FILE

writes the addresses of the functions and helpers (the f<n> and h<n>
symbols of `nm` output), one
a line, as a seed list for `pgm_run --seeds`.
"""
import argparse
import os
import random
import re
import sys

# Estimated 68000 instructions of each piece at -O2, measured on the
# generated code (objdump) and kept rough: the sizes come out within a few
# per cent of the target.
FUNCTION_OVERHEAD = 12
SCALE = 1.3  # the pieces' estimates against what the compiler makes
DRIVER_PER_CALL = 3.2
HELPER_SHARE = 40  # one shared helper for every this many functions
GROUP_CALLS = 48   # calls in one driver group function
TABLE_WORDS = 64   # entries of each constant look-up table
STATE_WORDS = 1024
OBJECTS = 32


class Body:
    """The statements of one function, with the locals a, b, c and the
    loop counter i; est counts the instructions they should make."""

    def __init__(self, rnd, tables, helpers):
        self.r = rnd
        self.tables = tables
        self.helpers = helpers
        self.lines = []
        self.est = 0
        self.uses_i = False

    def var(self):
        return self.r.choice("abc")

    def k16(self):
        return self.r.randrange(1, 0x10000)

    def simple(self, indent):
        """One straight-line statement."""
        r = self.r
        v, w = self.var(), self.var()
        s = r.randrange(1, 31)
        k = self.k16()
        forms = [
            (f"{v} += {w} ^ 0x{k:x}u;", 3),
            (f"{v} ^= ({w} << {s}) | ({w} >> {32 - s});", 5),
            (f"{v} -= {w} >> {s % 16 + 1};", 3),
            (f"{v} = ({v} & 0x{k:x}u) | ({w} & ~0x{k:x}u);", 5),
            (f"{v} += (u32)(u16){w} * 0x{k:x}u;", 4),
            (f"{v} = {v} * 5u + (u32)(u16)({w} >> 3);", 5),
            (f"{v} ^= {v} >> {s % 8 + 1};", 3),
            (f"{v} += {r.choice(self.tables)}[({w} >> {s % 10}) & {TABLE_WORDS - 1}];", 6),
        ]
        text, est = r.choice(forms)
        self.lines.append(indent + text)
        self.est += est

    def straight(self, indent, n):
        for _ in range(n):
            self.simple(indent)

    def branch(self):
        r = self.r
        v = self.var()
        cmp = r.choice(["<", ">", "==", "!=", ">="])
        mask = r.randrange(1, 256)
        k = mask & r.randrange(256) if cmp in ("==", "!=") else r.randrange(1, mask + 1)
        self.lines.append(f"\tif (({v} & 0x{mask:x}u) {cmp} 0x{k:x}u) {{")
        self.straight("\t\t", r.randint(1, 3))
        if r.random() < 0.6:
            self.lines.append("\t} else {")
            self.straight("\t\t", r.randint(1, 3))
        self.lines.append("\t}")
        self.est += 4

    def loop(self):
        r = self.r
        self.uses_i = True
        t = r.choice(self.tables)
        n = r.randint(3, 10)
        v, w = r.sample("abc", 2)
        self.lines.append(f"\tfor (i = 0; i < {n}; i++) {{")
        self.lines.append(f"\t\t{v} += {t}[({w} + (u32)i * {r.randrange(1, 8)}u) & {TABLE_WORDS - 1}];")
        self.lines.append(f"\t\t{w} = ({w} >> {r.randint(1, 5)}) ^ ({v} << {r.randint(1, 3)});")
        self.lines.append("\t}")
        self.est += 14

    def count_loop(self):
        r = self.r
        v, w = r.sample("abc", 2)
        self.lines.append(f"\tfor (u32 m = {v} & 0x{r.randrange(0x100, 0x10000):x}u; m; m >>= {r.randint(2, 4)})")
        self.lines.append(f"\t\t{w} += (m & 3u) + 0x{r.randrange(1, 256):x}u;")
        self.est += 9

    def state(self):
        r = self.r
        v, w = r.sample("abc", 2)
        i1 = r.randrange(STATE_WORDS - 16)
        i2 = r.randrange(STATE_WORDS)
        self.lines.append(f"\tg_state[{i1}u + ({v} & 15u)] ^= {w};")
        self.lines.append(f"\t{v} += g_state[{i2}u];")
        self.est += 8

    def objects(self):
        r = self.r
        v = self.var()
        lim = r.choice([224, 240, 288, 320])
        self.lines += [
            "\t{",
            f"\t\tstruct large_obj *o = &g_obj[({v} >> {r.randint(0, 9)}) & {OBJECTS - 1}u];",
            "\t\to->x += o->vx;",
            "\t\to->y += o->vy;",
            f"\t\tif (o->x < 0 || o->x > {lim}) {{",
            "\t\t\to->vx = (s16)-o->vx;",
            "\t\t\to->x += o->vx;",
            "\t\t}",
            f"\t\tif (o->y > {lim - 64})",
            "\t\t\to->y = 0;",
            f"\t\t{v} += (u32)(u16)o->x ^ ((u32)(u16)o->y << {r.randint(1, 8)});",
            "\t\to->hp += 1;",
            "\t}",
        ]
        self.est += 26

    def switch(self):
        r = self.r
        v = self.var()
        cases = r.randint(5, 8)
        self.lines.append(f"\tswitch (({v} >> {r.randint(0, 8)}) & 7u) {{")
        for k in range(cases):
            self.lines.append(f"\tcase {k}:")
            self.straight("\t\t", r.randint(1, 2))
            self.lines.append("\t\tbreak;")
        self.lines.append("\tdefault:")
        self.straight("\t\t", 1)
        self.lines.append("\t}")
        self.est += 10 + cases

    def call(self):
        if not self.helpers:
            return self.simple("\t")
        r = self.r
        v, w = r.sample("abc", 2)
        self.lines.append(f"\t{v} += {r.choice(self.helpers)}({w} ^ 0x{self.k16():x}u);")
        self.est += 7

    def divide(self):
        r = self.r
        v, w = r.sample("abc", 2)
        self.lines.append(f"\t{v} += (u16){w} / (u16)({r.randint(3, 100)}u + ({v} & 7u));")
        self.est += 10

    PIECES = [
        (branch, 4), (loop, 2), (count_loop, 1), (state, 3), (objects, 1),
        (switch, 1), (call, 2), (divide, 1), (straight, 4),
    ]

    def piece(self):
        fns, weights = zip(*self.PIECES)
        f = self.r.choices(fns, weights)[0]
        if f is Body.straight:
            self.straight("\t", self.r.randint(2, 4))
        else:
            f(self)


def function(name, rnd, tables, helpers, pieces):
    """The text of u32 name(u32 x) and its estimated instructions."""
    body = Body(rnd, tables, helpers)
    for _ in range(pieces):
        body.piece()
    idx = rnd.randrange(STATE_WORDS)
    head = [
        f"u32 {name}(u32 x)",
        "{",
        f"\tu32 a = x ^ 0x{rnd.randrange(1 << 32):x}u, b = g_state[{idx}u], c = 0x{rnd.randrange(1 << 32):x}u;",
    ]
    if body.uses_i:
        head.append("\tint i;")
    tail = [f"\tg_state[{idx}u] = b ^ a;", "\treturn a + (c ^ b);", "}", ""]
    return "\n".join(head + body.lines + tail) + "\n", SCALE * body.est + FUNCTION_OVERHEAD


def table_text(name, rnd):
    values = ", ".join(f"0x{rnd.randrange(0x10000):x}" for _ in range(TABLE_WORDS))
    return f"static const u16 {name}[{TABLE_WORDS}] = {{{values}}};\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def grouped(prefix, calls):
    """Driver functions of at most GROUP_CALLS calls each: (text, names)."""
    text, names = [], []
    for g in range(0, len(calls), GROUP_CALLS):
        name = f"{prefix}{g // GROUP_CALLS}"
        names.append(name)
        # Kept out of the round: a straight run of calls the walk takes as code.
        text.append(f"static __attribute__((noinline)) u32 {name}(u32 h)\n{{\n")
        text += [f"\th = {c}(h);\n" for c in calls[g:g + GROUP_CALLS]]
        text.append("\treturn h;\n}\n\n")
    return "".join(text), names


def driver(a, nfuncs, order, rnd):
    """The round function and reset of the chosen shape."""
    out = [f'#include "large_prog.h"\n#include "{a.name}.h"\n\n',
           f"u32 g_state[{STATE_WORDS}];\nstruct large_obj g_obj[{OBJECTS}];\n\n"]
    if a.shape == "table":
        out.append(f"static u32 (*g_fn[{nfuncs}])(u32);\n\n")
        out.append("#if defined(__mc68000__)\n/* Each entry the distance from itself to its routine. */\n"
                   "extern const s32 large_rel_table[];\n#else\n")
        out.append(f"static u32 (*const g_fn_host[{nfuncs}])(u32) = {{\n")
        out += [f"\tf{n},\n" for n in order]
        out.append("};\n#endif\n\n")
    out.append("void large_reset(void)\n{\n")
    out.append(f"\tfor (u32 k = 0; k < {STATE_WORDS}u; k++)\n\t\tg_state[k] = k * 0x9e3779b9u ^ 0x{rnd.randrange(1 << 32):x}u;\n")
    out.append(f"\tfor (u32 k = 0; k < {OBJECTS}u; k++) {{\n"
               "\t\tg_obj[k].x = (s16)(k * 9u);\n\t\tg_obj[k].y = (s16)(k * 5u);\n"
               "\t\tg_obj[k].vx = (s16)((k % 7u) - 3);\n\t\tg_obj[k].vy = (s16)(k % 3u + 1);\n"
               "\t\tg_obj[k].hp = (u16)k;\n\t}\n")
    if a.shape == "table":
        out.append(f"\tfor (u32 k = 0; k < {nfuncs}u; k++)\n#if defined(__mc68000__)\n"
                   "\t\tg_fn[k] = (u32(*)(u32))((const char *)&large_rel_table[k] + large_rel_table[k]);\n"
                   "#else\n\t\tg_fn[k] = g_fn_host[k];\n#endif\n")
    out.append("}\n\n")
    if a.shape == "table":
        out.append(f"u32 large_round(u32 r)\n{{\n\tu32 h = r;\n\tfor (u32 k = 0; k < {nfuncs}u; k++)\n"
                   "\t\th = g_fn[k](h);\n\treturn h ^ g_state[r & 1023u];\n}\n")
        return "".join(out)
    names = [f"f{n}" for n in order]
    if a.shape == "uniform":
        text, groups = grouped("every", names)
        out.append(text)
        out.append("u32 large_round(u32 r)\n{\n\tu32 h = r;\n")
        out += [f"\th = {g}(h);\n" for g in groups]
        out.append("\treturn h ^ g_state[r & 1023u];\n}\n")
        return "".join(out)
    hot = max(1, nfuncs // 10)
    text, hot_groups = grouped("hot", names[:hot])
    out.append(text)
    cold = []
    for g in range(16):
        text, groups = grouped(f"cold{g}_", names[hot + g::16])
        out.append(text)
        cold.append(groups)
    out.append("u32 large_round(u32 r)\n{\n\tu32 h = r;\n")
    out += [f"\th = {g}(h);\n" for g in hot_groups]
    out.append("\tswitch (r & 15u) {\n")
    for g in range(16):
        out.append(f"\tcase {g}:\n")
        out += [f"\t\th = {c}(h);\n" for c in cold[g]]
        out.append("\t\tbreak;\n")
    out.append("\t}\n\treturn h ^ g_state[r & 1023u];\n}\n")
    return "".join(out)


def generate(a):
    rnd = random.Random(f"{a.shape}/{a.insns}/{a.seed}")
    os.makedirs(a.out, exist_ok=True)
    # Functions of one to four pieces, a few larger, as a game's handlers are.
    funcs = []  # (part, text)
    total = 0.0
    helpers = []
    nhelpers = max(4, a.insns // (HELPER_SHARE * 45))
    parts = [[] for _ in range(a.parts)]
    tables = [[f"t{p}_{k}" for k in range(4)] for p in range(a.parts)]
    for h in range(nhelpers):
        p = h % a.parts
        text, est = function(f"h{h}", rnd, tables[p], [], rnd.randint(1, 3))
        parts[p].append(text)
        helpers.append(f"h{h}")
        total += est
    n = 0
    while total < a.insns:
        p = n % a.parts
        pieces = rnd.choice([1, 1, 1, 2, 2, 2, 3, 3, 5, 8])
        text, est = function(f"f{n}", rnd, tables[p], helpers, pieces)
        parts[p].append(text)
        total += est + DRIVER_PER_CALL
        n += 1
    order = list(range(n))
    rnd.shuffle(order)
    header = [f"/* {a.name}: {n} functions, {nhelpers} helpers, shape {a.shape}. */\n"]
    header += [f"u32 h{h}(u32 x);\n" for h in range(nhelpers)]
    header += [f"u32 f{k}(u32 x);\n" for k in range(n)]
    write(os.path.join(a.out, f"{a.name}.h"), "".join(header))
    for p in range(a.parts):
        text = [f'#include "large_prog.h"\n#include "{a.name}.h"\n\n']
        text += [table_text(t, rnd) for t in tables[p]]
        text.append("\n")
        text += parts[p]
        write(os.path.join(a.out, f"{a.name}_part{p}.c"), "".join(text))
    write(os.path.join(a.out, f"{a.name}_main.c"), driver(a, n, order, rnd))
    if a.shape == "table":
        lines = ["| Offsets from each entry to its routine: no absolute address to read.\n",
                 "\t.section .rodata\n\t.even\n\t.globl large_rel_table\nlarge_rel_table:\n"]
        lines += [f"\t.long f{k} - .\n" for k in order]
        lines.append('\t.section .note.GNU-stack,"",%progbits\n')
        write(os.path.join(a.out, f"{a.name}_table.s"), "".join(lines))


def seeds_from(a):
    with open(a.seeds_from) as f:
        found = sorted({int(m.group(1), 16) for m in re.finditer(r"^([0-9a-fA-F]+) [Tt] [fh]\d+$", f.read(), re.M)})
    if not found:
        sys.exit(f"{a.seeds_from}: no f<n> or h<n> functions")
    write(a.out, "".join(f"0x{v:06x}\n" for v in found))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shape", choices=["uniform", "skewed", "table"], default="uniform")
    ap.add_argument("--insns", type=int, default=10000, help="68000 instructions of code, roughly")
    ap.add_argument("--parts", type=int, default=4, help="C files of functions (built in parallel)")
    ap.add_argument("--seed", default="1", help="another seed, another program of the same shape")
    ap.add_argument("--name", default="large")
    ap.add_argument("--out", required=True)
    ap.add_argument("--seeds-from", metavar="NM_OUTPUT")
    a = ap.parse_args()
    if a.seeds_from:
        seeds_from(a)
    else:
        generate(a)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Where a module's x86 bytes go: compiles each module text written out by
the runner (PGM_RECOMP_DUMP) with the tcc command and -g, takes the line of
every byte from the line table, and sums the bytes by the kind of label the
line follows (the module's legend) and the kind of line: lean bodies (F, G)
by page accesses, host-function calls with their arguments, budget tests and
the rest; the cold exits' stubs (XL, Y) and their shared tails (C); the
exact bodies and ends (L, E) with their guards; the prologue, dispatchers
and exits. It also counts the frame references that take a four-byte
offset (locals below the frame pointer, record fields above it), three
bytes each more than a one-byte offset.

    mkdir -p /tmp/d && PGM_RECOMP_DUMP=/tmp/d build/release/pgm_run build/release/bench/game_busy.bin --frames 300
    bench/module_split.py /tmp/d/module*.c
"""
import collections
import os
import re
import subprocess
import sys

LABEL = re.compile(r'^(XL|[A-Z])([0-9A-F_]*):\s*$')
LINE_KINDS = (
    ('host call', re.compile(r'\blean_f\d+\(|\bstep_movem\(|\blean_wb\(')),
    ('guard', re.compile(r'm_inst_state !=')),
    ('budget test', re.compile(r'm_icount( -= \d+\))? <')),
    ('page access', re.compile(r'PAGE_|PR\[|PW\[|\b(pg|pw|lr|lw)\b')),
)


def line_kinds(path):
    """By line number: the kind of label it follows and its own kind."""
    kinds = {}
    label = 'head'
    with open(path) as f:
        for number, line in enumerate(f, 1):
            m = LABEL.match(line)
            if m:
                label = m.group(1) if m.group(2) else 'tail'
            elif re.match(r'^\w[\w\s*]*\bmc\(', line):
                label = 'tail'
            own = next((k for k, r in LINE_KINDS if r.search(line)), 'rest')
            kinds[number] = (label, own)
    return kinds


def part(label, own):
    if label in ('F', 'G'):
        return 'lean bodies: ' + own
    if label in ('XL', 'Y'):
        return 'cold stubs (XL, Y)'
    if label == 'C':
        return 'cold tails (C): ' + ('host call' if own == 'host call' else 'rest')
    if label in ('L', 'E'):
        return 'exact: ' + ('guard' if own == 'guard' else 'bodies and ends')
    return 'prologue, dispatchers, exits'


def run(command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def main(paths):
    parts = collections.Counter()
    far = collections.Counter()
    data = 0
    for path in paths:
        kinds = line_kinds(path)
        obj = path + '.split.o'
        subprocess.run(['tcc', '-nostdlib', '-nostdinc', '-g', '-c', path, '-o', obj], check=True)
        sizes = run(['size', obj]).splitlines()[1].split()
        text_size, data = int(sizes[0]), data + int(sizes[1])
        symbols = {p[2]: int(p[0], 16) for p in (l.split() for l in run(['nm', obj]).splitlines())
                   if len(p) == 3}
        lines, base = [], 0
        for fields in (l.split() for l in run(['objdump', '-G', obj]).splitlines()):
            if len(fields) >= 5 and fields[1] == 'FUN':
                base = symbols.get(fields[-1].split(':')[0], 0)
            elif len(fields) >= 5 and fields[1] == 'SLINE':
                lines.append((base + int(fields[4], 16), int(fields[3])))
        for line in run(['objdump', '-D', '-j', '.text', obj]).splitlines():
            for m in re.finditer(r'(-?0x[0-9a-f]+)\(%rbp\)', line):
                offset = int(m.group(1), 16)
                far['all'] += 1
                if not -128 <= offset <= 127:
                    far['record' if offset > 0 else 'locals'] += 1
        os.remove(obj)
        lines.sort()
        ends = [a for a, _ in lines[1:]] + [text_size]
        for (at, number), end in zip(lines, ends):
            parts[part(*kinds.get(number, ('tail', 'rest')))] += end - at
    total = sum(parts.values())
    print(f'{len(paths)} modules: code {total} bytes, data {data} bytes (the label table, the constants)')
    for name, size in sorted(parts.items()):
        print(f'  {name:34} {size:9} {100.0 * size / total:5.1f}%')
    print(f"  frame references {far['all']}, with a four-byte offset: locals {far['locals']}, "
          f"record fields {far['record']}")


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    # A pattern that matched no file comes as itself.
    missing = [p for p in sys.argv[1:] if not os.path.isfile(p)]
    if missing:
        sys.exit(f"no module text {missing[0]}")
    main(sys.argv[1:])

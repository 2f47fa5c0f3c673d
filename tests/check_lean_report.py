#!/usr/bin/env python3
"""Compares the generator's per-state report of the fast rendering with the
expected one (tests/lean_report.txt) and names every state that differs.

  check_lean_report.py GENERATED EXPECTED

A state that loses its fast rendering (or gains hand-overs) fails by name, and
so does one that gains it: the expected report is then brought up to date
(copy the generated report over it) in the same change."""

import sys

ORDER = {'exact only': 0, 'fast with hand-overs': 1, 'fast': 2}


def read(path):
    states = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            number, name, rest = line.rstrip('\n').split(None, 2)
            status, _, reason = rest.partition(': ')
            states[name] = (status, reason)
    return states


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    generated, expected = read(sys.argv[1]), read(sys.argv[2])
    worse, better, other = [], [], []
    for name in sorted(set(generated) | set(expected)):
        g, e = generated.get(name), expected.get(name)
        if g == e:
            continue
        if g is None or e is None:
            other.append(f'{name}: {"no longer generated" if g is None else "new state"}')
            continue
        line = f'{name}: {e[0]}{" (" + e[1] + ")" if e[1] else ""} -> {g[0]}' + \
            (f' ({g[1]})' if g[1] else '')
        (worse if ORDER[g[0]] < ORDER[e[0]] else better if ORDER[g[0]] > ORDER[e[0]]
         else other).append(line)
    for title, lines in (('lost their fast rendering (or gained hand-overs)', worse),
                         ('gained', better), ('changed', other)):
        if lines:
            print(f'{len(lines)} states {title}:')
            print(''.join(f'  {line}\n' for line in lines), end='')
    if worse or better or other:
        print(f'The report differs from {sys.argv[2]}: where the change is meant, '
              f'copy {sys.argv[1]} over it.')
        return 1
    print(f'{len(generated)} states as expected')
    return 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Compares the generator's per-state report of the fast rendering with the
expected one (tests/lean_report.txt) and names every state that differs.

  check_lean_report.py GENERATED EXPECTED

A state that loses its fast rendering (or gains hand-overs) fails by name, and
so does one that gains it: the expected report is then brought up to date
(copy the generated report over it) in the same change. The helpers the fast
rendering calls instead of evaluating them in place are compared the same
way: a helper that drops out of the evaluation fails by name."""

import sys

ORDER = {'exact only': 0, 'fast with hand-overs': 1, 'fast': 2}


CALLED = '# helpers called, not evaluated in place:'


def read_called(lines):
    """The section CALLED: '#   reason: names' lines, names continued on
    '#       ' lines; each helper's name with its reason."""
    called, reason, inside = {}, None, False
    for line in lines:
        if line.rstrip('\n') == CALLED:
            inside = True
            continue
        if not inside or not line.startswith('#   '):
            inside = inside and line.startswith('#')
            continue
        text = line[1:].strip()
        if not line.startswith('#       '):
            reason, _, text = text.rpartition(': ')
        for name in filter(None, (n.strip() for n in text.split(','))):
            called[name] = reason
    return called


def read(path):
    states = {}
    with open(path, encoding='utf-8') as f:
        lines = f.readlines()
    states[CALLED] = read_called(lines)
    for line in lines:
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
    left, joined, moved = [], [], []
    called_g, called_e = generated.pop(CALLED), expected.pop(CALLED)
    for name in sorted(set(called_g) | set(called_e)):
        g, e = called_g.get(name), called_e.get(name)
        if g is not None and e is None:
            left.append(f'{name}: evaluated in place -> called ({g})')
        elif g is None:
            joined.append(f'{name}: called ({e}) -> evaluated in place')
        elif g != e:
            moved.append(f'{name}: called ({e}) -> called ({g})')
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
    groups = ((f'{len(worse)} states lost their fast rendering (or gained hand-overs)', worse),
              (f'{len(better)} states gained', better), (f'{len(other)} states changed', other),
              (f'{len(left)} helpers are called now, no longer evaluated in place', left),
              (f'{len(joined)} helpers are evaluated in place now', joined),
              (f'{len(moved)} helpers are called for another reason', moved))
    for title, lines in groups:
        if lines:
            print(f'{title}:')
            print(''.join(f'  {line}\n' for line in lines), end='')
    if worse or better or other or left or joined or moved:
        print(f'The report differs from {sys.argv[2]}: where the change is meant, '
              f'copy {sys.argv[1]} over it.')
        return 1
    print(f'{len(generated)} states as expected')
    return 0


if __name__ == '__main__':
    sys.exit(main())

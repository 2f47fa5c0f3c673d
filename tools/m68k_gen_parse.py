"""The micro-code files read into fragments, states, tables of codes and
families, with the states of every family and the templates' host runs
(front end of gen_m68k_templates)."""

import os
import re

import m68k_render
from m68k_gen_checks import CYCLES, parse_cycles
from m68k_gen_expand import expand
from m68k_gen_families import (build_figures, family_states, parse_code, parse_family_line,
                               parse_flow, resolve_axes)
from m68k_gen_model import IDENT, STATE_COUNT, Codes, Family, Fragment, GenError, State

def parse_files(paths):
    fragments, states, codes, families = {}, {}, {}, []
    for path in paths:
        with open(path, encoding='utf-8') as f:
            text = f.read().splitlines()
        block = None
        table = False  # inside a family's figure table
        for n, raw in enumerate(text, 1):
            where = f'{os.path.basename(path)}:{n}'
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            if block is None:
                block = open_block(line, where, fragments, states, codes, families)
                continue
            if isinstance(block, Family) and table:
                if line == 'end':
                    table = False
                else:
                    block.figure_lines.append((line, where))
                continue
            if line == 'end':
                if isinstance(block, Family):
                    build_figures(block)
                block = None
                continue
            if isinstance(block, State):
                m = re.fullmatch(r'row\s+(0x[0-9A-Fa-f]+)\s+(0x[0-9A-Fa-f]+)', line)
                if m:
                    block.rows.append((int(m.group(1), 16), int(m.group(2), 16)))
                    continue
                if line.startswith('expect'):
                    parse_expect(block, line, where)
                    continue
                m = re.fullmatch(r'(length|flow)\s+(.*)', line)
                if m:
                    if getattr(block, m.group(1)) is not None:
                        raise GenError(f'{where}: {block.name}: a second {m.group(1)}')
                    if m.group(1) == 'flow':
                        block.flow = parse_flow(m.group(2), where)
                    elif m.group(2).isdigit():
                        block.length = int(m.group(2))
                    else:
                        raise GenError(f'{where}: {block.name}: bad length {m.group(2)}')
                    continue
            elif isinstance(block, Fragment):
                m = re.fullmatch(r'host\s+(' + IDENT + r')', line)
                if m:
                    if block.host:
                        raise GenError(f'{where}: {block.name}: a second host line')
                    block.host = m.group(1)
                    continue
                m = re.fullmatch(r'(takes|gives)\s+(.*)', line)
                if m:
                    names = m.group(2).replace(',', ' ').split()
                    getattr(block, m.group(1)).extend((v, where) for v in names)
                    continue
            elif isinstance(block, Codes):
                parse_code(block, line, where)
                continue
            elif isinstance(block, Family):
                if line == 'expect':
                    if block.figures is not None:
                        raise GenError(f'{where}: {block.name}: a second figure table')
                    block.figures, block.figure_lines, block.figure_where = {}, [], where
                    table = True
                    continue
                parse_family_line(block, line, where, codes)
                continue
            block.lines.append((line, where))
        if block is not None:
            raise GenError(f'{path}: missing "end" for {block.name}')
    m68k_render.set_outlined(host_runs(fragments))
    for family in families:
        resolve_axes(family, codes)
        for state in family_states(family):
            if state.number in states:
                raise GenError(f'{state.where}: state {state.number} defined twice '
                               f'({states[state.number].name}, {state.name})')
            states[state.number] = state
    names = {}
    for s in states.values():
        if s.name in names:
            raise GenError(f'{s.where}: state name {s.name} used twice')
        names[s.name] = s
    return fragments, states


def host_runs(fragments):
    """The runs of steps the templates call as host functions: each fragment
    with a `host NAME` line gives its steps (up to its `done`, which stays in
    the template) as (NAME, steps), an access word for an access with its
    default kind, m68k_render.INTERNAL for an idle step, a statement's text.
    Longest first: the first run that matches is taken."""
    runs = []
    for frag in fragments.values():
        if not frag.host:
            continue
        if frag.params:
            raise GenError(f'{frag.where}: {frag.name}: a host fragment takes no parameters')
        probe = State(0, frag.name, frag.where)
        probe.lines = [(f'use {frag.name}', frag.where)]
        expand(probe, fragments)
        steps = []
        for op in probe.ops:
            if op.kind == 'done' and op is probe.ops[-1]:
                break
            if op.kind == 'stmt':
                steps.append(op.arg)
            elif op.kind == 'internal':
                steps.append(m68k_render.INTERNAL)
            elif op.kind == 'access' and op.ssw is None and op.between is None:
                steps.append(op.arg)
            else:
                raise GenError(f'{frag.where}: {frag.name}: a host run holds plain '
                               f'statements, accesses and idle steps only')
        runs.append((frag.host, tuple(steps)))
    return sorted(runs, key=lambda run: -len(run[1]))


def open_block(line, where, fragments, states, codes, families):
    m = re.fullmatch(r'fragment\s+(' + IDENT + r')\s*(?:\(([^)]*)\))?', line)
    if m:
        params = []
        for p in (m.group(2) or '').split(','):
            words = p.split()
            if not words:
                continue
            kind = words[0] if len(words) == 2 else 'value'
            if kind not in ('value', 'stmt', 'label') or not re.fullmatch(IDENT, words[-1]) \
                    or len(words) > 2:
                raise GenError(f'{where}: bad parameter "{p.strip()}" (NAME, stmt NAME '
                               f'or label NAME)')
            params.append((kind, words[-1]))
        if m.group(1) in fragments:
            raise GenError(f'{where}: fragment {m.group(1)} defined twice')
        fragments[m.group(1)] = Fragment(m.group(1), params, where)
        return fragments[m.group(1)]
    m = re.fullmatch(r'state\s+(\d+)\s+(' + IDENT + r')', line)
    if m:
        number = int(m.group(1))
        if number >= STATE_COUNT:
            raise GenError(f'{where}: state number {number} out of range')
        if number in states:
            raise GenError(f'{where}: state {number} defined twice '
                           f'({states[number].name}, {m.group(2)})')
        states[number] = State(number, m.group(2), where)
        return states[number]
    m = re.fullmatch(r'codes\s+(' + IDENT + r')', line)
    if m:
        if m.group(1) in codes:
            raise GenError(f'{where}: codes {m.group(1)} defined twice')
        codes[m.group(1)] = Codes(m.group(1), where)
        return codes[m.group(1)]
    m = re.fullmatch(r'family\s+(' + IDENT + r')\s+(.+)', line)
    if m:
        families.append(Family(m.group(1), m.group(2), where))
        return families[-1]
    raise GenError(f'{where}: expected "state", "fragment", "family" or "codes", got: {line}')


def parse_expect(state, line, where):
    m = re.fullmatch(r'expect(?:\s+pairs\s+(\d+))?\s+cycles\s+(' + CYCLES + r')', line)
    if m and re.search(r'[-+@]', m.group(2)):  # ranges or a loop
        if m.group(1):
            state.expect_pairs = int(m.group(1))
        state.expect_cycles = parse_cycles(m.group(2), where)
        return
    m = re.fullmatch(r'expect((?:\s+\w+\s*[= ]\s*[\d,\s]+?)+)\s*', line)
    if not m:
        raise GenError(f'{where}: bad expect line: {line}')
    for key, value in re.findall(r'(\w+)\s*[= ]\s*([\d,\s]+?)(?=\s+\w+\s*[= ]|\s*$)', m.group(1)):
        numbers = [int(v) for v in value.replace(',', ' ').split()]
        if key == 'pairs' and len(numbers) == 1:
            state.expect_pairs = numbers[0]
        elif key == 'cycles':
            state.expect_cycles = set(numbers)
        else:
            raise GenError(f'{where}: bad expect item {key}')

"""What the generator reads from the shared headers: the helpers that take the
record, the closed forms and whole lists, the record's field list, and the facts
of the lean rendering checked against them (front end of gen_m68k_templates)."""

import os
import re

import m68k_helper_defs
import m68k_lean
import m68k_render
from m68k_gen_model import GenError
from m68k_render import extract_block

# Helpers that work on the record are written in the micro-code without it; the
# renderings add it (`this` in the handlers, `S` in the templates). Which they are
# is read from cpu68k/m68k_helpers.h (read_state_helpers): every function of its
# helpers block whose first parameter is the record.


def read_state_helpers(root):
    """The names of the helpers that take the record, in the order of the header."""
    path = os.path.join(root, 'cpu68k', 'm68k_helpers.h')
    names = re.findall(r'^static\s+inline\s+\w+\s+(\w+)\s*\(\s*m68k_regs\s*\*',
                       extract_block(path, 'helpers'), re.M)
    if not names:
        raise GenError(f'{path}: no helper takes the record (m68k_regs *) first')
    return names


def set_state_helpers(root):
    m68k_render.set_state_helpers(read_state_helpers(root))


def field_list(path):
    """The record's field list (M68K_REGS_FIELDS of the record header): the
    fields as (kind, name), kind I an integer, A an array, P a pointer."""
    with open(path, encoding='utf-8') as f:
        text = f.read().replace('\\\n', ' ')
    macros = dict(re.findall(r'^#define (M68K_\w+_FIELDS)\([^)]*\)(.*)$', text, re.M))
    body = macros.get('M68K_REGS_FIELDS', '')
    body = body.replace('M68K_STATE_BLOCK_FIELDS(I, A)', macros.get('M68K_STATE_BLOCK_FIELDS', ''))
    fields = re.findall(r'\b([IAP])\((m_\w+)\)', body)
    if not fields:
        raise GenError(f'{path}: no field list (M68K_REGS_FIELDS)')
    return fields


def helper_blocks(root):
    """The helpers block, the closed forms' block and the whole lists' block:
    every function that takes the record declares its effects."""
    path = os.path.join(root, 'cpu68k', 'm68k_helpers.h')
    return extract_block(path, 'helpers') + extract_block(path, 'closed') + \
        extract_block(path, 'lists')


def closed_forms(root, block):
    """The names of the functions of the closed forms' block or the whole
    lists' block, int NAME(m68k_regs *st)."""
    path = os.path.join(root, 'cpu68k', 'm68k_helpers.h')
    functions = m68k_render.helper_functions(extract_block(path, block))
    for ret, name, params, _ in functions:
        if ret != 'int' or params.strip() != 'm68k_regs *st':
            raise GenError(f'{path}: {block} block, {name}: not int {name}(m68k_regs *st)')
    return {name for _, name, _, _ in functions}



def check_loop_helpers(root, states):
    """Every closed form and whole list a state names is a function of its
    block."""
    closed, lists = closed_forms(root, 'closed'), closed_forms(root, 'lists')
    for s in states:
        for name in s.closed.values():
            if name not in closed:
                raise GenError(f'{s.where}: {s.name}: {name} is no closed form of '
                               f'cpu68k/m68k_helpers.h')
        for name in s.whole.values():
            if name not in lists:
                raise GenError(f'{s.where}: {s.name}: {name} is no whole list of '
                               f'cpu68k/m68k_helpers.h')

def lean_facts(root):
    record = os.path.join(root, 'cpu68k', 'm68k_record.h')
    helpers = os.path.join(root, 'cpu68k', 'm68k_helpers.h')
    # Evaluated in place: what tools/m68k_helper_defs.py declares; the closed
    # forms and the whole lists are called by their loops' host functions.
    called = dict(m68k_helper_defs.CALLED)
    called.update((name, "a loop's closed form") for name in closed_forms(root, 'closed'))
    called.update((name, 'a whole register list') for name in closed_forms(root, 'lists'))
    facts = m68k_lean.Facts(extract_block(record, 'record'), extract_block(record, 'constants'),
                            extract_block(helpers, 'macros'), helper_blocks(root), called=called)
    # The back end's fields are the list's: every integer and array field of
    # the list is one the record declares, and no other.
    listed = field_list(record)
    plain = {name for kind, name in listed if kind != 'P'}
    declared = {name for name, ty in facts.fields.items() if '*' not in ty}
    if plain != declared or not set(facts.fields) <= {name for _, name in listed}:
        raise GenError(f'{record}: the field list and the record differ: '
                       f'{sorted(plain ^ declared)}')
    if {name for kind, name in listed if kind == 'A'} != facts.arrays:
        raise GenError(f'{record}: the field list and the record differ in their arrays')
    facts.check_fields(name for _, name in listed)
    return facts

"""What the generator's tests share: the generator and its lean back end
loaded from tools/, the real facts of the record and the helpers, and small
micro-code texts parsed, expanded, numbered and checked as the build does."""

import os
import re
import tempfile
import unittest
from importlib.machinery import SourceFileLoader

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GEN = os.path.join(ROOT, 'tools', 'gen_m68k_templates')
gen = SourceFileLoader('gen_m68k_templates', GEN).load_module()
gen.set_state_helpers(ROOT)


def build(text, number=100):
    """Parses a micro-code text and returns its state `number`, numbered."""
    with tempfile.NamedTemporaryFile('w', suffix='.mc', delete=False) as f:
        f.write(text)
    try:
        fragments, states = gen.parse_files([os.path.join(ROOT, 'cpu68k', 'common.mc'), f.name])
    finally:
        os.unlink(f.name)
    state = states[number]
    gen.expand(state, fragments)
    gen.number_pairs(state)
    gen.check(state)
    return state


def pairs(state):
    return [(op.arg, op.pair) for op in state.ops if op.kind == 'access']


class GenTest(unittest.TestCase):
    def assertFails(self, text, words):
        """The text stops the generator with a message holding each of `words`."""
        with self.assertRaises(gen.GenError) as ctx:
            build(text)
        for w in words:
            self.assertIn(w, str(ctx.exception))


def build_all(text):
    """Parses a micro-code text (with common.mc and ea.mc) and returns every
    state of it, expanded, numbered and checked, by number."""
    with tempfile.NamedTemporaryFile('w', suffix='.mc', delete=False) as f:
        f.write(text)
    try:
        fragments, states = gen.parse_files([os.path.join(ROOT, 'cpu68k', 'common.mc'),
                                             os.path.join(ROOT, 'cpu68k', 'ea.mc'), f.name])
    finally:
        os.unlink(f.name)
    mine = {n: s for n, s in states.items() if s.where.startswith(os.path.basename(f.name))}
    for s in mine.values():
        gen.expand(s, fragments)
        gen.number_pairs(s)
        gen.check(s)
    return mine


lean = SourceFileLoader('m68k_lean', os.path.join(ROOT, 'tools', 'm68k_lean.py')).load_module()
FACTS = gen.lean_facts(ROOT)


def render_lean(text, number=100):
    return lean.render_lean(FACTS, build(text, number), gen.ACCESSES)


def unfused(body):
    """A lean body with the calls of fused runs written out again (a deferred
    call's too: #CALL FIELDS TEXT); the values a run takes from the module's
    table (K{...}) put back where it reads them."""
    runs = {f.name: (f.text, len(f.types) - f.table) for f in lean.FUSED}

    def expand(m):
        text, count = runs[m.group(2)]
        table = re.match(r'S, K\{([^}]*)\}', m.group(3))
        consts = [a.strip() for a in table.group(1).split(',')] if table else []
        args = [a.strip() for a in m.group(3)[table.end() if table else 1:].split(',')][1:]
        for i, value in enumerate(consts):
            text = re.sub(rf'\(\(\w+\)k\[{i}\]\)|\bk\[{i}\]', value, text)
        for i in reversed(range(count)):
            text = re.sub(rf'\*p{i}\b', args[i].lstrip('&'), text)
            text = re.sub(rf'\bp{i}\b', args[i], text)
        prefix = m.group(1) or ''
        text = re.sub(r'\bw(\d+)\b', r'v\1', re.sub(r'\bst\b', 'S', text))  # its own locals
        return prefix + text.replace('\n', '\n' + prefix)
    return re.sub(r'^(#CALL \S+ )?(lean_f\d+)\((.*)\);$', expand, body, flags=re.M)

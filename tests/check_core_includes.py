#!/usr/bin/env python3
"""The 68000 core stands alone: no file under cpu68k/ includes a project
header from outside it (board/, recompiler/, app/, tests/, tools/, ...).
Generated files the core is built with are included by bare name."""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORE = os.path.join(ROOT, 'cpu68k')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

bad = []
for folder, _, files in os.walk(CORE):
    for name in sorted(files):
        if not name.endswith(('.h', '.cpp', '.inc')):
            continue
        path = os.path.join(folder, name)
        with open(path, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m and '/' in m.group(1) and not m.group(1).startswith('cpu68k/'):
                    bad.append('%s:%d: %s' % (os.path.relpath(path, ROOT), number, m.group(1)))
for line in bad:
    print(line)
if bad:
    print('the core includes headers from outside cpu68k/')
    sys.exit(1)
print('the core includes nothing from outside cpu68k/')

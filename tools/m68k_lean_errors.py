"""How the lean rendering (tools/m68k_lean.py) gives up: on the whole build,
on a state, or on one path of a state."""

import m68k_ast

# A statement the evaluator cannot read: stops the build.
LeanError = m68k_ast.ParseError


class Unsupported(Exception):
    """The state keeps its exact rendering only."""


class PathUnsupported(Unsupported):
    """A step of one path the lean rendering cannot follow (one that changes
    what the guard tests, an access of another kind): the path hands over to
    the exact rendering at the label before it."""

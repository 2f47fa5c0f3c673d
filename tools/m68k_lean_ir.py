"""The steps of a lean body that are not plain C (back end of gen_m68k_templates).

A lean body (tools/m68k_lean.py) is a list of C lines and of these steps; the
passes of the back end work on them and the data for the recompiler
(tools/m68k_lean_data.py) is written from them. Each prints as a marker line
(str), the form the generator's tests read.

Values (of the latches at an end or at the entry) are the lean rendering's:
('lit', number, unsigned), ('slot', n), ('loc', name).
"""


class Step:
    def __str__(self):
        return self.marker()


class KnownIf(Step):
    """A branch on a module-time value: slot n non-zero, or equal to value."""

    def __init__(self, slot, value=None):
        self.slot, self.value = slot, value

    def marker(self):
        return f'#IF @K{self.slot}@' + ('' if self.value is None else f' == {self.value}')


class KnownElse(Step):
    def marker(self):
        return '#ELSE'


class KnownFi(Step):
    def marker(self):
        return '#FI'


class Cold(Step):
    """What follows is cold code (the exits)."""

    def marker(self):
        return '#COLD'


class Locals(Step):
    """The locals of the body and their C types: [(name, type)]."""

    def __init__(self, names):
        self.names = names

    def marker(self):
        return '#LOCALS ' + ' '.join(f'{name}:{ty}' for name, ty in self.names)


class HelperCall(Step):
    """A helper call whose results may turn out unused (the line as it stands)."""

    def __init__(self, text):
        self.text = text

    def marker(self):
        return self.text


class DeferredCall(Step):
    """A helper call whose results nothing looked at by the instruction's end:
    made there unless the next body overwrites all the fields it writes."""

    def __init__(self, call):
        self.call = call  # the Renderer's call record
        self.writes, self.text = None, None  # once resolved

    def marker(self):
        if self.text is None:
            return f'#CALL {id(self.call)}'
        return f'#CALL {",".join(sorted(self.writes))} {self.text}'


class ExitCall(Step):
    """At an exit: a helper call not made yet on this path (the text when the
    call did not stay in place, else nothing)."""

    def __init__(self, call):
        self.call = call

    def marker(self):
        return f'#XCALL {id(self.call)}'


class End(Step):
    """An instruction end: the cycles of the path and the latches it leaves,
    [(field, value, pending, C text of the value)]."""

    def __init__(self, cycles, items):
        self.cycles, self.items = cycles, items

    def marker(self):
        return f'#END {self.cycles} ' + ' '.join(
            f'{f}{"=" if pending else ":"}{text}' for f, _, pending, text in self.items)

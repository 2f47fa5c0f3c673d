"""What the lean rendering (tools/m68k_lean.py) follows on a path: the
record's fields it leaves alone, those it must not write, its limits, and
one path of the walk (Ctx).
"""

EXCLUDED = {'m_sr', 'm_sp', 'm_icount', 'm_inst_substate', 'm_count_before_instruction_step',
            'm_bcount', 'm_post_run', 'm_post_run_cycles', 'm_access_to_be_redone',
            'm_last_vpa_time'}
# Fields the entry guard fixes: a lean state leaves them as they are.
GUARDED = {'m_next_state', 'm_int_next_state'}
# Writes of helpers that end the lean rendering (they change what the guard
# tests or the cycle count).
FORBIDDEN_WRITES = {'m_sr', 'm_sp', 'm_next_state', 'm_int_next_state', 'm_icount',
                    'm_inst_substate', 'm_pages', 'm_post_run'}
# Why an access hands over to the exact rendering.
ACCESS_REASONS = {'read_cpu': 'a CPU-space access', 'read_rmw': 'a read-modify-write',
                  'write_rmw': 'a read-modify-write'}
MAX_LINES = 700
# The ALU's outputs, held as the expressions that compute them until they are
# looked at or stored (m_isr bit by bit where its value has the condition code
# bits only).
HELD = {'m_aluo', 'm_isr'}
# Stored together with N, Z, V and C at an end.
FLAG_FIELDS = {'m_aluo', 'm_isr'}
MAX_PATHS = 40


class Ctx:
    """One path of the walk."""

    def __init__(self):
        self.fields = {}
        self.cycles = 0
        self.killed = set()   # fields written before the record's copy was looked at
        self.seen = set()     # fields whose record copy was looked at first
        self.visited = set()  # ops of this path (a loop: unsupported)
        self.tclear = True    # the trace bit is clear (the guard) and no write changed it
        self.open = {}        # helper calls whose results nothing looked at yet: id -> fields
        self.loops = {}       # loop heads entered: op index -> label
        self.ccr = {}         # condition code bit -> its value, where the record does not hold it
        self.regs = {}        # register index (C text) -> the value its last store wrote

    def copy(self):
        c = Ctx()
        c.fields = {k: list(v) for k, v in self.fields.items()}
        c.cycles = self.cycles
        c.killed = set(self.killed)
        c.seen = set(self.seen)
        c.visited = set(self.visited)
        c.tclear = self.tclear
        c.open = {k: set(v) for k, v in self.open.items()}
        c.loops = dict(self.loops)
        c.ccr = dict(self.ccr)
        c.regs = dict(self.regs)
        return c

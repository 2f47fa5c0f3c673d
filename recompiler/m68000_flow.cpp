// Instruction flow for the recompiler's walk: how long an instruction is,
// whether it can continue at the next address and which fixed address it may
// jump to. The generator gives every instruction state its length, its
// fall-through and the kind of its target from the state's micro-code (its
// addressing forms and its flow line); here the target is worked out from
// the words it is computed from. The walk asks only of opcodes whose state
// has a template: every other opcode (illegal, line A and F) ends it anyway,
// and its state has no length.
#include "recompiler/m68000_recompiler.h"

flow_info state_flow(u16 state, u32 address, u16 opcode, const u16 ext[4])
{
	flow_info f;
	if (state >= M68K_STATE_COUNT || m68000_state_flows[state].length == 0)
		return f; // nothing to compile: the walk ends here
	const m68000_state_flow &s = m68000_state_flows[state];
	f.length = s.length;
	f.falls_through = s.falls_through;
	const u32 next = address + 2;
	u32 target;
	switch (s.target) {
	case TARGET_REL8:
		target = next + u32(s32(s8(opcode & 0xff)));
		break;
	case TARGET_REL16:
		target = next + u32(s32(s16(ext[0])));
		break;
	case TARGET_ABS16:
		target = u32(s32(s16(ext[0])));
		break;
	case TARGET_ABS32:
		target = u32(ext[0]) << 16 | ext[1];
		break;
	default:
		return f;
	}
	// The 68000 drives 24 address lines.
	f.target_count = 1;
	f.targets[0] = target & 0xffffff;
	return f;
}

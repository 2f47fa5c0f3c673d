// An instruction-flow decoder of the tests' own: length, fall-through and
// fixed target read from the opcode's fields, written apart from the
// generator, which derives each state's flow from its micro-code
// (m68000_state_flows, what the recompiler's walk uses). The tests hold the
// two against each other over every opcode.
#pragma once
#include "recompiler/m68000_recompiler.h"

namespace flow_oracle
{

// Extension bytes of an effective address (mode, reg) with an operand of
// size bytes (1, 2 or 4); -1 for mode 7 with reg 5 to 7, which has none.
inline int ea_extension_bytes(int mode, int reg, int size)
{
	switch (mode) {
	case 0:
	case 1:
	case 2:
	case 3:
	case 4:
		return 0;
	case 5:
	case 6:
		return 2;
	default:
		switch (reg) {
		case 0:
			return 2; // abs.W
		case 1:
			return 4; // abs.L
		case 2:
		case 3:
			return 2; // d16(PC), d8(PC,Xn)
		case 4:
			return size == 4 ? 4 : 2;
		default:
			return -1;
		}
	}
}

namespace detail
{

// Operand size in bytes of the size field (bits 6-7): 0 byte, 1 word, 2 long.
inline int size_bytes(u16 opcode)
{
	static const int sizes[4] = {1, 2, 4, 0};
	return sizes[(opcode >> 6) & 3];
}

inline int size_field(u16 opcode)
{
	return (opcode >> 6) & 3;
}

// base + extension bytes of the opcode's own effective address (bits 0-5),
// or 0 when the encoding has no such address.
inline u32 with_ea(u16 opcode, u32 base, int size)
{
	int e = ea_extension_bytes((opcode >> 3) & 7, opcode & 7, size);
	return e < 0 ? 0 : base + u32(e);
}

inline u32 sext16(u16 v)
{
	return u32(s32(s16(v)));
}
inline u32 sext8(u8 v)
{
	return u32(s32(s8(v)));
}

inline void set_target(flow_info &f, u32 target)
{
	f.target_count = 1;
	f.targets[0] = target & 0xffffff;
}

// JSR (bit 6 clear) and JMP (bit 6 set).
inline void jump_flow(flow_info &f, u32 address, u16 opcode, const u16 ext[4])
{
	int mode = (opcode >> 3) & 7, reg = opcode & 7;
	if (mode <= 4)
		f.length = 2;
	else if (mode <= 6)
		f.length = 4;
	else {
		switch (reg) {
		case 0:
			f.length = 4;
			set_target(f, sext16(ext[0]));
			break;
		case 1:
			f.length = 6;
			set_target(f, (u32(ext[0]) << 16) | ext[1]);
			break;
		case 2:
			f.length = 4;
			set_target(f, address + 2 + sext16(ext[0]));
			break;
		case 3:
			f.length = 4;
			break;
		case 4:
			f.length = 6;
			break;
		default:
			f.length = 0;
			break;
		}
	}
	if (opcode & 0x40)
		f.falls_through = 0;
}

inline void line0(flow_info &f, u16 opcode)
{
	if ((opcode & 0x100) && ((opcode >> 3) & 7) == 1)
		f.length = 4; // MOVEP
	else if (opcode & 0x100)
		f.length = with_ea(opcode, 2, 2); // bit operations with Dn
	else if (((opcode >> 8) & 0xf) == 8)
		f.length = with_ea(opcode, 4, 2); // bit operations with #n
	else if (size_field(opcode) == 3)
		f.length = 0;
	else if ((opcode & 0x3f) == 0x3c)
		f.length = 4; // to CCR or SR
	else {
		int size = size_bytes(opcode);
		f.length = with_ea(opcode, 2 + (size == 4 ? 4 : 2), size);
	}
}

inline void move(flow_info &f, u16 opcode, int size)
{
	int src = ea_extension_bytes((opcode >> 3) & 7, opcode & 7, size);
	int dst = ea_extension_bytes((opcode >> 6) & 7, (opcode >> 9) & 7, size);
	f.length = (src < 0 || dst < 0) ? 0 : u32(2 + src + dst);
}

inline void line4(flow_info &f, u32 address, u16 opcode, const u16 ext[4])
{
	if (opcode >= 0x4e40 && opcode <= 0x4e4f) {
		f.length = 2; // TRAP
		f.falls_through = 0;
	} else if (opcode >= 0x4e50 && opcode <= 0x4e57)
		f.length = 4; // LINK
	else if (opcode >= 0x4e58 && opcode <= 0x4e6f)
		f.length = 2; // UNLK, MOVE USP
	else if (opcode == 0x4e70 || opcode == 0x4e71 || opcode == 0x4e76)
		f.length = 2; // RESET, NOP, TRAPV
	else if (opcode == 0x4e72) {
		f.length = 4; // STOP
		f.falls_through = 0;
	} else if (opcode == 0x4e73 || opcode == 0x4e75 || opcode == 0x4e77) {
		f.length = 2; // RTE, RTS, RTR
		f.falls_through = 0;
	} else if (opcode >= 0x4e80 && opcode <= 0x4eff)
		jump_flow(f, address, opcode, ext);
	else if ((opcode & 0xfeb8) == 0x4880)
		f.length = 2; // EXT
	else if ((opcode & 0xfb80) == 0x4880)
		f.length = with_ea(opcode, 4, 2); // MOVEM
	else if ((opcode & 0xfff8) == 0x4840)
		f.length = 2; // SWAP
	else if ((opcode & 0xf1c0) == 0x41c0)
		f.length = with_ea(opcode, 2, 4); // LEA
	else if ((opcode & 0xf1c0) == 0x4180)
		f.length = with_ea(opcode, 2, 2); // CHK
	else if ((opcode & 0xffc0) == 0x4840)
		f.length = with_ea(opcode, 2, 4); // PEA
	else if (opcode == 0x4afc)
		f.length = 0; // ILLEGAL
	else if ((opcode & 0xfbc0) == 0x40c0)
		f.length = with_ea(opcode, 2, 2); // MOVE from SR, to CCR
	else if ((opcode & 0xffc0) == 0x46c0)
		f.length = with_ea(opcode, 2, 2); // MOVE to SR
	else if ((opcode & 0xffc0) == 0x4800 || (opcode & 0xffc0) == 0x4ac0)
		f.length = with_ea(opcode, 2, 1); // NBCD, TAS
	else if (size_field(opcode) == 3)
		f.length = 0;
	else
		f.length = with_ea(opcode, 2, size_bytes(opcode));
}

} // namespace detail

// Length, fall-through and fixed target of the instruction at address whose
// opcode is opcode; ext holds the four words after it.
inline flow_info decode_flow(u32 address, u16 opcode, const u16 ext[4])
{
	using namespace detail;
	flow_info f;
	int line = opcode >> 12;
	bool sized = size_field(opcode) != 3;
	switch (line) {
	case 0x0:
		line0(f, opcode);
		break;
	case 0x1:
		move(f, opcode, 1);
		break;
	case 0x2:
		move(f, opcode, 4);
		break;
	case 0x3:
		move(f, opcode, 2);
		break;
	case 0x4:
		line4(f, address, opcode, ext);
		break;
	case 0x5:
		if ((opcode & 0xf0f8) == 0x50c8) {
			f.length = 4; // DBcc; DBT never branches: its condition always holds
			if (opcode & 0x0f00)
				set_target(f, address + 2 + sext16(ext[0]));
		} else if (!sized)
			f.length = with_ea(opcode, 2, 2); // Scc
		else
			f.length = with_ea(opcode, 2, size_bytes(opcode)); // ADDQ, SUBQ
		break;
	case 0x6:
		if (opcode & 0xff) {
			f.length = 2;
			set_target(f, address + 2 + sext8(u8(opcode)));
		} else {
			f.length = 4;
			set_target(f, address + 2 + sext16(ext[0]));
		}
		if ((opcode & 0x0f00) == 0)
			f.falls_through = 0; // BRA
		break;
	case 0x7:
		f.length = 2; // MOVEQ
		break;
	case 0x8:
		if ((opcode & 0x1f0) == 0x100)
			f.length = 2; // SBCD
		else if (sized)
			f.length = with_ea(opcode, 2, size_bytes(opcode)); // OR
		else
			f.length = with_ea(opcode, 2, 2); // DIVU, DIVS
		break;
	case 0x9:
	case 0xb:
	case 0xd:
		if (sized && line != 0xb && (opcode & 0x130) == 0x100)
			f.length = 2; // SUBX, ADDX
		else if (sized && line == 0xb && (opcode & 0x138) == 0x108)
			f.length = 2; // CMPM
		else if (sized)
			f.length = with_ea(opcode, 2, size_bytes(opcode)); // SUB, CMP, EOR, ADD
		else
			f.length = with_ea(opcode, 2, (opcode & 0x100) ? 4 : 2); // SUBA, CMPA, ADDA
		break;
	case 0xc:
		if (sized && (opcode & 0x130) == 0x100)
			f.length = 2; // ABCD, EXG
		else if (sized)
			f.length = with_ea(opcode, 2, size_bytes(opcode)); // AND
		else
			f.length = with_ea(opcode, 2, 2); // MULU, MULS
		break;
	case 0xe:
		f.length = sized ? 2 : with_ea(opcode, 2, 2); // shifts and rotates
		break;
	default:
		f.length = 0; // lines A and F
		break;
	}
	if (f.length == 0) {
		// Nothing to compile: the walk ends here whatever the instruction
		// would have done.
		f.falls_through = 1;
		f.target_count = 0;
		f.targets[0] = f.targets[1] = 0;
	}
	return f;
}

} // namespace flow_oracle

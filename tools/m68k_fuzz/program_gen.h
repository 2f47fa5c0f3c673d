// Random 68000 programs for the differential tests of compiled code.
//
// A program is a set of blocks of random instructions, drawn from the decode
// table's own handler states so that every instruction form turns up, with
// their extension words filled in sensibly: address registers and absolute
// addresses mostly point into work RAM (sometimes at odd addresses, at the
// read-only image or at unmapped space), counts and immediates favour the
// values where instructions change behaviour. Control flow is structured
// around them: forward branches, DBcc and Bcc loops, calls through every
// jump mode, returns through made-up RTS, RTR and RTE frames, LINK/UNLK pairs
// and deliberate exceptions.
//
// Every exception vector leads to a short handler of its own. Traps, CHK,
// TRAPV and divide by zero return to the program; traces and interrupts
// return too, until a watchdog decides the block has run long enough;
// everything else (address errors, illegal and line A/F opcodes,
// privilege violations, TRAP #15 at the end of each block) goes to the
// dispatcher. The dispatcher resets the supervisor stack and enters the next
// block through an RTE, with that block's status register (supervisor or
// user mode, trace bit, interrupt mask), user stack pointer and registers
// loaded from tables in the image. So whatever a block does, the program
// recovers to a known state and carries on.
//
// The supervisor stack pointer is the one register a program cannot be
// allowed to spoil (an exception with an odd one halts the processor), so no
// random instruction writes A7 as a register; stack traffic through (A7)+,
// -(A7), PEA, MOVEM and the structured pieces keeps it even.
#pragma once
#include <string>
#include <vector>

#include "cpu68k/m68k_types.h"

namespace fuzz
{

// A small, fast generator of pseudo-random numbers, the same on every host.
struct rng {
	u64 state;
	explicit rng(u64 seed) : state(seed) {}
	u64 next64()
	{
		u64 z = (state += 0x9e3779b97f4a7c15ull);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
		return z ^ (z >> 31);
	}
	u32 next() { return u32(next64() >> 32); }
	// 0 to n - 1 (n > 0).
	u32 below(u32 n) { return u32((next64() >> 32) * n >> 32); }
	// true with probability percent / 100.
	bool chance(u32 percent) { return below(100) < percent; }
	s32 range(s32 lo, s32 hi) { return lo + s32(below(u32(hi - lo + 1))); }
};

// What a program needs to know of the board's memory map.
struct memory_map {
	u32 ram_base;          // work RAM, at least 64 KB
	u32 unmapped;          // start of 64 KB that nothing answers
	bool high_short_open;  // nothing answers at 0xFF8000-0xFFFFFF either
	u32 mirror_stride = 0; // the RAM appears again every so many bytes above its base ...
	u32 mirrors = 0;       // ... this many times
	// The board's program area from 0. The image is padded to it with
	// line F opcodes: execution that strays past the program traps at once
	// (a board that reads 0 there would slide through ORI.B #0,D0 for
	// millions of cycles).
	u32 image_area = 0;
};

// Offsets in work RAM of what the program keeps there.
constexpr u32 DATA_AREA_BYTES = 0x6000; // where address registers point
constexpr u32 WATCHDOG = 0x7000;        // interrupts and traces since the block began
constexpr u32 NEXT_BLOCK = 0x7002;      // visits of blocks so far (the block is its low bits)
constexpr u32 SYSTEM_AREA_END = 0x7100;
constexpr u32 USER_STACK_TOP = 0xc000;
constexpr u32 SUPER_STACK_TOP = 0x10000;
constexpr u32 PROGRAM_RAM_BYTES = 0x10000;

// The image is 64 KB; code and tables stay below 0x8000, where absolute
// short addresses reach them.
constexpr u32 IMAGE_BYTES = 0x10000;
constexpr u32 CODE_LIMIT = 0x8000;

struct program_options {
	int blocks = 64; // a power of two, up to 128
	int min_items = 3;
	int max_items = 14; // instructions or structured pieces per block
	int subroutines = 8;
};

struct program {
	std::vector<u16> image; // the program at 0: IMAGE_BYTES, or the board's image area
	// Instruction addresses known to be reached (block and subroutine starts,
	// the dispatcher and the handlers): seeds for the power-on compile.
	std::vector<u32> entries;
	// The handler of each exception vector (0 for vectors 0 and 1): an
	// instruction start there is one exception taken.
	std::vector<u32> handlers;
	memory_map map;
	u32 code_bytes = 0; // code and handlers from 0
	int random_instructions = 0;
	// Handler states of the random instructions placed, one entry each.
	std::vector<u16> placed_states;
};

// The opcodes of each handler state, from a decode table.
struct opcode_index {
	std::vector<std::vector<u16>> by_state;
	// Instruction states a random instruction may be drawn from.
	std::vector<u16> random_states;
	explicit opcode_index(const u16 *decode);
};

program generate_program(u64 seed, const memory_map &map, const opcode_index &opcodes,
                         const program_options &options = {});

// A raw big-endian image (a built program) as the words the 68000 reads,
// the last one padded with 0xFF.
std::vector<u16> image_words(const std::vector<u8> &bytes);

// Kinds of extension word, in the order they follow an opcode.
enum class ext_kind : u8 {
	imm8,       // immediate byte operand: one word
	imm16,      // immediate word operand
	imm32,      // immediate long operand: two words
	d16_an,     // d16(An)
	brief_an,   // d8(An,Xn)
	abs_w,      // (xxx).W
	abs_l,      // (xxx).L: two words
	d16_pc,     // d16(PC)
	brief_pc,   // d8(PC,Xn)
	movem_mask, // MOVEM register list
	rel16,      // branch displacement (Bcc, BSR, DBcc)
	bit_number, // bit number of BTST/BCHG/BCLR/BSET #n
	sr_imm,     // immediate for SR: ORI/ANDI/EORI to SR, STOP
	ccr_imm,    // immediate for CCR: ORI/ANDI/EORI to CCR
	link_disp,  // LINK displacement
};

// The extension words that follow opcode (empty for none); false for an
// encoding whose effective address has none (mode 7 with reg 5-7) or is not
// an instruction.
bool extension_words(u16 opcode, std::vector<ext_kind> &out);
// Number of words of one extension of the kind.
inline int ext_words(ext_kind k)
{
	return (k == ext_kind::imm32 || k == ext_kind::abs_l) ? 2 : 1;
}

} // namespace fuzz

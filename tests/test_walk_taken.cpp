// The walk's taken addresses: code a program reaches only through a
// register (its address loaded by LEA, PEA or MOVE.L #) or through a switch
// table, walked where it looks like code, and data left alone. Real decode
// table and templates: the walk looks at which opcodes have a body.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu68k/m68000_cpu.h"
#include "recompiler/m68000_recompiler.h"
#include "tests/recompiler_fixture.h"

namespace
{

using recomp_fixture::ILLEGAL;
using recomp_fixture::NOP;
using recomp_fixture::RTS;
constexpr u16 LINE_F = 0xffff;
constexpr u16 JSR_A0 = 0x4e90;
constexpr u32 MAIN = 0x400;
constexpr u32 ROUTINE = 0x800;

// (d16,PC) from the extension word at address + 2 to target.
u16 pc_disp(u32 address, u32 target)
{
	return u16(target - (address + 2));
}

struct Walk : ::testing::Test {
	m68000_cpu cpu;
	std::vector<u16> rom = std::vector<u16>(0x1000, ILLEGAL); // 8 KB
	m68000_recompiler rc;

	void SetUp() override { cpu.start(); }
	void put(u32 address, const std::vector<u16> &words)
	{
		for (u16 w : words) {
			rom[address / 2] = w;
			address += 2;
		}
	}
	std::vector<u32> walk(u32 entry = MAIN)
	{
		rc.init(rom.data(), u32(rom.size() * 2), cpu.m_decode_table);
		std::vector<u32> got;
		for (const instruction_record &r : rc.discover({entry}, m68000_templates))
			got.push_back(r.address);
		return got;
	}
	static bool has(const std::vector<u32> &walked, u32 address)
	{
		return std::find(walked.begin(), walked.end(), address) != walked.end();
	}
};

// With counts (the walk after a frame), the device counts only the starts
// of blocks, so the walk takes what follows an instruction it takes as run
// where the device would not count it: the next of a straight run (a
// conditional branch's fall-through too) and a short forward branch's
// target. A farther target runs only where counted.
TEST_F(Walk, WithCountsTheStraightRunAfterACountedStartIsTaken)
{
	const u32 far = MAIN + 0x40;
	put(MAIN, {NOP, u16(0x6700 | (far - MAIN - 4)), // beq.s far
	           NOP, 0x6002,                         // bra.s over the next word
	           NOP, 0x66f4,                         // bne.s MAIN
	           RTS});
	put(far, {NOP, RTS});
	rc.init(rom.data(), u32(rom.size() * 2), cpu.m_decode_table);
	for (u8 far_count : {0, 1}) {
		std::vector<u8> heat(rom.size(), 0);
		heat[MAIN / 2] = 5;
		heat[far / 2] = far_count;
		m68000_recompiler::walk_bound bound = m68000_recompiler::module_bound();
		bound.run_only = heat.data();
		std::vector<u32> got;
		for (const instruction_record &r : rc.discover({MAIN}, m68000_templates, nullptr, &bound))
			got.push_back(r.address);
		std::vector<u32> want = {MAIN, MAIN + 2, MAIN + 4, MAIN + 6, MAIN + 10, MAIN + 12};
		if (far_count)
			want.insert(want.end(), {far, far + 2});
		EXPECT_EQ(got, want) << int(far_count);
	}
}

// Each form of a taken address, the routine reached only through it.
TEST_F(Walk, CodeWhoseAddressIsTakenIsWalked)
{
	struct form {
		const char *name;
		std::vector<u16> words; // at MAIN, then JSR (A0) and RTS
	};
	const form forms[] = {
	        {"LEA (xxx).L,A0", {0x41f9, 0, ROUTINE}},
	        {"LEA (xxx).W,A0", {0x41f8, ROUTINE}},
	        {"LEA (d16,PC),A0", {0x41fa, pc_disp(MAIN, ROUTINE)}},
	        {"PEA (xxx).L", {0x4879, 0, ROUTINE}},
	        {"PEA (xxx).W", {0x4878, ROUTINE}},
	        {"PEA (d16,PC)", {0x487a, pc_disp(MAIN, ROUTINE)}},
	        {"MOVE.L #,D4", {0x283c, 0, ROUTINE}},
	        {"MOVEA.L #,A0", {0x207c, 0, ROUTINE}},
	};
	for (const form &f : forms) {
		SCOPED_TRACE(f.name);
		std::fill(rom.begin(), rom.end(), ILLEGAL);
		std::vector<u16> main = f.words;
		main.push_back(JSR_A0);
		main.push_back(RTS);
		put(MAIN, main);
		put(ROUTINE, {NOP, 0x7001, RTS}); // NOP, MOVEQ #1,D0, RTS
		std::vector<u32> walked = walk();
		EXPECT_TRUE(has(walked, ROUTINE));
		EXPECT_TRUE(has(walked, ROUTINE + 4));
	}
}

// Taken addresses where the image holds no code the program runs.
TEST_F(Walk, DataWhoseAddressIsTakenIsNotWalked)
{
	struct form {
		const char *name;
		u32 address;               // taken by LEA (xxx).L,A0 at MAIN
		std::vector<u16> contents; // there
	};
	std::vector<u16> zeros(2 * 300, 0); // 300 ORI.B #0,D0 and no end
	zeros.push_back(RTS);
	const form forms[] = {
	        {"a word that is no instruction", ROUTINE, {NOP, LINE_F, RTS}},
	        {"a long run that never ends", ROUTINE, zeros},
	        {"the vector table", 0x80, {NOP, RTS}},
	        {"a table of small numbers", ROUTINE, {0, 0x0468, 0, 0x0470, RTS}},
	        {"the words of the LEA itself", MAIN + 2, {}},
	        {"odd", ROUTINE + 1, {NOP, NOP, RTS}},
	        {"past the image", 0x2000, {}},
	};
	for (const form &f : forms) {
		SCOPED_TRACE(f.name);
		std::fill(rom.begin(), rom.end(), ILLEGAL);
		put(MAIN, {0x41f9, u16(f.address >> 16), u16(f.address), RTS});
		put(f.address & ~1u, f.contents);
		std::vector<u32> walked = walk();
		EXPECT_EQ(walked, (std::vector<u32>{MAIN, MAIN + 6}));
	}
}

// A taken address inside an instruction walked, whose words from there
// would decode as a plausible run (SUBI.B #$4e75,D4; RTS).
TEST_F(Walk, TheInsideOfAnInstructionIsNotTaken)
{
	put(MAIN, {0x203c, 0x0000, MAIN + 4, RTS, RTS}); // MOVE.L #MAIN+4,D0
	EXPECT_EQ(walk(), (std::vector<u32>{MAIN, MAIN + 6}));
}

// A run from a taken address that comes into the inside of an instruction
// walked: ORI.B #$3c,D0 whose immediate is the first word of the MOVE.L
// #$4e754e75,D0 that a branch reaches, then the RTS that is the MOVE's
// immediate.
TEST_F(Walk, ARunIntoTheInsideOfAnInstructionIsNotTaken)
{
	put(MAIN, {0x41f9, 0, ROUTINE, 0x6000, pc_disp(MAIN + 6, ROUTINE + 2)}); // LEA; BRA.W
	put(ROUTINE, {0x0000, 0x203c, RTS, RTS, RTS});
	EXPECT_EQ(walk(), (std::vector<u32>{MAIN, MAIN + 6, ROUTINE + 2, ROUTINE + 8}));
}

// JMP (2,PC,D0.W) and its table of offsets from the table's start: every
// case walked, the table itself not (its first word would decode as an
// instruction), and the table ends where the nearest case starts.
TEST_F(Walk, TheCasesOfASwitchTableAreWalked)
{
	const u32 table = MAIN + 4;
	put(MAIN, {0x4efb, 0x0002, 8, 12, 14, 0});
	put(table + 8, {0x7001, RTS});           // case 0
	put(table + 12, {RTS});                  // case 1
	put(table + 14, {NOP, 0x6000, u16(-6)}); // case 2: NOP, BRA.W to case 1's RTS
	std::vector<u32> walked = walk();
	EXPECT_TRUE(has(walked, table + 8));
	EXPECT_TRUE(has(walked, table + 10));
	EXPECT_TRUE(has(walked, table + 12));
	EXPECT_TRUE(has(walked, table + 14));
	EXPECT_FALSE(has(walked, table));
	EXPECT_FALSE(has(walked, table + 6)); // a zero entry past the table's end
}

// A switch table whose entries lead nowhere plausible: nothing from them.
TEST_F(Walk, ASwitchTableToDataAddsNothing)
{
	put(MAIN, {0x4efb, 0x0002, 4, 1});
	put(MAIN + 8, {LINE_F});
	EXPECT_EQ(walk(), (std::vector<u32>{MAIN}));
}

// A taken address that is a table of the addresses of routines: each
// routine is walked, up to the first word that cannot be a code address.
TEST_F(Walk, TheRoutinesOfATableOfAddressesAreWalked)
{
	const u32 table = 0x900;
	put(MAIN, {0x41f9, 0, table, RTS}); // LEA table,A0
	put(table, {0, ROUTINE, 0, ROUTINE + 0x10, 0, 3, 0, ROUTINE + 0x20});
	for (u32 r : {ROUTINE, ROUTINE + 0x10, ROUTINE + 0x20})
		put(r, {NOP, RTS});
	std::vector<u32> walked = walk();
	EXPECT_TRUE(has(walked, ROUTINE));
	EXPECT_TRUE(has(walked, ROUTINE + 0x10));
	EXPECT_FALSE(has(walked, ROUTINE + 0x20)); // past the 3
	EXPECT_FALSE(has(walked, table));

	// Not in the exception vectors, past the 64 the first module takes.
	const u32 vectors = 0x300;
	put(MAIN, {0x41f9, 0, vectors, RTS});
	put(vectors, {0, ROUTINE + 0x30});
	put(ROUTINE + 0x30, {NOP, RTS});
	EXPECT_FALSE(has(walk(), ROUTINE + 0x30));
}

// The instruction after a STOP, where the wait's interrupt returns.
TEST_F(Walk, TheInstructionAfterAStopIsWalked)
{
	put(MAIN, {0x4e72, 0x2000, NOP, RTS}); // STOP #$2000
	EXPECT_EQ(walk(), (std::vector<u32>{MAIN, MAIN + 4, MAIN + 6}));
}

// A routine both called and taken (at its second instruction) is walked
// once.
TEST_F(Walk, ARoutineCalledAndTakenIsWalkedOnce)
{
	put(MAIN, {0x41f9, 0, ROUTINE + 2, 0x6100, pc_disp(MAIN + 6, ROUTINE), RTS}); // LEA; BSR.W; RTS
	put(ROUTINE, {NOP, NOP, RTS});
	EXPECT_EQ(walk(), (std::vector<u32>{MAIN, MAIN + 6, MAIN + 10, ROUTINE, ROUTINE + 2, ROUTINE + 4}));
}

} // namespace

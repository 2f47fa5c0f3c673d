// Instruction flow: length, fall-through and fixed target of every kind of
// instruction the recompiler's walk meets, from the generated state flows,
// and those flows against a decoder of the tests' own that reads the
// opcode's fields.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "recompiler/m68000_recompiler.h"
#include "tests/flow_oracle.h"

namespace
{

using flow_oracle::decode_flow;
using flow_oracle::ea_extension_bytes;

// The decode table of a started device.
const u16 *decode_table()
{
	// The lambda runs on the first call only, and start() comes before the table is read. The
	// device is static, so the pointer handed out stays good for every later call, and the loops
	// over 65536 opcodes do not build a device each time.
	static const std::unique_ptr<m68000_cpu> cpu = [] {
		auto c = std::make_unique<m68000_cpu>();
		c->start();
		return c;
	}();
	return cpu->m_decode_table;
}

// What the walk takes of the instruction.
flow_info walk_flow(u32 address, u16 opcode, const u16 ext[4])
{
	// The table turns the opcode into its state number. The opcode is still passed on beside it,
	// because opcodes that share a state can differ in their register, size or displacement
	// fields.
	return state_flow(decode_table()[opcode], address, opcode, ext);
}

TEST(RecompilerFlow, TheOraclesExtensionBytesOfEveryAddressingMode)
{
	// One operand: the opcode's mode and register fields, the operand size in bytes, and the bytes
	// expected after the opcode word for that operand alone.
	struct row {
		int mode, reg, size, bytes;
	};
	// Size matters for the immediate only (mode 7, register 4): a byte still takes a whole word,
	// so size 1 gives 2, and size 4 gives 4. An absolute long address takes 4 bytes even for a
	// byte operand. Registers 5 to 7 of mode 7 name no addressing mode and give -1, since 0
	// already means an operand without extension words.
	const row rows[] = {
	        {0, 3, 4, 0}, {1, 7, 4, 0}, {2, 0, 2, 0},  {3, 1, 1, 0},  {4, 7, 2, 0},  {5, 2, 4, 2},
	        {6, 5, 1, 2}, {7, 0, 4, 2}, {7, 1, 1, 4},  {7, 2, 4, 2},  {7, 3, 4, 2},  {7, 4, 1, 2},
	        {7, 4, 2, 2}, {7, 4, 4, 4}, {7, 5, 2, -1}, {7, 6, 4, -1}, {7, 7, 1, -1},
	};
	for (const row &r : rows)
		EXPECT_EQ(ea_extension_bytes(r.mode, r.reg, r.size), r.bytes)
		        << "mode " << r.mode << " reg " << r.reg << " size " << r.size;
}

// One instruction placed at an address, with the flow expected of it. Length counts the opcode
// word, and 0 marks an opcode that is not compiled.
struct flow_case {
	const char *what;
	u32 address;
	u16 opcode;
	// The first two words after the opcode, high word first where they form a long address: 0x12ff
	// and 0x3456 make 0x12ff3456.
	u16 ext0, ext1;
	u32 length;
	bool falls_through;
	int targets; // 0 or 1
	// An absolute address already cut to 24 bits; not read when targets is 0.
	u32 target;
};

// Encodings that are no instruction decode to the illegal state, whose
// flow has no length: the walk ends there.
const flow_case cases[] = {
        // Nothing to compile.
        {"line A", 0, 0xa123, 0, 0, 0, true, 0, 0},
        {"line F", 0, 0xf000, 0, 0, 0, true, 0, 0},
        {"ILLEGAL", 0, 0x4afc, 0, 0, 0, true, 0, 0},
        {"line 0 size field 3", 0, 0x00c0, 0, 0, 0, true, 0, 0},
        {"line 4 size field 3", 0, 0x42c0, 0, 0, 0, true, 0, 0},
        // Line 0.
        {"MOVEP", 0, 0x0108, 0, 0, 4, true, 0, 0},
        {"BTST Dn,d16(An)", 0, 0x0128, 0, 0, 4, true, 0, 0},
        {"BTST Dn,#imm", 0, 0x013c, 0, 0, 4, true, 0, 0},
        {"BTST Dn,<none>", 0, 0x013d, 0, 0, 0, true, 0, 0},
        {"BTST #n,abs.L", 0, 0x0839, 0, 0, 8, true, 0, 0},
        {"ORI to CCR", 0, 0x003c, 0, 0, 4, true, 0, 0},
        {"ORI.L to <#imm>: no instruction", 0, 0x00bc, 0, 0, 0, true, 0, 0},
        {"ORI.B #,D0", 0, 0x0000, 0, 0, 4, true, 0, 0},
        {"ANDI.W #,d16(A0)", 0, 0x0268, 0, 0, 6, true, 0, 0},
        {"ORI.L #,abs.L", 0, 0x00b9, 0, 0, 10, true, 0, 0},
        // Moves.
        {"MOVE.B d16(A0),abs.L", 0, 0x13e8, 0, 0, 8, true, 0, 0},
        {"MOVE.L #imm,D0", 0, 0x203c, 0, 0, 6, true, 0, 0},
        {"MOVE.W #imm,D0", 0, 0x303c, 0, 0, 4, true, 0, 0},
        {"MOVE.W D0,<mode 7/5>", 0, 0x3bc0, 0, 0, 0, true, 0, 0},
        {"MOVE.W D0,<#imm>: no instruction", 0, 0x39c0, 0, 0, 0, true, 0, 0},
        {"MOVE.L D0,<#imm>: no instruction", 0, 0x29c0, 0, 0, 0, true, 0, 0},
        {"MOVE.L D0,<d16(PC)>: no instruction", 0, 0x25c0, 0, 0, 0, true, 0, 0},
        // Line 4 specials.
        {"TRAP", 0, 0x4e4f, 0, 0, 2, false, 0, 0},
        {"LINK", 0, 0x4e50, 0, 0, 4, true, 0, 0},
        {"UNLK", 0, 0x4e58, 0, 0, 2, true, 0, 0},
        {"MOVE USP", 0, 0x4e6f, 0, 0, 2, true, 0, 0},
        {"RESET", 0, 0x4e70, 0, 0, 2, true, 0, 0},
        {"NOP", 0, 0x4e71, 0, 0, 2, true, 0, 0},
        {"TRAPV", 0, 0x4e76, 0, 0, 2, true, 0, 0},
        {"STOP", 0, 0x4e72, 0, 0, 4, false, 0, 0},
        {"RTE", 0, 0x4e73, 0, 0, 2, false, 0, 0},
        {"RTS", 0, 0x4e75, 0, 0, 2, false, 0, 0},
        {"RTR", 0, 0x4e77, 0, 0, 2, false, 0, 0},
        {"EXT.W", 0, 0x4880, 0, 0, 2, true, 0, 0},
        {"EXT.L", 0, 0x48c7, 0, 0, 2, true, 0, 0},
        {"MOVEM.W regs,-(A7)", 0, 0x48a7, 0, 0, 4, true, 0, 0},
        {"MOVEM.L abs.L,regs", 0, 0x4cf9, 0, 0, 8, true, 0, 0},
        {"SWAP", 0, 0x4840, 0, 0, 2, true, 0, 0},
        {"LEA abs.L,A0", 0, 0x41f9, 0, 0, 6, true, 0, 0},
        {"LEA d16(PC),A0", 0, 0x41fa, 0, 0, 4, true, 0, 0},
        {"CHK #imm,D0", 0, 0x41bc, 0, 0, 4, true, 0, 0},
        {"PEA abs.W", 0, 0x4878, 0, 0, 4, true, 0, 0},
        {"MOVE from SR", 0, 0x40c0, 0, 0, 2, true, 0, 0},
        {"MOVE to CCR #imm", 0, 0x44fc, 0, 0, 4, true, 0, 0},
        {"MOVE to SR #imm", 0, 0x46fc, 0, 0, 4, true, 0, 0},
        {"NBCD abs.L", 0, 0x4839, 0, 0, 6, true, 0, 0},
        {"TAS abs.W", 0, 0x4af8, 0, 0, 4, true, 0, 0},
        {"CLR.L abs.L", 0, 0x42b9, 0, 0, 6, true, 0, 0},
        {"NEG.L #imm: no instruction", 0, 0x44bc, 0, 0, 0, true, 0, 0},
        // JSR and JMP.
        {"JSR (A0)", 0, 0x4e90, 0, 0, 2, true, 0, 0},
        {"JSR d16(A0)", 0, 0x4ea8, 0, 0, 4, true, 0, 0},
        {"JMP d8(A0,Xn)", 0, 0x4ef0, 0, 0, 4, false, 0, 0},
        {"JSR abs.W negative", 0, 0x4eb8, 0x8000, 0, 4, true, 1, 0xff8000},
        {"JMP abs.L drops bits 24-31", 0, 0x4ef9, 0x12ff, 0x3456, 6, false, 1, 0xff3456},
        {"JMP d16(PC)", 0x1000, 0x4efa, 0x0010, 0, 4, false, 1, 0x1012},
        {"JSR d16(PC) backwards", 0x1000, 0x4eba, 0xfffe, 0, 4, true, 1, 0x1000},
        {"JMP d8(PC,Xn)", 0, 0x4efb, 0, 0, 4, false, 0, 0},
        {"JSR #imm: no instruction", 0, 0x4ebc, 0, 0, 0, true, 0, 0},
        {"JMP <mode 7/5>", 0, 0x4efd, 0, 0, 0, true, 0, 0},
        // Line 5.
        {"DBF", 0x100, 0x51c8, 0xfffc, 0, 4, true, 1, 0xfe},
        {"DBT has no target", 0x100, 0x50c8, 0xfffc, 0, 4, true, 0, 0},
        {"DBcc wraps at the top", 0xfffffe, 0x56c9, 0x0002, 0, 4, true, 1, 0x000002},
        {"Scc abs.L", 0, 0x57f9, 0, 0, 6, true, 0, 0},
        {"ADDQ.L abs.L", 0, 0x52b9, 0, 0, 6, true, 0, 0},
        {"SUBQ.W D0", 0, 0x5340, 0, 0, 2, true, 0, 0},
        // Line 6.
        {"BRA.W to the 24-bit wrap", 0, 0x6000, 0x8000, 0, 4, false, 1, 0xff8002},
        {"Bcc.S odd target", 0x100, 0x66ff, 0, 0, 2, true, 1, 0x101},
        {"BSR.S", 0x200, 0x6110, 0, 0, 2, true, 1, 0x212},
        {"BRA.S to itself", 0x300, 0x60fe, 0, 0, 2, false, 1, 0x300},
        {"BEQ.W", 0x400, 0x6700, 0x0100, 0, 4, true, 1, 0x502},
        {"BRA.W near the top wraps", 0xfffffe, 0x6000, 0x0002, 0, 4, false, 1, 0x000002},
        // Lines 7 to E.
        {"MOVEQ", 0, 0x7001, 0, 0, 2, true, 0, 0},
        {"SBCD", 0, 0x8100, 0, 0, 2, true, 0, 0},
        {"OR.L abs.L,D0", 0, 0x80b9, 0, 0, 6, true, 0, 0},
        {"DIVU #imm", 0, 0x80fc, 0, 0, 4, true, 0, 0},
        {"DIVS abs.L", 0, 0x81f9, 0, 0, 6, true, 0, 0},
        {"SUBX -(A0),-(A0)", 0, 0x9108, 0, 0, 2, true, 0, 0},
        {"ADDX.L", 0, 0xd181, 0, 0, 2, true, 0, 0},
        {"CMPM", 0, 0xb108, 0, 0, 2, true, 0, 0},
        {"CMP.L #imm", 0, 0xb0bc, 0, 0, 6, true, 0, 0},
        {"EOR.W D0,abs.L", 0, 0xb179, 0, 0, 6, true, 0, 0},
        {"SUBA.L #imm", 0, 0x91fc, 0, 0, 6, true, 0, 0},
        {"CMPA.W #imm", 0, 0xb0fc, 0, 0, 4, true, 0, 0},
        {"ADDA.L abs.W", 0, 0xd1f8, 0, 0, 4, true, 0, 0},
        {"ABCD", 0, 0xc100, 0, 0, 2, true, 0, 0},
        {"EXG", 0, 0xc140, 0, 0, 2, true, 0, 0},
        {"AND.L #imm", 0, 0xc0bc, 0, 0, 6, true, 0, 0},
        {"MULU #imm", 0, 0xc0fc, 0, 0, 4, true, 0, 0},
        {"ASL memory abs.L", 0, 0xe1f9, 0, 0, 6, true, 0, 0},
        {"ASL.L #1,D0", 0, 0xe380, 0, 0, 2, true, 0, 0},
};

// Relative targets count from the address after the opcode word, not from the end of the
// instruction. DBF at 0x100 with 0xfffc goes to 0x102 - 4 = 0xfe, and BRA.W at 0xfffffe with 2
// reaches 0x1000002, which wraps to 0x000002.
TEST(RecompilerFlow, TheWalksLengthFallThroughAndTarget)
{
	for (const flow_case &c : cases) {
		// state_flow takes four words, enough for the longest instruction of 10 bytes; the two
		// that no row sets are filled with NOPs.
		const u16 ext[4] = {c.ext0, c.ext1, 0x4e71, 0x4e71};
		flow_info f = walk_flow(c.address, c.opcode, ext);
		EXPECT_EQ(f.length, c.length) << c.what;
		EXPECT_EQ(bool(f.falls_through), c.falls_through) << c.what;
		EXPECT_EQ(f.target_count, c.targets) << c.what;
		// A target slot that is not in use has to be zero, not merely ignored, so rows without a
		// target check for 0 here and the second slot is checked for 0 in every row.
		EXPECT_EQ(f.targets[0], c.targets ? c.target : 0u) << c.what;
		EXPECT_EQ(f.targets[1], 0u) << c.what;
	}
}

// Over every opcode: at most one target, and an instruction that cannot be
// compiled never claims that execution stops there.
TEST(RecompilerFlow, EveryOpcodeKeepsTheResultInvariants)
{
	// These words and the address below push results out of the 24-bit range. As an absolute word,
	// 0x8000 extends to 0xffff8000; as an absolute long the pair gives 0x8000ffff; and a short
	// branch of +0x7e from 0xfffff0 reaches 0x1000070. Each has to come back masked.
	const u16 ext[4] = {0x8000, 0xffff, 0, 0};
	// The counter is wider than an opcode: a u16 would wrap to 0 after 0xffff and the loop would
	// not end.
	for (u32 op = 0; op < 0x10000; op++) {
		flow_info f = walk_flow(0xfffff0, u16(op), ext);
		ASSERT_LE(f.target_count, 1) << std::hex << op;
		// Code is made of words: the opcode alone is 2 bytes, and four extension words bring it to
		// 10, as in ORI.L #,abs.L with 2 + 4 + 4.
		ASSERT_TRUE(f.length == 0 || (f.length >= 2 && f.length <= 10 && f.length % 2 == 0))
		        << std::hex << op;
		if (f.length == 0) {
			ASSERT_TRUE(f.falls_through && f.target_count == 0) << std::hex << op;
		}
		if (f.target_count) {
			ASSERT_EQ(f.targets[0] & ~0xffffffu, 0u) << std::hex << op;
		}
	}
}

std::string describe(const flow_info &f)
{
	std::ostringstream s;
	// The length is written before std::hex is set, so it reads as decimal and only the target as
	// hexadecimal.
	s << "length " << f.length << (f.falls_through ? ", falls through" : ", never falls through");
	if (f.target_count)
		s << ", target 0x" << std::hex << f.targets[0];
	return s.str();
}

// The oracle reads the opcode's fields, the generator's table is built from
// the micro-code's addressing forms and flow lines: over every opcode the walk
// can meet (its state has a template) the two must give the same length,
// fall-through and target. The addresses and extension words make the sign
// extensions and the 24-bit wrap count.
TEST(RecompilerFlow, TheStateFlowsAgreeWithTheOracleForEveryOpcodeWithATemplate)
{
	struct place {
		u32 address;
		u16 ext[4];
	};
	// The first place has a small positive displacement and no wrap: a word branch goes to 0x1012.
	// At the second the address after the opcode is 0x1000000, so 0x8000 leads back to 0xff8000,
	// and any short forward branch wraps to the bottom of memory.
	const place places[] = {
	        {0x001000, {0x0010, 0x2468, 0x4e71, 0x4e71}},
	        {0xfffffe, {0x8000, 0xff02, 0x0000, 0x0000}},
	};
	// Keyed by state because many opcodes share one: a wrong flow then gives a single report with
	// a count, not thousands of lines.
	std::map<int, std::pair<int, std::string>> failures; // state: opcodes, first example
	int compared = 0;
	for (u32 op = 0; op < 0x10000; op++) {
		const u16 opcode = u16(op);
		const int state = decode_table()[opcode];
		if (!m68000_templates[state].body)
			continue;
		compared++;
		for (const place &p : places) {
			const flow_info got = decode_flow(p.address, opcode, p.ext);
			const flow_info want = state_flow(u16(state), p.address, opcode, p.ext);
			// The second target slot is not compared here; the hand-written cases check that it
			// stays 0.
			if (got.length == want.length && got.falls_through == want.falls_through &&
			    got.target_count == want.target_count && got.targets[0] == want.targets[0])
				continue;
			auto &f = failures[state];
			// A new map entry starts at 0, so the text is built for the first failing opcode only,
			// while the increment counts them all.
			if (f.first++ == 0) {
				std::ostringstream s;
				s << "opcode 0x" << std::hex << op << " at 0x" << p.address << ": the oracle "
				  << describe(got) << "; the state " << describe(want);
				f.second = s.str();
			}
			// An opcode that differs at both places counts once.
			break;
		}
	}
	// Without this floor the test would pass with nothing compared if the templates were empty.
	EXPECT_GT(compared, 40000);
	for (const auto &[state, f] : failures)
		ADD_FAILURE() << m68000_state_infos[state].name << ": " << f.first << " opcodes, first "
		              << f.second;
}

} // namespace

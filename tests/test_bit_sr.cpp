// Bit instructions, MOVEP and the SR, CCR and USP moves: decoding of their
// 105 states, and what the single-instruction vectors cannot show: a move to
// SR that switches the stack or is cut at its refill, bit numbers taken
// modulo 32 or 8, MOVEP's byte lanes at odd addresses. The privilege exit of
// the SR and USP moves, the next state after a move to SR and the long-index
// paths are in tests/test_privilege.cpp, tests/test_sr_next_state.cpp and
// tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::CODE;
using every_way::HANDLER;

using bitsr_cpu = every_way::trapping_rig;

// ---- decoding ---------------------------------------------------------------------

// The state an opcode of line 0 (bit operations, MOVEP) or of the SR, CCR and
// USP rows of line 4 must reach, with its name; S_ILLEGAL where none of this
// group's forms fits, -1 for the opcodes of other groups.
int expected_state(u16 op, std::string &name)
{
	static const char *const ops[] = {"btst", "bchg", "bclr", "bset"};
	static const char *const shapes[] = {"ds", "", "ais", "aips", "pais", "das", "dais"};
	static const char *const abs7[] = {"adr16", "adr32", "dpc", "dpci", "imm"};
	const int type = (op >> 6) & 3, mode = (op >> 3) & 7, reg = op & 7;
	// The shape of the operand, -1 when the mode has none here; k counts
	// ds ais aips pais das dais adr16 adr32 dpc dpci imm from 0.
	auto shape = [&](int last, std::string &s) {
		if (mode == 1 || (mode == 7 && reg > last))
			return -1;
		s = mode < 7 ? shapes[mode] : abs7[reg];
		return mode == 0 ? 0 : mode < 7 ? mode - 1 : 6 + reg;
	};
	std::string s;
	if (op >> 12 == 0) {
		if (op & 0x0100) {
			if (mode == 1) {
				static const int movep[] = {37, 49, 58, 67};
				static const char *const names[] = {"movep_w_das_dd", "movep_l_das_dd",
				                                    "movep_w_dd_das", "movep_l_dd_das"};
				name = names[type];
				return movep[type];
			}
			static const int first[] = {36, 48, 57, 66};
			const int k = shape(type == 0 ? 4 : 1, s);
			if (k < 0)
				return S_ILLEGAL;
			name = std::string(ops[type]) + "_dd_" + s;
			return first[type] + (k == 0 ? 0 : k + 1); // the MOVEP state follows Dn
		}
		if ((op >> 9 & 7) != 4)
			return -1;
		static const int first[] = {149, 159, 167, 175};
		const int k = shape(type == 0 ? 3 : 1, s);
		if (k < 0)
			return S_ILLEGAL;
		name = std::string(ops[type]) + "_imm8_" + s;
		return first[type] + k;
	}
	if ((op & 0xffc0) == 0x40c0) {
		const int k = shape(1, s);
		if (k < 0)
			return S_ILLEGAL;
		name = "move_sr_" + s;
		return 561 + k;
	}
	if ((op & 0xffc0) == 0x42c0)
		return S_ILLEGAL; // the 68000 has no move from CCR
	if ((op & 0xfdc0) == 0x44c0) {
		const bool sr = op & 0x0200;
		const int k = shape(4, s);
		if (k < 0)
			return S_ILLEGAL;
		if (k == 10)
			s = sr ? "i16u" : "imm8";
		name = "move_" + s + (sr ? "_sr" : "_ccr");
		return (sr ? 670 : 635) + k;
	}
	if ((op & 0xfff0) == 0x4e60) {
		name = op & 8 ? "move_usp_as" : "move_as_usp";
		return op & 8 ? 763 : 762;
	}
	return -1;
}

TEST(bitsr_decode, line_0_and_the_sr_rows_reach_the_105_states)
{
	bitsr_cpu f;
	std::map<int, int> owned;
	auto check = [&](u32 op) {
		std::string name;
		const int want = expected_state(u16(op), name);
		if (want < 0)
			return;
		const int got = f.cpu.m_decode_table[op];
		ASSERT_EQ(got, want) << std::hex << "opcode 0x" << op;
		if (want != S_ILLEGAL) {
			EXPECT_EQ(m68000_state_infos[got].name, name) << std::hex << "opcode 0x" << op;
			owned[got]++;
		}
	};
	for (u32 op = 0; op < 0x1000; op++)
		check(op);
	for (u32 op = 0x40c0; op < 0x4800; op++)
		check(op);
	for (u32 op = 0x4e60; op < 0x4e70; op++)
		check(op);
	// The Dx forms own 8 opcodes per register and shape (64 with a register
	// operand, 8 with an absolute or PC-relative one); the others 8 or 1.
	for (const auto &[state, count] : owned) {
		const std::string n = m68000_state_infos[state].name;
		auto has = [&](const char *part) { return n.find(part) != std::string::npos; };
		const bool single = has("adr") || has("dpc") || has("imm8_ccr") || has("i16u") ||
		                    n.compare(n.size() - 4, 4, "_imm") == 0;
		EXPECT_EQ(count, (single ? 1 : 8) * (has("_dd") ? 8 : 1)) << n;
	}
	EXPECT_EQ(owned.size(), 105u);
}

// ---- what a move to SR leaves for the next state ---------------------------------

// move (a7)+,sr loading 0: the supervisor stack pointer is stepped, then A7
// names USP for the next instruction (move.l a7,d1).
TEST(bitsr_move_to_sr, cleared_s_switches_a7_to_usp)
{
	bitsr_cpu f;
	f.enter({0x46df, 0x220f});
	f.cpu.m_da[15] = 0x6000;
	f.cpu.m_da[16] = 0x7000;
	f.poke16(0x7000, 0x0000);
	EXPECT_EQ(f.step(), 16);
	EXPECT_EQ(f.cpu.m_da[16], 0x7002u);
	EXPECT_EQ(f.cpu.m_sp, 15u);
	f.step();
	EXPECT_EQ(f.cpu.m_da[1], 0x6000u);
}

// A move to SR cut at its refill fetches: the load stands, the resume loads
// nothing again and does not test S again (the load cleared it), A7 was
// stepped once. A line raised during the cut is taken only when the cut
// falls before the end latch (first refill fetch), not after it (second).
TEST(bitsr_move_to_sr, cut_at_the_refill_keeps_the_load_and_the_latch)
{
	struct refill_case {
		const char *what;
		int budget; // ends on the refill fetch
		u16 substate;
		u32 latch; // m_next_state after the resume
	};
	const refill_case cases[] = {
	        {"first refill fetch", 12, 4, 3u << 24 | S_INTERRUPT},
	        {"second refill fetch", 16, 6, 0},
	};
	for (const refill_case &c : cases) {
		SCOPED_TRACE(c.what);
		bitsr_cpu f;
		f.enter({0x46df}); // move (a7)+,sr
		f.cpu.m_da[15] = 0x6000;
		f.cpu.m_da[16] = 0x7000;
		f.poke16(0x7000, 0x0000);
		const int spent = f.start(c.budget);
		ASSERT_EQ(f.cpu.m_inst_substate, c.substate);
		EXPECT_EQ(f.cpu.m_sr, 0x0000);
		EXPECT_EQ(f.cpu.m_sp, 15u);
		f.cpu.set_input(3, 1);
		EXPECT_EQ(spent + f.resume_paying(100), 16);
		EXPECT_EQ(f.cpu.m_inst_substate, 0);
		EXPECT_EQ(f.cpu.m_da[16], 0x7002u);
		EXPECT_EQ(f.cpu.m_sr, 0x0000);
		EXPECT_EQ(f.cpu.m_next_state, c.latch);
		EXPECT_EQ(f.log.size(), 3u);
	}
}

// Through the execute loop: the interrupt that the new mask admits runs right
// after the move, stacking the address of the next instruction.
TEST(bitsr_move_to_sr, admitted_interrupt_follows_the_instruction)
{
	bitsr_cpu f;
	f.enter({0x46fc, 0x2000});
	f.cpu.m_da[16] = 0x7000;
	f.cpu.set_input(3, 1);
	EXPECT_EQ(f.step(), 16);
	ASSERT_EQ(f.cpu.m_inst_state, S_INTERRUPT);
	f.step();
	EXPECT_EQ(f.acks, 1);
	EXPECT_EQ(f.peek16(0x7000 - 6), 0x2000);
	EXPECT_EQ(f.peek32(0x7000 - 4), CODE + 4);
	EXPECT_EQ(f.cpu.m_sr & SR_I, 0x0300);
	EXPECT_EQ(f.next_pc(), HANDLER);
}

// ---- bit numbers ---------------------------------------------------------------------

// A register operand takes the bit number modulo 32 (bit 4 picks the half, the
// high half costs an idle step), a memory byte or BTST's immediate modulo 8;
// only the low byte of Dx or of the bit-number word counts. Z is the old
// bit's complement and no other flag moves.
TEST(bitsr_bits, numbers_modulo_32_in_registers_and_8_in_bytes)
{
	struct bit_case {
		const char *what;
		std::vector<u16> program;
		u32 d1;      // the bit number of the Dx forms
		u32 operand; // D0, or the byte at (A0) = 0x5000 in its low bits
		u32 result;
		bool z;
		int cycles;
	};
	const bit_case cases[] = {
	        {"btst d1,d0: 31", {0x0300}, 31, 0x80000000, 0x80000000, false, 6},
	        {"btst d1,d0: 32 is 0", {0x0300}, 32, 0x80000000, 0x80000000, true, 6},
	        {"btst d1,d0: $ffffff10 is 16", {0x0300}, 0xffffff10, 0x00010000, 0x00010000, false, 6},
	        {"bchg d1,d0: 5", {0x0340}, 5, 0x00000020, 0x00000000, false, 6},
	        {"bchg d1,d0: 21 in the high half", {0x0340}, 21, 0x0000ffff, 0x0020ffff, true, 8},
	        {"bchg d1,d0: $ffffff25 is 5", {0x0340}, 0xffffff25, 0x00000000, 0x00000020, true, 6},
	        {"bclr d1,d0: a clear bit", {0x0380}, 3, 0xfffffff7, 0xfffffff7, true, 8},
	        {"bclr d1,d0: 31", {0x0380}, 31, 0x80000001, 0x00000001, false, 10},
	        {"bset d1,d0: a set bit", {0x03c0}, 16, 0x00010000, 0x00010000, false, 8},
	        {"bset d1,d0: 15", {0x03c0}, 15, 0x00000000, 0x00008000, true, 6},
	        {"btst #$15,d0 is 21", {0x0800, 0xff15}, 0, 0x00200000, 0x00200000, false, 10},
	        {"bchg #$ff05,d0 is 5", {0x0840, 0xff05}, 0, 0x00000000, 0x00000020, true, 10},
	        {"bchg #$25,d0 is 5", {0x0840, 0x0025}, 0, 0x00000020, 0x00000000, false, 10},
	        {"bclr #$1f,d0", {0x0880, 0x001f}, 0, 0xffffffff, 0x7fffffff, false, 14},
	        {"bset #$10,d0", {0x08c0, 0x0010}, 0, 0x00000000, 0x00010000, true, 12},
	        {"btst d1,#$12f0: 4", {0x033c, 0x12f0}, 4, 0, 0, false, 10},
	        {"btst d1,#$12f0: 12 is 4", {0x033c, 0x12f0}, 12, 0, 0, false, 10},
	        {"btst d1,#$12f0: 3", {0x033c, 0x12f0}, 3, 0, 0, true, 10},
	        {"btst d1,#$12f0: 9, the high byte never", {0x033c, 0x12f0}, 9, 0, 0, true, 10},
	        {"btst d1,#$12f0: 20 is 4 on the high path", {0x033c, 0x12f0}, 20, 0, 0, false, 10},
	        {"btst d1,(a0): 15 is 7", {0x0310}, 15, 0x80, 0x80, false, 8},
	        {"bset d1,(a0): 8 is 0", {0x03d0}, 8, 0x00, 0x01, true, 12},
	        {"bclr d1,(a0): $ffffff0f is 7", {0x0390}, 0xffffff0f, 0xff, 0x7f, false, 12},
	        {"bchg #$0107,(a0) is 7", {0x0850, 0x0107}, 0, 0x00, 0x80, true, 16},
	        {"bclr #$000c,(a0) is 4", {0x0890, 0x000c}, 0, 0x10, 0x00, false, 16},
	};
	for (const bit_case &c : cases) {
		for (u16 flags : {u16(0), u16(SR_X | SR_N | SR_V | SR_C)}) {
			SCOPED_TRACE(testing::Message() << c.what << std::hex << ", flags 0x" << flags);
			const bool memory = (c.program[0] & 0x38) == 0x10;
			bitsr_cpu f;
			f.enter(c.program, u16(0x2700 | flags | (c.z ? 0 : SR_Z)));
			f.cpu.m_da[1] = c.d1;
			f.cpu.m_da[8] = 0x5000;
			f.cpu.m_da[0] = memory ? 0x12345678 : c.operand;
			f.poke16(0x5000, u16(memory ? c.operand << 8 | 0xaa : 0));
			EXPECT_EQ(f.step(), c.cycles);
			if (memory) {
				EXPECT_EQ(f.peek16(0x5000), u16(c.result << 8 | 0xaa));
				EXPECT_EQ(f.cpu.m_da[0], 0x12345678u);
			} else {
				EXPECT_EQ(f.cpu.m_da[0], c.result);
			}
			EXPECT_EQ(f.ccr(), flags | (c.z ? SR_Z : 0));
			EXPECT_EQ(f.cpu.m_da[1], c.d1);
		}
	}
}

// ---- MOVEP ---------------------------------------------------------------------------

// Every byte travels on the lane of its address: an odd operand address puts
// the whole transfer on the low lane (mask 0x00ff), an even one on the high
// lane, each written byte doubled on both halves of the data bus; the bytes
// in between are never touched, and nothing faults. A transfer past the top
// of the 24-bit space goes on at 0.
TEST(bitsr_movep, bytes_on_the_lane_of_their_address)
{
	struct movep_case {
		const char *what;
		std::vector<u16> program;
		u32 a0;
		std::vector<u32> addresses; // of the bytes, as the bus sees them
		u16 mask;
	};
	const movep_case cases[] = {
	        {"movep.l d0,1(a0)", {0x01c8, 0x0001}, 0x5000, {0x5000, 0x5002, 0x5004, 0x5006}, 0x00ff},
	        {"movep.l d0,-1(a0)", {0x01c8, 0xffff}, 0x5002, {0x5000, 0x5002, 0x5004, 0x5006}, 0x00ff},
	        {"movep.w d0,3(a0)", {0x0188, 0x0003}, 0x5000, {0x5002, 0x5004}, 0x00ff},
	        {"movep.w d0,0(a0)", {0x0188, 0x0000}, 0x5000, {0x5000, 0x5002}, 0xff00},
	        {"movep.l d0,-2(a0) across the top",
	         {0x01c8, 0xfffe},
	         0x1000000,
	         {0xfffffe, 0, 2, 4},
	         0xff00},
	};
	const u32 value = 0x11223344;
	for (const movep_case &c : cases) {
		SCOPED_TRACE(c.what);
		const bool word = c.addresses.size() == 2;
		static const u8 all_bytes[] = {0x11, 0x22, 0x33, 0x44};
		const u8 *bytes = all_bytes + (word ? 2 : 0);
		const int lane_shift = c.mask == 0x00ff ? 0 : 8;

		// Register to memory.
		bitsr_cpu w;
		w.enter(c.program);
		w.cpu.m_da[0] = value;
		w.cpu.m_da[8] = c.a0;
		for (u32 a : c.addresses)
			w.poke16(a, 0xeeee);
		EXPECT_EQ(w.step(), word ? 16 : 24);
		std::vector<bus_access> writes;
		for (const bus_access &a : w.log)
			if (a.write)
				writes.push_back(a);
		ASSERT_EQ(writes.size(), c.addresses.size());
		for (size_t i = 0; i < writes.size(); i++) {
			EXPECT_EQ(writes[i].address, c.addresses[i]);
			EXPECT_EQ(writes[i].mask, c.mask);
			EXPECT_EQ(writes[i].data, bytes[i] * 0x0101);
			EXPECT_EQ(w.peek16(c.addresses[i]), u16((0xeeee & ~c.mask) | bytes[i] << lane_shift));
		}

		// Memory to register (opcode bit 7 clear), from the same bytes.
		bitsr_cpu r;
		std::vector<u16> load = c.program;
		load[0] &= ~0x0080;
		r.enter(load);
		r.cpu.m_da[0] = 0xaaaaaaaa;
		r.cpu.m_da[8] = c.a0;
		for (size_t i = 0; i < c.addresses.size(); i++)
			r.poke16(c.addresses[i], u16((0x5555 & ~c.mask) | bytes[i] << lane_shift));
		EXPECT_EQ(r.step(), word ? 16 : 24);
		EXPECT_EQ(r.cpu.m_da[0], word ? 0xaaaa3344u : value);
		size_t reads = 0;
		for (const bus_access &a : r.log) {
			if (a.ssw != (SSW_DATA | SSW_R))
				continue;
			ASSERT_LT(reads, c.addresses.size());
			EXPECT_EQ(a.address, c.addresses[reads]);
			EXPECT_EQ(a.mask, c.mask);
			reads++;
		}
		EXPECT_EQ(reads, c.addresses.size());
	}
}

// movep.l mem->Dx stores the high word as soon as its two bytes are in: cut
// at the third byte, Dx shows the new high and the old low word.
TEST(bitsr_movep, long_read_stores_the_high_word_first)
{
	bitsr_cpu f;
	f.enter({0x0348, 0x0001}); // movep.l 1(a0),d1
	f.cpu.m_da[1] = 0xaaaaaaaa;
	f.cpu.m_da[8] = 0x5000;
	f.load(0x5000, {0x0011, 0x0022, 0x0033, 0x0044});
	const int spent = f.start(16);
	ASSERT_EQ(f.cpu.m_inst_substate, 8);
	EXPECT_EQ(f.cpu.m_da[1], 0x1122aaaau);
	EXPECT_EQ(spent + f.resume_paying(100), 24);
	EXPECT_EQ(f.cpu.m_da[1], 0x11223344u);
}

} // namespace

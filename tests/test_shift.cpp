// Shifts and rotates (handler states 1431-1534): what the single-instruction
// vectors do not show. Decoding of line E, counts whose upper bits are
// ignored and the 63-bit ends of the register counts, the loop that cannot
// yield and leaves the budget deep below zero, the yield pairs of the memory
// forms (the long index on the highest one) and the micro-registers that only
// a saved state carries. Where the next state is sampled is in
// tests/test_interrupt_sample.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/every_way.h"

namespace
{

constexpr u32 CODE = 0x1000;

enum kind { AS, LS, ROX, RO };
constexpr const char *KIND_NAMES[4] = {"as", "ls", "rox", "ro"};
constexpr const char *SIZE_NAMES[3] = {"b", "w", "l"};
constexpr const char *MEM_SHAPES[7] = {"ais", "aips", "pais", "das", "dais", "adr16", "adr32"};

// Register form on D0: `field` is the count (imm3, 0 meaning 8) or the count
// register's number (dd).
u16 reg_op(kind k, bool left, int size, bool dd, int field)
{
	return u16(0xE000 | field << 9 | left << 8 | size << 6 | dd << 5 | k << 3);
}

int reg_state(kind k, bool left, int size, bool dd)
{
	if (size < 2)
		return (left ? 1462 : 1431) + size * 8 + dd * 4 + k;
	return (left ? 1478 : 1447) + dd * 4 + k;
}

int mem_state(kind k, bool left, int shape)
{
	static const int first[4][2] = {{1455, 1486}, {1493, 1500}, {1507, 1514}, {1521, 1528}};
	return first[k][left] + shape;
}

class shift : public ::testing::Test, public every_way::rig
{
protected:
	void enter_program(const std::vector<u16> &program) { enter(program, 0x2700, CODE); }
};

TEST_F(shift, decode_rows_and_the_free_opcodes_of_line_e)
{
	for (int k = AS; k <= RO; k++) {
		for (bool left : {false, true}) {
			const std::string mn = std::string(KIND_NAMES[k]) + (left ? "l" : "r");
			SCOPED_TRACE(mn);
			for (int size = 0; size < 3; size++) {
				for (bool dd : {false, true}) {
					const int state = reg_state(kind(k), left, size, dd);
					EXPECT_EQ(std::string(m68000_state_infos[state].name),
					          mn + "_" + SIZE_NAMES[size] + (dd ? "_dd_ds" : "_imm3_ds"));
					for (int field = 0; field < 8; field++)
						for (int y = 0; y < 8; y++)
							EXPECT_EQ(cpu.m_decode_table[reg_op(kind(k), left,
							                                    size, dd, field) |
							                             y],
							          state);
				}
			}
			const u16 mem = u16(0xE0C0 | k << 9 | left << 8);
			for (int shape = 0; shape < 7; shape++) {
				const int state = mem_state(kind(k), left, shape);
				EXPECT_EQ(std::string(m68000_state_infos[state].name),
				          mn + "_" + MEM_SHAPES[shape]);
				const int mode = shape < 5 ? shape + 2 : 7;
				const int regs = shape < 5 ? 8 : 1;
				for (int r = 0; r < regs; r++)
					EXPECT_EQ(cpu.m_decode_table[mem | mode << 3 | (shape == 6 ? 1 : r)],
					          state);
			}
			// A memory shift of a register, or with mode 7 beyond abs.L.
			for (int r = 0; r < 16; r++)
				EXPECT_EQ(cpu.m_decode_table[mem | r], S_ILLEGAL);
			for (int r = 2; r < 8; r++)
				EXPECT_EQ(cpu.m_decode_table[mem | 0x38 | r], S_ILLEGAL);
			// Bit 11 set with size 3 is not a shift of this processor.
			EXPECT_EQ(cpu.m_decode_table[mem | 0x0800 | 0x10], S_ILLEGAL);
		}
	}
}

// Register forms: only bits 0-5 of the count register count, the loop's
// ends (0, 63, 64), the flags of a shift by nothing, and the bits of Dy
// outside the size left alone.
TEST_F(shift, register_counts_and_flags)
{
	struct row {
		const char *what;
		u16 opcode;
		u32 d1;  // count register (dd forms)
		u16 ccr; // X N Z V C before
		u32 low; // operand in the low byte, word or long of D0
		u32 result;
		u16 ccr_after;
		int cycles;
	} const rows[] = {
	        {"asl.b #1", reg_op(AS, true, 0, false, 1), 0, 0, 0x81, 0x02, 0x13, 8},
	        {"asl.b 8", reg_op(AS, true, 0, true, 1), 8, 0, 0x81, 0x00, 0x17, 22},
	        {"asl.b 63", reg_op(AS, true, 0, true, 1), 63, 0, 0x81, 0x00, 0x06, 132},
	        {"asl.b 64", reg_op(AS, true, 0, true, 1), 64, 0x10, 0x81, 0x81, 0x18, 6},
	        {"asl.w 1", reg_op(AS, true, 1, true, 1), 1, 0, 0x4000, 0x8000, 0x0A, 8},
	        {"asl.w 2", reg_op(AS, true, 1, true, 1), 2, 0, 0x4000, 0x0000, 0x17, 10},
	        {"lsr.w 0x1003F", reg_op(LS, false, 1, true, 1), 0x1003F, 0, 0xFFFF, 0x0000, 0x04, 132},
	        {"asr.w 0xFFFF8000", reg_op(AS, false, 1, true, 1), 0xFFFF8000, 0x03, 0x8000, 0x8000, 0x08,
	         6},
	        {"asr.b #8", reg_op(AS, false, 0, false, 0), 0, 0, 0xF0, 0xFF, 0x19, 22},
	        {"roxr.b 0 X", reg_op(ROX, false, 0, true, 1), 0, 0x10, 0x00, 0x00, 0x15, 6},
	        {"roxr.b 9 X", reg_op(ROX, false, 0, true, 1), 9, 0x10, 0x01, 0x01, 0x11, 24},
	        {"roxl.w 17", reg_op(ROX, true, 1, true, 1), 17, 0, 0x0001, 0x0001, 0x00, 40},
	        {"ror.w #8 X", reg_op(RO, false, 1, false, 0), 0, 0x10, 0x0001, 0x0100, 0x10, 22},
	        {"rol.b 1", reg_op(RO, true, 0, true, 1), 1, 0, 0x80, 0x01, 0x01, 8},
	        {"rol.b 0 XC", reg_op(RO, true, 0, true, 1), 0, 0x11, 0x80, 0x80, 0x18, 6},
	        {"lsl.b #8", reg_op(LS, true, 0, false, 0), 0, 0, 0x01, 0x00, 0x15, 22},
	        {"asl.l 64", reg_op(AS, true, 2, true, 1), 64, 0x10, 0x40000000, 0x40000000, 0x10, 8},
	        {"asl.l 0x8001", reg_op(AS, true, 2, true, 1), 0x8001, 0, 0x40000000, 0x80000000, 0x0A, 10},
	        {"asl.l 0xFFFF", reg_op(AS, true, 2, true, 1), 0xFFFF, 0, 0x00000001, 0, 0x06, 134},
	        {"asl.l #2", reg_op(AS, true, 2, false, 2), 0, 0, 0x40000000, 0, 0x17, 12},
	        {"asl.l 16", reg_op(AS, true, 2, true, 1), 16, 0, 0x00008000, 0x80000000, 0x0A, 40},
	        {"asr.l 63", reg_op(AS, false, 2, true, 1), 63, 0, 0x80000000, 0xFFFFFFFF, 0x19, 134},
	        {"lsr.l 32", reg_op(LS, false, 2, true, 1), 32, 0, 0x80000000, 0, 0x15, 72},
	        {"lsl.l #8", reg_op(LS, true, 2, false, 0), 0, 0, 0xFFFFFFFF, 0xFFFFFF00, 0x19, 24},
	        {"ror.l 32", reg_op(RO, false, 2, true, 1), 32, 0, 0x80000001, 0x80000001, 0x09, 72},
	        {"roxl.l 33", reg_op(ROX, true, 2, true, 1), 33, 0, 0x80000000, 0x80000000, 0x08, 74},
	        {"roxr.l 65 X", reg_op(ROX, false, 2, true, 1), 65, 0x10, 0x00000002, 0x80000001, 0x08, 10},
	        {"roxl.l 0 X", reg_op(ROX, true, 2, true, 1), 0, 0x10, 0x12345678, 0x12345678, 0x11, 8},
	        {"rol.l 0 XVC", reg_op(RO, true, 2, true, 1), 0, 0x13, 0x12345678, 0x12345678, 0x10, 8},
	        // N and Z of a long shifted by nothing speak for all 32 bits.
	        {"lsl.l 0 high", reg_op(LS, true, 2, true, 1), 0, 0x04, 0x00010000, 0x00010000, 0x00, 8},
	        {"lsl.l 0 sign", reg_op(LS, true, 2, true, 1), 0, 0x00, 0x80000000, 0x80000000, 0x08, 8},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		const int size = (r.opcode >> 6) & 3;
		const u32 mask = size == 0 ? 0xFF : size == 1 ? 0xFFFF : 0xFFFFFFFF;
		enter_program({r.opcode});
		set_sr(u16(0x2700 | r.ccr));
		cpu.m_da[0] = (0xA5C3E1F0 & ~mask) | r.low;
		cpu.m_da[1] = r.d1;
		EXPECT_EQ(step(), r.cycles);
		EXPECT_EQ(cpu.m_da[0], (0xA5C3E1F0 & ~mask) | r.result);
		EXPECT_EQ(cpu.m_sr, 0x2700 | r.ccr_after);
		EXPECT_EQ(cpu.m_da[1], r.d1);
		EXPECT_EQ(next_pc(), CODE + 2);
	}
}

// No access follows the prefetch, so the bits never yield: a long shift by
// 63 entered with 5 cycles runs to its end and leaves the budget at -129.
// Cut at the prefetch instead, it ends as the uncut run does.
TEST_F(shift, the_loop_runs_to_its_end_in_one_call)
{
	const u16 asl_l_d1 = reg_op(AS, true, 2, true, 1);
	auto prepare = [&] {
		enter_program({asl_l_d1});
		cpu.m_da[0] = 0x00000001;
		cpu.m_da[1] = 63;
	};
	prepare();
	EXPECT_EQ(start(5), 134);
	EXPECT_EQ(cpu.m_icount, -129);
	EXPECT_EQ(cpu.m_inst_substate, 0);
	EXPECT_EQ(cpu.m_da[0], 0u);
	cpu.m_icount = 0;
	const m68k_regs uncut = cpu;

	prepare();
	EXPECT_EQ(start(4), 4);
	EXPECT_EQ(cpu.m_inst_substate, 2);
	EXPECT_EQ(cpu.m_au, 62u); // the count, tested and decremented once
	EXPECT_EQ(cpu.m_alue, 0);
	EXPECT_EQ(cpu.m_aluo, 1);
	EXPECT_EQ(cpu.m_da[0], 1u);
	EXPECT_EQ(resume(1), 130);
	cpu.m_icount = 0;
	EXPECT_TRUE(same_record(uncut, cpu));

	// Through the execute loop the overspend becomes debt for the next slice.
	prepare();
	cpu.m_count_before_instruction_step = 0;
	run(5);
	EXPECT_EQ(cpu.m_count_before_instruction_step, 129);
	EXPECT_EQ(cpu.m_da[0], 0u);
}

// The memory forms, cut at every access in turn: the read, the core's fetch
// and the write, after the address phase's fetches; the long index takes the
// state's highest pair. Redone accesses leave the first number of each pair.
// Every way ends as the uncut run does (tests/every_way.h).
TEST_F(shift, yield_pairs_of_the_memory_forms)
{
	struct row {
		const char *what;
		std::vector<u16> program;
		std::vector<int> substates;
	} const rows[] = {
	        {"(A2)", {0xE1D2}, {2, 4, 6}},
	        {"(A2)+", {0xE1DA}, {2, 4, 6}},
	        {"-(A2)", {0xE1E2}, {2, 4, 6}},
	        {"d16(A2)", {0xE1EA, 0x0010}, {2, 4, 6, 8}},
	        {"d8(A2,D1.w)", {0xE1F2, 0x1010}, {2, 4, 6, 8}},
	        {"d8(A2,D1.l)", {0xE1F2, 0x1810}, {10, 4, 6, 8}},
	        {"(xxx).W", {0xE1F8, 0x2000}, {2, 4, 6, 8}},
	        {"(xxx).L", {0xE1F9, 0x0000, 0x2000}, {2, 4, 6, 8, 10}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		const every_way::outcome o = every_way::run({r.program, 0x2700,
		                                             [](every_way::rig &f) {
			                                             f.cpu.m_da[1] = 0x00010000;
			                                             f.cpu.m_da[10] = 0x2010;
			                                             f.poke16(0x2010, 0xC001);
			                                             f.poke16(0x2000, 0xC001);
			                                             f.poke16(0x12020, 0xC001);
		                                             },
		                                             true, CODE});
		EXPECT_EQ(o.cut, r.substates);
	}
}

// One bit of a memory word: the flags of that bit alone (ASL's V does not
// keep an earlier V), X rotated in by ROXL and ROXR, X kept by ROL and ROR.
TEST_F(shift, memory_word_shifts_by_one_bit)
{
	struct row {
		const char *what;
		u16 opcode;
		u16 ccr, word, result, ccr_after;
	} const rows[] = {
	        {"asl 0x4000", 0xE1D0, 0x00, 0x4000, 0x8000, 0x0A},
	        {"asl 0x2000 V", 0xE1D0, 0x02, 0x2000, 0x4000, 0x00},
	        {"asr 0x8001", 0xE0D0, 0x00, 0x8001, 0xC000, 0x19},
	        {"lsl 0x8000", 0xE3D0, 0x00, 0x8000, 0x0000, 0x15},
	        {"roxl 0x8000 X", 0xE5D0, 0x10, 0x8000, 0x0001, 0x11},
	        {"roxr 0x0000 X", 0xE4D0, 0x10, 0x0000, 0x8000, 0x08},
	        {"rol 0x8000", 0xE7D0, 0x00, 0x8000, 0x0001, 0x01},
	        {"ror 0x0000 X", 0xE6D0, 0x10, 0x0000, 0x0000, 0x14},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		enter_program({r.opcode});
		set_sr(u16(0x2700 | r.ccr));
		cpu.m_da[8] = 0x2000;
		poke16(0x2000, r.word);
		EXPECT_EQ(step(), 12);
		EXPECT_EQ(peek16(0x2000), r.result);
		EXPECT_EQ(cpu.m_sr, 0x2700 | r.ccr_after);
	}
}

// What a saved state taken inside a memory form shows: the count register
// latches the low byte of D0-D3 by the kind of shift, and LSL's absolute
// forms pass D1 and the address word through the ALU while the next opcode
// is fetched.
TEST_F(shift, micro_registers_of_the_memory_forms)
{
	for (int k = AS; k <= RO; k++) {
		SCOPED_TRACE(KIND_NAMES[k]);
		enter_program({u16(0xE0D0 | k << 9)});
		for (int r = 0; r < 4; r++)
			cpu.m_da[r] = 0x1100u * (r + 1) + 0x11u * (r + 1);
		cpu.m_da[8] = 0x2000;
		step();
		EXPECT_EQ(cpu.m_dcr, 0x11 * (k + 1));
	}

	for (u16 opcode : {u16(0xE3F8), u16(0xE0F8)}) { // lsl / asr (xxx).W
		SCOPED_TRACE(testing::Message() << std::hex << opcode);
		enter_program({opcode, 0x2F0F});
		cpu.m_da[1] = 0xFFFF00FF;
		cpu.m_aluo = 0x7777;
		EXPECT_EQ(start(4), 4);
		ASSERT_EQ(cpu.m_inst_substate, 2);
		EXPECT_EQ(cpu.m_aluo, opcode == 0xE3F8 ? 0x000F : 0x7777);
		EXPECT_EQ(cpu.m_at, 0x2F0Fu);
	}
}

} // namespace

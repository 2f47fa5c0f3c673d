// Program-flow instructions: what the single-instruction vectors cannot show.
// Decoding of the branch forms, the value a condition test latches, STOP
// waiting across execute calls, RESET's wait without a yield point, and TRAPV
// and CHK with their exceptions. The privileged forms in user mode are in
// tests/test_privilege.cpp.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpu_fixture.h"

namespace
{

constexpr u32 SSP0 = 0x8000;
constexpr u32 CODE = 0x1000;
constexpr u32 HANDLER = 0x3000;

// The state an opcode decodes to, and that state's name.
u16 state_of(const m68000_cpu &cpu, u16 opcode)
{
	return cpu.m_decode_table[opcode];
}
std::string name_of(u16 state)
{
	return m68000_state_infos[state].name;
}

class flow : public ::testing::Test, public cpu_fixture
{
protected:
	// Reset into CODE with NOPs after the program and at HANDLER, which every
	// vector of the tests points to.
	void boot_with(const std::vector<u16> &program) { boot_program(SSP0, CODE, HANDLER, program); }
};

TEST_F(flow, decodes_nop_and_the_branch_displacement_forms)
{
	EXPECT_EQ(state_of(cpu, 0x4E71), 765);
	EXPECT_EQ(name_of(765), "nop");
	EXPECT_EQ(state_of(cpu, 0x6000), 981);
	EXPECT_EQ(state_of(cpu, 0x6001), 982);
	EXPECT_EQ(state_of(cpu, 0x60FF), 982);

	// A zero low byte selects the word form, any other low byte the byte form.
	static const char *const names[16] = {"bra", "bsr", "bhi", "bls", "bcc", "bcs", "bne", "beq",
	                                      "bvc", "bvs", "bpl", "bmi", "bge", "blt", "bgt", "ble"};
	for (int cc = 0; cc < 16; cc++) {
		SCOPED_TRACE(names[cc]);
		u16 base = u16(0x6000 + 256 * cc);
		EXPECT_EQ(state_of(cpu, base), 981 + 2 * cc);
		EXPECT_EQ(name_of(u16(981 + 2 * cc)), std::string(names[cc]) + "_rel16");
		EXPECT_EQ(name_of(u16(982 + 2 * cc)), std::string(names[cc]) + "_rel8");
		for (u16 low : {0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF})
			EXPECT_EQ(state_of(cpu, u16(base | low)), 982 + 2 * cc) << "low byte " << low;
	}
}

// The test latches the flag's own bit for CS, EQ, VS and MI, 1 or 0 for the
// others; the value is part of the saved state.
TEST_F(flow, condition_test_latches_the_flag_bit)
{
	struct row {
		u16 opcode;
		u16 sr;
		s32 t;
	} const rows[] = {
	        {0x6702, SR_Z, 4},        {0x6702, 0, 0},    // BEQ
	        {0x6B02, SR_N, 8},        {0x6B02, SR_Z, 0}, // BMI
	        {0x6902, SR_V, 2},        {0x6502, SR_C, 1}, // BVS, BCS
	        {0x6602, 0, 1},           {0x6602, SR_Z, 0}, // BNE
	        {0x6C02, SR_N | SR_V, 1}, {0x6D02, SR_V, 1}, // BGE, BLT
	        {0x6E02, SR_Z, 0},        {0x6F02, SR_N, 1}, // BGT, BLE
	        {0x6002, 0, 1},                              // BRA
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << std::hex << r.opcode << " sr " << r.sr);
		boot_with({r.opcode});
		set_sr(u16(0x2700 | r.sr));
		cpu.m_t = -1;
		int cycles = step();
		EXPECT_EQ(cpu.m_t, r.t);
		EXPECT_EQ(cycles, r.t ? 10 : 8);
		EXPECT_EQ(next_pc(), r.t ? CODE + 4 : CODE + 2);
	}
}

// STOP makes no access while it waits; every execute call spends its budget
// in 4-cycle passes until an interrupt is due, which then stacks the address
// after STOP.
TEST_F(flow, stop_waits_across_execute_calls_until_an_interrupt)
{
	boot_with({0x4E72, 0x2000});
	for (int call = 0; call < 3; call++) {
		run(100);
		SCOPED_TRACE(call);
		EXPECT_EQ(name_of(cpu.m_inst_state), "stop_i16u");
		EXPECT_EQ(cpu.m_inst_substate, 0);
		EXPECT_EQ(cpu.m_sr, 0x2000);
		EXPECT_EQ(cpu.m_pc, CODE + 6);
		EXPECT_TRUE(log.empty());
		EXPECT_EQ(cpu.m_count_before_instruction_step, 0);
	}

	cpu.set_input(4, 1);
	run(100);
	// The acknowledge of level 4, and the frame pointing after STOP.
	bool acknowledged = false;
	for (const bus_access &a : log)
		acknowledged |= !a.write && a.address == 0x1FFFFF8;
	EXPECT_TRUE(acknowledged);
	EXPECT_EQ(cpu.m_da[16], SSP0 - 6);
	EXPECT_EQ(stacked_sr(), 0x2000);
	EXPECT_EQ(stacked_pc(), CODE + 4);
	EXPECT_EQ(cpu.m_sr & SR_I, 0x0400);
	EXPECT_GE(next_pc(), HANDLER);
}

// Both next-state rules of a pass come before the pass loads the new mask:
// an interrupt that only the loaded mask admits ends STOP after the second
// pass.
TEST_F(flow, stop_takes_an_interrupt_it_unmasks_one_pass_later)
{
	boot_with({0x4E72, 0x2000});
	cpu.set_input(4, 1); // masked by the 7 the reset left
	EXPECT_EQ(step(), 4);
	EXPECT_EQ(name_of(cpu.m_inst_state), "stop_i16u");
	EXPECT_EQ(step(), 4);
	EXPECT_EQ(cpu.m_inst_state, S_INTERRUPT);
	EXPECT_TRUE(log.empty());
}

// RESET's wait has no bus access and so no yield point: a budget of 4 still
// runs the whole 128 cycles up to the last fetch, which yields; the overspend
// is owed to the next call.
TEST_F(flow, reset_spends_132_cycles_without_a_yield)
{
	boot_with({0x4E70});
	run(4);
	EXPECT_EQ(name_of(cpu.m_inst_state), "reset");
	EXPECT_EQ(cpu.m_inst_substate, 2);
	EXPECT_EQ(cpu.m_count_before_instruction_step, 128);
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].address, CODE + 4);

	EXPECT_EQ(step(), 0); // the partial handler finishes the instruction end
	EXPECT_EQ(name_of(cpu.m_inst_state), "nop");
	EXPECT_EQ(next_pc(), CODE + 2);

	boot_with({0x4E70});
	EXPECT_EQ(step(), 132);
	EXPECT_EQ(next_pc(), CODE + 2);
	EXPECT_EQ(cpu.m_sr, 0x2700);
}

TEST_F(flow, trapv_traps_only_with_v_set)
{
	// V clear: like NOP.
	boot_with({0x4E76});
	set_sr(0x2700 | SR_N);
	EXPECT_EQ(step(), 4);
	EXPECT_EQ(next_pc(), CODE + 2);
	EXPECT_EQ(cpu.m_da[16], SSP0);
	EXPECT_EQ(log.size(), 1u);

	// V set: the frame holds the old status register and the address of the
	// next instruction, and the handler comes from vector 7 (0x1C).
	boot_with({0x4E76});
	poke32(0x1C, HANDLER + 0x10);
	set_sr(0x2700 | SR_V);
	EXPECT_EQ(step(), 34);
	EXPECT_EQ(next_pc(), HANDLER + 0x10);
	EXPECT_EQ(cpu.m_da[16], SSP0 - 6);
	EXPECT_EQ(stacked_sr(), 0x2700 | SR_V);
	EXPECT_EQ(stacked_pc(), CODE + 2);
	EXPECT_EQ(cpu.m_sr, 0x2700 | SR_V);
}

// CHK D1,D0: the low word of D0 against 0 and the bound in D1's low word,
// both signed. A trap stacks the flags CHK leaves: N and Z of D0, V and C
// clear, X unchanged.
TEST_F(flow, chk_bounds)
{
	struct row {
		u32 dn;
		u16 bound;
		int cycles; // 10 no trap, 38 first test, 40 second test
		u16 flags;
	} const rows[] = {
	        {5, 5, 10, 0},
	        {0, 0, 10, SR_Z},
	        {0x00010005, 5, 10, 0},     // only the low word counts
	        {5, 3, 38, 0},              // above the bound
	        {0x8000, 0x7FFF, 38, SR_N}, // bound - Dn overflows
	        {0, 0xFFFF, 38, SR_Z},      // negative bound
	        {0xFFFF, 0, 40, SR_N},      // negative Dn, caught by the second test
	        {0xFFFB, 10, 40, SR_N},
	        {0x8000, 0, 38, SR_N}, // 0 - (-32768) overflows
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << std::hex << "dn " << r.dn << " bound " << r.bound);
		boot_with({0x4181});
		poke32(0x18, HANDLER + 0x20);
		set_sr(0x0000 | SR_X | SR_V | SR_C); // user mode
		cpu.m_da[15] = 0x6000;
		cpu.m_da[0] = r.dn;
		cpu.m_da[1] = 0xABCD0000u | r.bound;
		EXPECT_EQ(step(), r.cycles);
		EXPECT_EQ(cpu.m_da[0], r.dn);
		EXPECT_EQ(cpu.m_da[15], 0x6000u);
		if (r.cycles == 10) {
			EXPECT_EQ(next_pc(), CODE + 2);
			EXPECT_EQ(cpu.m_sr, SR_X | r.flags);
			EXPECT_EQ(cpu.m_da[16], SSP0);
		} else {
			EXPECT_EQ(next_pc(), HANDLER + 0x20);
			EXPECT_EQ(cpu.m_sr, SR_S | SR_X | r.flags);
			EXPECT_EQ(cpu.m_sp, 16u);
			EXPECT_EQ(cpu.m_da[16], SSP0 - 6);
			EXPECT_EQ(stacked_sr(), SR_X | r.flags);
			EXPECT_EQ(stacked_pc(), CODE + 2);
		}
	}
}

} // namespace

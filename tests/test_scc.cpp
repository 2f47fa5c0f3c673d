// Scc (handler states 811-980): what the single-instruction vectors do not
// show. The decode rows around the DBcc states, the value the condition test
// latches into m_t, the operand byte read before it is written, the yield
// pairs of every form (the long index taking the highest ones), the partial
// handlers of T and F resuming the path their full handlers never take, and
// the MOVEM register step of the false path. The stack pointer's byte steps
// and where each path samples the next state are in
// tests/test_byte_steps.cpp and tests/test_interrupt_sample.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::CODE;
constexpr u16 NOP = 0x4E71;

constexpr const char *CONDS[16] = {"t",  "f",  "hi", "ls", "cc", "cs", "ne", "eq",
                                   "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"};
constexpr const char *SHAPES[8] = {"ds", "ais", "aips", "pais", "das", "dais", "adr16", "adr32"};

// First state of a condition's block: the data-register form; the DBcc state
// follows it, then the seven memory forms.
int block_base(int cc)
{
	return cc == 0 ? 811 : cc == 1 ? 846 : 855 + 9 * (cc - 2);
}
int state_index(int cc, int shape)
{
	return block_base(cc) + (shape ? shape + 1 : 0);
}

// The 68000's conditions, written from the flags rather than from the code.
bool holds(int cc, u16 sr)
{
	const bool c = sr & SR_C, v = sr & SR_V, z = sr & SR_Z, n = sr & SR_N;
	switch (cc) {
	case 0:
		return true;
	case 1:
		return false;
	case 2:
		return !c && !z;
	case 3:
		return c || z;
	case 4:
		return !c;
	case 5:
		return c;
	case 6:
		return !z;
	case 7:
		return z;
	case 8:
		return !v;
	case 9:
		return v;
	case 10:
		return !n;
	case 11:
		return n;
	case 12:
		return n == v;
	case 13:
		return n != v;
	case 14:
		return !z && n == v;
	default:
		return z || n != v;
	}
}

// What the test leaves in m_t: CS, EQ, VS and MI keep the flag's own bit.
s32 latched(int cc, u16 sr)
{
	switch (cc) {
	case 5:
		return sr & SR_C;
	case 7:
		return sr & SR_Z;
	case 9:
		return sr & SR_V;
	case 11:
		return sr & SR_N;
	default:
		return holds(cc, sr) ? 1 : 0;
	}
}

class scc : public ::testing::Test, public every_way::rig
{
protected:
	// The accesses away from the instruction stream (the operand's).
	std::vector<bus_access> operand_accesses() const
	{
		std::vector<bus_access> r;
		for (const bus_access &a : log)
			if (a.address < CODE || a.address >= CODE + 0x40)
				r.push_back(a);
		return r;
	}
};

// One memory form with its register set-up: the words after the opcode, the
// address the operand is at, the address register afterwards (when the form
// steps it) and the cycles of either path.
struct mem_case {
	const char *what;
	int shape;   // 1..7, as in SHAPES
	u16 ea_bits; // opcode bits 0-5
	std::vector<u16> ext;
	std::function<void(m68000_cpu &)> setup;
	u32 ea;
	int stepped_reg; // m_da element stepped by the form, -1 when none
	u32 stepped_to;
	int cycles;
};

std::vector<mem_case> memory_cases()
{
	return {
	        {"(A1) odd", 1, 0x11, {}, [](m68000_cpu &c) { c.m_da[9] = 0x2001; }, 0x2001, -1, 0, 12},
	        {"(A7)", 1, 0x17, {}, [](m68000_cpu &c) { c.m_da[16] = 0x2000; }, 0x2000, -1, 0, 12},
	        {"(A2)+", 2, 0x1A, {}, [](m68000_cpu &c) { c.m_da[10] = 0x2000; }, 0x2000, 10, 0x2001, 12},
	        {"(A7)+", 2, 0x1F, {}, [](m68000_cpu &c) { c.m_da[16] = 0x2000; }, 0x2000, 16, 0x2002, 12},
	        {"-(A3)", 3, 0x23, {}, [](m68000_cpu &c) { c.m_da[11] = 0x2001; }, 0x2000, 11, 0x2000, 14},
	        {"-(A7)", 3, 0x27, {}, [](m68000_cpu &c) { c.m_da[16] = 0x2000; }, 0x1FFE, 16, 0x1FFE, 14},
	        {"-(A0) across 0",
	         3,
	         0x20,
	         {},
	         [](m68000_cpu &c) { c.m_da[8] = 0; },
	         0xFFFFFFFF,
	         8,
	         0xFFFFFFFF,
	         14},
	        {"d16(A4)", 4, 0x2C, {0xFFFF}, [](m68000_cpu &c) { c.m_da[12] = 0x2000; }, 0x1FFF, -1, 0, 16},
	        {"d8(A5,D3.w)",
	         5,
	         0x35,
	         {0x3002},
	         [](m68000_cpu &c) {
		         c.m_da[13] = 0x2000;
		         c.m_da[3] = 0x0001FFFE;
	         },
	         0x2000,
	         -1,
	         0,
	         18},
	        {"d8(A5,D3.l)",
	         5,
	         0x35,
	         {0x3802},
	         [](m68000_cpu &c) {
		         c.m_da[13] = 0x2000;
		         c.m_da[3] = 0x0001FFFE;
	         },
	         0x22000,
	         -1,
	         0,
	         18},
	        {"d8(A7,A7.l)",
	         5,
	         0x37,
	         {0xF8FF},
	         [](m68000_cpu &c) { c.m_da[16] = 0x2000; },
	         0x3FFF,
	         -1,
	         0,
	         18},
	        {"(xxx).W", 6, 0x38, {0x8001}, nullptr, 0xFFFF8001, -1, 0, 16},
	        {"(xxx).L", 7, 0x39, {0x0102, 0x3457}, nullptr, 0x01023457, -1, 0, 20},
	};
}

TEST_F(scc, decode_rows_leave_dbcc_and_the_free_mode_7_opcodes_alone)
{
	for (int cc = 0; cc < 16; cc++) {
		SCOPED_TRACE(CONDS[cc]);
		const u16 base = u16(0x50C0 | cc << 8);
		for (int shape = 0; shape < 8; shape++) {
			const int state = state_index(cc, shape);
			EXPECT_EQ(std::string(m68000_state_infos[state].name),
			          std::string("s") + CONDS[cc] + "_" + SHAPES[shape]);
			const int mode = shape == 0 ? 0 : shape < 6 ? shape + 1 : 7;
			const int regs = shape < 6 ? 8 : 1;
			for (int r = 0; r < regs; r++) {
				const u16 opcode = u16(base | mode << 3 | (shape == 7 ? 1 : r));
				EXPECT_EQ(cpu.m_decode_table[opcode], state) << std::hex << opcode;
			}
		}
		for (int r = 0; r < 8; r++)
			EXPECT_EQ(cpu.m_decode_table[base | 0x08 | r], block_base(cc) + 1);
		for (int r = 2; r < 8; r++)
			EXPECT_EQ(cpu.m_decode_table[base | 0x38 | r], S_ILLEGAL);
	}
	EXPECT_EQ(std::string(m68000_state_infos[812].name), "dbt_ds_rel16");
	EXPECT_EQ(std::string(m68000_state_infos[973].name), "dble_ds_rel16");
}

// Every condition under every combination of N, Z, V and C, on a data
// register and on (A0): the byte, the value latched in m_t, the ALU's own
// flags in m_isr, and SR left as it was.
TEST_F(scc, conditions_latch_their_value_and_leave_sr_alone)
{
	for (int cc = 0; cc < 16; cc++) {
		for (u16 flags = 0; flags < 16; flags++) {
			const u16 sr = u16(0x2700 | SR_X | flags);
			const bool truth = holds(cc, sr);
			SCOPED_TRACE(testing::Message() << CONDS[cc] << " flags " << flags);

			enter({u16(0x50C3 | cc << 8)}); // Scc D3
			set_sr(sr);
			cpu.m_da[3] = 0x12345678;
			EXPECT_EQ(step(), truth ? 6 : 4);
			EXPECT_EQ(cpu.m_da[3], truth ? 0x123456FFu : 0x12345600u);
			EXPECT_EQ(cpu.m_t, latched(cc, sr));
			EXPECT_EQ(cpu.m_isr, SR_X | (truth ? SR_N : SR_Z));
			EXPECT_EQ(cpu.m_aluo, truth ? 0x00FF : 0);
			EXPECT_EQ(cpu.m_sr, sr);
			EXPECT_EQ(next_pc(), CODE + 2);

			enter({u16(0x50D0 | cc << 8)}); // Scc (A0)
			set_sr(sr);
			cpu.m_da[8] = 0x2000;
			poke16(0x2000, 0x5A5A);
			EXPECT_EQ(step(), 12);
			EXPECT_EQ(peek16(0x2000), truth ? 0xFF5A : 0x005A);
			EXPECT_EQ(cpu.m_t, latched(cc, sr));
			EXPECT_EQ(cpu.m_isr, SR_X | (truth ? SR_N : SR_Z));
			EXPECT_EQ(cpu.m_sr, sr);
		}
	}
}

// The operand byte is read, then written at the same address and lane, on
// both paths; what was read does not change what is written. Byte accesses
// never fault, odd stack pointers included.
TEST_F(scc, memory_forms_read_the_byte_before_writing_it)
{
	for (const mem_case &m : memory_cases()) {
		for (int cc : {0, 1, 7}) {
			for (bool z : {false, true}) {
				const bool truth = holds(cc, z ? SR_Z : 0);
				SCOPED_TRACE(testing::Message() << m.what << " s" << CONDS[cc] << " z " << z);
				std::vector<u16> program{u16(0x50C0 | cc << 8 | m.ea_bits)};
				program.insert(program.end(), m.ext.begin(), m.ext.end());
				enter(program);
				set_sr(z ? 0x2704 : 0x2700);
				if (m.setup)
					m.setup(cpu);
				const u32 word = m.ea & RAM_MASK & ~1u;
				// The byte already holds the opposite of what will be written.
				poke16(word, truth ? 0x0000 : 0xFFFF);
				const u32 usp = cpu.m_da[15];

				EXPECT_EQ(step(), m.cycles);
				const u16 lane = (m.ea & 1) ? 0x00FF : 0xFF00;
				const std::vector<bus_access> ops = operand_accesses();
				ASSERT_EQ(ops.size(), 2u);
				EXPECT_EQ(ops[0],
				          (bus_access{false, m.ea & 0xFFFFFE, truth ? u16(0) : u16(0xFFFF),
				                      lane, SSW_DATA | SSW_R}));
				EXPECT_EQ(ops[1], (bus_access{true, m.ea & 0xFFFFFE,
				                              truth ? u16(0xFFFF) : u16(0), lane, SSW_DATA}));
				EXPECT_EQ(peek16(word), truth ? lane : u16(~lane));
				if (m.stepped_reg >= 0) {
					EXPECT_EQ(cpu.m_da[m.stepped_reg], m.stepped_to);
				}
				EXPECT_EQ(cpu.m_da[15], usp);
				EXPECT_EQ(cpu.m_inst_state, cpu.m_decode_table[NOP]);
				EXPECT_EQ(next_pc(), CODE + 2 + 2 * m.ext.size());
			}
		}
	}
}

// The yield pairs of each form, met one access at a time: the false path's
// fetch, the write and the true path's fetch come in that order of numbers,
// and the long index takes the state's highest pair. A redone access leaves
// the first number of its pair first. Every way the instruction ends as an
// uncut one does (tests/every_way.h).
TEST_F(scc, yield_pairs_of_every_form)
{
	struct row {
		const char *what;
		std::vector<u16> program;
		std::vector<int> if_false, if_true;
	} const rows[] = {
	        {"Dn", {0x50C2}, {2}, {4}},
	        {"(An)", {0x50D2}, {2, 4, 6}, {2, 8, 6}},
	        {"(An)+", {0x50DA}, {2, 4, 6}, {2, 8, 6}},
	        {"-(An)", {0x50E2}, {2, 4, 6}, {2, 8, 6}},
	        {"d16(An)", {0x50EA, 0x0010}, {2, 4, 6, 8}, {2, 4, 10, 8}},
	        {"d8(An,Xn.w)", {0x50F2, 0x1010}, {2, 4, 6, 8}, {2, 4, 10, 8}},
	        {"d8(An,Xn.l)", {0x50F2, 0x1810}, {12, 4, 6, 8}, {12, 4, 10, 8}},
	        {"(xxx).W", {0x50F8, 0x2000}, {2, 4, 6, 8}, {2, 4, 10, 8}},
	        {"(xxx).L", {0x50F9, 0x0000, 0x2000}, {2, 4, 6, 8, 10}, {2, 4, 6, 12, 10}},
	};
	for (const row &r : rows) {
		for (int cc : {0, 1, 6}) { // T, F, and NE under Z clear and set
			for (bool z : {false, true}) {
				const bool truth = holds(cc, z ? SR_Z : 0);
				SCOPED_TRACE(testing::Message() << r.what << " s" << CONDS[cc] << " z " << z);
				std::vector<u16> program = r.program;
				program[0] = u16(program[0] | cc << 8);
				const every_way::outcome o = every_way::run(
				        {program, u16(z ? 0x2704 : 0x2700), [](every_way::rig &f) {
					         f.cpu.m_da[1] = 0x00010000;
					         f.cpu.m_da[2] = 0x0001FFF0;
					         f.cpu.m_da[10] = 0x2000;
				         }});
				EXPECT_EQ(o.cut, truth ? r.if_true : r.if_false);
			}
		}
	}
}

// Cut at the index fetch, the partial handler goes on from the address it has
// already formed: the index is added once, in 16 or 32 bits.
TEST_F(scc, index_is_added_once_across_a_yield)
{
	for (u16 ext : {u16(0x3002), u16(0x3802)}) {
		SCOPED_TRACE(testing::Message() << std::hex << ext);
		enter({0x57F5, ext}); // seq d8(A5,D3)
		set_sr(0x2704);
		cpu.m_da[13] = 0x2000;
		cpu.m_da[3] = 0x0001FFFE;
		const u32 ea = ext & 0x0800 ? 0x22000 : 0x2000;
		EXPECT_EQ(start(6), 6); // internal step and the index fetch
		EXPECT_EQ(cpu.m_inst_substate, ext & 0x0800 ? 12 : 2);
		EXPECT_EQ(cpu.m_au, ea);
		EXPECT_EQ(cpu.m_t, ext & 0x0800);
		EXPECT_EQ(resume(100), 12);
		EXPECT_EQ(cpu.m_inst_substate, 0);
		EXPECT_EQ(cpu.m_t, 4);
		const std::vector<bus_access> ops = operand_accesses();
		ASSERT_EQ(ops.size(), 2u);
		EXPECT_EQ(ops[0].address, ea);
		EXPECT_EQ(ops[1].address, ea);
		EXPECT_EQ(peek16(ea), 0xFF00);
	}
}

// Cut at the operand read, the condition is tested when the state resumes,
// on the SR of that moment.
TEST_F(scc, condition_is_tested_after_the_read)
{
	enter({0x57D0}); // seq (A0)
	set_sr(0x2700);
	cpu.m_da[8] = 0x2000;
	EXPECT_EQ(start(4), 4);
	EXPECT_EQ(cpu.m_inst_substate, 2);
	cpu.m_sr = 0x2704;
	resume(100);
	EXPECT_EQ(cpu.m_t, 4);
	EXPECT_EQ(peek16(0x2000), 0xFF00);
}

// T's and F's full handlers take one path, but their partial handlers resume
// the other path's fetch like every condition does.
TEST_F(scc, constant_conditions_resume_the_other_path)
{
	// st D3 at the false path's fetch: the low byte of D3 is not touched.
	enter({0x50C3});
	cpu.m_da[3] = 0x12345678;
	cpu.m_inst_substate = 2;
	cpu.m_edb = 0x4E75;
	cpu.m_ird = cpu.m_ir = NOP;
	EXPECT_EQ(resume(100), 0);
	EXPECT_EQ(cpu.m_da[3], 0x12345678u);
	EXPECT_EQ(cpu.m_irc, 0x4E75);
	EXPECT_EQ(cpu.m_inst_substate, 0);
	EXPECT_EQ(cpu.m_inst_state, cpu.m_decode_table[NOP]);

	// sf (A0) at the true path's fetch: the fetch, then the write of m_aluo.
	enter({0x51D0});
	cpu.m_da[8] = 0x2000;
	cpu.m_movemr = 0x0006;
	EXPECT_EQ(start(4), 4);
	ASSERT_EQ(cpu.m_inst_substate, 2);
	cpu.m_inst_substate = 7;
	cpu.m_aluo = 0x00FF;
	cpu.m_au = 0x2000;
	cpu.m_aob = CODE + 4;
	cpu.m_pc = CODE + 2;
	EXPECT_EQ(resume(100), 8);
	EXPECT_EQ(cpu.m_inst_substate, 0);
	EXPECT_EQ(peek16(0x2000), 0xFF00);
	EXPECT_EQ(cpu.m_movemr, 0x0006);

	// A substate beyond the state's pairs changes nothing.
	enter({0x50D0});
	cpu.m_inst_substate = 9;
	cpu.m_icount = 100;
	const m68k_regs before = cpu;
	call(m68000_partial_handlers);
	EXPECT_TRUE(same_record(before, cpu));
}

// The false path takes one MOVEM register step at its fetch; d8(An,Xn) takes
// one more at its index fetch, on both paths.
TEST_F(scc, false_path_steps_the_movem_register)
{
	struct row {
		std::vector<u16> program;
		bool truth;
		u16 movemr_after;
		u32 movems_after;
	} const rows[] = {
	        {{0x50D0}, true, 0x0006, 0x77},       {{0x51D0}, false, 0x0004, 1},
	        {{0x50F0, 0x0000}, true, 0x0004, 1},  {{0x51F0, 0x0000}, false, 0x0000, 2},
	        {{0x51F8, 0x2000}, false, 0x0004, 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << std::hex << r.program[0]);
		enter(r.program);
		cpu.m_da[8] = 0x2000;
		cpu.m_movemr = 0x0006;
		cpu.m_movems = 0x77;
		step();
		EXPECT_EQ(cpu.m_movemr, r.movemr_after);
		EXPECT_EQ(cpu.m_movems, r.movems_after);
	}
}

} // namespace

// Immediate ALU instructions (ORI, ANDI, SUBI, ADDI, EORI, CMPI and the CCR
// and SR forms). The vector families of the register forms (OR.b, ADD.l, ...)
// also hold the immediate forms; until the register forms pass, the immediate
// tests of those files run here in the runner's three modes. Beside them,
// what the vectors cannot show: the decoding of line 0 and the early ALU step
// of the absolute forms. The SR forms in user mode, their effect on the next
// state, long results cut between their halves and the long-index paths are
// in tests/test_privilege.cpp, tests/test_sr_next_state.cpp,
// tests/test_long_halves.cpp and tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/every_way.h"
#include "tools/m68k_vectors/vector_file.h"
#include "tools/m68k_vectors/vector_run.h"

namespace
{

// ---------------------------------------------------------------------------
// Decoding

struct mnemonic {
	const char *name;
	int field;    // opcode bits 9-11
	int first[3]; // first state of the byte, word and long forms
	int ccr, sr;  // 0 when the mnemonic has no such form
};

const mnemonic MNEMONICS[] = {
        {"ori", 0, {10, 19, 28}, 18, 27},       {"andi", 1, {75, 84, 93}, 83, 92},
        {"subi", 2, {101, 109, 117}, 0, 0},     {"addi", 3, {125, 133, 141}, 0, 0},
        {"eori", 5, {183, 192, 201}, 191, 200}, {"cmpi", 6, {209, 217, 225}, 0, 0},
};

// The state an opcode of line 0 with bit 8 clear should reach, and its name,
// from the opcode's fields; S_ILLEGAL when no form matches.
int expected_state(u16 op, std::string &name)
{
	const mnemonic *m = nullptr;
	for (const mnemonic &c : MNEMONICS)
		if (c.field == (op >> 9 & 7))
			m = &c;
	const int size = op >> 6 & 3, mode = op >> 3 & 7, reg = op & 7;
	if (!m || size == 3)
		return S_ILLEGAL;
	static const char *const SHAPES[] = {"ds", "", "ais", "aips", "pais", "das", "dais"};
	static const char *const SIZES[] = {"b_imm8", "w_imm16", "l_imm32"};
	int shape;
	if (mode == 1)
		return S_ILLEGAL;
	if (mode < 7) {
		shape = mode == 0 ? 0 : mode - 1;
		name = std::string(m->name) + "_" + SIZES[size] + "_" + SHAPES[mode];
	} else if (reg <= 1) {
		shape = 6 + reg;
		name = std::string(m->name) + "_" + SIZES[size] + (reg ? "_adr32" : "_adr16");
	} else if (reg == 4 && size == 0 && m->ccr) {
		name = std::string(m->name) + "_imm8_ccr";
		return m->ccr;
	} else if (reg == 4 && size == 1 && m->sr) {
		name = std::string(m->name) + "_i16u_sr";
		return m->sr;
	} else {
		return S_ILLEGAL;
	}
	return m->first[size] + shape;
}

TEST(imm_alu_decode, line_0_forms_reach_their_states)
{
	cpu_fixture f;
	std::vector<int> owned(M68K_STATE_COUNT);
	for (u32 op = 0; op < 0x1000; op++) {
		// Bit 8 set (dynamic bit operations, MOVEP) and bits 9-11 = 4 (static
		// bit operations) belong to another group; 7 is illegal and checked.
		if ((op & 0x0100) || (op >> 9 & 7) == 4)
			continue;
		std::string name;
		const int want = expected_state(u16(op), name);
		const int got = f.cpu.m_decode_table[op];
		ASSERT_EQ(got, want) << std::hex << "opcode 0x" << op;
		if (want != S_ILLEGAL) {
			EXPECT_EQ(m68000_state_infos[got].name, name) << std::hex << "opcode 0x" << op;
			owned[got]++;
		}
	}
	// Each of the 150 states owns 8 opcodes (one per register), or 1 for the
	// absolute, CCR and SR forms.
	int states = 0;
	for (int s = 0; s < M68K_STATE_COUNT; s++) {
		if (!owned[s])
			continue;
		states++;
		const std::string n = m68000_state_infos[s].name;
		const bool single = n.find("adr") != std::string::npos ||
		                    n.find("ccr") != std::string::npos || n.find("_sr") != std::string::npos;
		EXPECT_EQ(owned[s], single ? 1 : 8) << n;
	}
	EXPECT_EQ(states, 150);
}

// ---------------------------------------------------------------------------
// The immediate tests of the shared vector families

TEST(imm_alu_vectors, immediate_forms_of_the_register_families)
{
	const std::string dir = M68K_VECTOR_DIR;
	if (!std::filesystem::is_directory(dir))
		GTEST_SKIP() << "vector folder " << dir << " not found";
	using namespace m68k_vectors;
	vector_runner runner;
	for (const char *family :
	     {"OR.b", "OR.w", "OR.l", "AND.b", "AND.w", "AND.l", "SUB.b", "SUB.w", "SUB.l", "ADD.b", "ADD.w",
	      "ADD.l", "EOR.b", "EOR.w", "EOR.l", "CMP.b", "CMP.w", "CMP.l"}) {
		std::vector<vector_test> tests;
		std::string error;
		ASSERT_TRUE(load_vector_file(dir + "/" + family + ".bin", tests, error)) << error;
		int immediate = 0;
		for (const vector_test &t : tests) {
			if (t.initial.prefetch[0] >> 12 != 0)
				continue; // the register and quick forms
			immediate++;
			for (run_mode mode : {run_mode::straight, run_mode::sliced, run_mode::redo}) {
				test_outcome out = runner.run(t, mode);
				if (!out.passed()) {
					const mismatch &m = out.mismatches.front();
					ADD_FAILURE() << family << ": " << t.name << " (mode " << int(mode)
					              << "): " << m.field << ": expected " << m.expected
					              << ", got " << m.got;
				}
			}
		}
		EXPECT_GT(immediate, 0) << family;
	}
}

// ---------------------------------------------------------------------------
// A device in front of a program at every_way::CODE, in supervisor mode with
// mask 7, its exceptions going to every_way::HANDLER.
struct imm_cpu : every_way::trapping_rig {
	explicit imm_cpu(const std::vector<u16> &program) { enter(program); }
};

// ---------------------------------------------------------------------------
// Runs the instruction with a budget that ends at one of its accesses; the
// fixture's step() then finishes it in the partial handler.
void cut(imm_cpu &f, int budget)
{
	f.run(budget);
	ASSERT_NE(f.cpu.m_inst_substate, 0);
}

// ---------------------------------------------------------------------------
// The early ALU step of ORI, ANDI and EORI on an absolute operand: its result
// stands in m_aluo and m_isr while the state waits at the fetch after it.

TEST(imm_alu_abs, early_step_shows_while_the_next_fetch_waits)
{
	struct early_case {
		const char *what;
		std::vector<u16> program;
		int budget; // cycles up to the fetch after the address words
		int substate;
		u16 aluo, isr;
	};
	const early_case cases[] = {
	        {"ori.b #$81,$1234.w", {0x0038, 0x0081, 0x1234}, 8, 4, 0x00B5, SR_X | SR_N},
	        {"andi.w #$0f0f,$ff1234.l", {0x0279, 0x0F0F, 0x00FF, 0x1234}, 12, 6, 0x0204, SR_X},
	        {"eori.l #$ffff,$7000.w", {0x0AB8, 0x0000, 0xFFFF, 0x7000}, 12, 6, 0x8FFF, SR_X | SR_N},
	};
	for (const early_case &c : cases) {
		SCOPED_TRACE(c.what);
		imm_cpu whole(c.program);
		whole.set_sr(0x2700 | SR_X);
		whole.step();

		imm_cpu f(c.program);
		f.set_sr(0x2700 | SR_X);
		cut(f, c.budget);
		EXPECT_EQ(f.cpu.m_inst_substate, c.substate);
		EXPECT_EQ(f.cpu.m_aluo, c.aluo);
		EXPECT_EQ(f.cpu.m_isr, c.isr);
		f.step();
		EXPECT_EQ(f.snapshot(), whole.snapshot());
		EXPECT_EQ(f.ram, whole.ram);
	}
}

} // namespace

// MULU.W, MULS.W, DIVU.W and DIVS.W (handler states 1047-1057, 1081-1091,
// 1297-1307, 1334-1344): what the single-instruction vectors do not show. The
// decode rows, the multiply time set by the multiplier's bits alone, the
// operand forms' own clocks on every path, the divide tables at the edges of
// overflow, the zero-divide frame with its vector and its address errors,
// the yield pairs (the long index taking the highest), the loops that run past
// the budget, and the displacement step of the divides' indexed forms.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::HANDLER;
constexpr u32 SSP0 = every_way::SSP;
constexpr u32 CODE = 0x1000;
constexpr u32 OPERAND = 0x2000;
constexpr u16 NOP = 0x4E71;
constexpr u16 NZVC = SR_N | SR_Z | SR_V | SR_C;

enum mnemonic { DIVU, DIVS, MULU, MULS };
constexpr const char *MNEMONICS[4] = {"divu", "divs", "mulu", "muls"};
constexpr u16 OPCODE_BASE[4] = {0x80C0, 0x81C0, 0xC0C0, 0xC1C0};
constexpr int FIRST_STATE[4] = {1047, 1081, 1297, 1334};

// mnemonic Dy,Dx
u16 reg_form(mnemonic m, int x, int y)
{
	return u16(OPCODE_BASE[m] | x << 9 | y);
}

class muldiv : public ::testing::Test, public every_way::rig
{
public:
	// The program at CODE followed by NOPs, exceptions going to HANDLER;
	// supervisor mode, mask 7.
	void enter_program(const std::vector<u16> &program)
	{
		enter(program, 0x2700, CODE);
		every_way::trapping(*this);
	}

	// Runs `mnemonic D1,D0` on the two values and returns the cycles.
	int reg_op(mnemonic m, u32 d0, u32 d1, u16 sr = 0x2700)
	{
		enter_program({reg_form(m, 0, 1)});
		set_sr(sr);
		cpu.m_da[0] = d0;
		cpu.m_da[1] = d1;
		return step();
	}
};

// --- decoding ------------------------------------------------------------------

struct form {
	const char *tag;
	u16 mode_reg;      // opcode bits 0-5 for register 0, or the mode 7 form
	bool has_register; // bits 0-2 are a register
	int operand_clocks;
	int accesses; // accesses of the operand phase on the word-index path
	bool indexed;
};

const form FORMS[11] = {
        {"ds", 0x00, true, 0, 0, false},     {"ais", 0x10, true, 4, 1, false},
        {"aips", 0x18, true, 4, 1, false},   {"pais", 0x20, true, 6, 1, false},
        {"das", 0x28, true, 8, 2, false},    {"dais", 0x30, true, 10, 2, true},
        {"adr16", 0x38, false, 8, 2, false}, {"adr32", 0x39, false, 12, 3, false},
        {"dpc", 0x3A, false, 8, 2, false},   {"dpci", 0x3B, false, 10, 2, true},
        {"imm16", 0x3C, false, 4, 1, false},
};

// Each of the 44 rows takes every Dx and, where it has one, every register
// of its source; address-register sources and the free mode 7 registers stay
// illegal. The highest substate is the operand phase's accesses, the core's
// (one prefetch, or two end fetches and the seven of the zero-divide frame)
// and the long-index fetch.
TEST_F(muldiv, decode_rows_names_and_highest_substates)
{
	for (int m = 0; m < 4; m++) {
		const int core = m <= DIVS ? 9 : 1;
		for (int f = 0; f < 11; f++) {
			const int state = FIRST_STATE[m] + f;
			SCOPED_TRACE(state);
			EXPECT_EQ(std::string(m68000_state_infos[state].name),
			          std::string(MNEMONICS[m]) + "_w_" + FORMS[f].tag + "_dd");
			EXPECT_EQ(m68000_state_infos[state].highest_pair,
			          2 * (FORMS[f].accesses + core + (FORMS[f].indexed ? 1 : 0)));
			for (int x = 0; x < 8; x++)
				for (int r = 0; r < (FORMS[f].has_register ? 8 : 1); r++) {
					const u16 opcode =
					        u16(OPCODE_BASE[m] | x << 9 | FORMS[f].mode_reg | r);
					EXPECT_EQ(cpu.m_decode_table[opcode], state) << std::hex << opcode;
				}
		}
		for (int x = 0; x < 8; x++) {
			for (int r = 0; r < 8; r++)
				EXPECT_EQ(cpu.m_decode_table[OPCODE_BASE[m] | x << 9 | 0x08 | r], S_ILLEGAL);
			for (int r = 5; r < 8; r++)
				EXPECT_EQ(cpu.m_decode_table[OPCODE_BASE[m] | x << 9 | 0x38 | r], S_ILLEGAL);
		}
	}
}

// --- multiply ------------------------------------------------------------------

// MULU adds once per 1 bit of the multiplier; MULS once per change between
// neighbouring bits of the multiplier with a 0 below bit 0.
int mulu_cycles(u16 s)
{
	return 38 + 2 * std::popcount(s);
}
int muls_cycles(u16 s)
{
	return 38 + 2 * std::popcount(u16(s ^ (s << 1)));
}

TEST_F(muldiv, multiply_time_follows_the_multiplier_bits)
{
	struct row {
		u16 source;
		int mulu, muls;
	} const rows[] = {
	        {0x0000, 38, 38}, {0xFFFF, 70, 40}, {0x5555, 54, 70}, {0xAAAA, 54, 68},
	        {0x8000, 40, 40}, {0x0001, 40, 42}, {0x7FFF, 68, 42},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.source);
		EXPECT_EQ(mulu_cycles(r.source), r.mulu);
		EXPECT_EQ(muls_cycles(r.source), r.muls);
		for (u32 multiplicand : {0u, 3u, 0xFFFFu}) {
			EXPECT_EQ(reg_op(MULU, multiplicand, r.source), r.mulu);
			EXPECT_EQ(reg_op(MULS, multiplicand, r.source), r.muls);
		}
	}
}

// Products, flags and time over a spread of operands: the high words of both
// registers play no part, X is kept, V and C end clear, Z only for a zero
// product, and the time never depends on the multiplicand.
TEST_F(muldiv, products_flags_and_time)
{
	u32 seed = 12345;
	auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
	std::vector<u16> values{0, 1, 2, 3, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0x5555, 0xAAAA};
	for (int i = 0; i < 24; i++)
		values.push_back(u16(next() >> 8));
	for (u16 a : values) {
		for (u16 s : values) {
			for (u16 x : {u16(0), u16(SR_X)}) {
				SCOPED_TRACE(testing::Message() << std::hex << a << " * " << s << " x " << x);
				const u16 sr = u16(0x2700 | x | SR_V | SR_C);
				const u32 hi = next() & 0xFFFF0000;

				const u32 pu = u32(a) * s;
				EXPECT_EQ(reg_op(MULU, hi | a, (next() & 0xFFFF0000) | s, sr),
				          mulu_cycles(s));
				EXPECT_EQ(cpu.m_da[0], pu);
				EXPECT_EQ(cpu.m_sr,
				          u16(0x2700 | x | (pu >> 31 ? SR_N : 0) | (pu ? 0 : SR_Z)));

				const u32 ps = u32(s32(s16(a)) * s32(s16(s)));
				EXPECT_EQ(reg_op(MULS, hi | a, (next() & 0xFFFF0000) | s, sr),
				          muls_cycles(s));
				EXPECT_EQ(cpu.m_da[0], ps);
				EXPECT_EQ(cpu.m_sr,
				          u16(0x2700 | x | (ps >> 31 ? SR_N : 0) | (ps ? 0 : SR_Z)));
			}
		}
	}
}

// One register as both operands: its old low word is read twice.
TEST_F(muldiv, one_register_is_both_operands)
{
	enter_program({reg_form(MULU, 0, 0)});
	cpu.m_da[0] = 0x00010100;
	step();
	EXPECT_EQ(cpu.m_da[0], 0x00010000u);

	enter_program({reg_form(DIVS, 3, 3)});
	cpu.m_da[3] = 7;
	EXPECT_EQ(step(), 150);
	EXPECT_EQ(cpu.m_da[3], 1u);
}

// --- operand forms -------------------------------------------------------------

// Each source form with D1/A1 as its register, D2 as the index, the word at
// OPERAND as its operand (D1 or the immediate word for ds and #imm).
struct operand_case {
	int form;
	std::vector<u16> ext; // extension words; for #imm, filled with the value
	std::function<void(m68000_cpu &)> setup;
	u32 a1_after; // A1 after the instruction (stepped by (A1)+ and -(A1))
};

std::vector<operand_case> operand_cases()
{
	auto a1 = [](u32 v) { return [v](m68000_cpu &c) { c.m_da[9] = v; }; };
	return {
	        {0, {}, nullptr, 0},
	        {1, {}, a1(OPERAND), OPERAND},
	        {2, {}, a1(OPERAND), OPERAND + 2},
	        {3, {}, a1(OPERAND + 2), OPERAND},
	        {4, {0xFFF0}, a1(OPERAND + 0x10), OPERAND + 0x10},
	        // d8(A1,D2.w): -16 + 0x1F10 + the low word of D2 (0x0100)
	        {5,
	         {0x20F0},
	         [](m68000_cpu &c) {
		         c.m_da[9] = 0x1F10;
		         c.m_da[2] = 0x00050100;
	         },
	         0x1F10},
	        {6, {OPERAND}, nullptr, 0},
	        {7, {0, OPERAND}, nullptr, 0},
	        {8, {OPERAND - (CODE + 2)}, nullptr, 0},
	        // d8(PC,D2.w): the extension word's address + 0x7E + 0x0F80
	        {9, {0x207E}, [](m68000_cpu &c) { c.m_da[2] = 0x0F80; }, 0},
	        {10, {}, nullptr, 0},
	};
}

// Every form reaches its operand and adds its own clocks to every path of
// every core; a zero divide stacks the address of the next instruction, past
// the extension words.
TEST_F(muldiv, operand_forms_add_their_clocks_on_every_path)
{
	struct path {
		const char *what;
		mnemonic m;
		u32 dx;
		u16 source;
		u32 dx_after;
		int core_cycles;
	} const paths[] = {
	        {"mulu", MULU, 0xAAAA0003, 0x0005, 15, 42},
	        {"muls", MULS, 0x0000FFFD, 0x0005, u32(-15), 46},
	        {"divu quotient", DIVU, 0x000186A0, 7, 0x000537CD, 118},
	        {"divu overflow", DIVU, 0xFFFF0000, 1, 0xFFFF0000, 10},
	        {"divu by zero", DIVU, 0x12345678, 0, 0x12345678, 38},
	        {"divs quotient", DIVS, 0xFFFFFFF9, 2, 0xFFFFFFFD, 154},
	        {"divs early overflow", DIVS, 0x80000000, 1, 0x80000000, 18},
	        {"divs late overflow", DIVS, 0x00008000, 1, 0x00008000, 148},
	        {"divs by zero", DIVS, 0x12345678, 0, 0x12345678, 38},
	};
	for (const operand_case &oc : operand_cases()) {
		const form &f = FORMS[oc.form];
		for (const path &p : paths) {
			SCOPED_TRACE(testing::Message() << p.what << " " << f.tag);
			std::vector<u16> program{
			        u16(OPCODE_BASE[p.m] | f.mode_reg | (f.has_register ? 1 : 0))};
			std::vector<u16> ext = oc.ext;
			if (oc.form == 10)
				ext = {p.source};
			program.insert(program.end(), ext.begin(), ext.end());
			enter_program(program);
			poke16(OPERAND, p.source);
			cpu.m_da[0] = p.dx;
			cpu.m_da[1] = 0xFFFF0000u | p.source;
			if (oc.setup)
				oc.setup(cpu);
			const u32 length = u32(2 * program.size());

			EXPECT_EQ(step(), f.operand_clocks + p.core_cycles);
			EXPECT_EQ(cpu.m_da[0], p.dx_after);
			if (oc.a1_after) {
				EXPECT_EQ(cpu.m_da[9], oc.a1_after);
			}
			if (p.core_cycles == 38 && p.m <= DIVS) {
				EXPECT_EQ(peek32(SSP0 - 4), CODE + length);
				EXPECT_EQ(next_pc(), HANDLER);
			} else {
				EXPECT_EQ(next_pc(), CODE + length);
			}
		}
	}
}

// --- divide --------------------------------------------------------------------

struct divide_row {
	u32 dx;
	u16 divisor;
	u32 dx_after; // Dx itself on overflow
	u16 flags;    // N, Z, V, C afterwards
	int cycles;
};

// Quotient in the low word, remainder in the high word; an overflow leaves Dx
// and sets N and V. The high word of Dy never counts, and X is kept.
void check_divides(muldiv &t, mnemonic m, const std::vector<divide_row> &rows)
{
	for (const divide_row &r : rows) {
		for (u16 x : {u16(0), u16(SR_X)}) {
			SCOPED_TRACE(testing::Message() << MNEMONICS[m] << std::hex << " " << r.dx << " / "
			                                << r.divisor << " x " << x);
			const u16 sr = u16(0x2700 | x | NZVC);
			EXPECT_EQ(t.reg_op(m, r.dx, 0x5A5A0000u | r.divisor, sr), r.cycles);
			EXPECT_EQ(t.cpu.m_da[0], r.dx_after);
			EXPECT_EQ(t.cpu.m_sr, u16(0x2700 | x | r.flags));
			EXPECT_EQ(t.next_pc(), CODE + 2);
		}
	}
}

TEST_F(muldiv, divu_quotients_and_overflow)
{
	check_divides(*this, DIVU,
	              {
	                      {0xFFFEFFFF, 0xFFFF, 0xFFFEFFFF, SR_N, 76},
	                      {0x00000000, 0x0001, 0x00000000, SR_Z, 136},
	                      {0x0000FFFF, 0x0001, 0x0000FFFF, SR_N, 106},
	                      {0x7FFE0001, 0xFFFF, 0x7FFF7FFE, 0, 80},
	                      {0x7FFFFFFF, 0x8000, 0x7FFFFFFF, SR_N, 106},
	                      {0x000186A0, 0x0007, 0x000537CD, 0, 118},
	                      {0x12335678, 0x1234, 0x0C80FFF6, SR_N, 108}, // high word one below the divisor
	                      {0x00050000, 0x0003, 0x00050000, SR_N | SR_V, 10},
	                      {0x12345678, 0x1234, 0x12345678, SR_N | SR_V, 10}, // high word equal to it
	                      {0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, SR_N | SR_V, 10},
	              });
}

TEST_F(muldiv, divs_signs_and_overflow)
{
	const u16 NV = SR_N | SR_V;
	check_divides(*this, DIVS,
	              {
	                      // overflow found before the loop (by the dividend's sign) or after it
	                      {0x80000000, 0x0001, 0x80000000, NV, 18},
	                      {0x80000000, 0xFFFF, 0x80000000, NV, 18},
	                      {0x80000000, 0x8000, 0x80000000, NV, 18},
	                      {0x7FFFFFFF, 0x7FFF, 0x7FFFFFFF, NV, 16},
	                      {0xFFFE0000, 0x0002, 0xFFFE0000, NV, 18},
	                      {0xFFFF8000, 0xFFFF, 0xFFFF8000, NV, 152},
	                      {0x00008000, 0x0001, 0x00008000, NV, 148},
	                      {0xFFFF7FFF, 0x0001, 0xFFFF7FFF, NV, 154},
	                      {0x7FFF0000, 0x8000, 0x7FFF0000, NV, 122},
	                      // quotients at the edges of a signed word, on every sign path
	                      {0xFFFF8000, 0x0001, 0x00008000, SR_N, 154},
	                      {0x00008000, 0xFFFF, 0x00008000, SR_N, 150},
	                      {0xFFFF0000, 0x0002, 0x00008000, SR_N, 154},
	                      {0xFFFF8001, 0xFFFF, 0x00007FFF, 0, 126},
	                      {0x00007FFF, 0x0001, 0x00007FFF, 0, 122},
	                      {0x00000000, 0x0001, 0x00000000, SR_Z, 150},
	                      {0x00000000, 0xFFFF, 0x00000000, SR_Z, 152},
	                      {0x00007FFF, 0x8000, 0x7FFF0000, SR_Z, 152},
	                      // the remainder takes the dividend's sign
	                      {0x00000007, 0x0002, 0x00010003, 0, 148},
	                      {0xFFFFFFF9, 0x0002, 0xFFFFFFFD, SR_N, 154},
	                      {0x00000007, 0xFFFE, 0x0001FFFD, SR_N, 150},
	                      {0xFFFFFFF9, 0xFFFE, 0xFFFF0003, 0, 152},
	                      {0xFFFFFFFF, 0x0002, 0xFFFF0000, SR_Z, 156},
	                      {0xFFFFFFFF, 0xFFFE, 0xFFFF0000, SR_Z, 154},
	              });
}

// --- zero divide ---------------------------------------------------------------

// The frame and the vector on the bus, in order, with the instruction's own
// access kinds; only the low word of Dy is the divisor.
TEST_F(muldiv, zero_divide_frame_and_vector)
{
	enter_program({0x86C5}); // divu.w D5,D3
	set_sr(0x2700);
	cpu.m_da[5] = 0x00010000;
	cpu.m_da[3] = 0x12345678;
	EXPECT_EQ(step(), 38);
	const std::vector<bus_access> expected{
	        {true, SSP0 - 2, 0x1002, 0xFFFF, SSW_DATA},
	        {true, SSP0 - 6, 0x2700, 0xFFFF, SSW_DATA},
	        {true, SSP0 - 4, 0x0000, 0xFFFF, SSW_DATA},
	        {false, 0x14, 0x0000, 0xFFFF, SSW_DATA | SSW_R},
	        {false, 0x16, u16(HANDLER), 0xFFFF, SSW_DATA | SSW_R},
	        {false, HANDLER, NOP, 0xFFFF, SSW_PROGRAM | SSW_R},
	        {false, HANDLER + 2, NOP, 0xFFFF, SSW_PROGRAM | SSW_R},
	};
	EXPECT_EQ(log, expected);
	EXPECT_EQ(cpu.m_da[16], SSP0 - 6);
	EXPECT_EQ(cpu.m_sr, 0x2700);
	EXPECT_EQ(cpu.m_pc, HANDLER + 2);
	EXPECT_EQ(cpu.m_au, HANDLER + 4);
	EXPECT_EQ(cpu.m_da[3], 0x12345678u);
	EXPECT_EQ(cpu.m_da[5], 0x00010000u);
	EXPECT_EQ(cpu.m_inst_state, cpu.m_decode_table[NOP]);
}

// The stacked status register: the interrupted program's S and T, and the
// flags of the divisor test (DIVU: N and Z of the dividend's high word;
// DIVS: Z). The new one has S set, T clear, and the flags as stacked.
TEST_F(muldiv, zero_divide_stacks_the_callers_status)
{
	struct row {
		const char *what;
		mnemonic m;
		u16 sr;
		u32 dx;
		u16 stacked_flags;
	} const rows[] = {
	        {"divu from user mode", DIVU, 0x0700 | NZVC, 0x00001234, SR_Z},
	        {"divu, negative high word", DIVU, 0x2700 | SR_X | SR_Z | SR_V, 0x80000000, SR_X | SR_N},
	        {"divs", DIVS, 0x2700 | SR_N | SR_C, 0x80000000, SR_Z},
	        {"divs traced", DIVS, 0xA700, 0x00000001, SR_Z},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		enter_program({reg_form(r.m, 0, 1)});
		set_sr(r.sr);
		cpu.m_da[0] = r.dx;
		cpu.m_da[1] = 0;
		cpu.m_da[15] = 0x5000;
		const bool traced = r.sr & SR_T;
		if (traced)
			cpu.m_next_state = S_TRACE; // as the instruction before it left it
		EXPECT_EQ(step(), 38);
		const u16 stacked = u16((r.sr & ~NZVC & ~SR_X) | r.stacked_flags);
		EXPECT_EQ(peek16(SSP0 - 6), stacked);
		EXPECT_EQ(peek32(SSP0 - 4), CODE + 2);
		EXPECT_EQ(cpu.m_sr, u16((stacked & ~SR_T) | SR_S));
		EXPECT_EQ(cpu.m_sp, 16u);
		EXPECT_EQ(cpu.m_da[16], SSP0 - 6);
		EXPECT_EQ(cpu.m_da[15], 0x5000u);
		EXPECT_EQ(cpu.m_da[0], r.dx);
		// A traced divide still goes to the trace state; the handler's
		// first instruction does not.
		EXPECT_EQ(cpu.m_inst_state, traced ? u16(S_TRACE) : cpu.m_decode_table[NOP]);
	}
}

// An odd stack pointer fails the first frame write: nothing is written and
// SSP keeps its value. An odd vector fails the first fetch at the handler,
// after the whole frame.
TEST_F(muldiv, zero_divide_address_errors)
{
	enter_program({reg_form(DIVU, 0, 1)});
	cpu.m_da[16] = 0x8001;
	cpu.m_da[0] = 0;
	cpu.m_da[1] = 0;
	EXPECT_EQ(step(), 16);
	EXPECT_EQ(cpu.m_inst_state, S_ADDRESS_ERROR);
	EXPECT_TRUE(log.empty());
	EXPECT_EQ(cpu.m_da[16], 0x8001u);
	EXPECT_EQ(cpu.m_aob, 0x7FFFu);
	EXPECT_EQ(cpu.m_base_ssw, SSW_DATA);
	EXPECT_EQ(cpu.m_ftu, 0x2700 | SR_Z); // the status register to stack
	EXPECT_EQ(cpu.m_sr, 0x2700 | SR_Z);

	enter_program({reg_form(DIVS, 0, 1)});
	poke32(0x14, HANDLER + 1);
	cpu.m_da[1] = 0;
	EXPECT_EQ(step(), 36);
	EXPECT_EQ(cpu.m_inst_state, S_ADDRESS_ERROR);
	EXPECT_EQ(cpu.m_aob, HANDLER + 1);
	EXPECT_EQ(cpu.m_base_ssw, SSW_PROGRAM | SSW_R);
	EXPECT_EQ(cpu.m_pc, 0x14u);
	EXPECT_EQ(cpu.m_da[16], SSP0 - 6);
	EXPECT_EQ(peek32(SSP0 - 4), CODE + 2);
}

// --- yields ----------------------------------------------------------------------

// The pairs met one access at a time, for every form on each path of each
// core: the operand phase's pairs, then the core's (multiply: its prefetch;
// divide: overflow fetch, normal-end fetch, the seven of the frame), and the
// long-index fetch last of all. Every way the instruction ends the same
// (tests/every_way.h).
TEST_F(muldiv, yield_pairs_of_every_form_and_path)
{
	struct path {
		const char *what;
		mnemonic m;
		u32 dx;
		u16 source;
		std::vector<int> core; // the second numbers of the core's pairs, before the operand's
	} const paths[] = {
	        {"mulu", MULU, 3, 5, {2}},
	        {"muls", MULS, 3, 0x8001, {2}},
	        {"divu overflow", DIVU, 0x00050000, 3, {2}},
	        {"divu quotient", DIVU, 0x000186A0, 7, {4}},
	        {"divu by zero", DIVU, 1, 0, {6, 8, 10, 12, 14, 16, 18}},
	        {"divs overflow", DIVS, 0x80000000, 1, {2}},
	        {"divs quotient", DIVS, 0xFFFFFFF9, 2, {4}},
	        {"divs by zero", DIVS, 1, 0, {6, 8, 10, 12, 14, 16, 18}},
	};
	for (const operand_case &oc : operand_cases()) {
		const form &f = FORMS[oc.form];
		for (bool long_index : {false, true}) {
			if (long_index && !f.indexed)
				continue;
			for (const path &p : paths) {
				SCOPED_TRACE(testing::Message()
				             << p.what << " " << f.tag << (long_index ? ".l" : ""));
				std::vector<u16> program{
				        u16(OPCODE_BASE[p.m] | f.mode_reg | (f.has_register ? 1 : 0))};
				std::vector<u16> ext = oc.form == 10 ? std::vector<u16>{p.source} : oc.ext;
				if (long_index)
					ext[0] |= 0x0800;
				program.insert(program.end(), ext.begin(), ext.end());
				std::vector<int> pairs;
				for (int k = 1; k <= f.accesses; k++)
					pairs.push_back(2 * k);
				for (int b : p.core)
					pairs.push_back(b + 2 * f.accesses);
				if (long_index)
					pairs[0] = p.m <= DIVS ? 24 : 8; // the state's highest pair

				const every_way::outcome o = every_way::run(
				        {program, 0x2700,
				         [&](every_way::rig &r) {
					         every_way::trapping(r);
					         r.poke16(OPERAND, p.source);
					         r.cpu.m_da[0] = p.dx;
					         r.cpu.m_da[1] = p.source;
					         if (oc.setup)
						         oc.setup(r.cpu);
					         if (long_index)
						         r.cpu.m_da[2] &= 0xFFFF; // the same sum in 32 bits
				         },
				         true, CODE});
				EXPECT_EQ(o.cut, pairs);
			}
		}
	}
}

// A multiply that passes its prefetch finishes in the same call, however far
// past the budget; cut at the prefetch it has cleared Dx's low word and set
// Z, and the resume spends the rest.
TEST_F(muldiv, multiply_runs_past_the_budget_after_its_prefetch)
{
	enter_program({reg_form(MULU, 0, 1)});
	cpu.m_da[0] = 0x0000FFFF;
	cpu.m_da[1] = 0x0000FFFF;
	EXPECT_EQ(start(5), 70);
	EXPECT_EQ(cpu.m_icount, -65);
	EXPECT_EQ(cpu.m_inst_substate, 0);
	EXPECT_EQ(cpu.m_da[0], 0xFFFE0001u);
	EXPECT_EQ(cpu.m_sr, 0x2700 | SR_N);

	enter_program({reg_form(MULU, 0, 1)});
	set_sr(0x2700 | SR_N | SR_V | SR_C);
	cpu.m_da[0] = 0x12340003;
	cpu.m_da[1] = 0x00000005;
	EXPECT_EQ(start(4), 4);
	EXPECT_EQ(cpu.m_inst_substate, 2);
	EXPECT_EQ(cpu.m_da[0], 0x12340000u);
	EXPECT_EQ(cpu.m_sr, 0x2700 | SR_Z);
	EXPECT_EQ(cpu.m_alub, 3);
	EXPECT_EQ(cpu.m_alue, 5);
	EXPECT_EQ(cpu.m_au, 0x0000000Fu);
	EXPECT_EQ(resume(100), 38);
	EXPECT_EQ(cpu.m_inst_substate, 0);
	EXPECT_EQ(cpu.m_da[0], 15u);
	EXPECT_EQ(cpu.m_sr, 0x2700);
}

// A divide's loop also runs past the budget; it yields at its end fetch with
// Dx and the flags final, and the resume spends nothing more.
TEST_F(muldiv, divide_yields_at_its_end_fetch_with_the_result_written)
{
	for (mnemonic m : {DIVU, DIVS}) {
		SCOPED_TRACE(MNEMONICS[m]);
		enter_program({reg_form(m, 0, 1)});
		cpu.m_da[0] = 0x000186A0;
		cpu.m_da[1] = 7;
		const int cycles = start(10);
		EXPECT_EQ(cycles, m == DIVU ? 118 : 132);
		EXPECT_EQ(cpu.m_inst_substate, 4);
		EXPECT_EQ(cpu.m_da[0], 0x000537CDu);
		EXPECT_EQ(cpu.m_sr, 0x2700);
		EXPECT_EQ(resume(100), 0);
		EXPECT_EQ(cpu.m_inst_substate, 0);
		EXPECT_EQ(next_pc(), CODE + 2);
	}
}

// The indexed forms pass the displacement byte through the ALU: the
// multiplies with its own flags, the divides with V and N, as seen at a
// yield of the index fetch.
TEST_F(muldiv, displacement_step_of_the_indexed_forms)
{
	for (int m = 0; m < 4; m++) {
		for (u16 low : {u16(0x3B), u16(0x30)}) { // d8(PC,D2) and d8(A0,D2)
			SCOPED_TRACE(testing::Message() << MNEMONICS[m] << " " << std::hex << low);
			enter_program({u16(OPCODE_BASE[m] | low), 0x2000});
			start(1);
			EXPECT_EQ(cpu.m_inst_substate, 2);
			EXPECT_EQ(cpu.m_aluo, 0);
			EXPECT_EQ(cpu.m_isr, m <= DIVS ? u16(SR_V | SR_N) : u16(SR_Z));
		}
	}
}

} // namespace

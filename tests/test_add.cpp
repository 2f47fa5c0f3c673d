// addq, subq, add, adda and addx (handler states 785-810, 820-845,
// 1345-1430): what the single-instruction vectors cannot show.  Decoding of
// lines 5 and D state by state and quick sums into an address register.
// addx -(An),-(An) on one register, the Z flag of addx, the byte steps of
// A7, long results cut between their halves and the long-index paths are in
// tests/test_same_register.cpp, tests/test_extended_zero.cpp,
// tests/test_byte_steps.cpp, tests/test_long_halves.cpp and
// tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::CCR;

// ---- decoding --------------------------------------------------------------

struct expected_state {
	int state;
	std::string name;
	u16 value;
	u16 mask;
};

// The effective-address field of each operand code, as bits 5-0 of the opcode.
struct ea_code {
	const char *name;
	u16 bits;
};
const ea_code DS{"ds", 0x00}, AS{"as", 0x08}, AIS{"ais", 0x10}, AIPS{"aips", 0x18}, PAIS{"pais", 0x20},
        DAS{"das", 0x28}, DAIS{"dais", 0x30}, ADR16{"adr16", 0x38}, ADR32{"adr32", 0x39}, DPC{"dpc", 0x3A},
        DPCI{"dpci", 0x3B}, IMM{"imm", 0x3C};

// States numbered in a run, one per operand code, with their decode rows.
void run_of(std::vector<expected_state> &out, int first, const std::string &prefix, const std::string &suffix,
            u16 base, const std::vector<ea_code> &codes, const std::string &imm = "")
{
	int s = first;
	for (const ea_code &c : codes) {
		std::string operand = c.bits == IMM.bits ? imm : c.name;
		u16 mask = c.bits >= 0x38 ? 0xF1FF : 0xF1F8;
		out.push_back({s++, prefix + operand + suffix, u16(base | c.bits), mask});
	}
}

std::vector<expected_state> expected_states()
{
	const std::vector<ea_code> alterable_b{DS, AIS, AIPS, PAIS, DAS, DAIS, ADR16, ADR32};
	const std::vector<ea_code> alterable{DS, AS, AIS, AIPS, PAIS, DAS, DAIS, ADR16, ADR32};
	const std::vector<ea_code> memory{AIS, AIPS, PAIS, DAS, DAIS, ADR16, ADR32};
	const std::vector<ea_code> all_b{DS, AIS, AIPS, PAIS, DAS, DAIS, ADR16, ADR32, DPC, DPCI, IMM};
	const std::vector<ea_code> all{DS, AS, AIS, AIPS, PAIS, DAS, DAIS, ADR16, ADR32, DPC, DPCI, IMM};
	std::vector<expected_state> v;
	for (int sub = 0; sub < 2; sub++) {
		const std::string q = sub ? "subq_" : "addq_";
		const int first = sub ? 820 : 785;
		const u16 base = sub ? 0x5100 : 0x5000;
		run_of(v, first, q + "b_imm3_", "", base, alterable_b);
		run_of(v, first + 8, q + "w_imm3_", "", base | 0x40, alterable);
		run_of(v, first + 17, q + "l_imm3_", "", base | 0x80, alterable);
	}
	run_of(v, 1345, "add_b_", "_dd", 0xD000, all_b, "imm8");
	run_of(v, 1356, "add_w_", "_dd", 0xD040, all, "imm16");
	run_of(v, 1368, "add_l_", "_dd", 0xD080, all, "imm32");
	run_of(v, 1380, "adda_w_", "_ad", 0xD0C0, all, "imm16");
	run_of(v, 1419, "adda_l_", "_ad", 0xD1C0, all, "imm32");
	run_of(v, 1394, "add_b_dd_", "", 0xD100, memory);
	run_of(v, 1403, "add_w_dd_", "", 0xD140, memory);
	run_of(v, 1412, "add_l_dd_", "", 0xD180, memory);
	v.push_back({1392, "addx_b_ds_dd", 0xD100, 0xF1F8});
	v.push_back({1393, "addx_b_pais_paid", 0xD108, 0xF1F8});
	v.push_back({1401, "addx_w_ds_dd", 0xD140, 0xF1F8});
	v.push_back({1402, "addx_w_pais_paid", 0xD148, 0xF1F8});
	v.push_back({1410, "addx_l_ds_dd", 0xD180, 0xF1F8});
	v.push_back({1411, "addx_l_pais_paid", 0xD188, 0xF1F8});
	return v;
}

// Every state of the group owns exactly the opcodes of its row; lines 5 (bar
// the Scc/DBcc size field) and D hold nothing else but illegal opcodes.
TEST(AddDecode, EveryStateOwnsExactlyItsRow)
{
	every_way::rig f;
	const u16 *table = f.cpu.m_decode_table;
	const std::vector<expected_state> states = expected_states();
	ASSERT_EQ(states.size(), 138u);

	std::vector<int> owner(65536, -1);
	for (const expected_state &e : states) {
		SCOPED_TRACE(e.name);
		EXPECT_EQ(m68000_state_infos[e.state].name, e.name);
		int count = 0;
		for (u32 op = 0; op < 0x10000; op++) {
			if ((op & e.mask) != e.value)
				continue;
			EXPECT_EQ(owner[op], -1) << std::hex << op;
			owner[op] = e.state;
			EXPECT_EQ(table[op], e.state) << std::hex << op;
			count++;
		}
		EXPECT_EQ(count, e.mask == 0xF1F8 ? 64 : 8);
	}
	int illegal5 = 0, illegalD = 0;
	for (u32 op = 0x5000; op < 0x6000; op++) {
		if ((op & 0xC0) == 0xC0)
			continue; // Scc and DBcc
		if (owner[op] < 0) {
			EXPECT_EQ(table[op], S_ILLEGAL) << std::hex << op;
			illegal5++;
		}
	}
	for (u32 op = 0xD000; op < 0xE000; op++) {
		if (owner[op] < 0) {
			EXPECT_EQ(table[op], S_ILLEGAL) << std::hex << op;
			illegalD++;
		}
	}
	// Line 5: byte to An (2 x 64), mode 7 registers 2-7 (2 x 3 sizes x 8 x 6).
	EXPECT_EQ(illegal5, 128 + 288);
	// Line D: add.b An,Dn (64); mode 7 registers 5-7 of the <ea>,Dn and adda
	// forms (5 x 8 x 3); mode 7 registers 2-7 of the Dn,<ea> forms (3 x 8 x 6).
	EXPECT_EQ(illegalD, 64 + 120 + 144);

	const struct {
		u16 opcode;
		int state;
	} spot[] = {
	        {0x5040, 793},       // addq.w #8,d0: quick field 0
	        {0x5E4F, 794},       // addq.w #7,a7
	        {0x5008, S_ILLEGAL}, // addq.b #8,a0
	        {0x5F0F, S_ILLEGAL}, // subq.b #7,a7
	        {0x533A, S_ILLEGAL}, // subq.b #1,d16(pc)
	        {0xD03C, 1355},      // add.b #imm,d0
	        {0xDE4F, 1357},      // add.w a7,d7
	        {0xD00F, S_ILLEGAL}, // add.b a7,d0
	        {0xD1BC, S_ILLEGAL}, // add.l d0,#imm
	        {0xDFFC, 1430},      // adda.l #imm,a7
	        {0xDF0F, 1393},      // addx.b -(a7),-(a7)
	        {0xD1FD, S_ILLEGAL},
	};
	for (const auto &c : spot)
		EXPECT_EQ(table[c.opcode], c.state) << std::hex << c.opcode;
}

// ---- quick sums into An ----------------------------------------------------

// addq and subq to An: all 32 bits in both sizes, 8 cycles, SR untouched
// whatever the CCR was; A7 is the active stack pointer.
TEST(AddqAn, ThirtyTwoBitsAndNoFlags)
{
	const struct {
		const char *what;
		u16 opcode;
		bool user;
		u32 before, after;
	} cases[] = {
	        {"addq.w #1,a0", 0x5248, false, 0x0000FFFF, 0x00010000},
	        {"subq.w #1,a0", 0x5348, false, 0x00010000, 0x0000FFFF},
	        {"addq.l #8,a1", 0x5089, false, 0xFFFFFFFC, 0x00000004},
	        {"subq.w #8,a2", 0x514A, false, 0x00000004, 0xFFFFFFFC},
	        {"addq.w #3,a7 (ssp)", 0x564F, false, 0x00007FFE, 0x00008001},
	        {"subq.l #2,a7 (usp)", 0x558F, true, 0x00000000, 0xFFFFFFFE},
	};
	for (const auto &c : cases) {
		for (u16 ccr : {u16(0), CCR}) {
			SCOPED_TRACE(testing::Message() << c.what << " ccr " << ccr);
			const u16 sr = u16((c.user ? 0x0000 : 0x2700) | ccr);
			const int reg = c.opcode & 7, inactive = c.user ? 16 : 15;
			const every_way::outcome o = every_way::run({{c.opcode}, sr, [&](every_way::rig &f) {
				                                             f.a(reg) = c.before;
				                                             f.cpu.m_da[inactive] = 0x7770;
			                                             }});
			every_way::rig &f = *o.whole;
			EXPECT_EQ(o.cycles, 8);
			EXPECT_EQ(f.a(reg), c.after);
			EXPECT_EQ(f.cpu.m_sr, sr);
			EXPECT_EQ(f.cpu.m_da[inactive], 0x7770u);
			EXPECT_TRUE(f.data_accesses().empty());
		}
	}
}

} // namespace

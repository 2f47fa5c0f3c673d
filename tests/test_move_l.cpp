// move.l and movea.l: decoding of line 2, address errors after the first
// word went out, and the longest state cut at every access. The flag passes
// seen at a yield between the two words, the same register on both sides and
// the long-index paths are in tests/test_long_halves.cpp,
// tests/test_same_register.cpp and tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/every_way.h"
#include "tests/long_flag_passes.h"

namespace
{

// The writes of a run, address and data, in bus order.
std::vector<std::pair<u32, u16>> writes(const every_way::rig &r)
{
	std::vector<std::pair<u32, u16>> w;
	for (const bus_access &a : r.log)
		if (a.write)
			w.emplace_back(a.address, a.data);
	return w;
}

// ---- decoding ---------------------------------------------------------------------

TEST(move_l_decode, line_2_decodes_to_the_108_states)
{
	static const char *const src[] = {"ds",   "as",    "ais",   "aips", "pais", "das",
	                                  "dais", "adr16", "adr32", "dpc",  "dpci", "imm32"};
	static const char *const dst[] = {"dd", "ad", "aid", "aipd", "paid", "dad", "daid", "adr16", "adr32"};
	auto cpu = std::make_unique<m68000_cpu>();
	cpu->build_decode_table();
	int moves = 0, illegal = 0;
	for (u32 op = 0x2000; op < 0x3000; op++) {
		int smode = (op >> 3) & 7, sreg = op & 7, dmode = (op >> 6) & 7, dreg = (op >> 9) & 7;
		int s = smode < 7 ? smode : sreg < 5 ? 7 + sreg : -1;
		int d = dmode < 7 ? dmode : dreg < 2 ? 7 + dreg : -1;
		u16 got = cpu->m_decode_table[op];
		if (s < 0 || d < 0) {
			EXPECT_EQ(got, S_ILLEGAL) << std::hex << op;
			illegal++;
			continue;
		}
		moves++;
		int want = 321 + 12 * d + s;
		ASSERT_EQ(got, want) << std::hex << op;
		std::string name = std::string(d == 1 ? "movea_l_" : "move_l_") + src[s] + "_" + dst[d];
		EXPECT_EQ(name, m68000_state_infos[want].name);
	}
	EXPECT_EQ(moves, 3538);
	EXPECT_EQ(illegal, 558);
	EXPECT_EQ(m68000_state_infos[399].highest_pair, 18);
	EXPECT_EQ(m68000_state_infos[425].highest_pair, 18);
}

// ---- address errors after the first word -----------------------------------------

// D0 = 0x00010000 (high word 1, low word 0), flags Z, V and C set before, so
// that every point of the two passes leaves other flags: unchanged Z|V|C,
// low pass Z, extra high pass V|C, both passes 0.
struct odd_case {
	const char *what;
	std::vector<u16> program;
	u32 a0;
	u32 fault;     // m_aob at the fault
	u32 written;   // even word below the odd address of the first write
	u16 word;      // the word that write carried (it never reaches memory)
	u32 untouched; // where the second word would have gone
	u16 (*flags)(u16 ccr, u32 v);
};

TEST(move_l_fault, odd_destination_after_the_first_word)
{
	const u32 v = 0x00010000;
	const u16 ccr0 = SR_Z | SR_V | SR_C;
	const odd_case cases[] = {
	        {"D0,(A0)", {0x2080}, 0x4001, 0x4001, 0x4000, 0x0001, 0x4002, unchanged},
	        {"D0,(A0)+", {0x20c0}, 0x4001, 0x4001, 0x4000, 0x0001, 0x4002, unchanged},
	        {"(A1),(A0)+", {0x20d1}, 0x4001, 0x4001, 0x4000, 0x0001, 0x4002, low_pass},
	        {"D0,-(A0)", {0x2100}, 0x4005, 0x4003, 0x4002, 0x0000, 0x4000, final_flags},
	        {"(A1),-(A0)", {0x2111}, 0x4005, 0x4003, 0x4002, 0x0000, 0x4000, final_flags},
	        {"D0,16(A0)", {0x2140, 0x0010}, 0x4001, 0x4011, 0x4010, 0x0001, 0x4012, extra_high},
	        {"(A1),16(A0)", {0x2151, 0x0010}, 0x4001, 0x4011, 0x4010, 0x0001, 0x4012, final_flags},
	        {"D0,2(A0,D1.l)", {0x2180, 0x1802}, 0x4001, 0x4003, 0x4002, 0x0001, 0x4004, extra_high},
	        {"(A1),$4001.l", {0x23d1, 0x0000, 0x4001}, 0, 0x4001, 0x4000, 0x0001, 0x4002, low_pass},
	        {"D0,$4001.l", {0x23c0, 0x0000, 0x4001}, 0, 0x4001, 0x4000, 0x0001, 0x4002, final_flags},
	};
	for (const odd_case &oc : cases) {
		SCOPED_TRACE(std::string("move.l ") + oc.what);
		every_way::rig r;
		r.enter(oc.program);
		r.cpu.m_da[0] = v;
		r.cpu.m_da[1] = 0;
		r.cpu.m_da[8] = oc.a0;
		r.cpu.m_da[9] = 0x5000;
		r.poke32(0x5000, v);
		for (u32 a = 0x3ff0; a < 0x4020; a += 2)
			r.poke16(a, 0xaaaa);
		r.set_ccr(ccr0);
		r.start(100);
		EXPECT_EQ(r.cpu.m_inst_state, S_ADDRESS_ERROR);
		EXPECT_EQ(r.cpu.m_inst_substate, 0);
		EXPECT_EQ(r.cpu.m_aob, oc.fault);
		EXPECT_EQ(r.cpu.m_base_ssw, SSW_DATA);
		EXPECT_EQ(r.cpu.m_da[8], oc.a0);       // never stepped
		EXPECT_EQ(r.cpu.m_ird, oc.program[0]); // no end latch yet
		EXPECT_EQ(r.ccr(), oc.flags(ccr0, v));
		// The faulting write is not made: the even word below keeps its value.
		EXPECT_TRUE(writes(r).empty());
		EXPECT_EQ(r.cpu.m_dbout, oc.word);
		EXPECT_EQ(r.peek16(oc.written), 0xaaaa);
		EXPECT_EQ(r.peek16(oc.untouched), 0xaaaa);
	}
}

// ---- cut at every access ------------------------------------------------------------

// The longest state without an index leaves a pair of its own at each access,
// and ends as the uncut run does every way.
TEST(move_l_cut, longest_state_at_every_access)
{
	const every_way::outcome o =
	        every_way::run({{0x23f9, 0x0000, 0x5000, 0x0000, 0x6000}, 0x2700, [](every_way::rig &f) {
		                        f.poke32(0x5000, 0x8000fffe);
	                        }});
	EXPECT_EQ(o.cut, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18}));
	EXPECT_EQ(o.cycles, 36);
	EXPECT_EQ(o.whole->peek32(0x6000), 0x8000fffeu);
}

} // namespace

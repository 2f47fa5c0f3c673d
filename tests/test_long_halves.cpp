// A long result is made and written in two word halves, the low one first
// (the high one first for move.l to memory), with a flag pass for each; an
// instruction whose budget runs out between the halves shows one half
// committed. One table over the add, sub/cmp, logic, immediate and move.l
// groups: what the operand and SR hold at the cut and at the end; every row
// is also run every way (tests/every_way.h).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/every_way.h"
#include "tests/long_flag_passes.h"

namespace
{

using every_way::CCR;

constexpr u16 XNC = SR_X | SR_N | SR_C, XZC = SR_X | SR_Z | SR_C;

struct half_row {
	std::string what;
	std::vector<u16> words;
	u16 sr;
	std::vector<std::pair<int, u32>> regs;  // m_da index, value
	std::vector<std::pair<u32, u32>> longs; // address, long
	int budget;                             // runs out at the access of the cut
	u16 substate;                           // the yield there
	int reg;                                // m_da index of the result, or -1: the long at `at`
	u32 at;
	u32 at_cut, at_end;
	u16 sr_cut, sr_end;
	int cycles = 0; // 0 where not stated
	bool seen_at_cut = true;
};

constexpr int D0 = 0, D1 = 1, D2 = 2, A0 = 8, A1 = 9, MEM = -1;

// sub and cmp: D0 = 0x00010000, D1 = 1, the long 1 at 0x5000 and
// 0x00010000 at 0x4000; every result is 0x0000ffff, Z and V set before.
const std::vector<std::pair<int, u32>> SUB_REGS{{D0, 0x00010000}, {D1, 1}, {A0, 0x4000}, {A1, 0x5000}};
const std::vector<std::pair<u32, u32>> SUB_MEM{{0x4000, 0x00010000}, {0x5000, 1}};
constexpr u16 ZV = 0x2700 | SR_Z | SR_V;
// logic: a result 0x80000F0F (0xC0000F0F into memory) whose low half leaves
// N and Z clear and whose high half sets N; X, Z, V, C before.
constexpr u16 XZVC = 0x2700 | SR_X | SR_Z | SR_V | SR_C, X = 0x2700 | SR_X, XN = 0x2700 | SR_X | SR_N;

const half_row FIXED_ROWS[] = {
        // The low half and its flags are in before the prefetch; the carry
        // waits for the high half.
        {"addq.l #1,d0",
         {0x5280},
         0x2700,
         {{D0, 0x0000FFFF}},
         {},
         4,
         2,
         D0,
         0,
         0,
         0x00010000,
         0x2700 | XZC,
         0x2700},
        {"subq.l #1,d0",
         {0x5380},
         0x2700,
         {{D0, 0x00010000}},
         {},
         4,
         2,
         D0,
         0,
         0x0001FFFF,
         0x0000FFFF,
         0x2700 | XNC,
         0x2700},
        {"addq.w #1,a0",
         {0x5248},
         0x271F,
         {{A0, 0x0000FFFF}},
         {},
         4,
         2,
         A0,
         0,
         0,
         0x00010000,
         0x271F,
         0x271F},
        {"adda.w d1,a0",
         {0xD0C1},
         0x2700,
         {{A0, 0x00010000}, {D1, 0x1234FFFF}},
         {},
         4,
         2,
         A0,
         0,
         0x0001FFFF,
         0x0000FFFF,
         0x2700,
         0x2700},
        {"addx.l d1,d0",
         {0xD181},
         0x2700 | SR_Z,
         {{D0, 0x0000FFFF}, {D1, 1}},
         {},
         4,
         2,
         D0,
         0,
         0,
         0x00010000,
         0x2700 | XZC,
         0x2700},
        // A memory source: both halves added and SR final before the
        // prefetch, the high half of D0 written after it.
        {"add.l (a0),d0",
         {0xD090},
         0x2700,
         {{A0, 0x3000}, {D0, 1}},
         {{0x3000, 0x0001FFFF}},
         12,
         6,
         D0,
         0,
         0,
         0x00020000,
         0x2700,
         0x2700},
        // Memory destinations cut at their first write: the low word is out.
        {"add.l d0,(a0)",
         {0xD190},
         0x2700 | SR_Z,
         {{A0, 0x3000}, {D0, 1}},
         {{0x3000, 0x1234FFFF}},
         16,
         8,
         MEM,
         0x3000,
         0x12340000,
         0x12350000,
         0x2700,
         0x2700},
        {"subq.l #1,(a0)",
         {0x5390},
         0x2700,
         {{A0, 0x3000}},
         {{0x3000, 0x00010000}},
         16,
         8,
         MEM,
         0x3000,
         0x0001FFFF,
         0x0000FFFF,
         0x2700,
         0x2700},
        // addx -(An) cut at the read of the destination's high word: the
        // low half is added and its carry is in X.
        {"addx.l -(a1),-(a0)",
         {0xD189},
         0x2700 | SR_Z,
         {{A1, 0x3008}, {A0, 0x4008}},
         {{0x3004, 1}, {0x4004, 0x0000FFFF}},
         18,
         8,
         MEM,
         0x4004,
         0x0000FFFF,
         0x00010000,
         0x2700 | XZC,
         0x2700},

        {"sub.l d1,d0 at the prefetch",
         {0x9081},
         ZV,
         SUB_REGS,
         SUB_MEM,
         4,
         2,
         D0,
         0,
         0x0001ffff,
         0x0000ffff,
         0x2700 | XNC,
         0x2700,
         8},
        {"subx.l d1,d0 at the prefetch",
         {0x9181},
         ZV,
         SUB_REGS,
         SUB_MEM,
         4,
         2,
         D0,
         0,
         0x0001ffff,
         0x0000ffff,
         0x2700 | XNC,
         0x2700,
         8},
        {"sub.l #1,d0 at the prefetch",
         {0x90bc, 0x0000, 0x0001},
         ZV,
         SUB_REGS,
         SUB_MEM,
         12,
         6,
         D0,
         0,
         0x0001ffff,
         0x0000ffff,
         0x2700 | XNC,
         0x2700,
         16},
        {"sub.l (a1),d0 at the prefetch",
         {0x9091},
         ZV,
         SUB_REGS,
         SUB_MEM,
         12,
         6,
         D0,
         0,
         0x0001ffff,
         0x0000ffff,
         0x2700,
         0x2700,
         14},
        {"suba.w d1,a0 at the prefetch",
         {0x90c1},
         ZV,
         {{D1, 1}, {A0, 0x00010000}},
         {},
         4,
         2,
         A0,
         0,
         0x0001ffff,
         0x0000ffff,
         ZV,
         ZV,
         8},
        {"suba.l (a1),a0 at the prefetch",
         {0x91d1},
         ZV,
         {{A0, 0x00010000}, {A1, 0x5000}},
         SUB_MEM,
         12,
         6,
         A0,
         0,
         0x0001ffff,
         0x0000ffff,
         ZV,
         ZV,
         14},
        {"cmp.l d1,d0 at the prefetch",
         {0xb081},
         ZV,
         SUB_REGS,
         SUB_MEM,
         4,
         2,
         D0,
         0,
         0x00010000,
         0x00010000,
         0x2700,
         0x2700,
         6},
        {"sub.l d1,(a0) at the low write",
         {0x9390},
         ZV,
         SUB_REGS,
         SUB_MEM,
         16,
         8,
         MEM,
         0x4000,
         0x0001ffff,
         0x0000ffff,
         0x2700,
         0x2700,
         20},
        {"subx.l -(a1),-(a0) at the low write",
         {0x9189},
         ZV,
         {{A0, 0x4004}, {A1, 0x5004}},
         SUB_MEM,
         22,
         10,
         MEM,
         0x4000,
         0x0001ffff,
         0x0000ffff,
         0x2700 | XNC,
         0x2700,
         30},

        // Into a register: the high word follows the last fetch.
        {"or.l d1,d0",
         {0x8081},
         XZVC,
         {{D0, 0x0000000f}, {D1, 0x80000f00}},
         {},
         4,
         2,
         D0,
         0,
         0x00000f0f,
         0x80000f0f,
         X,
         XN},
        {"eor.l d0,d1",
         {0xb181},
         XZVC,
         {{D0, 0x80000f0f}, {D1, 0}},
         {},
         4,
         2,
         D1,
         0,
         0x00000f0f,
         0x80000f0f,
         X,
         XN},
        {"and.l #,d0",
         {0xc0bc, 0xbfff, 0x0fff},
         XZVC,
         {{D0, 0xc000ff0f}},
         {},
         12,
         6,
         D0,
         0,
         0xc0000f0f,
         0x80000f0f,
         X,
         XN},
        {"or.l (a0),d0",
         {0x8090},
         XZVC,
         {{D0, 0x0000000f}, {A0, 0x4000}},
         {{0x4000, 0x80000f00}},
         12,
         6,
         D0,
         0,
         0x00000f0f,
         0x80000f0f,
         XN,
         XN},
        // Into memory: the low word is written first, after both flag passes.
        {"or.l d0,(a0) at the prefetch",
         {0x8190},
         XZVC,
         {{D0, 0x4000000f}, {A0, 0x4000}},
         {{0x4000, 0x80000f00}},
         12,
         6,
         MEM,
         0x4000,
         0x80000f00,
         0xc0000f0f,
         X,
         XN},
        {"or.l d0,(a0) at the low write",
         {0x8190},
         XZVC,
         {{D0, 0x4000000f}, {A0, 0x4000}},
         {{0x4000, 0x80000f00}},
         16,
         8,
         MEM,
         0x4000,
         0x80000f0f,
         0xc0000f0f,
         XN,
         XN},
        {"and.l d0,(a0)+ at the low write",
         {0xc198},
         XZVC,
         {{D0, 0xc000ff0f}, {A0, 0x4000}},
         {{0x4000, 0xbfff0fff}},
         16,
         8,
         MEM,
         0x4000,
         0xbfff0f0f,
         0x80000f0f,
         XN,
         XN},
        {"eor.l d0,$4000.w at the low write",
         {0xb1b8, 0x4000},
         XZVC,
         {{D0, 0x40000f0f}},
         {{0x4000, 0x80000000}},
         20,
         10,
         MEM,
         0x4000,
         0x80000f0f,
         0xc0000f0f,
         XN,
         XN},

        // The register forms of the immediates write the low word before
        // the prefetch and the high word after it; memory forms show the
        // low half's flags during the prefetch, the final flags and the low
        // word during the first write.
        {"addi.l #1,d2",
         {0x0682, 0x0000, 0x0001},
         0x2700,
         {{D2, 0x1234FFFF}},
         {},
         12,
         6,
         D2,
         0,
         0x12340000,
         0x12350000,
         0x2700 | XZC,
         0x2700,
         16},
        {"subi.l #1,d2",
         {0x0482, 0x0000, 0x0001},
         0x2700,
         {{D2, 0x00010000}},
         {},
         12,
         6,
         D2,
         0,
         0x0001FFFF,
         0x0000FFFF,
         0x2700 | XNC,
         0x2700,
         16},
        {"addi.l #1,(a0) at the prefetch",
         {0x0690, 0x0000, 0x0001},
         0x2700,
         {{A0, 0x5000}},
         {{0x5000, 0x1234FFFF}},
         20,
         10,
         MEM,
         0x5000,
         0x1234FFFF,
         0x12350000,
         0x2700 | XZC,
         0x2700,
         28},
        {"addi.l #1,(a0) at the low write",
         {0x0690, 0x0000, 0x0001},
         0x2700,
         {{A0, 0x5000}},
         {{0x5000, 0x1234FFFF}},
         24,
         12,
         MEM,
         0x5000,
         0x12340000,
         0x12350000,
         0x2700,
         0x2700,
         28},
        {"ori.l #$10000,(a0) at the prefetch",
         {0x0090, 0x0001, 0x0000},
         0x2700,
         {{A0, 0x5000}},
         {{0x5000, 0}},
         20,
         10,
         MEM,
         0x5000,
         0,
         0x00010000,
         0x2700 | SR_Z,
         0x2700,
         28},
        {"subi.l #1,(a0) at the low write",
         {0x0490, 0x0000, 0x0001},
         0x2700,
         {{A0, 0x5000}},
         {{0x5000, 0}},
         24,
         12,
         MEM,
         0x5000,
         0x0000FFFF,
         0xFFFFFFFF,
         0x2700 | XNC,
         0x2700 | XNC,
         28},
        // A zero high half never sets Z that the low half cleared.
        {"eori.l #$10001,(a0) at the low write",
         {0x0A90, 0x0001, 0x0001},
         0x2700,
         {{A0, 0x5000}},
         {{0x5000, 0x00010000}},
         24,
         12,
         MEM,
         0x5000,
         0x00010001,
         0x00000001,
         0x2700,
         0x2700,
         28},
};

// D0 = v, A0 = 0x4000 (destination base), A1 = 0x5000 (a source holding v),
// the destination holding ~v; every value under every flag setting.
std::vector<half_row> move_l_rows()
{
	const struct {
		const char *what;
		std::vector<u16> words;
		int budget;
		u16 substate;
		u16 (*at_cut)(u16 ccr, u32 v);
		u32 ea; // where the long ends up
	} forms[] = {
	        {"d0,(a0) at the high write", {0x2080}, 4, 2, unchanged, 0x4000},
	        {"d0,(a0) at the low write", {0x2080}, 8, 4, low_pass, 0x4000},
	        {"d0,(a0)+ at the low write", {0x20c0}, 8, 4, low_pass, 0x4000},
	        {"(a1),(a0) at the high write", {0x2091}, 12, 6, low_pass, 0x4000},
	        {"d0,-(a0) at the fetch", {0x2100}, 4, 2, low_pass, 0x3ffc},
	        {"d0,-(a0) at the low write", {0x2100}, 8, 4, final_flags, 0x3ffc},
	        {"d0,16(a0) at the high write", {0x2140, 0x0010}, 8, 4, extra_high, 0x4010},
	        {"d0,16(a0) at the low write", {0x2140, 0x0010}, 12, 6, low_pass, 0x4010},
	        {"#v,16(a0) at the high write", {0x217c, 0, 0, 0x0010}, 16, 8, extra_high, 0x4010},
	        {"d0,4(a0,d1.w) at the high write", {0x2180, 0x1004}, 10, 4, extra_high, 0x4004},
	        {"(a1),$4000.l at the high write", {0x23d1, 0x0000, 0x4000}, 16, 8, low_pass, 0x4000},
	        {"(a1),$4000.l at the low write", {0x23d1, 0x0000, 0x4000}, 20, 10, final_flags, 0x4000},
	        {"d0,$4000.w at the high write", {0x21c0, 0x4000}, 8, 4, final_flags, 0x4000},
	};
	std::vector<half_row> rows;
	for (const auto &form : forms) {
		for (u32 v : {0x00010000u, 0x00008000u, 0x80000000u, 0u}) {
			for (u16 ccr : {u16(0), CCR, u16(SR_Z | SR_V)}) {
				std::vector<u16> words = form.words;
				if (words[0] == 0x217c) {
					words[1] = u16(v >> 16);
					words[2] = u16(v);
				}
				rows.push_back({(testing::Message() << "move.l " << form.what << ", v=0x"
				                                    << std::hex << v << ", ccr=0x" << ccr)
				                        .GetString(),
				                words,
				                u16(0x2700 | ccr),
				                {{D0, v}, {D1, 0}, {A0, 0x4000}, {A1, 0x5000}},
				                {{0x5000, v}, {form.ea, ~v}},
				                form.budget,
				                form.substate,
				                MEM,
				                form.ea,
				                0,
				                v,
				                u16(0x2700 | form.at_cut(ccr, v)),
				                u16(0x2700 | final_flags(ccr, v)),
				                0,
				                false});
			}
		}
	}
	return rows;
}

u32 result(const every_way::rig &f, const half_row &row)
{
	return row.reg < 0 ? f.peek32(row.at) : f.cpu.m_da[row.reg];
}

TEST(LongHalves, OneHalfCommittedAtACutBetweenThem)
{
	std::vector<half_row> rows(std::begin(FIXED_ROWS), std::end(FIXED_ROWS));
	for (half_row &row : move_l_rows())
		rows.push_back(std::move(row));
	for (const half_row &row : rows) {
		SCOPED_TRACE(row.what);
		const every_way::instruction in{row.words, row.sr, [&](every_way::rig &f) {
			                                for (auto [i, v] : row.regs)
				                                f.cpu.m_da[i] = v;
			                                for (auto [at, v] : row.longs)
				                                f.poke32(at, v);
		                                }};
		const every_way::outcome o = every_way::run(in);
		EXPECT_EQ(result(*o.whole, row), row.at_end);
		EXPECT_EQ(o.whole->cpu.m_sr, row.sr_end);
		if (row.cycles) {
			EXPECT_EQ(o.cycles, row.cycles);
		}

		auto f = every_way::entered(in);
		f->start(row.budget);
		ASSERT_EQ(f->cpu.m_inst_substate, row.substate);
		if (row.seen_at_cut) {
			EXPECT_EQ(result(*f, row), row.at_cut);
		}
		EXPECT_EQ(f->cpu.m_sr, row.sr_cut);
	}
}

} // namespace

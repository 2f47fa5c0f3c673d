// A byte operand at (A7)+ or -(A7) moves A7, the stack pointer of the
// current mode, by 2 so that the stack stays even, and every other address
// register by 1; the byte goes out on the lane of its address, and the
// other stack pointer never moves. One table over the add, sub/cmp, tas, Scc
// and move.b forms, each row in the modes it names and every way
// (tests/every_way.h).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/every_way.h"

namespace
{

constexpr bool R = false, W = true;
constexpr u32 OTHER_SP = 0x7770;
enum modes { BOTH, USER, SUPERVISOR };

struct reg_step {
	int reg; // An; 7 is the active stack pointer
	u32 before, after;
};

struct step_row {
	const char *what;
	std::vector<u16> words;
	std::vector<reg_step> regs;
	std::vector<std::pair<bool, u32>> data; // the data accesses: write, byte address
	int size = 1;                           // operand bytes
	modes in = BOTH;
	int cycles = 0;   // 0 where not stated
	int written = -1; // the data word of the write, -1 where not stated
	bool redo = true; // tas goes back to its read when its write is refused
};

const step_row ROWS[] = {
        // add, addq, subq, addx
        {"addq.b #1,(a7)+", {0x521F}, {{7, 0x2000, 0x2002}}, {{R, 0x2000}, {W, 0x2000}}},
        {"addq.b #1,-(a7)", {0x5227}, {{7, 0x2000, 0x1FFE}}, {{R, 0x1FFE}, {W, 0x1FFE}}},
        {"subq.b #1,(a7)+", {0x531F}, {{7, 0x2000, 0x2002}}, {{R, 0x2000}, {W, 0x2000}}},
        {"add.b (a7)+,d0", {0xD01F}, {{7, 0x2000, 0x2002}}, {{R, 0x2000}}},
        {"add.b -(a7),d0", {0xD027}, {{7, 0x2000, 0x1FFE}}, {{R, 0x1FFE}}},
        {"add.b d0,(a7)+", {0xD11F}, {{7, 0x2000, 0x2002}}, {{R, 0x2000}, {W, 0x2000}}},
        {"add.b d0,-(a7)", {0xD127}, {{7, 0x2000, 0x1FFE}}, {{R, 0x1FFE}, {W, 0x1FFE}}},
        {"addx.b -(a7),-(a7)", {0xDF0F}, {{7, 0x2000, 0x1FFC}}, {{R, 0x1FFE}, {R, 0x1FFC}, {W, 0x1FFC}}},
        {"addx.b -(a3),-(a7)",
         {0xDF0B},
         {{7, 0x2000, 0x1FFE}, {3, 0x5000, 0x4FFF}},
         {{R, 0x4FFF}, {R, 0x1FFE}, {W, 0x1FFE}}},
        {"addx.b -(a7),-(a3)",
         {0xD70F},
         {{7, 0x2000, 0x1FFE}, {3, 0x5000, 0x4FFF}},
         {{R, 0x1FFE}, {R, 0x4FFF}, {W, 0x4FFF}}},
        {"addq.b #1,(a3)+", {0x521B}, {{7, 0x2000, 0x2000}, {3, 0x5000, 0x5001}}, {{R, 0x5000}, {W, 0x5000}}},
        {"addq.b #1,-(a3)", {0x5223}, {{7, 0x2000, 0x2000}, {3, 0x5000, 0x4FFF}}, {{R, 0x4FFF}, {W, 0x4FFF}}},
        {"add.b -(a3),d0", {0xD023}, {{7, 0x2000, 0x2000}, {3, 0x5000, 0x4FFF}}, {{R, 0x4FFF}}},
        // word and long steps are the operand's size on A7 too
        {"addq.w #1,(a7)+", {0x525F}, {{7, 0x2000, 0x2002}}, {{R, 0x2000}, {W, 0x2000}}, 2},
        {"addq.l #1,-(a7)",
         {0x52A7},
         {{7, 0x2000, 0x1FFC}},
         {{R, 0x1FFC}, {R, 0x1FFE}, {W, 0x1FFE}, {W, 0x1FFC}},
         4},
        // sub, cmp, subx, cmpm
        {"sub.b (a7)+,d0", {0x901f}, {{7, 0x3000, 0x3002}, {0, 0x4000, 0x4000}}, {{R, 0x3000}}},
        {"sub.b -(a7),d0", {0x9027}, {{7, 0x3000, 0x2ffe}, {0, 0x4000, 0x4000}}, {{R, 0x2ffe}}},
        {"sub.b (a0)+,d0", {0x9018}, {{7, 0x3000, 0x3000}, {0, 0x4000, 0x4001}}, {{R, 0x4000}}},
        {"sub.w (a7)+,d0", {0x905f}, {{7, 0x3000, 0x3002}, {0, 0x4000, 0x4000}}, {{R, 0x3000}}, 2},
        {"cmp.b (a7)+,d0", {0xb01f}, {{7, 0x3000, 0x3002}, {0, 0x4000, 0x4000}}, {{R, 0x3000}}},
        {"cmp.b -(a7),d0", {0xb027}, {{7, 0x3000, 0x2ffe}, {0, 0x4000, 0x4000}}, {{R, 0x2ffe}}},
        {"sub.b d0,(a7)+", {0x911f}, {{7, 0x3000, 0x3002}, {0, 0x4000, 0x4000}}, {{R, 0x3000}, {W, 0x3000}}},
        {"sub.b d0,-(a7)", {0x9127}, {{7, 0x3000, 0x2ffe}, {0, 0x4000, 0x4000}}, {{R, 0x2ffe}, {W, 0x2ffe}}},
        {"sub.b d0,-(a0)", {0x9120}, {{7, 0x3000, 0x3000}, {0, 0x4000, 0x3fff}}, {{R, 0x3fff}, {W, 0x3fff}}},
        {"subx.b -(a7),-(a0)",
         {0x910f},
         {{7, 0x3000, 0x2ffe}, {0, 0x4000, 0x3fff}},
         {{R, 0x2ffe}, {R, 0x3fff}, {W, 0x3fff}}},
        {"subx.b -(a0),-(a7)",
         {0x9f08},
         {{7, 0x3000, 0x2ffe}, {0, 0x4000, 0x3fff}},
         {{R, 0x3fff}, {R, 0x2ffe}, {W, 0x2ffe}}},
        {"subx.b -(a7),-(a7)",
         {0x9f0f},
         {{7, 0x3000, 0x2ffc}, {0, 0x4000, 0x4000}},
         {{R, 0x2ffe}, {R, 0x2ffc}, {W, 0x2ffc}}},
        {"cmpm.b (a7)+,(a0)+",
         {0xb10f},
         {{7, 0x3000, 0x3002}, {0, 0x4000, 0x4001}},
         {{R, 0x3000}, {R, 0x4000}}},
        {"cmpm.b (a0)+,(a7)+",
         {0xbf08},
         {{7, 0x3000, 0x3002}, {0, 0x4000, 0x4001}},
         {{R, 0x4000}, {R, 0x3000}}},
        // tas: the byte 0 read, then 0x80 written
        {"tas -(a7)", {0x4ae7}, {{7, 0x3000, 0x2ffe}}, {{R, 0x2ffe}, {W, 0x2ffe}}, 1, BOTH, 0, 0x8080, false},
        {"tas (a7)+", {0x4adf}, {{7, 0x3000, 0x3002}}, {{R, 0x3000}, {W, 0x3000}}, 1, BOTH, 0, 0x8080, false},
        {"tas -(a0)", {0x4ae0}, {{0, 0x3000, 0x2fff}}, {{R, 0x2fff}, {W, 0x2fff}}, 1, BOTH, 0, 0x8080, false},
        {"tas (a0)+", {0x4ad8}, {{0, 0x3001, 0x3002}}, {{R, 0x3001}, {W, 0x3001}}, 1, BOTH, 0, 0x8080, false},
        // st: an odd stack pointer stays odd, and the steps wrap
        {"st (a7)+", {0x50DF}, {{7, 0x3000, 0x3002}}, {{R, 0x3000}, {W, 0x3000}}, 1, USER},
        {"st (a7)+, odd", {0x50DF}, {{7, 0x3001, 0x3003}}, {{R, 0x3001}, {W, 0x3001}}, 1, USER},
        {"st -(a7)", {0x50E7}, {{7, 0x3000, 0x2FFE}}, {{R, 0x2FFE}, {W, 0x2FFE}}, 1, USER},
        {"st -(a7), odd", {0x50E7}, {{7, 0x3001, 0x2FFF}}, {{R, 0x2FFF}, {W, 0x2FFF}}, 1, SUPERVISOR},
        {"st -(a7) from 0",
         {0x50E7},
         {{7, 0x0000, 0xFFFFFFFE}},
         {{R, 0xFFFFFFFE}, {W, 0xFFFFFFFE}},
         1,
         SUPERVISOR},
        {"st (a7)+ to 0",
         {0x50DF},
         {{7, 0xFFFFFFFE, 0x0000}},
         {{R, 0xFFFFFFFE}, {W, 0xFFFFFFFE}},
         1,
         SUPERVISOR},
        // move.b: a register or an immediate on either side
        {"move.b (a0)+,d0", {0x1018}, {{0, 0x5000, 0x5001}}, {{R, 0x5000}}, 1, BOTH, 8},
        {"move.b -(a0),d0", {0x1020}, {{0, 0x5000, 0x4fff}}, {{R, 0x4fff}}, 1, BOTH, 10},
        {"move.b d0,(a0)+", {0x10C0}, {{0, 0x5000, 0x5001}}, {{W, 0x5000}}, 1, BOTH, 8},
        {"move.b d0,-(a0)", {0x1100}, {{0, 0x5000, 0x4fff}}, {{W, 0x4fff}}, 1, BOTH, 8},
        {"move.b (a7)+,d0", {0x101F}, {{7, 0x6000, 0x6002}}, {{R, 0x6000}}, 1, BOTH, 8},
        {"move.b -(a7),d0", {0x1027}, {{7, 0x6000, 0x5ffe}}, {{R, 0x5ffe}}, 1, BOTH, 10},
        {"move.b d0,(a7)+", {0x1EC0}, {{7, 0x6000, 0x6002}}, {{W, 0x6000}}, 1, BOTH, 8},
        {"move.b d0,-(a7)", {0x1F00}, {{7, 0x6000, 0x5ffe}}, {{W, 0x5ffe}}, 1, BOTH, 8},
        {"move.b (a7)+,(a7)+", {0x1EDF}, {{7, 0x6000, 0x6004}}, {{R, 0x6000}, {W, 0x6002}}, 1, BOTH, 12},
        {"move.b -(a7),-(a7)", {0x1F27}, {{7, 0x6000, 0x5ffc}}, {{R, 0x5ffe}, {W, 0x5ffc}}, 1, BOTH, 14},
        {"move.b #imm,-(a7)", {0x1F3C, 0x00a5}, {{7, 0x6000, 0x5ffe}}, {{W, 0x5ffe}}, 1, BOTH, 12},
};

TEST(ByteSteps, A7StaysEvenAndTheOtherStackPointerStill)
{
	for (const step_row &row : ROWS) {
		for (bool user : {false, true}) {
			if (row.in == (user ? SUPERVISOR : USER))
				continue;
			SCOPED_TRACE(testing::Message() << row.what << (user ? ", user" : ", supervisor"));
			const int inactive = user ? 16 : 15;
			const every_way::outcome o =
			        every_way::run({row.words, u16(user ? 0x0000 : 0x2700),
			                        [&](every_way::rig &f) {
				                        f.cpu.m_da[0] = 0x5a;
				                        f.cpu.m_da[inactive] = OTHER_SP;
				                        for (const reg_step &r : row.regs)
					                        f.a(r.reg) = r.before;
			                        },
			                        row.redo});
			every_way::rig &f = *o.whole;
			for (const reg_step &r : row.regs)
				EXPECT_EQ(f.a(r.reg), r.after) << "a" << r.reg;
			EXPECT_EQ(f.cpu.m_da[inactive], OTHER_SP);
			const std::vector<bus_access> d = f.data_accesses();
			ASSERT_EQ(d.size(), row.data.size());
			for (size_t k = 0; k < d.size(); k++) {
				const auto [write, at] = row.data[k];
				const u16 lane = row.size > 1 ? 0xffff : (at & 1) ? 0x00ff : 0xff00;
				EXPECT_EQ(d[k].write, write) << k;
				EXPECT_EQ(d[k].address, at & 0xfffffe) << k;
				EXPECT_EQ(d[k].mask, lane) << k;
				EXPECT_EQ(d[k].ssw, write ? SSW_DATA : SSW_DATA | SSW_R) << k;
				if (write && row.written >= 0) {
					EXPECT_EQ(d[k].data, row.written) << k;
				}
			}
			if (row.cycles) {
				EXPECT_EQ(o.cycles, row.cycles);
			}
		}
	}
}

} // namespace

// d8(An,Xn) and d8(PC,Xn) with a long index (bit 11 of the brief extension
// word): the index is added in 32 bits, and the fetch that adds it owns its
// own pair, after every pair of the word-index path, so that a yield there
// resumes on the long path. One table over every instruction group, each row
// run with a word and with a long index, every way (tests/every_way.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::CODE;

// D1 = 0x00010002 is the index: 2 as a word, 0x10002 as a long.
constexpr u32 A0 = 0x4000, A1 = 0x6000, LONG_STEP = 0x10000;

struct index_row {
	const char *what;
	std::vector<u16> words;                // as the word run has them
	std::vector<int> longs;                // the words the long run makes long indexes
	std::vector<std::pair<int, int>> word; // (access, substate its yield leaves), word run
	std::vector<std::pair<int, int>> lng;  // the same, long run
	u32 ea;              // an operand the word run reaches; the long run's is LONG_STEP on
	int cycles = 0;      // of either run, 0 where not stated
	bool highest = true; // the long run's last pair is the state's highest
};

// d8(PC,Xn) whose brief word is words[k]: the operand address of the word run.
constexpr u32 pc_ea(int k, u32 d8)
{
	return CODE + 2 * u32(k) + d8 + 2;
}

// (access, substate) for accesses 0, 1, ... in turn.
std::vector<std::pair<int, int>> all(std::initializer_list<int> substates)
{
	std::vector<std::pair<int, int>> v;
	for (int s : substates)
		v.emplace_back(int(v.size()), s);
	return v;
}

const index_row ROWS[] = {
        // addq, subq, add, adda
        {"addq.b #1,d8(a0,d1)", {0x5230, 0x1008}, {1}, {{0, 2}}, {{0, 10}}, A0 + 10},
        {"subq.w #1,d8(a0,d1)", {0x5370, 0x1008}, {1}, {{0, 2}}, {{0, 10}}, A0 + 10},
        {"addq.l #1,d8(a0,d1)", {0x52B0, 0x1008}, {1}, {{0, 2}}, {{0, 14}}, A0 + 10},
        {"add.b d8(a0,d1),d0", {0xD030, 0x1008}, {1}, {{0, 2}}, {{0, 8}}, A0 + 10},
        {"add.l d8(a0,d1),d0", {0xD0B0, 0x1008}, {1}, {{0, 2}}, {{0, 10}}, A0 + 10},
        {"add.w d8(pc,d1),d0", {0xD07B, 0x1008}, {1}, {{0, 2}}, {{0, 8}}, pc_ea(1, 8)},
        {"adda.w d8(a0,d1),a1", {0xD2F0, 0x1008}, {1}, {{0, 2}}, {{0, 8}}, A0 + 10},
        {"adda.l d8(pc,d1),a1", {0xD3FB, 0x1008}, {1}, {{0, 2}}, {{0, 10}}, pc_ea(1, 8)},
        {"add.b d0,d8(a0,d1)", {0xD130, 0x1008}, {1}, {{0, 2}}, {{0, 10}}, A0 + 10},
        {"add.l d0,d8(a0,d1)", {0xD1B0, 0x1008}, {1}, {{0, 2}}, {{0, 14}}, A0 + 10},
        // sub, suba, cmp, cmpa
        {"sub.b d8(a0,d1),d0", {0x9030, 0x1040}, {1}, {{0, 2}}, {{0, 8}}, A0 + 0x42},
        {"sub.w d8(pc,d1),d0", {0x907B, 0x1040}, {1}, {{0, 2}}, {{0, 8}}, pc_ea(1, 0x40)},
        {"sub.l d8(a0,d1),d0", {0x90B0, 0x1040}, {1}, {{0, 2}}, {{0, 10}}, A0 + 0x42},
        {"sub.l d8(pc,d1),d0", {0x90BB, 0x1040}, {1}, {{0, 2}}, {{0, 10}}, pc_ea(1, 0x40)},
        {"cmp.b d8(pc,d1),d0", {0xB03B, 0x1040}, {1}, {{0, 2}}, {{0, 8}}, pc_ea(1, 0x40)},
        {"cmp.l d8(a0,d1),d0", {0xB0B0, 0x1040}, {1}, {{0, 2}}, {{0, 10}}, A0 + 0x42},
        {"suba.w d8(a0,d1),a2", {0x94F0, 0x1040}, {1}, {{0, 2}}, {{0, 8}}, A0 + 0x42},
        {"suba.l d8(pc,d1),a2", {0x95FB, 0x1040}, {1}, {{0, 2}}, {{0, 10}}, pc_ea(1, 0x40)},
        {"cmpa.w d8(a0,d1),a2", {0xB4F0, 0x1040}, {1}, {{0, 2}}, {{0, 8}}, A0 + 0x42},
        {"cmpa.l d8(a0,d1),a2", {0xB5F0, 0x1040}, {1}, {{0, 2}}, {{0, 10}}, A0 + 0x42},
        {"sub.b d0,d8(a0,d1)", {0x9130, 0x1040}, {1}, {{0, 2}}, {{0, 10}}, A0 + 0x42},
        {"sub.w d0,d8(a0,d1)", {0x9170, 0x1040}, {1}, {{0, 2}}, {{0, 10}}, A0 + 0x42},
        {"sub.l d0,d8(a0,d1)", {0x91B0, 0x1040}, {1}, {{0, 2}}, {{0, 14}}, A0 + 0x42},
        // or, and, eor, every access of the state
        {"or.b d8(a0,d1),d0", {0x8030, 0x1010}, {1}, all({2, 4, 6}), all({8, 4, 6}), A0 + 0x12, 14},
        {"and.w d8(a0,d1),d0", {0xC070, 0x1010}, {1}, {{0, 2}}, all({8, 4, 6}), A0 + 0x12, 14},
        {"and.l d8(a0,d1),d0", {0xC0B0, 0x1010}, {1}, all({2, 4, 6, 8}), all({10, 4, 6, 8}), A0 + 0x12, 20},
        {"or.l d8(pc,d1),d0", {0x80BB, 0x1010}, {1}, {{0, 2}}, all({10, 4, 6, 8}), pc_ea(1, 0x10), 20},
        {"eor.b d0,d8(a0,d1)", {0xB130, 0x1010}, {1}, all({2, 4, 6, 8}), all({10, 4, 6, 8}), A0 + 0x12, 18},
        {"or.w d0,d8(a0,d1)", {0x8170, 0x1010}, {1}, {{0, 2}}, all({10, 4, 6, 8}), A0 + 0x12, 18},
        {"and.l d0,d8(a0,d1)",
         {0xC1B0, 0x1010},
         {1},
         all({2, 4, 6, 8, 10, 12}),
         all({14, 4, 6, 8, 10, 12}),
         A0 + 0x12,
         26},
        // immediate forms: the index fetch follows the immediate's
        {"ori.b #$81,4(a0,d1)", {0x0030, 0x0081, 0x1004}, {2}, {}, {{1, 12}}, A0 + 6, 22},
        {"cmpi.w #$1234,4(a0,d1)", {0x0C70, 0x1234, 0x1004}, {2}, {}, {{1, 10}}, A0 + 6, 18},
        {"addi.l #$10001,4(a0,d1)", {0x06B0, 0x0001, 0x0001, 0x1004}, {3}, {}, {{2, 18}}, A0 + 6, 34},
        {"cmpi.l #$10001,4(a0,d1)", {0x0CB0, 0x0001, 0x0001, 0x1004}, {3}, {}, {{2, 14}}, A0 + 6, 26},
        // bit operations and the SR and CCR moves
        {"btst d0,16(a0,d1)", {0x0130, 0x1010}, {1}, {{0, 2}}, {{0, 8}}, A0 + 0x12, 14},
        {"btst d0,16(pc,d1)", {0x013B, 0x1010}, {1}, {}, {{0, 8}}, pc_ea(1, 16), 14},
        {"bchg d0,16(a0,d1)", {0x0170, 0x1010}, {1}, {}, {{0, 10}}, A0 + 0x12, 18},
        {"bset d0,16(a0,d1)", {0x01F0, 0x1010}, {1}, {{0, 2}}, {}, A0 + 0x12, 18},
        {"btst #3,16(a0,d1)", {0x0830, 0x0003, 0x1010}, {2}, {}, {{1, 10}}, A0 + 0x12, 18},
        {"btst #3,16(pc,d1)", {0x083B, 0x0003, 0x1010}, {2}, {}, {{1, 10}}, pc_ea(2, 16), 18},
        {"bclr #3,16(a0,d1)", {0x08B0, 0x0003, 0x1010}, {2}, {{1, 4}}, {{1, 12}}, A0 + 0x12, 22},
        {"move sr,16(a0,d1)", {0x40F0, 0x1010}, {1}, {}, {{0, 10}}, A0 + 0x12, 18},
        {"move 16(a0,d1),ccr", {0x44F0, 0x1010}, {1}, {}, {{0, 10}}, A0 + 0x12, 22},
        {"move 16(pc,d1),ccr", {0x44FB, 0x1010}, {1}, {}, {{0, 10}}, pc_ea(1, 16), 22},
        {"move 16(a0,d1),sr", {0x46F0, 0x1010}, {1}, {}, {{0, 10}}, A0 + 0x12, 22},
        {"move 16(pc,d1),sr", {0x46FB, 0x1010}, {1}, {}, {{0, 10}}, pc_ea(1, 16), 22},
        // the single-operand group and movem
        {"clr.w d8(a0,d1)", {0x4270, 0x1004}, {1}, {{0, 2}}, {{0, 10}}, A0 + 6},
        {"not.b d8(a0,d1)", {0x4630, 0x1004}, {1}, {{0, 2}}, {{0, 10}}, A0 + 6},
        {"nbcd d8(a0,d1)", {0x4830, 0x1004}, {1}, {{0, 2}}, {{0, 10}}, A0 + 6},
        {"tst.b d8(a0,d1)", {0x4A30, 0x1004}, {1}, {{0, 2}}, {{0, 8}}, A0 + 6},
        {"tst.l d8(a0,d1)", {0x4AB0, 0x1004}, {1}, {{0, 2}}, {{0, 10}}, A0 + 6},
        {"neg.l d8(a0,d1)", {0x44B0, 0x1004}, {1}, {{0, 2}}, {{0, 14}}, A0 + 6},
        {"tas d8(a0,d1)", {0x4AF0, 0x1004}, {1}, {{0, 2}}, {{0, 10}}, A0 + 6},
        {"movem.w d0,d8(a0,d1)", {0x48B0, 0x0001, 0x1004}, {2}, {{1, 4}}, {{1, 10}}, A0 + 6},
        {"movem.l d0,d8(a0,d1)", {0x48F0, 0x0001, 0x1004}, {2}, {{1, 4}}, {{1, 12}}, A0 + 6},
        {"movem.w d8(a0,d1),d0", {0x4CB0, 0x0001, 0x1004}, {2}, {{1, 4}}, {{1, 12}}, A0 + 6},
        {"movem.l d8(a0,d1),d0", {0x4CF0, 0x0001, 0x1004}, {2}, {{1, 4}}, {{1, 14}}, A0 + 6},
        {"movem.w d8(pc,d1),d0", {0x4CBB, 0x0001, 0x1004}, {2}, {{1, 4}}, {{1, 12}}, pc_ea(2, 4)},
        {"movem.l d8(pc,d1),d0", {0x4CFB, 0x0001, 0x1004}, {2}, {{1, 4}}, {{1, 14}}, pc_ea(2, 4)},
        // move.w and movea.w: source, destination or both indexed
        {"move.w 6(a0,d1),d2", {0x3430, 0x1006}, {1}, {{0, 2}}, {{0, 8}}, A0 + 8},
        {"movea.w 6(a0,d1),a2", {0x3470, 0x1006}, {1}, {{0, 2}}, {{0, 8}}, A0 + 8},
        {"move.w 6(pc,d1),d2", {0x343B, 0x1006}, {1}, {{0, 2}}, {{0, 8}}, pc_ea(1, 6)},
        {"move.w 6(a0,d1),(xxx).l", {0x33F0, 0x1006, 0x0000, 0x3000}, {1}, {{0, 2}}, {{0, 14}}, A0 + 8},
        {"move.w d0,6(a1,d1)", {0x3380, 0x1006}, {1}, {{0, 2}}, {{0, 8}}, A1 + 8},
        {"move.w (a0),6(a1,d1)", {0x3390, 0x1006}, {1}, {{1, 4}}, {{1, 10}}, A1 + 8},
        {"move.w #imm,6(a1,d1)", {0x33BC, 0x1234, 0x1006}, {2}, {}, {{1, 10}}, A1 + 8},
        {"move.w 6(a0,d1),4(a1,d1), both",
         {0x33B0, 0x1006, 0x1004},
         {1, 2},
         {{0, 2}, {2, 6}},
         {{0, 14}, {2, 12}},
         A0 + 8},
        {"move.w 6(a0,d1),4(a1,d1), destination",
         {0x33B0, 0x1006, 0x1004},
         {2},
         {{0, 2}, {2, 6}},
         {{0, 2}, {2, 12}},
         A1 + 6,
         0,
         false},
        // move.b, every access
        {"move.b 4(a0,d1),2(a1,d1), both",
         {0x13B0, 0x1004, 0x1002},
         {1, 2},
         all({2, 4, 6, 8, 10}),
         all({14, 4, 12, 8, 10}),
         A0 + 6,
         24},
        {"move.b 4(a0,d1),2(a1,d1), source",
         {0x13B0, 0x1004, 0x1002},
         {1},
         all({2, 4, 6, 8, 10}),
         all({14, 4, 6, 8, 10}),
         A0 + 6,
         24},
        {"move.b 4(a0,d1),2(a1,d1), destination",
         {0x13B0, 0x1004, 0x1002},
         {2},
         all({2, 4, 6, 8, 10}),
         all({2, 4, 12, 8, 10}),
         A1 + 4,
         24,
         false},
        // move.l, the longest states, every access
        {"move.l 16(a0,d1),-16(a1,d1), both",
         {0x23B0, 0x1010, 0x10F0},
         {1, 2},
         all({2, 4, 6, 8, 10, 12, 14}),
         all({18, 4, 6, 16, 10, 12, 14}),
         A0 + 0x12,
         32},
        {"move.l 16(a0,d1),-16(a1,d1), source",
         {0x23B0, 0x1010, 0x10F0},
         {1},
         all({2, 4, 6, 8, 10, 12, 14}),
         all({18, 4, 6, 8, 10, 12, 14}),
         A0 + 0x12,
         32},
        {"move.l 16(a0,d1),-16(a1,d1), destination",
         {0x23B0, 0x1010, 0x10F0},
         {2},
         all({2, 4, 6, 8, 10, 12, 14}),
         all({2, 4, 6, 16, 10, 12, 14}),
         A1 - 14,
         32,
         false},
};

// A1 and memory words that keep every row harmless: a loaded SR stays in
// supervisor mode without trace.
void setup(every_way::rig &f, u32 ea)
{
	f.cpu.m_da[0] = 0x80c3a55a;
	f.cpu.m_da[1] = 0x00010002;
	f.cpu.m_da[2] = 0x12345678;
	f.a(0) = A0;
	f.a(1) = A1;
	f.a(2) = 0x00123456;
	f.cpu.m_movemr = 0x0104;
	for (u32 at : {ea & ~1u, (ea + LONG_STEP) & ~1u})
		for (u32 k = 0; k < 8; k += 2)
			f.poke16(at + k, 0x2708);
}

TEST(LongIndex, FetchOwnsThePairAfterTheWordPath)
{
	for (const index_row &row : ROWS) {
		for (bool long_index : {false, true}) {
			SCOPED_TRACE(testing::Message()
			             << row.what << (long_index ? ", long index" : ", word index"));
			std::vector<u16> words = row.words;
			if (long_index)
				for (int k : row.longs)
					words[k] |= 0x0800;
			const u32 ea = row.ea + (long_index ? LONG_STEP : 0);
			const u32 other = row.ea + (long_index ? 0 : LONG_STEP);
			const every_way::outcome o =
			        every_way::run({words, 0x2700, [&](every_way::rig &f) { setup(f, row.ea); },
			                        (words[0] & 0xffc0) != 0x4ac0}); // tas: see tests/every_way.h
			for (auto [access, substate] : long_index ? row.lng : row.word) {
				ASSERT_LT(size_t(access), o.cut.size());
				EXPECT_EQ(o.cut[access], substate) << "access " << access;
			}
			EXPECT_TRUE(o.whole->reached(ea)) << std::hex << ea;
			EXPECT_FALSE(o.whole->reached(other)) << std::hex << other;
			if (row.cycles) {
				EXPECT_EQ(o.cycles, row.cycles);
			}
			if (long_index && row.highest) {
				const u16 state = o.whole->cpu.m_decode_table[words[0]];
				EXPECT_EQ(*std::max_element(o.cut.begin(), o.cut.end()),
				          m68000_state_infos[state].highest_pair);
			}
		}
	}
}

} // namespace

// One address register on both sides of an instruction: the destination's
// address is formed from the register as the source's step left it. One
// table over addx, cmpm, move.w and move.l: the registers after, the data
// accesses in bus order, what memory holds, the flags and cycles where
// stated; every row runs every way (tests/every_way.h).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/every_way.h"

namespace
{

constexpr bool R = false, W = true;
constexpr u32 OTHER_SP = 0x7770;

struct access {
	bool write;
	u32 at; // byte address: an odd one is a byte on the low lane
};
struct value {
	u32 at;
	int size; // bytes
	u32 v;
};

struct same_row {
	const char *what;
	std::vector<u16> words;
	u16 sr;
	std::vector<std::pair<int, u32>> before; // m_da index, value
	std::vector<value> memory;               // before
	std::vector<std::pair<int, u32>> after;
	std::vector<value> result;               // memory after
	std::vector<access> data;                // every data access, where stated
	std::vector<std::pair<u32, u16>> writes; // the writes and their data, where stated
	int size;                                // operand bytes
	int ccr = -1;                            // -1 where not stated
	int cycles = 0;                          // 0 where not stated
};

void add_rows(std::vector<same_row> &rows)
{
	// addx -(An),-(An) lowers A3 twice: the source is read at A3 - s, the
	// destination read and written at A3 - 2s. The long form reads each
	// operand low word first and writes the result's low word first.
	const u16 sr = 0x2700 | SR_X;
	const std::pair<int, u32> a3{11, 0x1000};
	const value longs{0x0FF8, 4, 0x00029000};
	rows.push_back({"addx.b -(a3),-(a3)",
	                {0xD70B},
	                sr,
	                {a3},
	                {longs, {0x0FFC, 2, 0xEEF0}, {0x0FFE, 1, 0xF0}, {0x0FFF, 1, 0x11}},
	                {{11, 0x0FFE}},
	                {{0x0FFE, 1, (0x11 + 0xF0 + 1) & 0xFF}},
	                {{R, 0x0FFF}, {R, 0x0FFE}, {W, 0x0FFE}},
	                {},
	                1});
	rows.push_back({"addx.w -(a3),-(a3)",
	                {0xD74B},
	                sr,
	                {a3},
	                {longs, {0x0FFC, 2, 0xEEF0}, {0x0FFE, 2, 0x22F0}},
	                {{11, 0x0FFC}},
	                {{0x0FFC, 2, (0x22F0 + 0xEEF0 + 1) & 0xFFFF}},
	                {{R, 0x0FFE}, {R, 0x0FFC}, {W, 0x0FFC}},
	                {},
	                2});
	rows.push_back({"addx.l -(a3),-(a3)",
	                {0xD78B},
	                sr,
	                {a3},
	                {longs, {0x0FFC, 4, 0x00018000}},
	                {{11, 0x0FF8}},
	                {{0x0FF8, 4, 0x00041001}},
	                {{R, 0x0FFE}, {R, 0x0FFC}, {R, 0x0FFA}, {R, 0x0FF8}, {W, 0x0FFA}, {W, 0x0FF8}},
	                {},
	                4});
}

void cmpm_rows(std::vector<same_row> &rows)
{
	// The destination is read behind the source: it holds 0 and the source
	// 1, so destination - source sets N and C; the other order would set
	// nothing. The register starts at 0x2000.
	const struct {
		const char *what;
		u16 opcode;
		int reg; // m_da index
		bool user;
		int size;
		u32 dst; // offset of the destination from the register
		u32 after;
	} forms[] = {
	        {"cmpm.b (a3)+,(a3)+", 0xb70b, 11, false, 1, 1, 2},
	        {"cmpm.w (a3)+,(a3)+", 0xb74b, 11, false, 2, 2, 4},
	        {"cmpm.l (a3)+,(a3)+", 0xb78b, 11, false, 4, 4, 8},
	        {"cmpm.b (a7)+,(a7)+, supervisor", 0xbf0f, 16, false, 1, 2, 4},
	        {"cmpm.b (a7)+,(a7)+, user", 0xbf0f, 15, true, 1, 2, 4},
	        {"cmpm.w (a7)+,(a7)+, user", 0xbf4f, 15, true, 2, 2, 4},
	        {"cmpm.l (a7)+,(a7)+, supervisor", 0xbf8f, 16, false, 4, 4, 8},
	};
	constexpr u32 BASE = 0x2000;
	for (const auto &k : forms) {
		std::vector<access> data;
		if (k.size == 4)
			data = {{R, BASE}, {R, BASE + 2}, {R, BASE + k.dst}, {R, BASE + k.dst + 2}};
		else
			data = {{R, BASE}, {R, BASE + k.dst}};
		rows.push_back({k.what,
		                {k.opcode},
		                u16((k.user ? 0x0000 : 0x2700) | SR_X | SR_Z),
		                {{k.reg, BASE}},
		                {{BASE + u32(k.size) - 1, 1, 1}},
		                {{k.reg, BASE + k.after}},
		                {},
		                data,
		                {},
		                k.size,
		                SR_X | SR_N | SR_C,
		                k.size == 4 ? 20 : 12});
	}
}

void move_w_rows(std::vector<same_row> &rows)
{
	// A3 starts at 0x2000 in the middle of distinct words; the word moved
	// from memory is 0x8421, from a register A3's low word.
	constexpr u32 A3 = 0x2000;
	constexpr u16 WORD = 0x8421;
	const struct {
		const char *what;
		std::vector<u16> words;
		u32 read_at;  // 0: register source
		u32 write_at; // 0: movea.w
		u32 a3_after;
	} forms[] = {
	        {"move.w a3,(a3)", {0x368b}, 0, 0x2000, 0x2000},
	        {"move.w a3,(a3)+", {0x36cb}, 0, 0x2000, 0x2002},
	        {"move.w a3,-(a3)", {0x370b}, 0, 0x1ffe, 0x1ffe},
	        {"move.w (a3),(a3)", {0x3693}, 0x2000, 0x2000, 0x2000},
	        {"move.w (a3),(a3)+", {0x36d3}, 0x2000, 0x2000, 0x2002},
	        {"move.w (a3),-(a3)", {0x3713}, 0x2000, 0x1ffe, 0x1ffe},
	        {"move.w (a3)+,(a3)", {0x369b}, 0x2000, 0x2002, 0x2002},
	        {"move.w (a3)+,(a3)+", {0x36db}, 0x2000, 0x2002, 0x2004},
	        {"move.w (a3)+,-(a3)", {0x371b}, 0x2000, 0x2000, 0x2000},
	        {"move.w -(a3),(a3)", {0x36a3}, 0x1ffe, 0x1ffe, 0x1ffe},
	        {"move.w -(a3),(a3)+", {0x36e3}, 0x1ffe, 0x1ffe, 0x2000},
	        {"move.w -(a3),-(a3)", {0x3723}, 0x1ffe, 0x1ffc, 0x1ffc},
	        {"move.w (a3)+,16(a3)", {0x375b, 0x0010}, 0x2000, 0x2012, 0x2002},
	        {"move.w -(a3),16(a3)", {0x3763, 0x0010}, 0x1ffe, 0x200e, 0x1ffe},
	        {"move.w 16(a3),(a3)+", {0x36eb, 0x0010}, 0x2010, 0x2000, 0x2002},
	        // Base and word index both A3, after the source step: 0x2002 + 4 + 0x2002.
	        {"move.w (a3)+,4(a3,a3.w)", {0x379b, 0xb004}, 0x2000, 0x4008, 0x2002},
	        {"move.w -(a3),4(a3,a3.w)", {0x37a3, 0xb004}, 0x1ffe, 0x4000, 0x1ffe},
	        // movea.w: the destination overwrites the source's step; no flags.
	        {"movea.w (a3)+,a3", {0x365b}, 0x2000, 0, 0xffff8421},
	        {"movea.w -(a3),a3", {0x3663}, 0x1ffe, 0, 0xffff8421},
	        {"movea.w a3,a3", {0x364b}, 0, 0, 0x00002000},
	};
	for (const auto &c : forms) {
		std::vector<value> memory;
		for (u32 a = 0x1ff0; a < 0x2020; a += 2)
			memory.push_back({a, 2, u16(0x1100 + a)});
		if (c.read_at)
			memory.push_back({c.read_at, 2, WORD});
		const u16 moved = c.read_at ? WORD : u16(A3);
		std::vector<access> data;
		if (c.read_at)
			data.push_back({R, c.read_at});
		if (c.write_at)
			data.push_back({W, c.write_at});
		std::vector<value> result;
		if (c.write_at)
			result.push_back({c.write_at, 2, moved});
		rows.push_back({c.what,
		                c.words,
		                0x2700,
		                {{11, A3}},
		                memory,
		                {{11, c.a3_after}},
		                result,
		                data,
		                {},
		                2,
		                c.write_at && (moved & 0x8000) ? SR_N : 0});
	}
}

void move_l_rows(std::vector<same_row> &rows)
{
	// The long 0x8765abcd at 0x4000 and 0x4004; X, Z, V and C set before.
	const u16 sr = 0x2700 | SR_X | SR_Z | SR_V | SR_C;
	const std::vector<value> memory{{0x4000, 4, 0x8765abcd}, {0x4004, 4, 0x8765abcd}};
	const int N = SR_X | SR_N, NONE = SR_X, UNCHANGED = SR_X | SR_Z | SR_V | SR_C;
	const struct {
		const char *what;
		std::vector<u16> words;
		std::vector<std::pair<int, u32>> before, after;
		std::vector<std::pair<u32, u16>> writes;
		int ccr;
	} forms[] = {
	        {"move.l (a0)+,(a0)+",
	         {0x20d8},
	         {{8, 0x4000}},
	         {{8, 0x4008}},
	         {{0x4004, 0x8765}, {0x4006, 0xabcd}},
	         N},
	        {"move.l -(a0),-(a0)",
	         {0x2120},
	         {{8, 0x4008}},
	         {{8, 0x4000}},
	         {{0x4002, 0xabcd}, {0x4000, 0x8765}},
	         N},
	        {"move.l (a0)+,-(a0)",
	         {0x2118},
	         {{8, 0x4000}},
	         {{8, 0x4000}},
	         {{0x4002, 0xabcd}, {0x4000, 0x8765}},
	         N},
	        {"move.l -(a0),(a0)+",
	         {0x20e0},
	         {{8, 0x4008}},
	         {{8, 0x4008}},
	         {{0x4004, 0x8765}, {0x4006, 0xabcd}},
	         N},
	        {"move.l (a0)+,4(a0)",
	         {0x2158, 0x0004},
	         {{8, 0x4000}},
	         {{8, 0x4004}},
	         {{0x4008, 0x8765}, {0x400a, 0xabcd}},
	         N},
	        {"move.l a0,-(a0)",
	         {0x2108},
	         {{8, 0x4008}},
	         {{8, 0x4004}},
	         {{0x4006, 0x4008}, {0x4004, 0x0000}},
	         NONE},
	        {"move.l a0,(a0)+",
	         {0x20c8},
	         {{8, 0x4000}},
	         {{8, 0x4004}},
	         {{0x4000, 0x0000}, {0x4002, 0x4000}},
	         NONE},
	        {"move.l 0(a0,a0.l),(a0)",
	         {0x20b0, 0x8800},
	         {{8, 0x2000}},
	         {{8, 0x2000}},
	         {{0x2000, 0x8765}, {0x2002, 0xabcd}},
	         N},
	        {"movea.l (a0)+,a0", {0x2058}, {{8, 0x4000}}, {{8, 0x8765abcd}}, {}, UNCHANGED},
	        {"movea.l -(a0),a0", {0x2060}, {{8, 0x4004}}, {{8, 0x8765abcd}}, {}, UNCHANGED},
	        {"movea.l a3,a3", {0x264b}, {{11, 0x80000000}}, {{11, 0x80000000}}, {}, UNCHANGED},
	        {"move.l d3,d3", {0x2603}, {{3, 0x80000000}}, {{3, 0x80000000}}, {}, N},
	};
	for (const auto &c : forms)
		rows.push_back({c.what, c.words, sr, c.before, memory, c.after, {}, {}, c.writes, 4, c.ccr});
}

void put(every_way::rig &f, const value &m)
{
	for (int k = 0; k < m.size; k++)
		f.ram[(m.at + u32(k)) & cpu_fixture::RAM_MASK] = u8(m.v >> (8 * (m.size - 1 - k)));
}
u32 get(const every_way::rig &f, const value &m)
{
	u32 v = 0;
	for (int k = 0; k < m.size; k++)
		v = v << 8 | f.ram[(m.at + u32(k)) & cpu_fixture::RAM_MASK];
	return v;
}

TEST(SameRegister, TheDestinationSeesTheSourceStep)
{
	std::vector<same_row> rows;
	add_rows(rows);
	cmpm_rows(rows);
	move_w_rows(rows);
	move_l_rows(rows);
	for (const same_row &row : rows) {
		SCOPED_TRACE(row.what);
		const int inactive = row.sr & SR_S ? 15 : 16;
		const every_way::outcome o = every_way::run({row.words, row.sr, [&](every_way::rig &f) {
			                                             f.cpu.m_da[inactive] = OTHER_SP;
			                                             for (auto [i, v] : row.before)
				                                             f.cpu.m_da[i] = v;
			                                             for (const value &m : row.memory)
				                                             put(f, m);
		                                             }});
		const every_way::rig &f = *o.whole;
		EXPECT_EQ(f.next_pc(), every_way::CODE + 2 * u32(row.words.size()));
		EXPECT_EQ(f.cpu.m_da[inactive], OTHER_SP);
		for (auto [i, v] : row.after)
			EXPECT_EQ(f.cpu.m_da[i], v) << "m_da[" << i << "]";
		for (const value &m : row.result)
			EXPECT_EQ(get(f, m), m.v) << std::hex << m.at;
		const std::vector<bus_access> d = f.data_accesses();
		if (!row.data.empty()) {
			ASSERT_EQ(d.size(), row.data.size());
			for (size_t k = 0; k < d.size(); k++) {
				const u16 lane = row.size > 1           ? 0xffff
				                 : (row.data[k].at & 1) ? 0x00ff
				                                        : 0xff00;
				EXPECT_EQ(d[k].write, row.data[k].write) << k;
				EXPECT_EQ(d[k].address, row.data[k].at & ~1u) << k;
				EXPECT_EQ(d[k].mask, lane) << k;
			}
		}
		if (!row.writes.empty() || row.data.empty()) {
			std::vector<std::pair<u32, u16>> writes;
			for (const bus_access &a : d)
				if (a.write)
					writes.emplace_back(a.address, a.data);
			EXPECT_EQ(writes, row.writes);
		}
		if (row.ccr >= 0) {
			EXPECT_EQ(f.ccr(), row.ccr);
		}
		if (row.cycles) {
			EXPECT_EQ(o.cycles, row.cycles);
		}
	}
}

} // namespace

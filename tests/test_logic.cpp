// or, and, eor, abcd and sbcd: decoding of their 136 states, and what the
// single-instruction vectors cannot show: the memory forms of abcd and sbcd on
// one register and on A7, a decimal chain whose Z survives only an all-zero
// sum, and the resume points of the longest forms. The Z flag of one decimal
// step, an interrupt raised while a long waits at its last fetch, long
// results cut between their halves and the long-index paths are in
// tests/test_extended_zero.cpp, tests/test_interrupt_sample.cpp,
// tests/test_long_halves.cpp and tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::CODE;
using every_way::NOP;

// ---- decoding -------------------------------------------------------------------

// The state an opcode of lines 8, B and C must reach when it is one of this
// group's forms (with its name), or -1 for the other groups' opcodes there.
int expected_state(u16 op, std::string &name)
{
	static const char *const to_dd[] = {"ds",   "ais",   "aips",  "pais", "das",
	                                    "dais", "adr16", "adr32", "dpc",  "dpci"};
	static const char *const to_mem[] = {"ais", "aips", "pais", "das", "dais", "adr16", "adr32"};
	static const char *const imm[] = {"imm8", "imm16", "imm32"};
	static const char sizes[] = "bwl";
	const int line = op >> 12, dir = (op >> 8) & 1, size = (op >> 6) & 3;
	const int mode = (op >> 3) & 7, reg = op & 7;
	if (size == 3 || (line != 8 && line != 0xb && line != 0xc))
		return -1;
	const std::string sz(1, sizes[size]);
	const std::string mn = line == 8 ? "or" : line == 0xb ? "eor" : "and";
	if (line != 0xb && dir == 1 && mode < 2) {
		if (size != 0)
			return -1; // exg, or nothing
		const std::string bcd = line == 8 ? "sbcd" : "abcd";
		name = bcd + (mode == 0 ? "_ds_dd" : "_pais_paid");
		return (line == 8 ? 1058 : 1308) + mode;
	}
	if (line == 0xb && dir == 0)
		return -1; // cmp, cmpa
	if (dir == 0) {
		// <ea>,Dx: ds, then the memory sources, then the immediate.
		int k = mode == 0 ? 0 : mode == 1 ? -1 : mode < 7 ? mode - 1 : reg < 5 ? 6 + reg : -1;
		if (k < 0)
			return -1;
		name = mn + "_" + sz + "_" + (k == 10 ? imm[size] : to_dd[k]) + "_dd";
		return (line == 8 ? 1014 : 1264) + 11 * size + k;
	}
	// Dx,<ea>; eor also has Dx,Dy, and its mode 1 is cmpm.
	if (mode == 1)
		return -1;
	if (line == 0xb && mode == 0) {
		name = "eor_" + sz + "_dd_ds";
		return 1225 + 9 * size;
	}
	int k = mode == 0 ? -1 : mode < 7 ? mode - 2 : reg < 2 ? 5 + reg : -1;
	if (k < 0)
		return -1;
	static const int first[3][3] = {{1060, 1067, 1074}, {1227, 1236, 1245}, {1310, 1319, 1327}};
	name = mn + "_" + sz + "_dd_" + to_mem[k];
	return first[line == 8 ? 0 : line == 0xb ? 1 : 2][size] + k;
}

TEST(logic_decode, lines_8_b_and_c_reach_the_136_states)
{
	auto cpu = std::make_unique<m68000_cpu>();
	cpu->build_decode_table();
	std::vector<int> opcodes_of(M68K_STATE_COUNT);
	std::vector<bool> mine(M68K_STATE_COUNT);
	std::string name;
	for (u32 op = 0; op < 0x10000; op++) {
		const int want = expected_state(u16(op), name);
		if (want >= 0)
			mine[want] = true;
	}
	int forms = 0;
	for (u32 op = 0; op < 0x10000; op++) {
		const int want = expected_state(u16(op), name);
		const u16 got = cpu->m_decode_table[op];
		if (want < 0) {
			// No other opcode reaches one of this group's states.
			EXPECT_FALSE(mine[got]) << std::hex << op;
			continue;
		}
		forms++;
		opcodes_of[want]++;
		ASSERT_EQ(got, want) << std::hex << op;
		EXPECT_EQ(name, m68000_state_infos[want].name) << std::hex << op;
	}
	EXPECT_EQ(forms, 6016);
	// Register and -(An) pairs, (An)-based and indexed forms: 64 opcodes each;
	// absolute, PC-relative and immediate forms: one per Dx.
	EXPECT_EQ(opcodes_of[1014], 64); // or_b_ds_dd
	EXPECT_EQ(opcodes_of[1059], 64); // sbcd_pais_paid
	EXPECT_EQ(opcodes_of[1249], 64); // eor_l_dd_dais
	EXPECT_EQ(opcodes_of[1295], 8);  // and_l_dpci_dd
	EXPECT_EQ(opcodes_of[1333], 8);  // and_l_dd_adr32
	// A few opcodes by hand.
	EXPECT_EQ(cpu->m_decode_table[0x8150], 1067); // or.w d0,(a0)
	EXPECT_EQ(cpu->m_decode_table[0xC0BB], 1295); // and.l (d8,pc,xn),d0
	EXPECT_EQ(cpu->m_decode_table[0xB138], 1232); // eor.b d0,(xxx).w
}

// ---- abcd and sbcd on memory: one register, and A7 ------------------------------

struct bcd_mem_case {
	const char *what;
	u16 opcode;
	bool supervisor;
	int rx, ry;   // m_da index of Ax and Ay (16 or 15 for A7)
	u32 ax, ay;   // register values before
	u32 src, dst; // byte addresses read
	u32 ax_after, ay_after;
	u8 result;
};

TEST(logic_bcd, memory_form_steps_each_register_before_its_read)
{
	// Source byte 0x19, destination byte 0x28, X clear: abcd 0x47, sbcd 0x09.
	const bcd_mem_case cases[] = {
	        {"abcd -(A0),-(A0)", 0xc108, true, 8, 8, 0x4003, 0x4003, 0x4002, 0x4001, 0x4001, 0x4001,
	         0x47},
	        {"sbcd -(A0),-(A0)", 0x8108, true, 8, 8, 0x4004, 0x4004, 0x4003, 0x4002, 0x4002, 0x4002,
	         0x09},
	        {"abcd -(A7),-(A7) supervisor", 0xcf0f, true, 16, 16, 0x5000, 0x5000, 0x4ffe, 0x4ffc, 0x4ffc,
	         0x4ffc, 0x47},
	        {"sbcd -(A7),-(A7) user", 0x8f0f, false, 15, 15, 0x5001, 0x5001, 0x4fff, 0x4ffd, 0x4ffd,
	         0x4ffd, 0x09},
	        {"abcd -(A7),-(A1)", 0xc30f, true, 9, 16, 0x6001, 0x5000, 0x4ffe, 0x6000, 0x6000, 0x4ffe,
	         0x47},
	        {"sbcd -(A1),-(A7) user", 0x8f09, false, 15, 9, 0x5000, 0x6001, 0x6000, 0x4ffe, 0x4ffe,
	         0x6000, 0x09},
	};
	for (const bcd_mem_case &bc : cases) {
		SCOPED_TRACE(bc.what);
		// The other byte of the destination word, unless it is the source.
		const u32 other = bc.dst ^ 1;
		const every_way::outcome o = every_way::run(
		        {{bc.opcode}, u16(bc.supervisor ? 0x2700 : 0x0000), [&](every_way::rig &r) {
			         r.cpu.m_da[15] = r.cpu.m_da[16] = 0x7000;
			         r.cpu.m_da[bc.rx] = bc.ax;
			         r.cpu.m_da[bc.ry] = bc.ay;
			         r.ram[other] = 0xaa;
			         r.ram[bc.src] = 0x19;
			         r.ram[bc.dst] = 0x28;
		         }});
		const every_way::rig &f = *o.whole;
		EXPECT_EQ(o.cycles, 18);
		EXPECT_EQ(f.cpu.m_da[bc.rx], bc.ax_after);
		EXPECT_EQ(f.cpu.m_da[bc.ry], bc.ay_after);
		// The other stack pointer is never touched.
		EXPECT_EQ(f.cpu.m_da[bc.supervisor ? 15 : 16], 0x7000u);
		EXPECT_EQ(f.ram[bc.dst], bc.result);
		EXPECT_EQ(f.ram[bc.src], 0x19);
		if (other != bc.src) {
			EXPECT_EQ(f.ram[other], 0xaa);
		}
		auto lane = [](u32 a) { return u16(a & 1 ? 0x00ff : 0xff00); };
		ASSERT_EQ(f.log.size(), 4u);
		EXPECT_EQ(f.log[0], (bus_access{false, bc.src & ~1u, f.log[0].data, lane(bc.src), 0x11}));
		EXPECT_EQ(f.log[1], (bus_access{false, bc.dst & ~1u, f.log[1].data, lane(bc.dst), 0x11}));
		EXPECT_EQ(f.log[2], (bus_access{false, CODE + 4, NOP, 0xffff, 0x12}));
		EXPECT_EQ(f.log[3],
		          (bus_access{true, bc.dst & ~1u, u16(bc.result * 0x101), lane(bc.dst), 0x01}));
	}
}

// ---- Z: decimal arithmetic only clears it --------------------------------------

// A three-byte decimal sum through -(A0),-(A1): Z, set beforehand, survives
// only when every result byte is zero.
TEST(logic_bcd, chain_over_memory_keeps_z_only_for_an_all_zero_sum)
{
	struct chain {
		u32 a, b; // three-byte decimal numbers
		u32 sum;
		u16 ccr;
	};
	const chain cases[] = {
	        {0x000100, 0x999900, 0x000000, SR_X | SR_C | SR_Z}, // carries out of every byte
	        {0x000000, 0x000000, 0x000000, SR_Z},
	        {0x010000, 0x000000, 0x010000, 0},
	        {0x000001, 0x000000, 0x000001, 0},    // cleared by the first byte, not set again
	        {0x500000, 0x490000, 0x990000, SR_N}, // N from the last byte only
	};
	for (const chain &ch : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << ch.a << " + " << ch.b);
		every_way::rig f;
		f.enter({0xc308, 0xc308, 0xc308}); // abcd -(A0),-(A1), three times
		for (int i = 0; i < 3; i++) {
			f.ram[0x4000 + i] = u8(ch.a >> (16 - 8 * i));
			f.ram[0x5000 + i] = u8(ch.b >> (16 - 8 * i));
		}
		f.cpu.m_da[8] = 0x4003;
		f.cpu.m_da[9] = 0x5003;
		f.set_ccr(SR_Z);
		for (int i = 0; i < 3; i++)
			f.start(100);
		EXPECT_EQ(u32(f.ram[0x5000] << 16 | f.ram[0x5001] << 8 | f.ram[0x5002]), ch.sum);
		EXPECT_EQ(f.ccr(), ch.ccr);
		EXPECT_EQ(f.cpu.m_da[8], 0x4000u);
		EXPECT_EQ(f.cpu.m_da[9], 0x5000u);
	}
}

// ---- cut at every access -----------------------------------------------------------

// The longest absolute form and the decimal memory form leave a pair of their
// own at each access, and end as the uncut run does every way.
TEST(logic_cut, every_access_resumes_at_its_pair)
{
	const struct {
		const char *what;
		std::vector<u16> program;
		u32 ea; // the operand address the state reads
		std::vector<int> cut;
		int cycles;
	} cases[] = {
	        {"eor.l D0,$5000.l", {0xb1b9, 0x0000, 0x5000}, 0x5000, {2, 4, 6, 8, 10, 12, 14}, 28},
	        {"abcd -(A1),-(A0)", {0xc109}, 0x3fff, {2, 4, 6, 8}, 18},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const every_way::outcome o =
		        every_way::run({c.program, 0x2700 | SR_X | SR_Z, [](every_way::rig &f) {
			                        f.cpu.m_da[0] = 0x80c3a55a;
			                        f.cpu.m_da[8] = 0x4000;
			                        f.cpu.m_da[9] = 0x5003;
			                        f.cpu.m_movemr = 0x0104;
			                        f.poke32(0x5000, 0x55aa55aa);
			                        f.poke32(0x3ffc, 0x99999999);
		                        }});
		EXPECT_EQ(o.cut, c.cut);
		EXPECT_EQ(o.cycles, c.cycles);
		EXPECT_TRUE(o.whole->reached(c.ea));
	}
}

} // namespace

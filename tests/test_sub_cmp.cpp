// sub, suba, subx, cmp, cmpa and cmpm: decoding of lines 9 and B. What the
// single-instruction vectors do not show is in the tables: cmpm with one
// register on both sides, subx's Z that is only ever cleared, the byte steps
// of A7, long results cut between their halves and the long-index paths, in
// tests/test_same_register.cpp, tests/test_extended_zero.cpp,
// tests/test_byte_steps.cpp, tests/test_long_halves.cpp and
// tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/cpu_fixture.h"

namespace
{

// ---- decoding ---------------------------------------------------------------------

// The state an opcode of line 9 or B should run, from the instruction
// encodings: "" for an illegal opcode, "eor" for line B's eor Dx,<ea>, which
// another group decodes.
std::string expected_state(u16 op)
{
	static const char *const mode_tag[] = {"ds", "as", "ais", "aips", "pais", "das", "dais"};
	static const char *const abs_tag[] = {"adr16", "adr32", "dpc", "dpci"};
	static const char *const imm_tag[] = {"imm8", "imm16", "imm32"};
	const bool line9 = (op >> 12) == 0x9;
	const int opmode = (op >> 6) & 7, mode = (op >> 3) & 7, reg = op & 7;
	const int size = opmode & 3;
	const std::string sz = opmode == 3 ? "w" : opmode == 7 ? "l" : std::string(1, "bwl"[size]);
	std::string ea;
	if (mode < 7)
		ea = mode_tag[mode];
	else if (reg < 4)
		ea = abs_tag[reg];
	else if (reg == 4)
		ea = imm_tag[opmode == 3 ? 1 : opmode == 7 ? 2 : size];
	else
		return "";
	if (opmode == 3 || opmode == 7)
		return std::string(line9 ? "suba_" : "cmpa_") + sz + "_" + ea + "_ad";
	if (opmode < 3) {
		if (size == 0 && mode == 1)
			return "";
		return std::string(line9 ? "sub_" : "cmp_") + sz + "_" + ea + "_dd";
	}
	if (line9) {
		if (mode == 0)
			return "subx_" + sz + "_ds_dd";
		if (mode == 1)
			return "subx_" + sz + "_pais_paid";
		if (mode == 7 && reg > 1)
			return "";
		return "sub_" + sz + "_dd_" + ea;
	}
	if (mode == 1)
		return "cmpm_" + sz + "_aips_aipd";
	if (mode == 7 && reg > 1)
		return "";
	return "eor";
}

bool in_group(int s)
{
	return (s >= 1092 && s <= 1224) || s == 1226 || s == 1235 || s == 1244 || (s >= 1252 && s <= 1263);
}

TEST(sub_cmp_decode, lines_9_and_b_follow_the_encodings)
{
	auto cpu = std::make_unique<m68000_cpu>();
	cpu->build_decode_table();
	const u16 *t = cpu->m_decode_table;
	std::map<int, u32> lowest; // state -> lowest opcode it runs
	std::map<int, int> count;
	int illegal9 = 0, illegalb = 0;
	for (u32 op = 0x9000; op < 0xc000; op++) {
		if ((op >> 12) == 0xa)
			continue;
		const std::string want = expected_state(u16(op));
		const int s = t[op];
		if (want.empty()) {
			EXPECT_EQ(s, S_ILLEGAL) << std::hex << op;
			((op >> 12) == 9 ? illegal9 : illegalb)++;
		} else if (want == "eor") {
			EXPECT_FALSE(in_group(s)) << std::hex << op;
		} else {
			ASSERT_TRUE(in_group(s)) << std::hex << op << " " << want;
			EXPECT_EQ(want, m68000_state_infos[s].name) << std::hex << op;
			if (!lowest.count(s))
				lowest[s] = op;
			count[s]++;
		}
	}
	EXPECT_EQ(illegal9, 328);
	EXPECT_EQ(illegalb, 328);
	// Every state of the group is reached, and the numbers follow the
	// opcodes: a row covers 64 opcodes (both register fields free) or 8
	// (mode 7, only Dx or Ax free).
	int states = 0;
	u32 previous = 0;
	for (int s = 1092; s <= 1263; s++) {
		if (!in_group(s))
			continue;
		states++;
		ASSERT_TRUE(lowest.count(s)) << m68000_state_infos[s].name;
		EXPECT_GT(lowest[s], previous) << m68000_state_infos[s].name;
		previous = lowest[s];
		EXPECT_EQ(count[s], (lowest[s] & 0x38) == 0x38 ? 8 : 64) << m68000_state_infos[s].name;
	}
	EXPECT_EQ(states, 148);

	const std::pair<u16, int> cases[] = {
	        {0x9000, 1092},      {0x9e47, 1103},      {0x90bc, 1126},      {0x90fc | 7 << 9, 1138},
	        {0x9108, 1140},      {0x9f0f, 1140},      {0x9139, 1147},      {0x91b9, 1165},
	        {0x9188, 1158},      {0x91fc, 1177},      {0xb03c, 1188},      {0xb0c0, 1213},
	        {0xb108, 1226},      {0xb148, 1235},      {0xbf8f, 1244},      {0xb1fc, 1263},
	        {0x9008, S_ILLEGAL}, {0xb03d, S_ILLEGAL}, {0x913a, S_ILLEGAL}, {0xb1fc | 1, S_ILLEGAL},
	};
	for (auto [op, state] : cases)
		EXPECT_EQ(t[op], state) << std::hex << op;
	EXPECT_EQ(m68000_state_infos[1163].highest_pair, 14); // sub.l Dx,d8(Ay,Xi)
	EXPECT_EQ(m68000_state_infos[1158].highest_pair, 14); // subx.l -(Ay),-(Ax)
	EXPECT_EQ(m68000_state_infos[1244].highest_pair, 10); // cmpm.l
}

} // namespace

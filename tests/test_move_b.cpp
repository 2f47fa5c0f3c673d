// MOVE.B: decoding of line 1, and the behaviour the single-instruction vectors
// cannot show on their own: the byte lanes at both parities and the hidden
// fields of the state. A7 stepping by 2 in either mode and the long-index
// paths are in tests/test_byte_steps.cpp and tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/every_way.h"

namespace
{

constexpr u16 FIRST_MOVE_B = 233;
constexpr u16 LAST_MOVE_B = 320;
u16 mask_for(u32 address)
{
	return (address & 1) ? 0x00ff : 0xff00;
}

TEST(MoveBDecode, LineOneSplitsIntoTheEightyEightStatesAndIllegal)
{
	every_way::rig f;
	const u16 *table = f.cpu.m_decode_table;
	int move_b = 0, illegal = 0;
	std::map<u16, int> per_state;
	for (u32 opcode = 0x1000; opcode < 0x2000; opcode++) {
		u16 state = table[opcode];
		if (state >= FIRST_MOVE_B && state <= LAST_MOVE_B) {
			move_b++;
			per_state[state]++;
		} else if (state == S_ILLEGAL) {
			illegal++;
		} else {
			ADD_FAILURE() << std::hex << "opcode 0x" << opcode << " decodes to state " << std::dec
			              << state;
		}
	}
	EXPECT_EQ(move_b, 2650);
	EXPECT_EQ(illegal, 1446);
	// state = 233 + 11 * destination + source; a register field is free for
	// sources 0-5 and destinations 0-5, fixed by the mode-7 codes otherwise.
	ASSERT_EQ(per_state.size(), 88u);
	for (auto [state, count] : per_state) {
		int src = (state - FIRST_MOVE_B) % 11, dst = (state - FIRST_MOVE_B) / 11;
		EXPECT_EQ(count, (src < 6 ? 8 : 1) * (dst < 6 ? 8 : 1)) << m68000_state_infos[state].name;
	}
}

TEST(MoveBDecode, Examples)
{
	every_way::rig f;
	struct {
		u16 opcode;
		u16 state;
		const char *name;
	} cases[] = {
	        {0x1008, S_ILLEGAL, nullptr}, // source mode 1: no byte move from An
	        {0x1040, S_ILLEGAL, nullptr}, // destination mode 1
	        {0x15FC, S_ILLEGAL, nullptr}, // destination mode 7, register 2
	        {0x103D, S_ILLEGAL, nullptr}, // source mode 7, register 5
	        {0x1280, 244, "move_b_ds_aid"},    {0x1E1F, 235, "move_b_aips_dd"},
	        {0x1EDF, 257, "move_b_aips_aipd"}, {0x1F3C, 276, "move_b_imm8_paid"},
	        {0x1000, 233, "move_b_ds_dd"},     {0x13FC, 320, "move_b_imm8_adr32"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(f.cpu.m_decode_table[c.opcode], c.state) << std::hex << c.opcode;
		if (c.name) {
			EXPECT_STREQ(m68000_state_infos[c.state].name, c.name);
		}
	}
}

// 0x1280 is move.b D0,(A1): Rx = 1, Ry = 0.
TEST(MoveB, RegisterFieldsOfTheOpcode)
{
	const every_way::outcome o = every_way::run({{0x1280}, 0x2700, [](every_way::rig &f) {
		                                             f.cpu.m_da[0] = 0x11223344;
		                                             f.cpu.m_da[1] = 0x55667788;
		                                             f.cpu.m_da[9] = 0x3000;
	                                             }});
	const every_way::rig &f = *o.whole;
	EXPECT_EQ(o.cycles, 8);
	EXPECT_EQ(f.ram[0x3000], 0x44);
	EXPECT_EQ(f.cpu.m_da[9], 0x3000u);
}

// A byte read takes the lane of its address; a byte write carries the byte in
// both halves of the data word and lets the mask pick the lane.
TEST(MoveB, ByteLanesAtOddAndEvenAddresses)
{
	for (u32 address : {0x3000u, 0x3001u}) {
		SCOPED_TRACE(address);
		{
			// move.b (A0),D1
			const every_way::outcome o =
			        every_way::run({{0x1210}, 0x2700, [&](every_way::rig &f) {
				                        f.poke16(0x3000, 0x5aa5);
				                        f.cpu.m_da[8] = address;
				                        f.cpu.m_da[1] = 0xffffff00;
			                        }});
			const every_way::rig &f = *o.whole;
			EXPECT_EQ(o.cycles, 8);
			u8 byte = (address & 1) ? 0xa5 : 0x5a;
			EXPECT_EQ(f.cpu.m_da[1], 0xffffff00u | byte);
			EXPECT_EQ(f.cpu.m_sr & SR_CCR, (byte & 0x80) ? SR_N : 0);
			auto data = f.data_accesses();
			ASSERT_EQ(data.size(), 1u);
			EXPECT_EQ(data[0].address, 0x3000u);
			EXPECT_EQ(data[0].mask, mask_for(address));
			EXPECT_EQ(data[0].ssw, SSW_DATA | SSW_R);
		}
		{
			// move.b D1,(A0)
			const every_way::outcome o =
			        every_way::run({{0x1081}, 0x2700, [&](every_way::rig &f) {
				                        f.poke16(0x3000, 0x1122);
				                        f.cpu.m_da[8] = address;
				                        f.cpu.m_da[1] = 0x123456c3;
			                        }});
			const every_way::rig &f = *o.whole;
			EXPECT_EQ(o.cycles, 8);
			EXPECT_EQ(f.peek16(0x3000), (address & 1) ? 0x11c3 : 0xc322);
			EXPECT_EQ(f.cpu.m_da[8], address);
			auto data = f.data_accesses();
			ASSERT_EQ(data.size(), 1u);
			EXPECT_EQ(data[0].address, 0x3000u);
			EXPECT_EQ(data[0].data, 0xc3c3);
			EXPECT_EQ(data[0].mask, mask_for(address));
			EXPECT_EQ(data[0].ssw, SSW_DATA);
		}
	}
}

// Fields outside the programmer's model that the state block carries: m_dcr
// takes the old low byte of Dx for a data-register destination and 0
// otherwise; the long destination of a memory source leaves its low address
// word in m_movemr; a d8(Ax,Xn) destination after a register source steps the
// MOVEM walk once.
TEST(MoveB, HiddenFields)
{
	struct {
		const char *what;
		std::vector<u16> code;
		int cycles;
		u8 dcr;
		u32 movems;
		u16 movemr;
	} cases[] = {
	        {"move.b (A0),D2", {0x1410}, 8, 0x99, 0, 0x0006},
	        {"move.b (A0),(A1)", {0x1290}, 12, 0, 0, 0x0006},
	        {"move.b (A0),$12345678", {0x13D0, 0x1234, 0x5678}, 20, 0, 0, 0x5678},
	        {"move.b D2,0(A1,D0.w)", {0x1382, 0x0000}, 14, 0x77, 1, 0x0004},
	        {"move.b (A0),0(A1,D0.w)", {0x1390, 0x0000}, 18, 0, 0, 0x0006},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const every_way::outcome o = every_way::run({c.code, 0x2700, [](every_way::rig &f) {
			                                             f.cpu.m_da[2] = 0x12345699;
			                                             f.cpu.m_da[8] = 0x3000;
			                                             f.cpu.m_da[9] = 0x3100;
			                                             f.cpu.m_dcr = 0x77;
			                                             f.cpu.m_movems = 0;
			                                             f.cpu.m_movemr = 0x0006;
		                                             }});
		const every_way::rig &f = *o.whole;
		EXPECT_EQ(o.cycles, c.cycles);
		EXPECT_EQ(f.cpu.m_dcr, c.dcr);
		EXPECT_EQ(f.cpu.m_movems, c.movems);
		EXPECT_EQ(f.cpu.m_movemr, c.movemr);
	}
}

} // namespace

// move.w and movea.w (handler states 429-536): decoding of line 3 and the
// cases the single-instruction vectors do not reach: movea.w into either stack
// pointer, the end latches, and the micro-registers that no later step reads
// but a saved state carries. One register as both source and destination and
// the long-index paths are in tests/test_same_register.cpp and
// tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::CODE;
using every_way::NOP;
constexpr int FIRST_MOVE_W = 429;
constexpr int LAST_MOVE_W = 536;

// The instruction run every way (tests/every_way.h); the uncut run.
std::unique_ptr<every_way::rig> run_all_modes(const std::vector<u16> &words, u16 sr,
                                              const std::function<void(every_way::rig &)> &setup)
{
	return every_way::run({words, sr, setup}).whole;
}

TEST(MoveWDecode, Line3CountsAndRows)
{
	every_way::rig f;
	const u16 *t = f.cpu.m_decode_table;
	std::map<int, int> per_state;
	int moves = 0, illegal = 0;
	for (u32 op = 0x3000; op <= 0x3fff; op++) {
		int s = t[op];
		if (s >= FIRST_MOVE_W && s <= LAST_MOVE_W) {
			moves++;
			per_state[s]++;
		} else {
			EXPECT_EQ(s, S_ILLEGAL) << std::hex << op;
			illegal++;
		}
	}
	EXPECT_EQ(moves, 3538);
	EXPECT_EQ(illegal, 558);
	ASSERT_EQ(per_state.size(), 108u);
	// A state covers 64 opcodes with both register fields free, 8 with one, 1
	// with none: the source register is fixed for mode 7 sources, the
	// destination register for the absolute destinations.
	for (int s = FIRST_MOVE_W; s <= LAST_MOVE_W; s++) {
		int src = (s - FIRST_MOVE_W) % 12, dst = (s - FIRST_MOVE_W) / 12;
		int expected = (src >= 7 ? 1 : 8) * (dst >= 7 ? 1 : 8);
		EXPECT_EQ(per_state[s], expected) << m68000_state_infos[s].name;
	}

	const struct {
		u16 opcode;
		int state;
	} cases[] = {
	        {0x3000, 429},          // move.w d0,d0
	        {0x307c | 7 << 9, 452}, // movea.w #imm,a7
	        {0x313c | 7 << 9, 488}, // move.w #imm,-(a7)
	        {0x3e4f, 442},          // movea.w a7,a7
	        {0x327b, 451},          // movea.w d8(pc,xn),a1
	        {0x31fc, 524},          // move.w #imm,(xxx).w
	        {0x33f9, 533},          // move.w (xxx).l,(xxx).l
	        {0x303d, S_ILLEGAL},    // source mode 7, register 5-7
	        {0x303e, S_ILLEGAL},    {0x303f, S_ILLEGAL},
	        {0x35fc, S_ILLEGAL}, // destination mode 7, register 2
	        {0x3fff, S_ILLEGAL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(t[c.opcode], c.state) << std::hex << c.opcode;
	EXPECT_STREQ(m68000_state_infos[447].name, "movea_w_dais_ad");
	EXPECT_STREQ(m68000_state_infos[533].name, "move_w_adr32_adr32");
}

// movea.w into A7 writes the active stack pointer, sign-extended to 32 bits,
// in user and in supervisor mode, and leaves the other one and SR alone.
TEST(MoveaW, SignExtendsIntoTheActiveStackPointer)
{
	constexpr u32 OTHER = 0x00055550;
	const struct {
		const char *name;
		std::vector<u16> words;
		u32 sp_before;
		u32 sp_after;
	} cases[] = {
	        {"#$8000,a7", {0x3e7c, 0x8000}, 0x00003000, 0xffff8000},
	        {"#$7fff,a7", {0x3e7c, 0x7fff}, 0xfff03000, 0x00007fff},
	        {"d2,a7", {0x3e42}, 0x00003000, 0xffff8001},
	        {"a7,a7", {0x3e4f}, 0x0001fffe, 0xfffffffe},
	        {"(a7)+,a7", {0x3e5f}, 0x00003000, 0xffff9000},
	        {"-(a7),a7", {0x3e67}, 0x00003002, 0xffff9000},
	        {"(a2),a7", {0x3e52}, 0x00003000, 0xffff9000},
	};
	for (bool supervisor : {false, true})
		for (const auto &c : cases) {
			const std::string what =
			        std::string(c.name) + (supervisor ? " (supervisor)" : " (user)");
			const u16 sr = supervisor ? 0x201f : 0x001f;
			const int active = supervisor ? 16 : 15, inactive = supervisor ? 15 : 16;
			SCOPED_TRACE(what);
			auto f = run_all_modes(c.words, sr, [&](every_way::rig &m) {
				m.cpu.m_da[active] = c.sp_before;
				m.cpu.m_da[inactive] = OTHER;
				m.cpu.m_da[2] = 0x12348001;
				m.cpu.m_da[8 + 2] = 0x3000;
				m.poke16(0x3000, 0x9000);
			});
			EXPECT_EQ(f->cpu.m_da[active], c.sp_after) << what;
			EXPECT_EQ(f->cpu.m_da[inactive], OTHER) << what;
			EXPECT_EQ(f->cpu.m_sr, sr) << what;
		}

	// The register form passes the source's high word through the ALU
	// without committing its flags: movea.w a7,a7 sees the old A7.
	every_way::rig f;
	f.enter({0x3e4f}, 0x0000);
	f.cpu.m_da[15] = 0x8001fffe;
	f.start(1000);
	EXPECT_EQ(f.cpu.m_aluo, 0x8001);
	EXPECT_EQ(f.cpu.m_isr, SR_N);
	EXPECT_EQ(f.cpu.m_at, 0xfffffffeu);
	EXPECT_EQ(f.cpu.m_sr, 0);
}

// Destinations that latch the end before their write and again before the
// last Fetch run a trace latch between the two, so with T set the
// instruction goes to trace next even when m_next_state did not hold the
// trace state when it began; the others dispatch to the next opcode and only
// arm the trace for the end of the next instruction.
TEST(MoveWEndLatch, TraceLatchBetweenWriteAndLastFetch)
{
	const struct {
		const char *name;
		std::vector<u16> words;
		bool traced_now;
	} cases[] = {
	        {"d0,d1", {0x3200}, false},
	        {"(a0),a1", {0x3250}, false},
	        {"d0,(a1)", {0x3280}, false},
	        {"(a0),(a1)+", {0x32d0}, false},
	        {"d0,-(a1)", {0x3300}, false},
	        {"d0,d16(a1)", {0x3340, 0x0010}, false},
	        {"#imm,d16(a1)", {0x337c, 0x1234, 0x0010}, false},
	        {"(a0),d16(a1)", {0x3350, 0x0010}, true},
	        {"d0,d8(a1,d2)", {0x3380, 0x2004}, false},
	        {"(a0),d8(a1,d2)", {0x3390, 0x2004}, true},
	        {"d0,(xxx).w", {0x31c0, 0x3000}, true},
	        {"#imm,(xxx).w", {0x31fc, 0x1234, 0x3000}, true},
	        {"(a0),(xxx).w", {0x31d0, 0x3000}, true},
	        {"d0,(xxx).l", {0x33c0, 0x0000, 0x3000}, true},
	        {"#imm,(xxx).l", {0x33fc, 0x1234, 0x0000, 0x3000}, true},
	        {"(a0),(xxx).l", {0x33d0, 0x0000, 0x3000}, false},
	};
	for (const auto &c : cases) {
		every_way::rig f;
		f.enter(c.words);
		f.cpu.m_sr |= SR_T;
		f.cpu.m_da[8 + 0] = 0x2000;
		f.cpu.m_da[8 + 1] = 0x3000;
		f.start(1000);
		EXPECT_EQ(f.cpu.m_inst_state, c.traced_now ? u16(S_TRACE) : f.cpu.m_decode_table[NOP])
		        << c.name;
		EXPECT_EQ(f.cpu.m_next_state, u32(S_TRACE)) << c.name;
		EXPECT_EQ(f.cpu.m_ird, NOP) << c.name;
	}
}

// Fields no later step reads but a saved state carries: the bit-number latch
// that memory sources write (low byte of Dx in front of a data register, 0
// otherwise) and the (xxx).L memory variant's copy of the low address word.
TEST(MoveWStateFields, BitNumberLatchAndMovemRegister)
{
	const struct {
		const char *name;
		std::vector<u16> words;
		u8 dcr;
		u16 movemr;
	} cases[] = {
	        {"(a0),d1", {0x3210}, 0xc3, 0x7777},
	        {"(xxx).w,d1", {0x3238, 0x2000}, 0xc3, 0x7777},
	        {"(xxx).l,d1", {0x3239, 0x0000, 0x2000}, 0xc3, 0x7777},
	        // The index computation steps the movem walker: lowest bit cleared.
	        {"8(pc,d0),d1", {0x323b, 0x0008}, 0xc3, 0x7776},
	        {"(a0),a1", {0x3250}, 0x00, 0x7777},
	        {"(a0),(a1)", {0x3290}, 0x00, 0x7777},
	        {"d0,d1", {0x3200}, 0x55, 0x7777},
	        {"#imm,d1", {0x323c, 0x0001}, 0x55, 0x7777},
	        {"(a0),(xxx).l", {0x33d0, 0x0000, 0x3000}, 0x00, 0x3000},
	        {"d0,(xxx).l", {0x33c0, 0x0000, 0x3000}, 0x55, 0x7777},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		auto f = run_all_modes(c.words, 0x2700, [&](every_way::rig &m) {
			m.cpu.m_da[1] = 0x123456c3;
			m.cpu.m_da[8 + 0] = 0x2000;
			m.cpu.m_da[8 + 1] = 0x3000;
			m.cpu.m_dcr = 0x55;
			m.cpu.m_movemr = 0x7777;
		});
		EXPECT_EQ(f->cpu.m_dcr, c.dcr) << c.name;
		EXPECT_EQ(f->cpu.m_movemr, c.movemr) << c.name;
	}
}

} // namespace

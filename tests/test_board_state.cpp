// The board's saved state: a run saved anywhere (between frames, in the
// middle of an instruction, with a line held or queued) and loaded into a
// fresh board, interpreted or compiled, finishes as the original does;
// loads that fail leave the board exactly as it was. Also the interrupt
// that arrives while another is being acknowledged.
#include <gtest/gtest.h>

#include <random>

#include "tests/board_fixture.h"

namespace
{

std::vector<u8> saved(pgm_board &b)
{
	std::vector<u8> state;
	pgm_board_save_state(b, state);
	return state;
}

bool load(pgm_board &b, const std::vector<u8> &state, std::string &error)
{
	return pgm_board_load_state(b, state.data(), state.size(), error);
}

// Runs a few slices of odd lengths so that the budget ends inside an
// instruction, with interrupts now and then.
void run_ragged(pgm_board &b, int slices, u64 seed)
{
	lcg rnd(seed);
	for (int i = 0; i < slices; i++) {
		if (rnd.below(8) == 0)
			pgm_board_set_input(b, rnd.below(2) ? 4 : 6, cpu_slot::LINE_HOLD);
		pgm_board_timeslice(b, s32(1 + rnd.below(97)));
	}
}

// Saved after frames and after ragged slices (mid-instruction), loaded into
// a fresh board of either mode: both go on identically.
TEST(BoardState, ARunSavedAnywhereFinishesIdenticallyInEitherMode)
{
	std::vector<u8> image = tiny_program().bytes;
	for (bool from_compiled : {false, true})
		for (bool to_compiled : {false, true}) {
			auto a = board_with(image, from_compiled);
			pgm_board_run_frame(*a);
			pgm_board_run_frame(*a);
			run_ragged(*a, 50, 3);
			ASSERT_NE(a->m_maincpu.m_inst_substate, 0)
			        << "the save should fall inside an instruction";
			std::vector<u8> state = saved(*a);
			auto b = board_with(image, to_compiled);
			std::string error;
			ASSERT_TRUE(load(*b, state, error)) << error;
			EXPECT_EQ(saved(*b), state);
			run_ragged(*a, 200, 4);
			run_ragged(*b, 200, 4);
			for (int f = 0; f < 3; f++) {
				pgm_board_run_frame(*a);
				pgm_board_run_frame(*b);
			}
			EXPECT_TRUE(same_boards(*a, *b)) << from_compiled << to_compiled;
			EXPECT_EQ(a->m_frames, b->m_frames);
			EXPECT_EQ(irq_log(*a), irq_log(*b));
		}
}

// A line held at the save (the mask keeps it waiting) is still held after
// the load: taken once, and released by its acknowledge. Queued changes
// come along too.
TEST(BoardState, HeldAndQueuedLinesSurviveALoad)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	pgm_board_set_input(*a, 6, cpu_slot::LINE_HOLD);
	pgm_board_timeslice(*a, 4); // the reset state: mask 7
	pgm_board_set_input(*a, 4, cpu_slot::LINE_HOLD);
	std::vector<u8> state = saved(*a);
	auto b = board_with(image, false);
	std::string error;
	ASSERT_TRUE(load(*b, state, error)) << error;
	EXPECT_EQ(b->m_maincpu_slot.line_state[6], cpu_slot::LINE_HOLD);
	EXPECT_EQ(b->m_maincpu_slot.queue, (std::vector<cpu_slot::line_event>{{4, cpu_slot::LINE_HOLD}}));
	for (int i = 0; i < 10; i++)
		pgm_board_timeslice(*b, 1000);
	EXPECT_EQ(irq_log(*b), (std::vector<u16>{6, 4}));
	EXPECT_EQ(b->m_maincpu.m_virq_state, 0u);
}

// The acknowledge's clock is the slot's cycle total: a board loaded from a
// state of a long run takes its interrupts at once, instead of waiting as
// long as the saving board had run.
TEST(BoardState, TheAcknowledgeClockComesAlong)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	for (int f = 0; f < 20; f++)
		pgm_board_run_frame(*a);
	ASSERT_GT(a->m_maincpu.m_last_vpa_time, 19u * PGM_FRAME_CYCLES);
	auto b = board_with(image, false);
	std::string error;
	ASSERT_TRUE(load(*b, saved(*a), error)) << error;
	EXPECT_EQ(b->m_maincpu_slot.total, a->m_maincpu_slot.total);
	size_t before = irq_log(*b).size();
	pgm_board_run_frame(*b);
	EXPECT_EQ(irq_log(*b).size(), before + 2);
}

// Everything that can go wrong with a state: each load fails with a
// message and the board is exactly as before.
TEST(BoardState, AFailedLoadIsReportedAndChangesNothing)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	pgm_board_run_frame(*a);
	run_ragged(*a, 30, 5);
	pgm_board_set_input(*a, 4, cpu_slot::LINE_HOLD);
	const std::vector<u8> good = saved(*a);

	auto b = board_with(image, false);
	pgm_board_run_frame(*b);
	run_ragged(*b, 77, 6);
	const std::vector<u8> b_before = saved(*b);
	const m68k_regs regs_before = b->m_maincpu;

	struct bad_state {
		const char *what;
		std::vector<u8> bytes;
		const char *message;
	};
	std::vector<bad_state> cases;
	auto patched = [&](size_t offset, std::initializer_list<u8> bytes) {
		std::vector<u8> s = good;
		std::copy(bytes.begin(), bytes.end(), s.begin() + offset);
		return s;
	};
	const size_t slot_at = 16, cpu_at = slot_at + 8 + 11 + 4 + 2;
	cases.push_back({"magic", patched(0, {'X'}), "not a saved state"});
	cases.push_back({"format", patched(4, {9}), "format 9"});
	cases.push_back({"version", patched(8, {2}), "game version 2"});
	cases.push_back({"image", patched(12, {0x55}), "another program image"});
	cases.push_back({"line state", patched(slot_at + 8 + 3, {3}), "interrupt lines"});
	cases.push_back({"queued line", patched(slot_at + 8 + 11 + 4, {11}), "interrupt lines"});
	cases.push_back({"queue length", patched(slot_at + 8 + 11, {200}), "interrupt lines"});
	cases.push_back({"68000 state", patched(cpu_at + 181, {0xff, 0x0f}), "68000"});
	cases.push_back({"68000 debt", patched(cpu_at + 108, {0xf0, 0xff, 0xff, 0x7f}), "68000"});
	std::vector<u8> longer = good;
	longer.push_back(0);
	cases.push_back({"one byte too many", longer, "1 bytes too many"});
	// Cut at every byte of the header, the slot and the 68000's block, and
	// at a few places in RAM and at its end.
	std::vector<size_t> cuts;
	for (size_t n = 0; n <= cpu_at + m68000_state_block_bytes + 4; n++)
		cuts.push_back(n);
	for (size_t n : {size_t(0x8000), size_t(0x1ffff), good.size() - 9, good.size() - 8, good.size() - 1})
		cuts.push_back(cpu_at + m68000_state_block_bytes + n);
	for (size_t n : cuts) {
		if (n >= good.size())
			continue;
		cases.push_back({"truncated", std::vector<u8>(good.begin(), good.begin() + long(n)),
		                 n < 4 ? "not a saved state" : "truncated"});
	}

	for (const bad_state &c : cases) {
		std::string error;
		EXPECT_FALSE(load(*b, c.bytes, error)) << c.what << " " << c.bytes.size();
		EXPECT_NE(error.find(c.message), std::string::npos)
		        << c.what << " " << c.bytes.size() << ": " << error;
		ASSERT_EQ(saved(*b), b_before) << c.what << " " << c.bytes.size();
		ASSERT_TRUE(same_registers(b->m_maincpu, regs_before)) << c.what;
	}
	// And the good one still loads.
	std::string error;
	EXPECT_TRUE(load(*b, good, error)) << error;
	EXPECT_EQ(saved(*b), good);
}

// Random damage to the front of a state (header, slot, 68000 block): the
// load fails cleanly or the board runs on without harm.
TEST(BoardState, DamagedStatesNeverCrash)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	pgm_board_run_frame(*a);
	run_ragged(*a, 30, 8);
	const std::vector<u8> good = saved(*a);
	std::mt19937 rng(99);
	auto b = board_with(image, false);
	for (int i = 0; i < 300; i++) {
		std::vector<u8> state = good;
		for (int k = 0; k < 1 + i % 4; k++)
			state[16 + rng() % (8 + 11 + 4 + 2 + m68000_state_block_bytes)] = u8(rng());
		std::string error;
		if (load(*b, state, error))
			pgm_board_timeslice(*b, 2000);
		else
			EXPECT_FALSE(error.empty());
	}
}

// Level 4's handler spins without ever touching the mask or returning;
// level 6's returns.
image_builder spinning_level4_program()
{
	image_builder b = tiny_program();
	b.put(0x500, {0x3afc, 0x0004, 0x60fe}); // move.w #4,(a5)+; bra.s *
	return b;
}

// Level 6 asserted while the CPU is acknowledging level 4 (the mask already
// at 4, the vector read waiting for the E clock across a slice boundary) is
// taken at the next instruction end, not forgotten until something else
// looks at the lines again.
TEST(BoardInterrupts, ALineRaisedDuringAnAcknowledgeIsTaken)
{
	std::vector<u8> image = spinning_level4_program().bytes;
	auto interp = board_with(image, false);
	auto comp = board_with(image, true);
	for (pgm_board *b : {interp.get(), comp.get()}) {
		pgm_board_timeslice(*b, 500);
		pgm_board_set_input(*b, 4, cpu_slot::LINE_HOLD);
		// The queued line is held from the next slice on until acknowledged.
		int slices = 0;
		do
			pgm_board_timeslice(*b, 1);
		while (b->m_maincpu_slot.line_state[4] != cpu_slot::LINE_CLEAR && slices++ < 500);
		// Acknowledged, the vector not read yet.
		ASSERT_EQ(b->m_maincpu.m_inst_state, S_INTERRUPT);
		ASSERT_NE(b->m_maincpu.m_inst_substate, 0);
		ASSERT_EQ(b->m_maincpu.m_sr & SR_I, 0x0400);
		pgm_board_set_input(*b, 6, cpu_slot::LINE_HOLD);
		for (int i = 0; i < 50; i++)
			pgm_board_timeslice(*b, 1);
		for (int i = 0; i < 10; i++)
			pgm_board_timeslice(*b, 1000);
		std::vector<u16> log = irq_log(*b);
		std::sort(log.begin(), log.end());
		EXPECT_EQ(log, (std::vector<u16>{4, 6})) << (b == comp.get() ? "compiled" : "interpreted");
		EXPECT_EQ(b->m_maincpu.m_virq_state, 0u);
	}
	EXPECT_TRUE(same_boards(*interp, *comp));
}

} // namespace

// The bundled demo on the board: the same result, registers and cycle total
// interpreted and compiled, and a run saved anywhere (at a frame boundary
// inside an instruction, or between ragged slices) finishing identically
// after a load, across the two modes as well.
#include <gtest/gtest.h>

#include "app/demo/pgm_demo.h"
#include "tests/board_fixture.h"

namespace
{

std::vector<u8> demo_image()
{
	return std::vector<u8>(pgm_demo_image, pgm_demo_image + pgm_demo_image_size);
}

void run_frames(pgm_board &b, int frames)
{
	for (int f = 0; f < frames; f++)
		pgm_board_run_frame(b);
}

void expect_demo_ok(const pgm_board &b, const char *what)
{
	pgm_demo_report r = pgm_demo_check(b.m_work_ram);
	EXPECT_TRUE(r.ok) << what << ": fault " << std::hex << r.fault << ", result " << r.result << ", host "
	                  << r.expected;
	EXPECT_GT(r.passes, 0u) << what;
	EXPECT_EQ(r.result, r.expected) << what;
}

TEST(DemoBoard, SameResultRegistersAndCyclesInterpretedAndCompiled)
{
	auto interp = board_with(demo_image(), false);
	auto comp = board_with(demo_image(), true);
	for (int f = 0; f < 40; f++) {
		pgm_board_run_frame(*interp);
		pgm_board_run_frame(*comp);
		ASSERT_TRUE(same_boards(*interp, *comp)) << "frame " << f;
	}
	expect_demo_ok(*interp, "interpreted");
	expect_demo_ok(*comp, "compiled");
	pgm_demo_report r = pgm_demo_check(comp->m_work_ram);
	EXPECT_EQ(r.line_irqs, 40u);
	EXPECT_EQ(r.vblank_irqs, 40u);
	EXPECT_GT(comp->m_maincpu.m_native_insns, 10 * comp->m_maincpu.m_interpreted_insns);
}

// A frame run the long way, one slice a video line with the two interrupts
// raised before their lines' slices, as the frame's two event-to-event
// slices stand for.
void run_frame_line_by_line(pgm_board &b)
{
	for (int line = 0; line < PGM_LINES; line++) {
		if (line == 0)
			pgm_board_set_input(b, PGM_LINE_IRQ, cpu_slot::LINE_HOLD);
		else if (line == PGM_VBLANK_LINE)
			pgm_board_set_input(b, PGM_VBLANK_IRQ, cpu_slot::LINE_HOLD);
		pgm_board_timeslice(b, PGM_LINE_CYCLES);
	}
	b.m_frames++;
	pgm_board_compile_pending(b);
}

// The slices a frame is cut into are invisible to the program: the same
// state, cycle for cycle, at every frame's end either way, in both modes.
TEST(DemoBoard, AFrameInTwoSlicesIsTheFrameLineByLine)
{
	for (bool compiled : {false, true}) {
		auto whole = board_with(demo_image(), compiled);
		auto lines = board_with(demo_image(), compiled);
		for (int f = 0; f < 30; f++) {
			pgm_board_run_frame(*whole);
			run_frame_line_by_line(*lines);
			std::vector<u8> a, b;
			pgm_board_save_state(*whole, a);
			pgm_board_save_state(*lines, b);
			ASSERT_EQ(a, b) << (compiled ? "compiled" : "interpreted") << ", frame " << f;
			ASSERT_TRUE(same_boards(*whole, *lines)) << f;
		}
		expect_demo_ok(*whole, compiled ? "compiled" : "interpreted");
	}
}

// Saves a's state, loads it into a fresh board of the mode given, and runs
// both for the frames given: they must end the same, with the demo's check
// holding.
void expect_resumes_identically(pgm_board &a, bool to_compiled, int frames)
{
	std::vector<u8> state;
	pgm_board_save_state(a, state);
	auto b = board_with(demo_image(), to_compiled);
	std::string error;
	ASSERT_TRUE(pgm_board_load_state(*b, state.data(), state.size(), error)) << error;
	for (int f = 0; f < frames; f++) {
		pgm_board_run_frame(a);
		pgm_board_run_frame(*b);
	}
	EXPECT_TRUE(same_boards(a, *b));
	expect_demo_ok(*b, "after the load");
}

TEST(DemoBoard, ARunSavedMidInstructionFinishesIdenticallyAcrossModes)
{
	for (bool from_compiled : {false, true})
		for (bool to_compiled : {false, true}) {
			SCOPED_TRACE(testing::Message()
			             << (from_compiled ? "compiled" : "interpreted") << " to "
			             << (to_compiled ? "compiled" : "interpreted"));
			auto a = board_with(demo_image(), from_compiled);
			run_frames(*a, 6);
			// A frame boundary that falls inside an instruction.
			int extra = 0;
			while (a->m_maincpu.m_inst_substate == 0 && extra++ < 20)
				pgm_board_run_frame(*a);
			ASSERT_NE(a->m_maincpu.m_inst_substate, 0);
			expect_resumes_identically(*a, to_compiled, 12);
		}
}

// Saved between slices of odd lengths, away from any frame boundary.
TEST(DemoBoard, ARunSavedBetweenRaggedSlicesFinishesIdentically)
{
	auto a = board_with(demo_image(), true);
	run_frames(*a, 3);
	lcg rnd(11);
	for (int i = 0; i < 300; i++)
		pgm_board_timeslice(*a, s32(1 + rnd.below(300)));
	pgm_board_set_input(*a, 6, cpu_slot::LINE_HOLD); // queued at the save
	expect_resumes_identically(*a, false, 10);
}

} // namespace

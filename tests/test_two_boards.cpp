// Boards side by side in one process: each reaches its own CPU, memory and
// slot through the context its bus and slot hooks are given, so two runs
// interleaved slice by slice end exactly as each board run alone.
#include <gtest/gtest.h>

#include "app/demo/pgm_demo.h"
#include "tests/board_fixture.h"

namespace
{

struct board_kind {
	const char *name;
	bool demo;     // the bundled demo, else the small interrupt-logging loop
	bool compiled; // compiled code, else the interpreter
	bool pages;    // the CPU keeps the plain-memory pages (else every access is a bus call)
};

std::unique_ptr<pgm_board> make_board(const board_kind &k)
{
	std::vector<u8> image = k.demo ? std::vector<u8>(pgm_demo_image, pgm_demo_image + pgm_demo_image_size)
	                               : tiny_program().bytes;
	auto b = board_with(image, k.compiled);
	std::string error;
	if (b && !k.pages) {
		EXPECT_TRUE(program_build::drop_pages(*b, error)) << error;
	}
	return b;
}

// Step i of a run: a slice whose budget cuts instructions anywhere, the two
// interrupts of a frame held, and the compile after every 40 slices.
void step(pgm_board &b, int i)
{
	static constexpr s32 budgets[] = {1280, 97, 13, 640, 1, 2001, 300};
	if (i % 40 == 0)
		program_build::raise(b, PGM_LINE_IRQ);
	if (i % 40 == 30)
		program_build::raise(b, PGM_VBLANK_IRQ);
	ASSERT_TRUE(pgm_board_timeslice(b, budgets[i % 7]));
	if (i % 40 == 39) {
		std::string error;
		ASSERT_TRUE(program_build::end_frame(b, error)) << error;
	}
}

constexpr int STEPS = 4000;

TEST(TwoBoards, InterleavedSliceBySliceEachEndsAsItsLoneRun)
{
	struct {
		board_kind a, b;
	} pairs[] = {
	        {{"demo compiled", true, true, true}, {"loop interpreted", false, false, true}},
	        {{"loop compiled", false, true, true}, {"demo interpreted", true, false, true}},
	        {{"demo compiled", true, true, true}, {"demo compiled, no pages", true, true, false}},
	        {{"demo interpreted", true, false, true}, {"demo compiled", true, true, true}},
	};
	for (const auto &p : pairs) {
		SCOPED_TRACE(std::string(p.a.name) + " beside " + p.b.name);
		auto lone_a = make_board(p.a), lone_b = make_board(p.b);
		auto a = make_board(p.a), b = make_board(p.b);
		ASSERT_TRUE(lone_a && lone_b && a && b);
		for (int i = 0; i < STEPS; i++)
			step(*lone_a, i);
		for (int i = 0; i < STEPS; i++)
			step(*lone_b, i);
		for (int i = 0; i < STEPS; i++) {
			step(*a, i);
			step(*b, i);
		}
		EXPECT_TRUE(same_boards(*a, *lone_a)) << p.a.name;
		EXPECT_TRUE(same_boards(*b, *lone_b)) << p.b.name;
		EXPECT_EQ(a->m_maincpu.m_native_insns, lone_a->m_maincpu.m_native_insns) << p.a.name;
		EXPECT_EQ(b->m_maincpu.m_native_insns, lone_b->m_maincpu.m_native_insns) << p.b.name;
		// Both ran, compiled code where asked for, and the loop took its
		// interrupts.
		for (const auto *k : {&p.a, &p.b}) {
			const pgm_board &x = k == &p.a ? *a : *b;
			EXPECT_EQ(x.m_maincpu.m_native_insns > 0, k->compiled) << k->name;
			EXPECT_GT(x.m_maincpu.m_native_insns + x.m_maincpu.m_interpreted_insns, 10000u)
			        << k->name;
			if (!k->demo) {
				EXPECT_GT(irq_log(x).size(), 4u) << k->name;
			}
		}
	}
}

} // namespace

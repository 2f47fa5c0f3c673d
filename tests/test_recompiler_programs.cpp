// Compiled code against the interpreter on whole programs: the same program
// runs on two boards, one with compiled code (with the board's plain-memory
// pages and without them), in the same timeslices with the same interrupts
// raised between them; registers, RAM and cycle counts must be equal at every
// slice boundary. Random program images must compile without trouble and run
// identically too.
#include <gtest/gtest.h>

#include "tests/board_fixture.h"

// The C workload compiled for the host gives the answer the board must
// reach.
namespace host_c
{
#include "tests/programs/cwork.c"
}

using namespace program_build;

namespace
{

struct schedule {
	const char *name;
	std::vector<s32> budgets; // cycled through
	int slices;
	int frame;          // slices per frame: compile_pending after each
	u32 irq_odds;       // an interrupt before one slice in irq_odds
	u64 native_percent; // share of instruction starts in compiled code
	// ... with the board's pages: a start whose lean body the slice's
	// budget cannot cover (most, in slices of a few cycles) runs on the
	// handlers, since the module holds no exact body for it.
	u64 native_percent_pages;
};

// Counts the accesses that reach a board's bus (CPU space aside).
struct bus_count {
	u64 accesses = 0;
	m68000_bus inner;

	static u16 read16(void *ctx, u32 address, u16 mask)
	{
		bus_count &c = *static_cast<bus_count *>(ctx);
		c.accesses += !(address & 0x1000000);
		return c.inner.read16(c.inner.ctx, address, mask);
	}
	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		bus_count &c = *static_cast<bus_count *>(ctx);
		c.accesses++;
		c.inner.write16(c.inner.ctx, address, data, mask);
	}
	void attach(m68000_cpu &cpu)
	{
		inner = cpu.m_bus;
		cpu.m_bus = {read16, write16, this};
		cpu.m_bus_read16 = read16;
		cpu.m_bus_write16 = write16;
		cpu.m_bus_ctx = this;
	}
};

// The two boards of a comparison, powered on with the same image; without
// pages the compiled board's CPU is not given the plain-memory pages.
struct board_pair {
	std::unique_ptr<pgm_board> interp, comp;
	bus_count interp_bus, comp_bus;
	// Without gated, every address the program reaches is compiled after
	// the frame it ran in.
	board_pair(const std::vector<u8> &image, const std::vector<u32> &seeds = {}, bool pages = true,
	           bool gated = false)
	{
		std::string error;
		interp = powered_board(image, false, error);
		EXPECT_TRUE(interp) << error;
		comp = powered_board(image, true, error, seeds, gated);
		EXPECT_TRUE(comp) << error;
		if (!interp || !comp)
			return;
		if (!pages) {
			EXPECT_TRUE(program_build::drop_pages(*comp, error)) << error;
		}
		// Compiled code is entered at any budget: the board would leave the
		// shortest slices to the handlers, but they are what these runs check.
		comp->m_maincpu.m_block_min_budget = 0;
		interp_bus.attach(interp->m_maincpu);
		comp_bus.attach(comp->m_maincpu);
	}
	explicit operator bool() const { return interp && comp; }
};

// Runs the program on both boards and compares them after every slice.
// Returns false (with a failure recorded) at the first difference.
bool run_both(const schedule &s, u64 seed, pgm_board &interp, pgm_board &comp)
{
	lcg rnd(seed);
	std::string error;
	for (int i = 0; i < s.slices; i++) {
		if (s.irq_odds && rnd.below(s.irq_odds) == 0) {
			int line = rnd.below(2) ? 4 : 6;
			raise(interp, line);
			raise(comp, line);
		}
		s32 budget = s.budgets[size_t(i) % s.budgets.size()];
		pgm_board_timeslice(interp, budget);
		pgm_board_timeslice(comp, budget);
		if (!same_boards(interp, comp)) {
			const m68000_cpu &a = interp.m_maincpu, &b = comp.m_maincpu;
			ADD_FAILURE() << s.name << ": boards differ after slice " << i << " (budget "
			              << budget << ", cycle " << interp.m_maincpu_slot.total << "): pc "
			              << std::hex << a.m_pc << " / " << b.m_pc << ", state " << std::dec
			              << a.m_inst_state << " / " << b.m_inst_state << ", substate "
			              << a.m_inst_substate << " / " << b.m_inst_substate;
			return false;
		}
		// Every instruction start counted once: by the modules or by the
		// handlers.
		u64 started = interp.m_maincpu.m_interpreted_insns,
		    counted = comp.m_maincpu.m_native_insns + comp.m_maincpu.m_interpreted_insns;
		if (started != counted) {
			ADD_FAILURE()
			        << s.name << ": after slice " << i << " the interpreter started " << started
			        << " instructions, compiled code and the handlers " << counted;
			return false;
		}
		if ((i + 1) % s.frame == 0 && !end_frame(comp, error)) {
			ADD_FAILURE() << s.name << ": compile failed: " << error;
			return false;
		}
	}
	return true;
}

// The share of compiled starts is low with long slices: the program waits
// in STOP for the next interrupt, and each 4-cycle pass of the wait is an
// instruction start at an address whose block holds the next instruction,
// so the handler runs it.
const schedule schedules[] = {
        {"mixed slices", {1, 2, 3, 5, 8, 13, 21, 50, 97, 400, 1000, 4000, 7}, 6000, 16, 5, 70, 70},
        {"one cycle at a time", {1}, 60000, 2000, 200, 70, 0},
        {"short slices", {3, 4, 5, 6, 7, 9, 11}, 40000, 500, 40, 70, 5},
        {"long slices", {20000, 1234, 50000}, 300, 4, 2, 20, 20},
};

struct RecompilerPrograms : ::testing::TestWithParam<const char *> {
};

TEST_P(RecompilerPrograms, CompiledCodeMatchesTheInterpreterAtEverySliceBoundary)
{
	std::string error;
	std::vector<u8> bytes = assemble(programs_dir() + "/" + GetParam(), error);
	if (bytes.empty())
		GTEST_SKIP() << error;

	u64 seed = 1;
	for (bool pages : {false, true})
		for (const schedule &s : schedules) {
			// As the board compiles (only what runs often): alike at every
			// slice too.
			board_pair gated(bytes, {}, pages, true);
			if (!gated || !run_both(s, seed, *gated.interp, *gated.comp))
				return;
			board_pair p(bytes, {}, pages);
			if (!p || !run_both(s, seed++, *p.interp, *p.comp))
				return;
			// The compiled board ran most instructions in modules.
			const m68000_cpu &cpu = p.comp->m_maincpu;
			u64 native = cpu.m_native_insns, total = native + cpu.m_interpreted_insns;
			EXPECT_GE(native * 100, total * (pages ? s.native_percent_pages : s.native_percent))
			        << s.name << ": " << native << " of " << total;
			EXPECT_EQ(p.interp->m_maincpu.m_native_insns, 0u);
			EXPECT_GT(p.comp->m_recompiler.modules().size(), 1u) << s.name;
		}
}

// The program's own counters show that every path it has was taken.
TEST(RecompilerPrograms, FlowProgramReachesEveryPath)
{
	std::string error;
	std::vector<u8> bytes = assemble(programs_dir() + "/flow.s", error);
	if (bytes.empty())
		GTEST_SKIP() << error;
	auto board = powered_board(bytes, true, error);
	ASSERT_TRUE(board) << error;
	pgm_board &r = *board;
	lcg rnd(7);
	for (int i = 0; i < 400; i++) {
		if (rnd.below(3) == 0)
			raise(r, rnd.below(2) ? 4 : 6);
		pgm_board_timeslice(r, 1000);
		ASSERT_TRUE(end_frame(r, error)) << error;
	}
	const u32 RAM = PGM_RAM_BASE;
	for (u32 counter :
	     {RAM + 0x00, RAM + 0x02, RAM + 0x04, RAM + 0x06, RAM + 0x08, RAM + 0x0a, RAM + 0x0c, RAM + 0x0e})
		EXPECT_NE(ram_word(r, counter), 0) << std::hex << counter;
	EXPECT_EQ(ram_word(r, RAM + 0x100 + 212), 0x2222); // JSR d16(An) past func1's NOP
	EXPECT_EQ(ram_word(r, RAM + 0x100 + 220), 0);      // high word of the long #0xcafe
	EXPECT_EQ(ram_word(r, RAM + 0x100 + 222), 0xcafe);
	EXPECT_EQ(ram_word(r, RAM + 0x100 + 208), 0xffff); // EXT.W then EXT.L of 0x80
	EXPECT_NE(ram_word(r, RAM + 0x100 + 236), 0xc001); // shifts of memory ran
	// One ILLEGAL per pass: no other instruction of the program is illegal.
	EXPECT_LE(ram_word(r, RAM + 0x0c), ram_word(r, RAM + 0x00));
}

INSTANTIATE_TEST_SUITE_P(Programs, RecompilerPrograms, ::testing::Values("flow.s"), [](const auto &info) {
	std::string n = info.param;
	return n.substr(0, n.find('.'));
});

// The C workload, compiled at two optimisation levels (different code
// shapes: frames and stack traffic at -O0, registers, MOVEM and jump tables
// at -O2), run on both boards. A run of main takes about 1.2 million cycles at
// -O2 and 3 million at -O0; the longer schedules cover several, and every board that finished
// one must hold the host's answer.
struct RecompilerCPrograms : ::testing::TestWithParam<const char *> {
};

struct c_schedule {
	schedule s;
	bool finishes; // long enough for main to return at both levels
};

const c_schedule c_schedules[] = {
        {{"mixed slices", {1, 2, 3, 5, 8, 13, 21, 50, 97, 400, 1000, 4000, 7, 20000}, 4000, 16, 4, 90, 90},
         true},
        {{"one cycle at a time", {1}, 300000, 5000, 300, 90, 0}, false},
        // Few lean bodies fit slices this short, fewer where one goes on
        // untested into the next (the way in asks for both bodies' cycles).
        {{"short slices", {3, 4, 5, 6, 7, 9, 11, 2, 17}, 100000, 500, 25, 90, 3}, false},
        {{"long slices", {20000, 1234, 50000, 777}, 400, 4, 2, 90, 90}, true},
};

TEST_P(RecompilerCPrograms, CompiledCodeMatchesTheInterpreterAndTheHost)
{
	if (!c_tools_present())
		GTEST_SKIP() << "no m68k-linux-gnu-gcc / binutils: the C programs are not built";
	std::string error;
	std::vector<u8> bytes = build_c(GetParam(), error);
	ASSERT_FALSE(bytes.empty()) << error;
	const u32 expected = host_c::cwork();

	u64 seed = 100;
	for (bool pages : {false, true})
		for (const auto &[s, finishes] : c_schedules) {
			board_pair p(bytes, {}, pages);
			if (!p || !run_both(s, seed++, *p.interp, *p.comp))
				return;
			for (const pgm_board *r : {p.interp.get(), p.comp.get()}) {
				EXPECT_EQ(ram_long(*r, C_FAULT), 0u) << s.name << ": unexpected exception";
				if (finishes) {
					EXPECT_GT(ram_long(*r, C_PASSES), 0u) << s.name;
				}
				if (ram_long(*r, C_PASSES) > 0) {
					EXPECT_EQ(ram_long(*r, C_RESULT), expected)
					        << s.name << std::hex << ": got " << ram_long(*r, C_RESULT);
				}
			}
			EXPECT_GT(ram_long(*p.comp, C_TICKS), 0u) << s.name;
			// With pages and slices long enough that few instructions are cut,
			// little but what the handlers ran reached the bus.
			if (pages && finishes) {
				EXPECT_LT(p.comp_bus.accesses * 5, p.interp_bus.accesses) << s.name;
			}
			const m68000_cpu &cpu = p.comp->m_maincpu;
			u64 native = cpu.m_native_insns, total = native + cpu.m_interpreted_insns;
			EXPECT_GE(native * 100, total * (pages ? s.native_percent_pages : s.native_percent))
			        << s.name << ": " << native << " of " << total;
		}
}

// The compiled board's recompiler started again with nothing compiled and
// a compile after each frame of about a dozen instructions' templates: the
// program is compiled in small modules, each walk cut at its bound, the rest
// carried from frame to frame, and runs as the interpreter runs it.
TEST_P(RecompilerCPrograms, SmallModulesCompiledFrameByFrameMatchTheInterpreter)
{
	if (!c_tools_present())
		GTEST_SKIP() << "no m68k-linux-gnu-gcc / binutils: the C programs are not built";
	std::string error;
	std::vector<u8> bytes = build_c(GetParam(), error);
	ASSERT_FALSE(bytes.empty()) << error;
	const u32 expected = host_c::cwork();
	u64 seed = 200;
	for (bool pages : {false, true})
		for (const c_schedule &c : {c_schedules[0], c_schedules[3]}) {
			board_pair p(bytes, {}, pages);
			ASSERT_TRUE(p);
			m68000_recompiler &rc = p.comp->m_recompiler;
			rc.init(p.comp->m_program, p.comp->m_image_bytes, p.comp->m_maincpu.m_decode_table);
			if (pages)
				rc.set_pages(&p.comp->m_pages);
			rc.set_compile_pace({1.0, 0.0, 0.0, 0.65 / 8, false});
			schedule s = c.s;
			s.frame = 2;
			if (!run_both(s, seed++, *p.interp, *p.comp))
				return;
			EXPECT_GT(rc.live_modules(), 20u) << s.name;
			for (const recompiled_module &m : rc.modules())
				EXPECT_LE(m.template_bytes, 8 * 1024 + 4096) << s.name;
			EXPECT_GT(p.comp->m_maincpu.m_native_insns, p.comp->m_maincpu.m_interpreted_insns)
			        << s.name;
			if (c.finishes) {
				EXPECT_EQ(ram_long(*p.comp, C_RESULT), expected) << s.name;
			}
		}
}

// A state saved where compiled code yielded inside an instruction, loaded
// into a fresh board that runs no compiled code, runs on exactly like the
// board that saved it: the module left the record as the handlers would.
TEST(RecompilerCPrograms, StateSavedAtAYieldInCompiledCodeResumesOnTheInterpreter)
{
	if (!c_tools_present())
		GTEST_SKIP() << "no m68k-linux-gnu-gcc / binutils: the C programs are not built";
	std::string error;
	std::vector<u8> bytes = build_c("-O2", error);
	ASSERT_FALSE(bytes.empty()) << error;
	lcg rnd(11);

	for (bool pages : {false, true}) {
		auto comp = powered_board(bytes, true, error);
		ASSERT_TRUE(comp) << error;
		if (!pages) {
			ASSERT_TRUE(program_build::drop_pages(*comp, error)) << error;
		}
		for (int slice = 0; slice < 200; slice++) {
			if (rnd.below(3) == 0)
				raise(*comp, rnd.below(2) ? 4 : 6);
			pgm_board_timeslice(*comp, 2000);
			ASSERT_TRUE(end_frame(*comp, error)) << error;
		}
		// Short slices (yet long enough to enter a module) until one ends with
		// a module's instruction cut at an access (no instruction of the slice
		// ran in the handlers). With the board's pages the lean bodies run
		// whole or hand the start to the handlers, so the cut comes in an
		// instruction that has only an exact rendering: the interrupts bring
		// their handlers' RTE and the main loop's STOP round.
		const m68000_cpu &cpu = comp->m_maincpu;
		bool cut = false;
		for (int i = 0; i < 100000 && !cut; i++) {
			u64 interpreted = cpu.m_interpreted_insns, native = cpu.m_native_insns;
			bool boundary = cpu.m_inst_substate == 0;
			if (rnd.below(50) == 0)
				raise(*comp, rnd.below(2) ? 4 : 6);
			pgm_board_timeslice(*comp, cpu.m_block_min_budget + s32(1 + rnd.below(40)));
			cut = boundary && cpu.m_inst_substate != 0 && cpu.m_native_insns > native &&
			      cpu.m_interpreted_insns == interpreted;
		}
		ASSERT_TRUE(cut) << "no yield inside compiled code";

		std::vector<u8> state;
		pgm_board_save_state(*comp, state);
		auto fresh = powered_board(bytes, false, error);
		ASSERT_TRUE(fresh) << error;
		ASSERT_TRUE(pgm_board_load_state(*fresh, state.data(), state.size(), error)) << error;
		for (int i = 0; i < 3000; i++) {
			if (rnd.below(20) == 0) {
				int line = rnd.below(2) ? 4 : 6;
				raise(*comp, line);
				raise(*fresh, line);
			}
			s32 budget = s32(1 + rnd.below(i % 2 ? 3000 : 30));
			pgm_board_timeslice(*comp, budget);
			pgm_board_timeslice(*fresh, budget);
			ASSERT_TRUE(same_boards(*comp, *fresh))
			        << (pages ? "with" : "without") << " pages: boards differ after slice " << i;
			ASSERT_TRUE(end_frame(*comp, error)) << error;
		}
		EXPECT_EQ(fresh->m_maincpu.m_native_insns, 0u);
	}
}

INSTANTIATE_TEST_SUITE_P(C, RecompilerCPrograms, ::testing::Values("-O2", "-O0"),
                         [](const auto &info) { return std::string(info.param).substr(1); });

// Random images: opcodes drawn mostly from the states that have templates,
// random extension words and vectors. Everything must compile, and both
// boards must agree whatever the program does (faults, double faults and
// all).
TEST(RecompilerFuzz, RandomImagesCompileAndRunIdentically)
{
	m68000_cpu probe;
	probe.start();
	std::vector<u16> compilable;
	for (u32 op = 0; op < 0x10000; op++)
		if (m68000_templates[probe.m_decode_table[op]].body)
			compilable.push_back(u16(op));
	ASSERT_FALSE(compilable.empty());

	for (u64 seed = 1; seed <= 12; seed++) {
		lcg rnd(seed * 7919);
		std::vector<u16> image(0x4000); // 32 KB of words
		for (u16 &w : image) {
			u32 pick = rnd.below(10);
			if (pick < 6)
				w = compilable[rnd.below(u32(compilable.size()))];
			else if (pick < 8)
				w = u16(rnd.next());
			else
				w = u16(rnd.below(0x40) * 2); // short positive displacements
		}
		// Vectors: the stack in work RAM, handlers at even image addresses.
		image[0] = u16(PGM_RAM_BASE >> 16);
		image[1] = u16(0xfff0);
		for (int v = 1; v < 64; v++) {
			u32 target = 0x200 + 2 * rnd.below(0x3e00);
			image[2 * v] = u16(target >> 16);
			image[2 * v + 1] = u16(target);
		}
		std::vector<u32> seeds;
		for (int i = 0; i < 300; i++)
			seeds.push_back(0x100 + 2 * rnd.below(0x3f00));

		std::vector<u8> bytes;
		for (u16 w : image) {
			bytes.push_back(u8(w >> 8));
			bytes.push_back(u8(w));
		}
		// Odd seeds give the compiled board the plain-memory pages.
		board_pair p(bytes, seeds, seed & 1);
		schedule s{"random image", {1, 7, 30, 200, 3, 1000}, 3000, 10, 6, 0, 0};
		if (!p || !run_both(s, seed, *p.interp, *p.comp))
			FAIL() << "seed " << seed;
		EXPECT_GT(p.comp->m_recompiler.m_compiled_insns, 0u);
		EXPECT_TRUE(p.comp->recompiler_error.empty()) << p.comp->recompiler_error;
	}
}

} // namespace

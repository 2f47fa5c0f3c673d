// Compiled code against the interpreter on whole programs: the same program
// runs on two boards, one with compiled code (with and without plain-memory
// pages), in the same timeslices with the same interrupts raised between
// them; registers, RAM and cycle counts must be equal at every slice
// boundary. Random program images must compile without trouble and run
// identically too.
#include <gtest/gtest.h>

#include "board/state_reader.h"
#include "tests/program_rig.h"

// The C workload compiled for the host gives the answer the board must
// reach.
namespace host_c
{
#include "tests/programs/cwork.c"
}

using namespace program_rig;

namespace
{

struct schedule {
	const char *name;
	std::vector<s32> budgets; // cycled through
	int slices;
	int frame;          // slices per frame: compile_pending after each
	u32 irq_odds;       // an interrupt before one slice in irq_odds
	u64 native_percent; // share of instruction starts in compiled code
};

// Runs the program on both boards and compares them after every slice.
// Returns false (with a failure recorded) at the first difference.
bool run_both(const schedule &s, u64 seed, rig &interp, rig &comp, const std::vector<u32> &seeds = {})
{
	EXPECT_TRUE(interp.power_on());
	EXPECT_TRUE(comp.power_on(seeds)) << comp.error;
	lcg rnd(seed);
	for (int i = 0; i < s.slices; i++) {
		if (s.irq_odds && rnd.below(s.irq_odds) == 0) {
			int line = rnd.below(2) ? 4 : 6;
			interp.raise(line);
			comp.raise(line);
		}
		s32 budget = s.budgets[size_t(i) % s.budgets.size()];
		interp.slice(budget);
		comp.slice(budget);
		bool same = same_registers(interp.cpu, comp.cpu) && interp.ram == comp.ram &&
		            interp.slot.total == comp.slot.total &&
		            interp.cpu.m_count_before_instruction_step ==
		                    comp.cpu.m_count_before_instruction_step;
		if (!same) {
			ADD_FAILURE()
			        << s.name << ": boards differ after slice " << i << " (budget " << budget
			        << ", cycle " << interp.slot.total << "): pc " << std::hex << interp.cpu.m_pc
			        << " / " << comp.cpu.m_pc << ", state " << std::dec << interp.cpu.m_inst_state
			        << " / " << comp.cpu.m_inst_state << ", substate "
			        << interp.cpu.m_inst_substate << " / " << comp.cpu.m_inst_substate;
			return false;
		}
		if ((i + 1) % s.frame == 0 && !comp.end_frame()) {
			ADD_FAILURE() << s.name << ": compile failed: " << comp.error;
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
        {"mixed slices", {1, 2, 3, 5, 8, 13, 21, 50, 97, 400, 1000, 4000, 7}, 6000, 16, 5, 70},
        {"one cycle at a time", {1}, 60000, 2000, 200, 70},
        {"short slices", {3, 4, 5, 6, 7, 9, 11}, 40000, 500, 40, 70},
        {"long slices", {20000, 1234, 50000}, 300, 4, 2, 20},
};

struct RecompilerPrograms : ::testing::TestWithParam<const char *> {
};

TEST_P(RecompilerPrograms, CompiledCodeMatchesTheInterpreterAtEverySliceBoundary)
{
	std::string error;
	std::vector<u8> bytes = assemble(programs_dir() + "/" + GetParam(), error);
	if (bytes.empty())
		GTEST_SKIP() << error;
	std::vector<u16> image = rom_words(bytes);

	u64 seed = 1;
	for (bool pages : {false, true})
		for (const schedule &s : schedules) {
			rig interp(image, false), comp(image, true, pages);
			if (!run_both(s, seed++, interp, comp))
				return;
			// The compiled board ran most instructions in modules.
			u64 native = comp.cpu.m_native_insns, total = native + comp.cpu.m_interpreted_insns;
			EXPECT_GE(native * 100, total * s.native_percent)
			        << s.name << ": " << native << " of " << total;
			EXPECT_EQ(interp.cpu.m_native_insns, 0u);
			EXPECT_GT(comp.recompiler.m_modules.size(), 1u) << s.name;
		}
}

// The program's own counters show that every path it has was taken.
TEST(RecompilerPrograms, FlowProgramReachesEveryPath)
{
	std::string error;
	std::vector<u8> bytes = assemble(programs_dir() + "/flow.s", error);
	if (bytes.empty())
		GTEST_SKIP() << error;
	rig r(rom_words(bytes), true);
	ASSERT_TRUE(r.power_on()) << r.error;
	if (r.cpu.m_decode_table[0x1010] == S_ILLEGAL)
		GTEST_SKIP() << "move.b is not decoded yet";
	lcg rnd(7);
	for (int i = 0; i < 400; i++) {
		if (rnd.below(3) == 0)
			r.raise(rnd.below(2) ? 4 : 6);
		r.slice(1000);
		ASSERT_TRUE(r.end_frame()) << r.error;
	}
	const u32 RAM = RAM_BASE;
	for (u32 counter :
	     {RAM + 0x00, RAM + 0x02, RAM + 0x04, RAM + 0x06, RAM + 0x08, RAM + 0x0a, RAM + 0x0c, RAM + 0x0e})
		EXPECT_NE(r.ram_word(counter), 0) << std::hex << counter;
	EXPECT_EQ(r.ram_word(RAM + 0x100 + 212), 0x2222); // JSR d16(An) past func1's NOP
	EXPECT_EQ(r.ram_word(RAM + 0x100 + 220), 0);      // high word of the long #0xcafe
	EXPECT_EQ(r.ram_word(RAM + 0x100 + 222), 0xcafe);
	EXPECT_EQ(r.ram_word(RAM + 0x100 + 208), 0xffff); // EXT.W then EXT.L of 0x80
	EXPECT_NE(r.ram_word(RAM + 0x100 + 236), 0xc001); // shifts of memory ran
	// One ILLEGAL per pass: no other instruction of the program is illegal.
	EXPECT_LE(r.ram_word(RAM + 0x0c), r.ram_word(RAM + 0x00));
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
        {{"mixed slices", {1, 2, 3, 5, 8, 13, 21, 50, 97, 400, 1000, 4000, 7, 20000}, 4000, 16, 4, 90}, true},
        {{"one cycle at a time", {1}, 300000, 5000, 300, 90}, false},
        {{"short slices", {3, 4, 5, 6, 7, 9, 11, 2, 17}, 100000, 500, 25, 90}, false},
        {{"long slices", {20000, 1234, 50000, 777}, 400, 4, 2, 90}, true},
};

TEST_P(RecompilerCPrograms, CompiledCodeMatchesTheInterpreterAndTheHost)
{
	if (!c_tools_present())
		GTEST_SKIP() << "no m68k-linux-gnu-gcc / binutils: the C programs are not built";
	std::string error;
	std::vector<u8> bytes = build_c(GetParam(), error);
	ASSERT_FALSE(bytes.empty()) << error;
	std::vector<u16> image = rom_words(bytes);
	const u32 expected = host_c::cwork();

	u64 seed = 100;
	for (bool pages : {false, true})
		for (const auto &[s, finishes] : c_schedules) {
			rig interp(image, false), comp(image, true, pages);
			if (!run_both(s, seed++, interp, comp))
				return;
			for (rig *r : {&interp, &comp}) {
				EXPECT_EQ(r->ram_long(C_FAULT), 0u) << s.name << ": unexpected exception";
				if (finishes) {
					EXPECT_GT(r->ram_long(C_PASSES), 0u) << s.name;
				}
				if (r->ram_long(C_PASSES) > 0) {
					EXPECT_EQ(r->ram_long(C_RESULT), expected)
					        << s.name << std::hex << ": got " << r->ram_long(C_RESULT);
				}
			}
			EXPECT_GT(comp.ram_long(C_TICKS), 0u) << s.name;
			// With pages and slices long enough that few instructions are cut,
			// little but what the handlers ran reached the bus.
			if (pages && finishes) {
				EXPECT_LT(comp.bus_accesses * 5, interp.bus_accesses) << s.name;
			}
			u64 native = comp.cpu.m_native_insns, total = native + comp.cpu.m_interpreted_insns;
			EXPECT_GE(native * 100, total * s.native_percent)
			        << s.name << ": " << native << " of " << total;
		}
}

// A state saved where compiled code yielded inside an instruction, loaded
// into a fresh board that has no compiled code, runs on exactly like the
// board that saved it: the module left the record as the handlers would.
TEST(RecompilerCPrograms, StateSavedAtAYieldInCompiledCodeResumesOnTheInterpreter)
{
	if (!c_tools_present())
		GTEST_SKIP() << "no m68k-linux-gnu-gcc / binutils: the C programs are not built";
	std::string error;
	std::vector<u8> bytes = build_c("-O2", error);
	ASSERT_FALSE(bytes.empty()) << error;
	std::vector<u16> image = rom_words(bytes);
	lcg rnd(11);

	for (bool pages : {false, true}) {
		rig comp(image, true, pages);
		ASSERT_TRUE(comp.power_on()) << comp.error;
		for (int frame = 0; frame < 200; frame++) {
			if (rnd.below(3) == 0)
				comp.raise(rnd.below(2) ? 4 : 6);
			comp.slice(2000);
			ASSERT_TRUE(comp.end_frame()) << comp.error;
		}
		// Short slices until one ends with a module's instruction cut at an
		// access (no instruction of the slice ran in the handlers).
		bool cut = false;
		for (int i = 0; i < 100000 && !cut; i++) {
			u64 interpreted = comp.cpu.m_interpreted_insns, native = comp.cpu.m_native_insns;
			bool boundary = comp.cpu.m_inst_substate == 0;
			comp.slice(s32(1 + rnd.below(40)));
			cut = boundary && comp.cpu.m_inst_substate != 0 && comp.cpu.m_native_insns > native &&
			      comp.cpu.m_interpreted_insns == interpreted;
		}
		ASSERT_TRUE(cut) << "no yield inside compiled code";

		std::vector<u8> block;
		comp.cpu.save_state(block);
		rig fresh(image, false, pages);
		ASSERT_TRUE(fresh.power_on());
		state_reader reader(block.data(), block.size());
		ASSERT_TRUE(fresh.cpu.load_state(reader));
		fresh.ram = comp.ram;
		fresh.slot.total = comp.slot.total;
		std::copy(std::begin(comp.slot.line_state), std::end(comp.slot.line_state),
		          fresh.slot.line_state);

		for (int i = 0; i < 3000; i++) {
			if (rnd.below(20) == 0) {
				int line = rnd.below(2) ? 4 : 6;
				comp.raise(line);
				fresh.raise(line);
			}
			s32 budget = s32(1 + rnd.below(i % 2 ? 3000 : 30));
			comp.slice(budget);
			fresh.slice(budget);
			ASSERT_TRUE(same_registers(comp.cpu, fresh.cpu) && comp.ram == fresh.ram &&
			            comp.slot.total == fresh.slot.total)
			        << (pages ? "with" : "without") << " pages: boards differ after slice " << i;
			ASSERT_TRUE(comp.end_frame()) << comp.error;
		}
		EXPECT_EQ(fresh.cpu.m_native_insns, 0u);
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
		std::vector<u16> image(0x4000); // 32 KB
		for (u16 &w : image) {
			u32 pick = rnd.below(10);
			if (pick < 6)
				w = compilable[rnd.below(u32(compilable.size()))];
			else if (pick < 8)
				w = u16(rnd.next());
			else
				w = u16(rnd.below(0x40) * 2); // short positive displacements
		}
		// Vectors: the stack in RAM, handlers at even ROM addresses.
		image[0] = u16(RAM_BASE >> 16);
		image[1] = u16(0xfff0);
		for (int v = 1; v < 64; v++) {
			u32 target = 0x200 + 2 * rnd.below(0x3e00);
			image[2 * v] = u16(target >> 16);
			image[2 * v + 1] = u16(target);
		}
		std::vector<u32> seeds;
		for (int i = 0; i < 300; i++)
			seeds.push_back(0x100 + 2 * rnd.below(0x3f00));

		// Odd seeds give the compiled board plain-memory pages.
		rig interp(image, false), comp(image, true, seed & 1);
		schedule s{"random image", {1, 7, 30, 200, 3, 1000}, 3000, 10, 6, 0};
		if (!run_both(s, seed, interp, comp, seeds))
			FAIL() << "seed " << seed;
		EXPECT_GT(comp.recompiler.m_compiled_insns, 0u);
		EXPECT_TRUE(comp.error.empty()) << comp.error;
	}
}

} // namespace

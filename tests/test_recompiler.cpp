// The recompiler's record: binding, the lookup hook, the pending list and
// the two compile operations the board calls.
#include <gtest/gtest.h>

#include <algorithm>

#include "recompiler/m68000_recompiler.h"
#include "tests/recompiler_fixture.h"

using namespace recomp_fixture;

// The module list as a test fills it: a recompiler at its bound of modules.
struct recompiler_test_access {
	static std::vector<recompiled_module> &modules(m68000_recompiler &r) { return r.m_modules; }
};

namespace
{

struct RecompilerRecord : image_test {
	void set_vector(int n, u32 value)
	{
		mc.rom[2 * n] = u16(value >> 16);
		mc.rom[2 * n + 1] = u16(value);
	}
	m68000_module_entry lookup(u32 pc, int *k = nullptr)
	{
		int dummy = -1;
		return m68000_recompiler::lookup_block(&rc, pc, k ? k : &dummy);
	}
};

TEST_F(RecompilerRecord, InitSizesTheTablesAndEmptiesEverything)
{
	put(0x100, {NOP, NOP, bra8(-6)});
	ASSERT_TRUE(rc.compile_module({0x100}, error, templates()));
	ASSERT_EQ(rc.modules().size(), 1u);
	lookup(0x40);
	ASSERT_EQ(rc.pending(), std::vector<u32>{0x40});

	rc.init(mc.rom.data(), 7, decode());
	EXPECT_TRUE(rc.modules().empty());
	EXPECT_TRUE(rc.pending().empty());
	EXPECT_EQ(rc.mods().size(), 3u);
	EXPECT_EQ(rc.ents().size(), 3u);
	EXPECT_EQ(rc.failed().size(), 3u);
	EXPECT_EQ(rc.m_compiled_insns, 0u);
	EXPECT_EQ(rc.m_compile_ms, 0.0);

	rc.init(mc.rom.data(), 1, decode());
	EXPECT_TRUE(rc.mods().empty());
}

TEST_F(RecompilerRecord, OddOrOutsideAddressesAreNeitherServedNorQueued)
{
	for (u32 pc : {0x101u, 0x400u, 0x402u, 0xfffffeu, 0xffffffffu})
		EXPECT_EQ(lookup(pc), nullptr) << pc;
	EXPECT_TRUE(rc.pending().empty());
	EXPECT_EQ(lookup(0x3fe), nullptr);
	EXPECT_EQ(rc.pending(), std::vector<u32>{0x3fe});
}

// With an odd image size the last byte has no table entry: the word at
// size - 1 does not lie in the image and is not looked at.
TEST_F(RecompilerRecord, OddImageSizeKeepsLookupsInsideTheTables)
{
	rc.init(mc.rom.data(), 9, decode());
	EXPECT_EQ(lookup(8), nullptr);
	EXPECT_EQ(lookup(6), nullptr);
	EXPECT_EQ(rc.pending(), std::vector<u32>{6});
}

TEST_F(RecompilerRecord, AddressMetTenTimesIsQueuedTenTimesAndCompiledOnce)
{
	put(0x80, {NOP, NOP, bra8(-6)});
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(lookup(0x80), nullptr);
	EXPECT_EQ(rc.pending().size(), 10u);

	ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
	EXPECT_TRUE(rc.pending().empty());
	ASSERT_EQ(rc.modules().size(), 1u);
	EXPECT_EQ(rc.m_compiled_insns, 3u);

	int k = -1;
	EXPECT_EQ(lookup(0x80, &k), rc.modules()[0].entry);
	EXPECT_EQ(k, 0);
	EXPECT_EQ(lookup(0x84, &k), rc.modules()[0].entry);
	EXPECT_EQ(k, 2);
	EXPECT_TRUE(rc.pending().empty());
	// Nothing left to do: no second module.
	ASSERT_TRUE(rc.compile_pending(error, templates()));
	EXPECT_EQ(rc.modules().size(), 1u);
}

TEST_F(RecompilerRecord, AddressesWithoutCodeAreFlaggedAfterASuccessfulCompile)
{
	put(0x40, {NOP, bra8(-4)});
	// 0x60 is ILLEGAL, 0x62 a line-F opcode, 0x64 a state with no body.
	put(0x62, {0xf000, RTS});
	for (u32 pc : {0x60u, 0x40u, 0x62u, 0x64u})
		lookup(pc);
	ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
	EXPECT_NE(rc.mods()[0x40 / 2], 0);
	EXPECT_EQ(rc.failed()[0x40 / 2], 0);
	for (u32 pc : {0x60u, 0x62u, 0x64u}) {
		EXPECT_EQ(rc.failed()[pc / 2], 1) << pc;
		EXPECT_EQ(lookup(pc), nullptr);
	}
	EXPECT_TRUE(rc.pending().empty());
}

TEST_F(RecompilerRecord, NothingIsFlaggedAfterAFailedCompile)
{
	put(0x40, {0x7001, NOP}); // the fixture's body that does not compile
	put(0x60, {ILLEGAL});
	lookup(0x40);
	lookup(0x60);
	EXPECT_FALSE(rc.compile_pending(error, templates()));
	EXPECT_EQ(error.rfind("TinyCC: ", 0), 0u) << error;
	EXPECT_TRUE(rc.pending().empty()); // taken and dropped
	EXPECT_TRUE(rc.modules().empty());
	EXPECT_EQ(rc.failed()[0x40 / 2], 0);
	EXPECT_EQ(rc.failed()[0x60 / 2], 0);
	// Both are queued again when met.
	lookup(0x40);
	lookup(0x60);
	EXPECT_EQ(rc.pending(), (std::vector<u32>{0x40, 0x60}));
}

TEST_F(RecompilerRecord, PendingListStopsAt4096)
{
	for (u32 i = 0; i < 5000; i++)
		lookup(2 * (i % 0x200));
	EXPECT_EQ(rc.pending().size(), 4096u);
	EXPECT_EQ(rc.pending().back(), 2 * (4095u % 0x200));
	ASSERT_TRUE(rc.compile_pending(error, templates()));
	// Emptied: queueing starts again (the ILLEGAL words are flagged now).
	put(0x10, {NOP, bra8(-4)});
	rc.forget_address(0x10);
	lookup(0x10);
	EXPECT_EQ(rc.pending(), std::vector<u32>{0x10});
}

TEST_F(RecompilerRecord, VectorsSeedTheInitialModule)
{
	set_vector(0, 0x100); // initial stack pointer: never code
	put(0x100, {NOP, bra8(-4)});
	set_vector(2, 0x120); // bus error vector
	put(0x120, {NOP, bra8(-4)});
	set_vector(4, 0x141); // odd: not a seed
	put(0x140, {NOP, bra8(-4)});
	set_vector(5, 0x400);       // not below the image size
	set_vector(63, 0xff000160); // bits 24-31 are not part of the address
	put(0x160, {NOP, bra8(-4)});
	put(0x180, {NOP, bra8(-4)}); // reached by nothing

	ASSERT_TRUE(rc.compile_initial({}, error, templates())) << error;
	ASSERT_EQ(rc.modules().size(), 1u);
	EXPECT_EQ(rc.mods()[0x100 / 2], 0);
	EXPECT_EQ(rc.mods()[0x120 / 2], 1);
	EXPECT_EQ(rc.mods()[0x140 / 2], 0);
	EXPECT_EQ(rc.mods()[0x160 / 2], 1);
	EXPECT_EQ(rc.mods()[0x180 / 2], 0);
	EXPECT_EQ(rc.m_compiled_insns, 4u);
}

TEST_F(RecompilerRecord, SeedsAndVectorsGoIntoOneModule)
{
	set_vector(3, 0x120);
	put(0x120, {NOP, bra8(-4)});
	put(0x180, {NOP, bra8(-4)});
	ASSERT_TRUE(rc.compile_initial({0x180, 0x181, 0x800}, error, templates())) << error;
	ASSERT_EQ(rc.modules().size(), 1u);
	EXPECT_EQ(rc.mods()[0x120 / 2], 1);
	EXPECT_EQ(rc.mods()[0x180 / 2], 1);
	EXPECT_TRUE(error.empty());
}

TEST_F(RecompilerRecord, NothingCompilableAddsNoModuleAndSucceeds)
{
	put(0x20, {NOP});
	EXPECT_TRUE(rc.compile_initial({0x21, 0x400, 0x30}, error, templates()));
	EXPECT_TRUE(rc.modules().empty());
	EXPECT_TRUE(error.empty());
	// The real table has no body for an exception state either.
	EXPECT_TRUE(rc.compile_module({0x30}, error));
	EXPECT_TRUE(rc.modules().empty());
}

// One walk makes at most one module's worth of records, counted in
// instructions and in template text; a walk from where it stopped goes on.
TEST_F(RecompilerRecord, AWalkStopsAtTheBoundOfAModule)
{
	const size_t n = m68000_recompiler::max_module_instructions;
	mc.rom.assign(n + 16, NOP);
	rc.init(mc.rom.data(), mc.size(), decode());
	// Short bodies: the instruction bound comes first.
	std::vector<m68000_template> table(templates(), templates() + M68K_TEMPLATE_COUNT);
	table[ST_NOP].body = "\tgoto @END@;";
	bool cut = false;
	std::vector<instruction_record> first = rc.discover({0}, table.data(), &cut);
	EXPECT_TRUE(cut);
	ASSERT_EQ(first.size(), n);
	EXPECT_EQ(first.back().address, u32(2 * (n - 1)));
	std::vector<instruction_record> rest = rc.discover({u32(2 * n)}, table.data(), &cut);
	EXPECT_FALSE(cut);
	EXPECT_EQ(rest.size(), 16u);

	// Bodies of 64 KB: the template bound comes first.
	static const std::string big = nop_body() + "\n/*" + std::string(64 * 1024, 'x') + "*/";
	table[ST_NOP].body = big.c_str();
	std::vector<instruction_record> few = rc.discover({0}, table.data(), &cut);
	EXPECT_TRUE(cut);
	EXPECT_EQ(few.size(), (m68000_recompiler::max_module_template_bytes + big.size() - 1) / big.size());
}

// The compile after a frame is sized by compile_pace: with a fixed pace,
// a module of the instructions whose templates fit. An address the walk
// cut short did not reach is not flagged but carried to the next compile
// (one that cannot be compiled is flagged at once); the most often queued
// address is compiled first.
TEST_F(RecompilerRecord, ACompileAfterAFrameIsSizedByItsTimeAndCarriesTheRest)
{
	// Two runs of NOPs ending in a loop, and an ILLEGAL word.
	const u32 run = 64, cold = 0, hot = 0x100, illegal = 0x200;
	mc.rom.assign(0x210 / 2, NOP);
	mc.rom[(cold + 2 * run) / 2] = bra8(-2);
	mc.rom[(hot + 2 * run) / 2] = bra8(-2);
	mc.rom[illegal / 2] = ILLEGAL;
	rc.init(mc.rom.data(), mc.size(), decode());
	// About ten NOP templates' worth after a frame.
	const size_t nop = nop_body().size();
	rc.set_compile_pace({1.0, 400.0, 0.0, 0.65 * 1024 / double(10 * nop), false});
	const size_t bound = rc.frame_bound().template_bytes;
	ASSERT_GT(bound, 5 * nop);
	ASSERT_LT(bound, 20 * nop);
	const size_t per_module = (bound + nop - 1) / nop;

	lookup(cold);
	for (int i = 0; i < 3; i++)
		lookup(hot);
	lookup(illegal);
	ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
	ASSERT_EQ(rc.modules().size(), 1u);
	EXPECT_EQ(rc.m_compiled_insns, per_module);
	EXPECT_NE(rc.mods()[hot / 2], 0);
	EXPECT_EQ(rc.mods()[cold / 2], 0);
	EXPECT_EQ(rc.failed()[cold / 2], 0);
	EXPECT_EQ(rc.failed()[illegal / 2], 1);
	EXPECT_TRUE(rc.pending().empty());
	ASSERT_EQ(rc.carried().size(), 1u);
	EXPECT_EQ(rc.carried()[0].address, cold);
	EXPECT_TRUE(rc.compile_due());

	// The next compile takes the carried address first.
	lookup(hot + 2 * u32(per_module));
	ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
	EXPECT_NE(rc.mods()[cold / 2], 0);
	EXPECT_EQ(rc.mods()[(hot + 2 * per_module) / 2], 0);
	ASSERT_EQ(rc.carried().size(), 1u);
	EXPECT_EQ(rc.carried()[0].address, hot + 2 * u32(per_module));
	// Frames that each reach the first word not compiled: the run is
	// compiled a module's worth a frame.
	for (int frame = 0; frame < 40 && rc.compile_due(); frame++) {
		ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
		u32 a = hot;
		while (a <= hot + 2 * run && rc.mods()[a / 2])
			a += 2;
		if (a <= hot + 2 * run)
			lookup(a);
	}
	EXPECT_FALSE(rc.compile_due());
	for (u32 a = hot; a <= hot + 2 * run; a += 2)
		EXPECT_NE(rc.mods()[a / 2], 0) << a;
	for (const recompiled_module &m : rc.modules())
		EXPECT_LE(m.records.size(), per_module);
}

// The power-on compile is not bounded by a frame's time: it makes modules
// of the full bound while its own time lasts, and carries the seeds left.
TEST_F(RecompilerRecord, ThePowerOnCompileGoesOnPastOneModulesBound)
{
	const size_t n = m68000_recompiler::max_module_instructions;
	// Three runs of a module's bound each, their ends loops.
	const u32 length = 2 * u32(n);
	mc.rom.assign((0x400 + 3 * length) / 2 + 8, NOP);
	std::vector<u32> seeds;
	for (u32 k = 0; k < 3; k++) {
		seeds.push_back(0x400 + k * length);
		mc.rom[(0x400 + (k + 1) * length - 2) / 2] = bra8(-2);
	}
	for (double power_on_ms : {1e9, 0.0}) {
		rc.init(mc.rom.data(), mc.size(), decode());
		rc.set_compile_pace({4.0, power_on_ms, 0.4, 0.016, false});
		ASSERT_TRUE(rc.compile_initial(seeds, error, templates())) << error;
		if (power_on_ms > 0) {
			EXPECT_GE(rc.modules().size(), 3u);
			EXPECT_TRUE(rc.carried().empty());
			for (u32 s : seeds)
				EXPECT_NE(rc.mods()[s / 2], 0) << s;
		} else {
			// No time for a second: the seeds the first left wait.
			EXPECT_EQ(rc.modules().size(), 1u);
			EXPECT_FALSE(rc.carried().empty());
			for (const auto &c : rc.carried())
				EXPECT_EQ(rc.mods()[c.address / 2], 0);
		}
	}
}

// With a heat gate, an address is queued once, when the count of its starts
// found no module reaches the gate's; the counts are halved after each
// window; the walk after a frame takes only code that ran (the entries
// aside): here the loop from its counted start, not the code beside it
// (what else a straight run takes: Walk.WithCountsTheStraightRunAfterACountedStartIsTaken).
// Without a gate every miss is queued.
TEST_F(RecompilerRecord, AHeatGateQueuesCodeThatRanOftenAndCompilesWhatRan)
{
	// A loop, then a branch back.
	const u32 hot = 0x100, cold = 0x180;
	put(hot, {NOP, NOP, NOP, bra8(-8)});
	put(cold, {NOP, bra8(-4)});
	rc.set_heat_gate({4, 2});
	ASSERT_TRUE(rc.gated());
	for (int i = 0; i < 3; i++) {
		lookup(hot);
		lookup(cold);
	}
	EXPECT_TRUE(rc.pending().empty());
	lookup(hot);
	EXPECT_EQ(rc.pending(), std::vector<u32>{hot});
	for (int i = 0; i < 300; i++)
		lookup(hot);
	EXPECT_EQ(rc.pending(), std::vector<u32>{hot}) << "queued once";
	EXPECT_EQ(rc.heat(hot), m68000_recompiler::most_heat) << "255 is a compiled start's";

	ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
	for (u32 a = hot; a < hot + 8; a += 2)
		EXPECT_NE(rc.mods()[a / 2], 0) << std::hex << a;
	EXPECT_EQ(rc.mods()[cold / 2], 0) << "never ran often";
	EXPECT_EQ(rc.m_compiled_insns, 4u);
	EXPECT_EQ(rc.heat(hot), 255);
	// A start queued and not compiled yet saturates below it.
	for (int i = 0; i < 300; i++)
		lookup(cold + 2);
	EXPECT_EQ(rc.heat(cold + 2), m68000_recompiler::most_heat);

	// Halved at the end of each window of two frames, a compiled start's
	// 255 kept.
	EXPECT_EQ(rc.heat(cold), 3);
	rc.frame_done();
	EXPECT_EQ(rc.heat(cold), 3);
	rc.frame_done();
	EXPECT_EQ(rc.heat(cold), 1);
	EXPECT_EQ(rc.heat(cold + 2), m68000_recompiler::most_heat / 2);
	EXPECT_EQ(rc.heat(hot), 255);
	EXPECT_EQ(rc.heat(hot + 2), 255);
	for (int i = 0; i < 3; i++)
		lookup(cold);
	EXPECT_EQ(rc.pending(), (std::vector<u32>{cold + 2, cold}));

	// No gate: every miss queued.
	rc.init(mc.rom.data(), mc.size(), decode());
	rc.set_heat_gate({});
	EXPECT_FALSE(rc.gated());
	lookup(cold);
	lookup(cold);
	EXPECT_EQ(rc.pending(), (std::vector<u32>{cold, cold}));
}

// With a heat gate the device looks up only the starts of blocks, so a loop
// queued at its first instruction but entered from the code before it is
// compiled from the farthest counted start (within max_fall_in bytes, after
// any compiled one) whose straight run falls into it: entered there, its
// every run is compiled. A run that cannot fall into it is not taken, nor
// one that runs through a compiled start on the way (which holds it already).
TEST_F(RecompilerRecord, AGatedCompileTakesTheCodeThatFallsIntoALoop)
{
	const u32 loop = 0x140;
	struct row {
		const char *what;
		u32 start;  // the counted starts before the loop: start and start + 4
		u16 before; // the word at loop - 2
		u32 compiled_from;
		u32 compiled_before = 0; // a module of two instructions there, compiled first
	};
	const std::vector<row> rows = {
	        {"falls in", loop - 8, NOP, loop - 8},
	        {"too far", loop - m68000_recompiler::max_fall_in - 2, NOP,
	         loop - m68000_recompiler::max_fall_in + 2},
	        {"a branch on the way", loop - 8, bra8(-4), loop},
	        {"a compiled start on the way", loop - 12, NOP, loop, loop - 6},
	};
	for (const row &r : rows) {
		mc.rom.assign(0x400 / 2, NOP);
		put(loop - 2, {r.before});
		put(loop, {NOP, bra8(-4)});
		rc.init(mc.rom.data(), mc.size(), decode());
		rc.set_heat_gate({4, 2});
		if (r.compiled_before) {
			const m68000_recompiler::walk_bound two{2,
			                                        m68000_recompiler::max_module_template_bytes};
			ASSERT_TRUE(
			        rc.compile_module({r.compiled_before}, error, templates(), nullptr, &two));
			ASSERT_EQ(rc.m_compiled_insns, 2u) << r.what;
		}
		lookup(r.start);
		lookup(r.start + 4);
		for (int i = 0; i < 4; i++)
			lookup(loop);
		const std::vector<u16> before = rc.mods();
		ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
		for (u32 a = r.compiled_from; a < loop + 4; a += 2)
			EXPECT_NE(rc.mods()[a / 2], 0) << r.what << std::hex << " " << a;
		// Nothing before it compiled by this compile.
		for (u32 a = std::min(r.start, r.compiled_from) - 2; a < r.compiled_from; a += 2)
			EXPECT_EQ(rc.mods()[a / 2], before[a / 2]) << r.what << std::hex << " " << a;
		EXPECT_EQ(rc.mods()[(r.compiled_from - 2) / 2], 0) << r.what;
	}
}

// With a heat gate the power-on compile takes a program one module holds
// whole, and nothing of a larger one (which is compiled where it runs often).
TEST_F(RecompilerRecord, AGatedPowerOnCompilesOnlyAProgramOneModuleHolds)
{
	const size_t n = m68000_recompiler::max_module_instructions;
	for (size_t length : {size_t(8), n + 8}) {
		mc.rom.assign(0x400 / 2 + length + 8, NOP);
		mc.rom[0x400 / 2 + length] = bra8(-2);
		rc.init(mc.rom.data(), mc.size(), decode());
		rc.set_heat_gate({4, 2});
		ASSERT_TRUE(rc.compile_initial({0x400}, error, templates())) << error;
		EXPECT_TRUE(rc.carried().empty());
		if (length < n) {
			EXPECT_EQ(rc.m_compiled_insns, length + 1);
		} else {
			EXPECT_TRUE(rc.modules().empty());
			EXPECT_FALSE(rc.compile_due());
		}
	}
}

TEST_F(RecompilerRecord, TooManyModules)
{
	put(0x20, {NOP, bra8(-4)});
	recompiler_test_access::modules(rc).assign(m68000_recompiler::max_modules, recompiled_module{});
	error = "earlier";
	EXPECT_FALSE(rc.compile_module({0x20}, error, templates()));
	EXPECT_EQ(error, "too many modules");
	EXPECT_EQ(rc.mods()[0x20 / 2], 0);
	EXPECT_EQ(rc.m_compiled_insns, 0u);
	EXPECT_EQ(rc.modules().size(), m68000_recompiler::max_modules);

	lookup(0x20);
	EXPECT_FALSE(rc.compile_pending(error, templates()));
	EXPECT_EQ(rc.failed()[0x20 / 2], 0);
	recompiler_test_access::modules(rc).clear();
}

} // namespace

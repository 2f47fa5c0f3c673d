// Random programs, interpreted against compiled: the same generated program
// runs on an interpreter-only machine and on one with compiled code, in
// random timeslices with interrupt lines raised and cleared between them,
// with and without plain-memory pages; every field of the record, the RAM,
// the cycle totals and the accesses outside plain memory must agree after
// every slice, and states saved with compiled code stopped mid-instruction
// must run on identically on a fresh interpreter. Longer sessions and the
// coverage report: the m68k_fuzz tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

#include "app/demo/pgm_demo.h"
#include "cpu68k/cpu_slot.h"
#include "recompiler/m68000_recompiler.h"
#include "tests/program_build.h"
#include "tools/m68k_fuzz/diff_run.h"

using namespace fuzz;

namespace
{

// The sanitizer build runs the handlers unoptimised: a tenth of the slices.
#if defined(__SANITIZE_ADDRESS__)
constexpr int slice_divisor = 10;
#else
constexpr int slice_divisor = 1;
#endif

const opcode_index &opcodes()
{
	static const opcode_index index = [] {
		m68000_cpu probe;
		probe.build_decode_table();
		return opcode_index(probe.m_decode_table);
	}();
	return index;
}

// The generator lays out extension words itself (to fill them with sensible
// values); the recompiler's walk measures the same instructions by the
// generated state flows.
// Both must give every instruction state's every opcode the same length.
TEST(RandomPrograms, ExtensionWordsAgreeWithTheStateFlows)
{
	const opcode_index &ix = opcodes();
	std::vector<ext_kind> ext;
	int checked = 0;
	for (int state = 10; state < M68K_STATE_COUNT; state++) {
		for (u16 op : ix.by_state[state]) {
			ASSERT_TRUE(extension_words(op, ext))
			        << std::hex << op << " " << m68000_state_infos[state].name;
			u32 words = 0;
			for (ext_kind k : ext)
				words += u32(ext_words(k));
			ASSERT_EQ(2 + 2 * words, m68000_state_flows[state].length)
			        << std::hex << op << " " << m68000_state_infos[state].name;
			checked++;
		}
	}
	EXPECT_GT(checked, 40000);
}

TEST(RandomPrograms, TheSameSeedGivesTheSameProgram)
{
	memory_map map = board_memory_map();
	program a = generate_program(5, map, opcodes()), b = generate_program(5, map, opcodes()),
	        c = generate_program(6, map, opcodes());
	EXPECT_EQ(a.image, b.image);
	EXPECT_EQ(a.entries, b.entries);
	EXPECT_NE(a.image, c.image);
	EXPECT_LE(a.code_bytes, CODE_LIMIT);
	// Every random instruction is one a state draws from.
	for (u16 s : a.placed_states)
		EXPECT_TRUE(std::binary_search(opcodes().random_states.begin(), opcodes().random_states.end(),
		                               s));
}

// Whatever the blocks do, the program gets back to its dispatcher and goes
// on to the next block: the processor never halts and the blocks keep
// coming, with exceptions of every kind along the way.
TEST(RandomPrograms, ProgramsRecoverFromWhateverTheyDo)
{
	memory_map map = board_memory_map();
	std::vector<u64> taken(64);
	for (u64 seed = 1; seed <= 3; seed++) {
		program p = generate_program(seed, map, opcodes());
		auto m = make_machine(p.image, {false, false});
		std::string error;
		ASSERT_TRUE(m->power_on({}, error)) << error;
		std::vector<u64> starts(CODE_LIMIT / 2);
		m->watch(nullptr, &starts);
		rng r(seed);
		for (int i = 0; i < 3000 / slice_divisor; i++) {
			if (i % 7 == 0)
				m->set_line(int(1 + r.below(6)), cpu_slot::LINE_HOLD);
			m->run(500);
			ASSERT_NE(m->cpu().m_inst_state, S_DOUBLE_FAULT)
			        << "seed " << seed << ", slice " << i;
		}
		EXPECT_GT(m->ram()[NEXT_BLOCK / 2], 64 / slice_divisor) << "seed " << seed;
		for (int v = 2; v < 64; v++)
			taken[v] += starts[p.handlers[v] / 2];
	}
	for (int v : {3, 4, 5, 6, 7, 9, 10, 11, 47}) // address error ... line F, TRAP #15
		EXPECT_GT(taken[v], 0u) << "vector " << v;
	EXPECT_GT(taken[25] + taken[26] + taken[27] + taken[28] + taken[29] + taken[30], 0u);
}

// The comparison names the first field, RAM word or bus access that differs.
TEST(RandomPrograms, FirstDifferenceNamesWhatDiffers)
{
	program p = generate_program(1, board_memory_map(), opcodes());
	auto a = make_machine(p.image, {false, false}), b = make_machine(p.image, {false, false});
	std::string error;
	ASSERT_TRUE(a->power_on({}, error) && b->power_on({}, error));
	a->run(100);
	b->run(100);
	EXPECT_EQ(first_difference(*a, *b), "");

	b->cpu().m_da[12] ^= 0x10;
	EXPECT_EQ(
	        first_difference(*a, *b), "field m_da[12]: 0x" + [&] {
		        char s[16];
		        std::snprintf(s, sizeof s, "%x / 0x%x", a->cpu().m_da[12], b->cpu().m_da[12]);
		        return std::string(s);
	        }());
	b->cpu().m_da[12] ^= 0x10;
	b->cpu().m_movemr ^= 1;
	EXPECT_EQ(first_difference(*a, *b).rfind("field m_movemr: ", 0), 0u);
	b->cpu().m_movemr ^= 1;

	b->ram()[0x10] ^= 1;
	EXPECT_EQ(first_difference(*a, *b).rfind("RAM word at RAM base + 0x20: ", 0), 0u);
	b->ram()[0x10] ^= 1;

	bus_event e;
	e.address = 0x400000;
	b->log.add(e);
	EXPECT_EQ(first_difference(*a, *b).rfind("bus accesses outside plain memory: ", 0), 0u);
}

// The module texts a run dumps (PGM_RECOMP_DUMP) are the same every run:
// the compiles are not paced by the host's clock. The second compiled
// machine, which takes the damaged states, writes into a folder of its own
// rather than over the first one's files.
TEST(RandomPrograms, DumpedTextsAreTheSameEveryRun)
{
	namespace fs = std::filesystem;
	program p = generate_program(3, board_memory_map(), opcodes());
	run_options o;
	o.seed = 3;
	o.slices = 3000 / slice_divisor;
	o.damaged = 4;
	const fs::path root = fs::temp_directory_path() / ("fuzz_dump_" + std::to_string(::getpid()));
	auto dump = [&](const char *name) {
		fs::path dir = root / name;
		fs::create_directories(dir);
		EXPECT_EQ(setenv("PGM_RECOMP_DUMP", dir.c_str(), 1), 0);
		run_report r = run_differential(p, 3, o);
		unsetenv("PGM_RECOMP_DUMP");
		EXPECT_TRUE(r.ok) << r.failure;
		EXPECT_GT(r.damaged_loaded + r.damaged_refused, 0);
		std::map<std::string, std::string> texts;
		for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
			if (e.is_regular_file()) {
				std::ifstream in(e.path(), std::ios::binary);
				texts[fs::relative(e.path(), dir).string()] =
				        std::string(std::istreambuf_iterator<char>(in), {});
			}
		return texts;
	};
	std::map<std::string, std::string> a = dump("a"), b = dump("b");
	fs::remove_all(root);
	EXPECT_TRUE(a.count("module0.c"));
	EXPECT_TRUE(a.count("machine1/module0.c"));
	EXPECT_TRUE(a == b);
}

// A saved state is refused when it is cut short or too long.
TEST(RandomPrograms, MachineStatesOfTheWrongSizeAreRefused)
{
	program p = generate_program(2, board_memory_map(), opcodes());
	auto m = make_machine(p.image, {false, false});
	std::string error;
	ASSERT_TRUE(m->power_on({}, error));
	m->run(1000);
	std::vector<u8> state;
	m->save(state);
	std::vector<u8> shorter(state.begin(), state.end() - 1), longer = state;
	longer.push_back(0);
	EXPECT_FALSE(m->load(shorter));
	EXPECT_FALSE(m->load(longer));
	EXPECT_TRUE(m->load(state));
}

struct config {
	u64 program_seed;
	budget_profile budgets;
	bool pages, seeds;
	int slices;
	bool gated = false;
};

std::string name(const config &c)
{
	return "seed" + std::to_string(c.program_seed) + "_" + profile_name(c.budgets) +
	       (c.pages ? "_pages" : "_nopages") + (c.seeds ? "_seeded" : "_lazy") +
	       (c.gated ? "_gated" : "");
}

void PrintTo(const config &c, std::ostream *os)
{
	*os << name(c);
}

// Each program in one schedule: budgets down to one cycle (a cut at nearly
// every access) and up to thousands, pages on and off, the power-on compile
// of every entry or only of the vectors (the rest compiled frame by frame);
// and damaged copies of the compiled machine's state, refused or run alike.
const config configs[] = {
        {1, budget_profile::mixed, true, true, 3000},
        {2, budget_profile::tiny, false, true, 20000},
        {3, budget_profile::small, true, false, 10000},
        {4, budget_profile::large, false, true, 600},
        {5, budget_profile::mixed, false, false, 3000},
        {6, budget_profile::tiny, true, false, 20000},
        {7, budget_profile::large, true, false, 600},
        {8, budget_profile::small, false, true, 10000},
        {9, budget_profile::mixed, true, false, 3000},
        {10, budget_profile::small, true, true, 10000},
        {11, budget_profile::large, false, false, 600},
        {12, budget_profile::tiny, true, true, 20000},
        // A word write at an odd address in the exact rendering with the
        // budget already spent: it is cut off and its cycles are counted
        // there, as on the handlers (not handed to them in a later slice).
        {255, budget_profile::large, false, true, 6000},
        // Compiled after a frame only where the code ran often, the walk
        // stopped at what did not run: modules of pieces of the program.
        {13, budget_profile::mixed, true, false, 3000, true},
        {14, budget_profile::tiny, true, true, 20000, true},
        {15, budget_profile::small, false, false, 10000, true},
};

struct CompiledAgainstInterpreted : ::testing::TestWithParam<config> {
};

TEST_P(CompiledAgainstInterpreted, EqualAtEverySliceAndAfterEveryResume)
{
	const config &c = GetParam();
	program p = generate_program(c.program_seed, board_memory_map(), opcodes());
	run_options o;
	o.seed = c.program_seed;
	o.budgets = c.budgets;
	o.pages = c.pages;
	o.seeds = c.seeds;
	o.gated = c.gated;
	o.slices = c.slices / slice_divisor;
	o.resumes = 3;
	o.resume_slices = 300 / slice_divisor;
	o.damaged = 4;
	o.damaged_slices = 100 / slice_divisor;
	run_report r = run_differential(p, c.program_seed, o);
	ASSERT_TRUE(r.ok) << r.failure;
	// The run did what it is for: compiled code ran (the interpreted count
	// is no measure: a STOP waiting for an interrupt is an instruction start
	// every 4 cycles), stopped mid-instruction, and such a stop was resumed
	// on the interpreter. (The sanitizer build's short runs look for memory
	// faults only.)
	// (Slices of 1 to 8 cycles enter few lean bodies: one that goes on
	// untested into the next asks for a budget that covers both.)
	if (slice_divisor == 1) {
		EXPECT_GT(r.native, 400u);
		EXPECT_GT(r.module_yields, 0u);
		EXPECT_GT(r.resumes, 0);
		EXPECT_GT(r.damaged_loaded + r.damaged_refused, 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledAgainstInterpreted, ::testing::ValuesIn(configs),
                         [](const ::testing::TestParamInfo<config> &info) { return name(info.param); });

// The board's workloads through the same run, as the board runs them:
// lines 4 and 6 raised until acknowledged, states resumed from inside
// compiled code, with and without pages. The C workload's start-up code marks
// any other exception as a fault (at -O2 a run of its main takes about 1.2
// million cycles); the demo checks its own results.
struct workload {
	const char *name;
	budget_profile budgets;
	bool pages;
};

void PrintTo(const workload &w, std::ostream *os)
{
	*os << w.name << " " << profile_name(w.budgets) << (w.pages ? " pages" : " no pages");
}

struct WorkloadAgainstInterpreted : ::testing::TestWithParam<workload> {
};

TEST_P(WorkloadAgainstInterpreted, EqualAtEverySliceAndAfterEveryResume)
{
	const workload &w = GetParam();
	const bool demo = std::string(w.name) == "demo";
	program p;
	if (demo) {
		p.image = image_words(std::vector<u8>(pgm_demo_image, pgm_demo_image + pgm_demo_image_size));
	} else {
		if (!program_build::c_tools_present())
			GTEST_SKIP() << "no m68k-linux-gnu-gcc / binutils: the C programs are not built";
		std::string error;
		std::vector<u8> bytes = program_build::build_c(w.name, error);
		ASSERT_FALSE(bytes.empty()) << error;
		p.image = image_words(bytes);
	}
	run_options o;
	o.budgets = w.budgets;
	o.pages = w.pages;
	o.slices = 5000 / slice_divisor;
	o.lines = {4, 6};
	o.assert_percent = o.clear_percent = 0;
	o.line_percent = 30;
	o.resumes = 3;
	o.resume_slices = 300 / slice_divisor;
	run_report r = run_differential(p, 0, o);
	ASSERT_TRUE(r.ok) << r.failure;
	if (slice_divisor == 1) {
		EXPECT_GT(r.resumes, 0);
	}
	if (demo) {
		pgm_demo_report d = pgm_demo_check(r.ram.data());
		EXPECT_TRUE(d.ok) << "fault " << std::hex << d.fault;
		if (slice_divisor == 1 && w.budgets != budget_profile::small) {
			EXPECT_GT(d.passes, 0u); // long enough for a pass
		}
		return;
	}
	// The start-up code's mailbox at the start of work RAM.
	auto ram_long = [&](u32 offset) { return u32(r.ram[offset / 2]) << 16 | r.ram[offset / 2 + 1]; };
	EXPECT_EQ(ram_long(0x0c), 0u); // no fault
	if (slice_divisor == 1) {
		EXPECT_GT(ram_long(0x04), 0u); // runs of main finished
	}
}

INSTANTIATE_TEST_SUITE_P(Board, WorkloadAgainstInterpreted,
                         ::testing::Values(workload{"-O2", budget_profile::mixed, true},
                                           workload{"-O0", budget_profile::large, false},
                                           workload{"demo", budget_profile::mixed, true},
                                           workload{"demo", budget_profile::small, false}),
                         [](const auto &info) {
	                         const workload &w = info.param;
	                         std::string n = w.name[0] == '-' ? std::string("C") + (w.name + 1) : w.name;
	                         return n + "_" + profile_name(w.budgets) + (w.pages ? "_pages" : "_nopages");
                         });

} // namespace

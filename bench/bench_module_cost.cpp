// A module's fixed cost: one-instruction modules compiled one after another
// (walk, text, TinyCC, install), as the board compiles them after a frame
// but with nearly nothing in them, so that what every module pays alone is
// measured. module_cost/<instruction>_<rendering>: microseconds a module
// (us_per_module); module_cost/tinycc_empty: TinyCC started, given an empty
// text and deleted, as the install does, the floor no module text lowers
// (_cold: the caches swept before each).
// bench/module_cost.sh counts the host instructions a module takes under
// callgrind, inside timed_modules only.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <libtcc.h>

#include "cpu68k/m68000_cpu.h"
#include "cpu68k/m68000_pages.h"
#include "recompiler/m68000_recompiler.h"

namespace
{

// The modules compiled between two inits of the recompiler.
constexpr int MODULES_PER_BATCH = 64;
constexpr u32 AT = 0x400;

// One page of image holding the instruction at AT, read as plain memory.
struct one_instruction {
	std::vector<u16> rom = std::vector<u16>(m68000_pages::words_per_page, 0x4e71);
	m68000_pages pages{};
	m68000_cpu probe;
	m68000_recompiler rc;
	bool lean;

	one_instruction(u16 opcode, bool with_pages) : lean(with_pages)
	{
		probe.start();
		rom[AT / 2] = opcode;
		pages.read[0] = rom.data();
		reset();
	}
	void reset()
	{
		rc.init(rom.data(), u32(rom.size() * 2), probe.m_decode_table);
		rc.set_pages(lean ? &pages : nullptr);
	}
	bool compile(std::string &error)
	{
		static const m68000_recompiler::walk_bound one{1,
		                                               m68000_recompiler::max_module_template_bytes};
		rc.forget_address(AT);
		return rc.compile_module({AT}, error, m68000_templates, nullptr, &one);
	}
};

// The timed part. Not inlined: bench/module_cost.sh counts host
// instructions inside this function only.
__attribute__((noinline)) bool timed_modules(one_instruction &m, int count, std::string &error)
{
	for (int k = 0; k < count; k++)
		if (!m.compile(error))
			return false;
	return true;
}

void module_cost(benchmark::State &state, u16 opcode, bool lean)
{
	one_instruction m(opcode, lean);
	std::string error;
	// The first compile of the process builds the tables every later one
	// shares: not a module's cost.
	if (!m.compile(error) || (lean && !m.rc.lean_pages())) {
		state.SkipWithError(error.empty() ? "no lean pages" : error.c_str());
		return;
	}
	double modules = 0;
	for (auto _ : state) {
		if (!timed_modules(m, MODULES_PER_BATCH, error)) {
			state.SkipWithError(error.c_str());
			return;
		}
		modules += MODULES_PER_BATCH;
		state.PauseTiming();
		m.reset();
		state.ResumeTiming();
	}
	state.counters["modules"] = modules;
	state.counters["us_per_module"] =
	        benchmark::Counter(modules, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

__attribute__((noinline)) bool timed_modules_empty(int count)
{
	for (int k = 0; k < count; k++) {
		TCCState *s = tcc_new();
		if (!s)
			return false;
		tcc_set_options(s, "-nostdlib -nostdinc");
		tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
		bool ok = tcc_compile_string(s, "") == 0;
		tcc_delete(s);
		if (!ok)
			return false;
	}
	return true;
}

// With cold: each compile after a sweep of 64 MB (untimed), which leaves
// the caches as the frames between a run's compiles do.
void tinycc_empty(benchmark::State &state, bool cold)
{
	std::vector<char> sweep(cold ? 64 << 20 : 0, 1);
	double modules = 0;
	for (auto _ : state) {
		if (cold) {
			state.PauseTiming();
			for (size_t at = 0; at < sweep.size(); at += 64)
				sweep[at]++;
			benchmark::DoNotOptimize(sweep.data());
			state.ResumeTiming();
		}
		int count = cold ? 1 : MODULES_PER_BATCH;
		if (!timed_modules_empty(count)) {
			state.SkipWithError("TinyCC failed");
			return;
		}
		modules += count;
	}
	state.counters["modules"] = modules;
	state.counters["us_per_module"] =
	        benchmark::Counter(modules, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// NOP (a lean body); ADD.W (A0),D0 (a lean body that reads memory); ORI #,SR
// (exact only); NOP without the pages (the exact rendering alone).
BENCHMARK_CAPTURE(module_cost, nop_lean, 0x4e71, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(module_cost, add_w_mem_lean, 0xd050, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(module_cost, ori_sr_lean, 0x007c, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(module_cost, nop_exact, 0x4e71, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(tinycc_empty, tinycc_empty, false)
        ->Name("module_cost/tinycc_empty")
        ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(tinycc_empty, tinycc_empty_cold, true)
        ->Name("module_cost/tinycc_empty_cold")
        ->Unit(benchmark::kMicrosecond);

} // namespace

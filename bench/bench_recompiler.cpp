// Emulated cycles per second on the interpreter and in compiled code, on the
// programs of the differential test (the assembled one and the C workload at
// -O2 and -O0), and the compile time per instruction. Compiled code runs
// with the board's plain-memory pages (`_pages`) and without them, every
// access through the bus. bench/README.md gives the callgrind command for
// host instructions and cache misses.
//
// Each run gives the CPU 2000-cycle slices and raises an interrupt before
// every slice, so that the program's STOP waits stay short. The compiled
// board compiles what it meets frame by frame, as the board does, until
// nothing new is queued; only then is it timed. The warm-up lasts at least
// four million cycles, longer than a run of the C workload's main, so that
// the targets of its jump tables and returns are compiled too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "tests/program_build.h"

using namespace program_build;

namespace
{

constexpr s32 SLICE = 2000;
constexpr int SLICES_PER_RUN = 500; // one million cycles

const std::vector<u8> &program(const std::string &name)
{
	static std::map<std::string, std::vector<u8>> images;
	auto it = images.find(name);
	if (it == images.end()) {
		std::string error;
		// "-O2", "-O0": the C workload built at that level.
		std::vector<u8> bytes = name.rfind("-O", 0) == 0
		                                ? build_c(name, error)
		                                : assemble(programs_dir() + "/" + name, error);
		if (bytes.empty())
			std::fprintf(stderr, "%s\n", error.c_str());
		it = images.emplace(name, bytes).first;
	}
	return it->second;
}

void run_slices(pgm_board &r, int slices, int &line)
{
	for (int i = 0; i < slices; i++) {
		raise(r, line);
		line = line == 4 ? 6 : 4;
		pgm_board_timeslice(r, SLICE);
	}
}

// The timed part. Not inlined: the callgrind command of bench/README.md
// counts host instructions inside this function only.
__attribute__((noinline)) void timed_slices(pgm_board &r, int slices, int &line)
{
	run_slices(r, slices, line);
}

// A board that has run until a frame queued nothing new. Without pages the
// CPU is not given the board's plain-memory pages.
std::unique_ptr<pgm_board> warmed_up(const std::vector<u8> &image, bool compiled, std::string &error,
                                     bool pages = true)
{
	std::unique_ptr<pgm_board> r = powered_board(image, compiled, error);
	if (!r)
		return nullptr;
	if (!pages)
		r->m_maincpu.m_pages = nullptr;
	int line = 4;
	for (int frame = 0; frame < 400; frame++) {
		run_slices(*r, 20, line);
		bool quiet = r->m_recompiler.pending().empty();
		if (!end_frame(*r, error))
			return nullptr;
		if (compiled && quiet && frame >= 100)
			break;
	}
	return r;
}

void run_program(benchmark::State &state, const std::string &name, bool compiled, bool pages = true)
{
	const std::vector<u8> &image = program(name);
	if (image.empty()) {
		state.SkipWithError("program could not be built");
		return;
	}
	std::string error;
	std::unique_ptr<pgm_board> r = warmed_up(image, compiled, error, pages);
	if (!r) {
		state.SkipWithError(error.c_str());
		return;
	}
	int line = 4;
	u64 cycles_before = r->m_maincpu_slot.total;
	u64 native_before = r->m_maincpu.m_native_insns, interp_before = r->m_maincpu.m_interpreted_insns;
	for (auto _ : state)
		timed_slices(*r, SLICES_PER_RUN, line);
	double cycles = double(r->m_maincpu_slot.total - cycles_before);
	double native = double(r->m_maincpu.m_native_insns - native_before);
	double interp = double(r->m_maincpu.m_interpreted_insns - interp_before);
	state.counters["cycles_per_s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
	state.counters["insns_per_s"] = benchmark::Counter(native + interp, benchmark::Counter::kIsRate);
	state.counters["native_share"] = native / (native + interp);
	// Emulated instructions of the timed part: host instructions and cache
	// misses (callgrind) divide by this.
	state.counters["insns"] = native + interp;
	if (compiled) {
		state.counters["modules"] = double(r->m_recompiler.modules().size());
		state.counters["compiled_insns"] = double(r->m_recompiler.m_compiled_insns);
		state.counters["compile_us_per_insn"] =
		        1000.0 * r->m_recompiler.m_compile_ms / double(r->m_recompiler.m_compiled_insns);
	}
}

// Both ways on the same work, one after the other: the ratio of the times.
void speedup(benchmark::State &state, const std::string &name, bool pages)
{
	const std::vector<u8> &image = program(name);
	if (image.empty()) {
		state.SkipWithError("program could not be built");
		return;
	}
	std::string error;
	std::unique_ptr<pgm_board> interp = warmed_up(image, false, error);
	std::unique_ptr<pgm_board> comp = warmed_up(image, true, error, pages);
	if (!interp || !comp) {
		state.SkipWithError(error.c_str());
		return;
	}
	using clock = std::chrono::steady_clock;
	double t_interp = 0, t_comp = 0;
	int li = 4, lc = 4;
	for (auto _ : state) {
		auto a = clock::now();
		run_slices(*interp, SLICES_PER_RUN, li);
		auto b = clock::now();
		run_slices(*comp, SLICES_PER_RUN, lc);
		auto c = clock::now();
		t_interp += std::chrono::duration<double>(b - a).count();
		t_comp += std::chrono::duration<double>(c - b).count();
	}
	state.counters["compiled_over_interpreted"] = t_interp / t_comp;
}

// Compiling everything the program reaches in one module, from scratch.
void compile_all(benchmark::State &state, const std::string &name)
{
	const std::vector<u8> &image = program(name);
	if (image.empty()) {
		state.SkipWithError("program could not be built");
		return;
	}
	std::string error;
	std::unique_ptr<pgm_board> r = warmed_up(image, true, error);
	if (!r) {
		state.SkipWithError(error.c_str());
		return;
	}
	std::vector<u32> seeds;
	for (u32 i = 0; i < r->m_recompiler.mods().size(); i++)
		if (r->m_recompiler.mods()[i])
			seeds.push_back(2 * i);
	m68000_recompiler rc;
	double insns = 0;
	for (auto _ : state) {
		rc.init(r->m_program, r->m_image_bytes, r->m_maincpu.m_decode_table);
		rc.set_pages(&r->m_pages);
		if (!rc.compile_initial(seeds, error)) {
			state.SkipWithError(error.c_str());
			return;
		}
		insns += rc.m_compiled_insns;
	}
	state.counters["insns"] = double(rc.m_compiled_insns);
	state.counters["us_per_insn"] =
	        benchmark::Counter(insns, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(run_program, flow_interpreted, "flow.s", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_program, flow_compiled, "flow.s", true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_program, flow_compiled_pages, "flow.s", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(speedup, flow, "flow.s", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(speedup, flow_pages, "flow.s", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compile_all, flow, "flow.s")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_program, c_O2_interpreted, "-O2", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_program, c_O2_compiled, "-O2", true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_program, c_O2_compiled_pages, "-O2", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(speedup, c_O2, "-O2", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(speedup, c_O2_pages, "-O2", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compile_all, c_O2, "-O2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_program, c_O0_interpreted, "-O0", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_program, c_O0_compiled, "-O0", true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_program, c_O0_compiled_pages, "-O0", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(speedup, c_O0, "-O0", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(speedup, c_O0_pages, "-O0", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compile_all, c_O0, "-O0")->Unit(benchmark::kMillisecond);

} // namespace

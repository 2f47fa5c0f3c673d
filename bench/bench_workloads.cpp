// Whole programs on the board, frame by frame as the runner runs them,
// interpreted and compiled: the bundled demo, the game-like program busy
// (bench/game, more than a frame of work a tick) and idle (most of each
// frame waiting in STOP for the next vblank), the C workload at -O2, and a
// program that leaves its modules every few instructions (module_exits.s).
//
// - frames/<workload>_<mode>: emulated seconds per wall second
//   (x_real_time), and insns, the emulated instructions of the timed part
//   (callgrind divides by it: bench/README.md).
// - ratio/<workload>: interpreter and compiled code timed in turn in one
//   run; compiled_over_interpreted above 1 means compiled code is faster.
// - short_budget/<cycles>: the busy game in slices of 1 to 64 cycles, the
//   interrupts raised where the frame's lines put them; the same ratio.
// - compile_cost/<workload>: everything the warmed-up board compiled,
//   compiled again from scratch, against the interpreter running the
//   workload, in the same iterations: microseconds of compile per
//   instruction, of interpretation per instruction, and their ratio.
// - compile_modules/<workload>: the same, but each module the board holds
//   written and compiled again from its own instructions (text and TinyCC,
//   not the walk), so that the fixed cost of each compile weighs as it
//   does in the board's own modules (module_exits: two-instruction
//   routines, modules of a few dozen instructions).
//   Both also give the compile's processor time per instruction and its
//   ratio to the interpreter's (compile_cpu_us_per_insn,
//   compile_over_interp_cpu): steadier on a loaded machine.
//
// A compiled board is first run until its modules are merged as the
// runner's whole run merges them and a frame leaves nothing new to
// compile; every timed board's result is checked against the host's where
// the program has one, so that a run that went wrong is not a figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/demo/pgm_demo.h"
#include "bench/game/game_check.h"
#include "board/pgm_board.h"
#include "tests/program_build.h"

namespace host_c
{
#include "tests/programs/cwork.c"
}

namespace
{

using clock_type = std::chrono::steady_clock;

double thread_seconds()
{
	timespec t{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

constexpr int FRAMES_PER_ITERATION = 60; // about one emulated second

struct workload {
	std::vector<u8> image;
	// Empty when what the board left is right, else what is wrong.
	std::function<std::string(const pgm_board &)> check;
};

std::string checked(bool ok, const char *what)
{
	return ok ? std::string() : std::string(what) + ": the result does not match the host's";
}

std::vector<u8> image_file(const std::string &name)
{
	std::vector<u8> bytes;
	if (FILE *f = std::fopen((std::string(M68K_BENCH_IMAGES) + "/" + name).c_str(), "rb")) {
		for (int c; (c = std::fgetc(f)) != EOF;)
			bytes.push_back(u8(c));
		std::fclose(f);
	}
	return bytes;
}

const workload &get_workload(const std::string &name)
{
	static std::map<std::string, workload> all;
	auto it = all.find(name);
	if (it != all.end())
		return it->second;
	workload w;
	if (name == "demo") {
		w.image.assign(pgm_demo_image, pgm_demo_image + pgm_demo_image_size);
		w.check = [](const pgm_board &b) { return checked(pgm_demo_check(b.m_work_ram).ok, "demo"); };
	} else if (name == "game_busy" || name == "game_idle") {
		w.image = image_file(name + ".bin");
		w.check = [](const pgm_board &b) { return checked(game_check(b.m_work_ram).ok, "game"); };
	} else if (name == "c_O2") {
		// Every run of the C workload ends with the same result; after
		// two runs it stands whole in RAM whenever the board stops.
		w.image = image_file("cwork_O2.bin");
		w.check = [](const pgm_board &b) {
			static const u32 expected = host_c::cwork();
			using namespace program_build;
			return checked(ram_long(b, C_FAULT) == 0 && ram_long(b, C_PASSES) >= 2 &&
			                       ram_long(b, C_RESULT) == expected,
			               "C workload");
		};
	} else {
		w.image = image_file(name + ".bin");
		w.check = [](const pgm_board &) { return std::string(); };
	}
	return all.emplace(name, std::move(w)).first->second;
}

// A slice of the whole frame: the frame as the board runs it.
constexpr s32 whole_frame = PGM_FRAME_CYCLES;

// Frames as pgm_board_run_frame runs them (whole_frame: one slice from each
// interrupt to the next), or of 264 lines, each line run in slices of at
// most slice cycles with the level 4 and 6 lines raised where the frame
// raises them, then the compile of what the frame queued.
void run_frames(pgm_board &b, int frames, s32 slice)
{
	for (int f = 0; f < frames; f++) {
		if (slice >= whole_frame) {
			pgm_board_run_frame(b);
			continue;
		}
		for (int line = 0; line < PGM_LINES; line++) {
			if (line == 0)
				pgm_board_set_input(b, PGM_LINE_IRQ, cpu_slot::LINE_HOLD);
			else if (line == PGM_VBLANK_LINE)
				pgm_board_set_input(b, PGM_VBLANK_IRQ, cpu_slot::LINE_HOLD);
			for (s32 left = PGM_LINE_CYCLES; left > 0; left -= slice)
				pgm_board_timeslice(b, left < slice ? left : slice);
		}
		pgm_board_compile_pending(b);
	}
}

// The timed part. Not inlined: the callgrind commands of bench/README.md
// count host instructions inside this function only.
__attribute__((noinline)) void timed_frames(pgm_board &b, int frames, s32 slice)
{
	run_frames(b, frames, slice);
}

// A compiled board's modules reach their final shape only once the jumps
// between them have paid for merging them: 400 to 1300 frames into the
// bundled workloads. Timed before, the figures would weigh the calls
// between modules that the runner's whole run leaves behind early on.
constexpr int steady_frames = 1500;

// A powered board, run until a frame queued nothing new and left no modules
// to merge, compiled code at least steady_frames; null with the message in
// error.
std::unique_ptr<pgm_board> warmed_up(const workload &w, bool compiled, std::string &error)
{
	if (w.image.empty()) {
		error = "the program's image is missing (build the bench_images target)";
		return nullptr;
	}
	std::unique_ptr<pgm_board> b = program_build::powered_board(w.image, compiled, error);
	if (!b)
		return nullptr;
	const int least = compiled ? steady_frames : 10;
	for (int f = 0; f < least + 600; f++) {
		bool quiet = !b->m_recompiler.compile_due();
		run_frames(*b, 1, whole_frame);
		if (quiet && f >= least)
			break;
	}
	if (compiled && !pgm_board_native_active(*b)) {
		error = "compiled code was switched off: " + b->recompiler_error;
		return nullptr;
	}
	return b;
}

u64 emulated_insns(const pgm_board &b)
{
	return b.m_maincpu.m_native_insns + b.m_maincpu.m_interpreted_insns;
}

// False, with the benchmark marked, when the board's result is wrong.
bool result_ok(benchmark::State &state, const workload &w, const pgm_board &b)
{
	std::string wrong = w.check(b);
	if (!wrong.empty())
		state.SkipWithError(wrong.c_str());
	return wrong.empty();
}

void frames(benchmark::State &state, const std::string &name, bool compiled)
{
	const workload &w = get_workload(name);
	std::string error;
	std::unique_ptr<pgm_board> b = warmed_up(w, compiled, error);
	if (!b) {
		state.SkipWithError(error.c_str());
		return;
	}
	u64 cycles_before = b->m_maincpu_slot.total, insns_before = emulated_insns(*b);
	u64 native_before = b->m_maincpu.m_native_insns;
	for (auto _ : state)
		timed_frames(*b, FRAMES_PER_ITERATION, whole_frame);
	double insns = double(emulated_insns(*b) - insns_before);
	state.counters["x_real_time"] =
	        benchmark::Counter(double(b->m_maincpu_slot.total - cycles_before) / PGM_MAINCPU_CLOCK,
	                           benchmark::Counter::kIsRate);
	state.counters["insns"] = insns;
	state.counters["native_share"] = double(b->m_maincpu.m_native_insns - native_before) / insns;
	result_ok(state, w, *b);
}

// Interpreter and compiled code on the same work, one after the other in
// each iteration: the ratio of their times.
void interleaved(benchmark::State &state, const std::string &name, int frames_per_iteration, s32 slice)
{
	const workload &w = get_workload(name);
	std::string error;
	std::unique_ptr<pgm_board> interp = warmed_up(w, false, error);
	std::unique_ptr<pgm_board> comp = interp ? warmed_up(w, true, error) : nullptr;
	if (!comp) {
		state.SkipWithError(error.c_str());
		return;
	}
	double t_interp = 0, t_comp = 0;
	for (auto _ : state) {
		auto a = clock_type::now();
		run_frames(*interp, frames_per_iteration, slice);
		auto b = clock_type::now();
		run_frames(*comp, frames_per_iteration, slice);
		auto c = clock_type::now();
		t_interp += std::chrono::duration<double>(b - a).count();
		t_comp += std::chrono::duration<double>(c - b).count();
	}
	state.counters["compiled_over_interpreted"] = t_interp / t_comp;
	if (result_ok(state, w, *interp))
		result_ok(state, w, *comp);
}

void ratio(benchmark::State &state, const std::string &name)
{
	interleaved(state, name, FRAMES_PER_ITERATION, whole_frame);
}

void short_budget(benchmark::State &state)
{
	interleaved(state, "game_busy", 2, s32(state.range(0)));
}

// Compiles what the warmed-up board compiled again in a fresh recompiler:
// all of it as one module (compile_initial from every address), or module
// by module from each one's own instructions.
bool compile_again(const pgm_board &board, m68000_recompiler &rc, bool per_module, std::string &error)
{
	const m68000_recompiler &had = board.m_recompiler;
	if (per_module) {
		for (const auto &m : had.modules())
			if (!m.records.empty() &&
			    !rc.install_module(rc.module_text(m.records, m68000_templates), m.records, error))
				return false;
		return true;
	}
	// Every address the board compiled, as one list of seeds.
	std::vector<u32> seeds;
	for (u32 i = 0; i < had.mods().size(); i++)
		if (had.mods()[i])
			seeds.push_back(2 * i);
	return rc.compile_initial(seeds, error);
}

void compile_cost(benchmark::State &state, const std::string &name, bool per_module)
{
	const workload &w = get_workload(name);
	std::string error;
	std::unique_ptr<pgm_board> comp = warmed_up(w, true, error);
	std::unique_ptr<pgm_board> interp = comp ? warmed_up(w, false, error) : nullptr;
	if (!interp) {
		state.SkipWithError(error.c_str());
		return;
	}
	double t_compile = 0, t_interp = 0, compiled = 0, interpreted = 0;
	// The same on the thread's processor time, which a loaded machine
	// inflates far less than the time that passes.
	double cpu_compile = 0, cpu_interp = 0;
	for (auto _ : state) {
		m68000_recompiler rc;
		double cpu_a = thread_seconds();
		auto a = clock_type::now();
		rc.init(comp->m_program, comp->m_image_bytes, comp->m_maincpu.m_decode_table);
		rc.set_pages(&comp->m_pages);
		bool ok = compile_again(*comp, rc, per_module, error);
		auto b = clock_type::now();
		double cpu_b = thread_seconds();
		u64 before = emulated_insns(*interp);
		run_frames(*interp, 10, whole_frame);
		auto c = clock_type::now();
		double cpu_c = thread_seconds();
		if (!ok) {
			state.SkipWithError(error.c_str());
			return;
		}
		t_compile += std::chrono::duration<double>(b - a).count();
		t_interp += std::chrono::duration<double>(c - b).count();
		cpu_compile += cpu_b - cpu_a;
		cpu_interp += cpu_c - cpu_b;
		compiled += rc.m_compiled_insns;
		interpreted += double(emulated_insns(*interp) - before);
	}
	double compile_us = 1e6 * t_compile / compiled, interp_us = 1e6 * t_interp / interpreted;
	state.counters["insns"] = compiled / double(state.iterations());
	state.counters["compile_us_per_insn"] = compile_us;
	state.counters["interp_us_per_insn"] = interp_us;
	state.counters["compile_over_interp"] = compile_us / interp_us;
	double compile_cpu_us = 1e6 * cpu_compile / compiled, interp_cpu_us = 1e6 * cpu_interp / interpreted;
	state.counters["compile_cpu_us_per_insn"] = compile_cpu_us;
	state.counters["compile_over_interp_cpu"] = compile_cpu_us / interp_cpu_us;
	result_ok(state, w, *interp);
}

#define WORKLOAD(name)                                                                                       \
	BENCHMARK_CAPTURE(frames, name##_interpreted, #name, false)->Unit(benchmark::kMillisecond);          \
	BENCHMARK_CAPTURE(frames, name##_compiled, #name, true)->Unit(benchmark::kMillisecond);              \
	BENCHMARK_CAPTURE(ratio, name, #name)->Unit(benchmark::kMillisecond);

WORKLOAD(demo)
WORKLOAD(game_busy)
WORKLOAD(game_idle)
WORKLOAD(c_O2)
WORKLOAD(module_exits)

BENCHMARK(short_budget)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(compile_cost, demo, "demo", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compile_cost, game_busy, "game_busy", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compile_cost, c_O2, "c_O2", false)->Unit(benchmark::kMillisecond);
#define COMPILE_MODULES(name)                                                                                \
	BENCHMARK_CAPTURE(compile_cost, name, #name, true)                                                   \
	        ->Name("compile_modules/" #name)                                                             \
	        ->Unit(benchmark::kMillisecond);
COMPILE_MODULES(demo)
COMPILE_MODULES(game_busy)
COMPILE_MODULES(c_O2)
COMPILE_MODULES(module_exits)

} // namespace

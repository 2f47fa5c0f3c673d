// The headless runner's speed on the bundled demo, as a multiple of real
// time (emulated seconds per wall second), interpreted and compiled. Each
// iteration runs 60 frames, about one emulated second; the compiled board is
// first run until a frame leaves nothing new to compile.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/demo/pgm_demo.h"
#include "board/pgm_board.h"

namespace
{

constexpr int FRAMES_PER_ITERATION = 60;

void demo_frames(benchmark::State &state, bool compiled)
{
	auto board = std::make_unique<pgm_board>();
	std::string error;
	if (!pgm_board_load_image(*board, pgm_demo_image, pgm_demo_image_size, error)) {
		state.SkipWithError(error.c_str());
		return;
	}
	board->native_enabled = compiled;
	pgm_board_power_on(*board);
	if (compiled && !pgm_board_native_active(*board)) {
		state.SkipWithError(board->recompiler_error.c_str());
		return;
	}
	for (int f = 0; f < 600; f++) {
		bool quiet = board->m_recompiler.m_pending.empty();
		pgm_board_run_frame(*board);
		if (quiet && f >= 10)
			break;
	}
	u64 cycles_before = board->m_maincpu_slot.total;
	for (auto _ : state)
		for (int f = 0; f < FRAMES_PER_ITERATION; f++)
			pgm_board_run_frame(*board);
	double seconds = double(board->m_maincpu_slot.total - cycles_before) / PGM_MAINCPU_CLOCK;
	state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
	state.counters["native_share"] =
	        double(board->m_maincpu.m_native_insns) /
	        double(board->m_maincpu.m_native_insns + board->m_maincpu.m_interpreted_insns);
	if (!pgm_demo_check(board->m_work_ram).ok)
		state.SkipWithError("the demo's result does not match the host's");
}

BENCHMARK_CAPTURE(demo_frames, interpreted, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(demo_frames, compiled, true)->Unit(benchmark::kMillisecond);

} // namespace

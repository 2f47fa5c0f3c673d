// large_probe IMAGE|demo [--seeds FILE] [--frames N] [--timed N] [--interpreter]:
// what the whole-process figures of a program cannot show (demo: the
// runner's bundled demo). Runs the board as the runner does (seed list
// included), times the compile after each frame (the recompiler's own
// figure, walk and TinyCC), then runs --timed more frames in timed_frames
// and counts their emulated instructions. Under callgrind with
// --instr-atstart=no only those frames are measured (execution only: the
// compile after them is left out too):
//
//   valgrind --tool=callgrind --cache-sim=yes --instr-atstart=no
//       build/release/bench/large_probe IMAGE --frames 300 --timed 20
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "app/demo/pgm_demo.h"
#include "app/pgm_run.h"
#include "bench/large/saved_board.h"
#include "board/pgm_board.h"

namespace
{

u64 insns(const pgm_board &board)
{
	return board.m_maincpu.m_native_insns + board.m_maincpu.m_interpreted_insns;
}

// The timeslices of n frames, without the compile after each.
__attribute__((noinline)) u64 timed_frames(pgm_board &board, u64 n)
{
	u64 before = insns(board);
	CALLGRIND_START_INSTRUMENTATION;
	for (u64 f = 0; f < n; f++)
		for (int line = 0; line < PGM_LINES; line++) {
			if (line == 0)
				pgm_board_set_input(board, PGM_LINE_IRQ, cpu_slot::LINE_HOLD);
			else if (line == PGM_VBLANK_LINE)
				pgm_board_set_input(board, PGM_VBLANK_IRQ, cpu_slot::LINE_HOLD);
			pgm_board_timeslice(board, PGM_LINE_CYCLES);
		}
	CALLGRIND_STOP_INSTRUMENTATION;
	return insns(board) - before;
}

} // namespace

int main(int argc, char **argv)
{
	const char *image_path = nullptr, *seeds = nullptr;
	u64 frames = 1000, timed = 0;
	bool interpreter = false;
	for (int i = 1; i < argc; i++) {
		bool more = i + 1 < argc;
		if (!std::strcmp(argv[i], "--seeds") && more)
			seeds = argv[++i];
		else if (!std::strcmp(argv[i], "--frames") && more)
			frames = std::strtoull(argv[++i], nullptr, 10);
		else if (!std::strcmp(argv[i], "--timed") && more)
			timed = std::strtoull(argv[++i], nullptr, 10);
		else if (!std::strcmp(argv[i], "--interpreter"))
			interpreter = true;
		else if (argv[i][0] != '-' && !image_path)
			image_path = argv[i];
		else {
			std::fprintf(stderr,
			             "usage: large_probe IMAGE|demo [--seeds FILE] [--frames N] [--timed N] "
			             "[--interpreter]\n");
			return 2;
		}
	}
	std::vector<u8> image;
	std::string error;
	auto board = std::make_unique<pgm_board>();
	if (image_path && !std::strcmp(image_path, "demo"))
		image.assign(pgm_demo_image, pgm_demo_image + pgm_demo_image_size);
	if (!image_path || (image.empty() && !read_whole_file(image_path, image)) ||
	    !pgm_board_load_image(*board, image.data(), image.size(), error) ||
	    (seeds && !read_seed_list(seeds, board->extra_seed_addresses, error))) {
		std::fprintf(stderr, "large_probe: cannot use %s: %s\n", image_path ? image_path : "no image",
		             error.c_str());
		return 2;
	}
	board->native_enabled = !interpreter;
	pgm_board_power_on(*board);
	const m68000_recompiler &rec = board->m_recompiler;
	std::printf("power-on compile: %.1f ms, %u instructions, %zu seeds\n", rec.m_compile_ms,
	            rec.m_compiled_insns, board->extra_seed_addresses.size());
	double longest = 0, total = 0;
	u64 longest_at = 0, compiles = 0;
	for (u64 f = 0; f < frames; f++) {
		double before = rec.m_compile_ms;
		pgm_board_run_frame(*board);
		double ms = rec.m_compile_ms - before;
		if (ms > 0)
			compiles++;
		total += ms;
		if (ms > longest) {
			longest = ms;
			longest_at = f + 1;
		}
	}
	std::printf(
	        "frame compiles: %llu of %llu frames, longest %.1f ms (after frame %llu), %.1f ms in all, "
	        "%u instructions compiled, %zu modules\n",
	        (unsigned long long)compiles, (unsigned long long)frames, longest,
	        (unsigned long long)longest_at, total, rec.m_compiled_insns, rec.m_modules.size());
	if (timed) {
		u64 n = timed_frames(*board, timed);
		std::printf("timed: %llu frames, %llu emulated instructions, native share %s\n",
		            (unsigned long long)timed, (unsigned long long)n,
		            pgm_adapter_info_native(*board).c_str());
	}
	if (!board->recompiler_error.empty())
		std::printf("recompiler error: %s\n", board->recompiler_error.c_str());
	return 0;
}

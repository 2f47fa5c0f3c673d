// large_probe IMAGE|demo [--seeds FILE] [--frames N] [--timed N] [--interpreter] [--fixed-pace]:
// what the whole-process figures of a program cannot show (demo: the
// runner's bundled demo). Runs the board as the runner does (seed list
// included), frame by frame, and measures the CPU time of the frames'
// execution and of the compile after each apart (the power-on compile, the
// longest after a frame, all of them); then it runs --timed more frames in
// timed_frames and counts their emulated instructions. Under callgrind with
// --instr-atstart=no only those frames are measured (execution only: the
// compile after them is left out too):
//
//   valgrind --tool=callgrind --cache-sim=yes --instr-atstart=no
//       build/release/bench/large_probe IMAGE --frames 300 --timed 20
//
// --fixed-pace keeps the compile pace from learning the compiles' times:
// under callgrind a compile takes some 50 times as long, and the pace learnt
// from it would cut every module after a frame to a few instructions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "app/pgm_run_files.h"
#include "board/pgm_board.h"

namespace
{

u64 insns(const pgm_board &board)
{
	return board.m_maincpu.m_native_insns + board.m_maincpu.m_interpreted_insns;
}

// CPU seconds of this process: the machine is shared, and a compile or a
// frame preempted halfway would count the other programs' time on a clock.
double cpu_seconds()
{
	timespec t;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Returns the emulated instructions of the n frames and, in native, those
// of them started in compiled code.
__attribute__((noinline)) u64 timed_frames(pgm_board &board, u64 n, u64 &native)
{
	u64 before = insns(board), native_before = board.m_maincpu.m_native_insns;
	CALLGRIND_START_INSTRUMENTATION;
	for (u64 f = 0; f < n; f++)
		pgm_board_run_frame_lines(board);
	CALLGRIND_STOP_INSTRUMENTATION;
	native = board.m_maincpu.m_native_insns - native_before;
	return insns(board) - before;
}

} // namespace

int main(int argc, char **argv)
{
	const char *image_path = nullptr, *seeds = nullptr;
	u64 frames = 1000, timed = 0;
	bool interpreter = false, fixed_pace = false;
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
		else if (!std::strcmp(argv[i], "--fixed-pace"))
			fixed_pace = true;
		else if (argv[i][0] != '-' && !image_path)
			image_path = argv[i];
		else {
			std::fprintf(stderr,
			             "usage: large_probe IMAGE|demo [--seeds FILE] [--frames N] [--timed N] "
			             "[--interpreter] [--fixed-pace]\n");
			return 2;
		}
	}
	std::vector<u8> image;
	std::string error;
	auto board = std::make_unique<pgm_board>();
	if (image_path && !std::strcmp(image_path, "demo"))
		image.assign(pgm_demo_image, pgm_demo_image + pgm_demo_image_size);
	if (!image_path || (image.empty() && !read_file(image_path, PGM_IMAGE_BYTES, image, error)) ||
	    !pgm_board_load_image(*board, image.data(), image.size(), error) ||
	    (seeds && !read_seed_list(seeds, board->m_image_bytes, board->extra_seed_addresses, error))) {
		std::fprintf(stderr, "large_probe: cannot use %s: %s\n", image_path ? image_path : "no image",
		             error.c_str());
		return 2;
	}
	board->native_enabled = !interpreter;
	if (fixed_pace) {
		m68000_recompiler::compile_pace pace = board->m_recompiler.pace();
		pace.learn = false;
		board->m_recompiler.set_compile_pace(pace);
	}
	double start = cpu_seconds();
	pgm_board_power_on(*board);
	const m68000_recompiler &rec = board->m_recompiler;
	std::printf("power-on compile: %.1f ms, %u instructions, %zu seeds\n", 1000 * (cpu_seconds() - start),
	            rec.m_compiled_insns, board->extra_seed_addresses.size());
	// The second half's execution too: by then the code that runs is compiled.
	double longest = 0, total = 0, execution = 0, late_execution = 0;
	u64 late_insns = 0;
	u64 longest_at = 0, compiles = 0, last = 0, before_insns = insns(*board);
	u64 queued_total = 0, distinct_total = 0, full_frames = 0;
	for (u64 f = 0; f < frames; f++) {
		double t0 = cpu_seconds();
		u64 frame_start = insns(*board);
		pgm_board_run_frame_lines(*board);
		double t1 = cpu_seconds();
		// What the lookup queued this frame: a full queue drops the misses
		// after it, and repeats of one address take its room.
		std::vector<u32> queued = rec.pending();
		std::sort(queued.begin(), queued.end());
		size_t distinct = size_t(std::unique(queued.begin(), queued.end()) - queued.begin());
		queued_total += rec.pending().size();
		distinct_total += distinct;
		full_frames += rec.pending().size() >= m68000_recompiler::max_pending;
		double compiled_ms = rec.m_compile_ms;
		pgm_board_compile_pending(*board);
		double ms = 1000 * (cpu_seconds() - t1);
		execution += t1 - t0;
		if (2 * f >= frames) {
			late_execution += t1 - t0;
			late_insns += insns(*board) - frame_start;
		}
		if (rec.m_compile_ms == compiled_ms)
			continue;
		compiles++;
		last = f + 1;
		total += ms;
		if (ms > longest) {
			longest = ms;
			longest_at = f + 1;
		}
	}
	std::printf("frame compiles: %llu of %llu frames, longest %.1f ms (after frame %llu), last after "
	            "frame %llu, "
	            "%.1f ms in all, %u instructions compiled, %zu modules\n",
	            (unsigned long long)compiles, (unsigned long long)frames, longest,
	            (unsigned long long)longest_at, (unsigned long long)last, total, rec.m_compiled_insns,
	            rec.modules().size());
	std::printf("queued: %llu addresses, %llu of them distinct in their frame; %llu frames filled the "
	            "queue\n",
	            (unsigned long long)queued_total, (unsigned long long)distinct_total,
	            (unsigned long long)full_frames);
	std::printf(
	        "execution: %.3f s, %llu emulated instructions, native share %s; second half %.3f s, %llu "
	        "instructions\n",
	        execution, (unsigned long long)(insns(*board) - before_insns),
	        pgm_adapter_info_native(*board).c_str(), late_execution, (unsigned long long)late_insns);
	if (timed) {
		u64 native = 0, n = timed_frames(*board, timed, native);
		std::printf("timed: %llu frames, %llu emulated instructions, %.1f%% of them native\n",
		            (unsigned long long)timed, (unsigned long long)n,
		            n ? 100.0 * double(native) / double(n) : 0.0);
	}
	if (!board->recompiler_error.empty())
		std::printf("recompiler error: %s\n", board->recompiler_error.c_str());
	return 0;
}

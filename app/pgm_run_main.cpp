// The runner: image, power-on, frames, report.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/demo/pgm_demo.h"
#include "app/pgm_run.h"
#include "app/pgm_run_files.h"
#include "board/pgm_board.h"

namespace
{

// Takes a run from the command line to its report. pgm_run_main settles the options, loads the
// image and the seed list, powers the board on, loads a saved state over it and hands it to
// pgm_run_board, which runs the frames, prints the report and saves the state. The report goes to
// out, while messages and the progress line go to err. A run refused before its first frame
// returns 2; a demo mismatch, an unsaved state or an unwritten report returns 1.
const char usage[] = "usage: pgm_run [IMAGE] [--frames N] [--interpreter] [--version N] [--state FILE]\n"
                     "               [--save-state FILE] [--seeds FILE] [--help]\n"
                     "Runs a 68000 program image on the board without picture or sound and reports\n"
                     "what it did. Without IMAGE it runs the bundled demo and checks its result.\n"
                     "  IMAGE              raw big-endian program image for address 0 (at most 2 MB);\n"
                     "                     the initial stack pointer and program counter at 0 and 4\n"
                     "  --frames N         frames to run (default 592, about ten seconds at 59.19 Hz)\n"
                     "  --interpreter      interpreter only, no compiled code (so does the environment\n"
                     "                     variable VARSEL_INTERPRETER, unless empty or starting with 0)\n"
                     "  --version N        game version 0, 1 or 2: its list of addresses compiled first\n"
                     "  --state FILE       load a saved state before running\n"
                     "  --save-state FILE  save the state after the last frame (never over IMAGE or\n"
                     "                     the seed list, nor over a file you may not write)\n"
                     "  --seeds FILE       more addresses compiled first: one hexadecimal address a\n"
                     "                     line (even, inside IMAGE), '#' starts a comment\n"
                     "  --help, -h         this text\n";

// The report's stream, once everything is printed: a full disk or a closed
// standard output is a failed run, not a silent one.
int finish(FILE *out, FILE *err, int status)
{
	// ferror is asked as well because a write that failed earlier leaves its mark on the stream
	// even when this last flush succeeds. A status of 1 from the demo check passes through
	// unchanged.
	if (std::fflush(out) == 0 && !std::ferror(out))
		return status;
	std::fprintf(err, "pgm_run: cannot write the report: %s\n", std::strerror(errno));
	return 1;
}

// The progress line on a terminal, rewritten in place.
struct progress {
	FILE *err;
	// False when err is redirected to a file or a pipe: show and clear then print nothing, so no
	// control characters end up there.
	bool on;
	// The earliest time of the next redraw. It starts at the time of construction, so the first
	// frame is shown at once.
	std::chrono::steady_clock::time_point next;

	explicit progress(FILE *e) : err(e), on(isatty(fileno(e))), next(std::chrono::steady_clock::now()) {}

	void show(u64 frame, u64 frames, double wall)
	{
		// Called after each frame, but drawn at most once in 200 ms, so that printing does not
		// slow a fast run.
		if (!on || std::chrono::steady_clock::now() < next)
			return;
		next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
		// Emulated seconds so far. Frame 592 stands for about ten seconds, so reaching it in 2 s
		// of wall time shows about 5.0x.
		double emulated = double(frame) * PGM_FRAME_CYCLES / PGM_MAINCPU_CLOCK;
		// The line has no newline, and the next one starts over it with \r. The space at the end
		// covers the character left over when the text gets one shorter, as from 10.0x to 9.9x.
		std::fprintf(err, "\rframe %llu of %llu, %.1fx real time ", (unsigned long long)frame,
		             (unsigned long long)frames, wall > 0 ? emulated / wall : 0.0);
		std::fflush(err);
	}
	void clear()
	{
		if (on)
			std::fprintf(err, "\r\033[K");
	}
};

// The state of compiled code at the end of the run, and which compile
// switched it off: the one at power-on, or one after a frame (failed_after,
// the frame of the run it followed).
void print_compiled_code(FILE *out, const pgm_board &board, const run_options &opt, bool first_failed,
                         u64 failed_after)
{
	// The first case that holds wins, so the order matters: an interpreter run also has
	// native_enabled false and would otherwise be reported as a failed compile. The native_enabled
	// case is left for a board that came into the run with compiled code already off.
	if (opt.interpreter)
		std::fprintf(out, "compiled code: off (%s)\n", opt.interpreter_reason);
	else if (first_failed)
		std::fprintf(out, "compiled code: off (the first compile, at power-on, failed)\n");
	else if (failed_after)
		std::fprintf(out, "compiled code: off since the compile after frame %llu of the run failed\n",
		             (unsigned long long)failed_after);
	else if (!board.native_enabled)
		std::fprintf(out, "compiled code: off since a compile before the run failed\n");
	else
		std::fprintf(out, "compiled code: on\n");
}

// The instructions run, a STOP wait's passes apart (they are interpreted,
// but no instruction starts in them), and the modules that hold the
// compiled ones.
void print_counts(FILE *out, const pgm_board &board, const run_options &opt)
{
	const m68000_cpu &cpu = board.m_maincpu;
	// m_interpreted_insns counts the STOP passes too, so they are taken out: 1000 with 200 passes
	// prints 800 interpreted and 200 passes.
	std::fprintf(out, "instructions: %llu native, %llu interpreted, native share %s; %llu STOP passes\n",
	             (unsigned long long)cpu.m_native_insns,
	             (unsigned long long)(cpu.m_interpreted_insns - cpu.m_stop_passes),
	             pgm_adapter_info_native(board).c_str(), (unsigned long long)cpu.m_stop_passes);
	if (opt.interpreter)
		return;
	const m68000_recompiler &rc = board.m_recompiler;
	std::fprintf(out,
	             "modules: %zu holding %zu instructions, %u replaced by merges; %u instructions compiled "
	             "in %.1f ms, ",
	             rc.live_modules(), rc.live_instructions(), rc.m_replaced_modules, rc.m_compiled_insns,
	             rc.m_compile_ms);
	// The text above ends in a comma, and either branch finishes the line.
	if (board.m_longest_frame_compile_ms > 0)
		std::fprintf(out, "longest %.1f ms after one frame\n", board.m_longest_frame_compile_ms);
	else
		std::fprintf(out, "no compile after a frame\n");
}

// D0-D7, A0-A7 (A7 the active stack pointer), PC, SR, USP, SSP.
void print_registers(FILE *out, const m68000_cpu &cpu)
{
	for (int i = 0; i < 8; i++)
		std::fprintf(out, "D%d %08X%s", i, cpu.m_da[i], i == 3 || i == 7 ? "\n" : "  ");
	for (int i = 0; i < 8; i++) {
		// m_da holds D0-D7 at 0 to 7, A0-A6 at 8 to 14, USP at 15 and SSP at 16. m_sp is the index
		// of the active stack pointer, so 16 prints SSP as A7; an index above 16 falls back to USP
		// rather than reading further.
		u32 a = i == 7 ? cpu.m_da[cpu.m_sp <= 16 ? cpu.m_sp : 15] : cpu.m_da[8 + i];
		std::fprintf(out, "A%d %08X%s", i, a, i == 3 || i == 7 ? "\n" : "  ");
	}
	std::fprintf(out, "PC %08X  SR %04X  USP %08X  SSP %08X\n", cpu.m_pc, cpu.m_sr, cpu.m_da[15],
	             cpu.m_da[16]);
}

// The files of the run a state is never saved over. The state loaded is
// not one of them: a run may go on from it and save over it.
std::vector<run_input> run_inputs(const run_options &opt)
{
	// Either path may be empty (the demo, or no --seeds); save_target skips such an entry. The
	// second string completes its message: "x" is the seed list, which is left as it is.
	return {{opt.image, "the program image"}, {opt.seeds, "the seed list"}};
}

} // namespace

int pgm_run_board(pgm_board &board, const run_options &opt, FILE *out, FILE *err)
{
	const bool demo = opt.image.empty();
	// The compile at power-on failed: compiled code wanted, none usable.
	const bool first_failed = board.native_enabled && !board.native_ok;
	// Frames are counted from 1 here, so 0 means that no compile failed during the run.
	u64 failed_after = 0;
	// Subtracted at the end, so that only the cycles of this run count as emulated time, whatever
	// the total was at the start.
	const u64 cycles_before = board.m_maincpu_slot.total;
	progress bar(err);
	auto start = std::chrono::steady_clock::now();
	double wall = 0;
	for (u64 f = 0; f < opt.frames; f++) {
		// Asked before and after the frame: only the change from active to inactive is recorded,
		// so a board that started without compiled code leaves failed_after at 0.
		const bool native = pgm_board_native_active(board);
		pgm_board_run_frame(board);
		if (native && !pgm_board_native_active(board))
			failed_after = f + 1;
		// Taken inside the loop, so the time spent on the report is left out. With --frames 0 it
		// stays 0, and the speed is not printed.
		wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		bar.show(f + 1, opt.frames, wall);
	}
	bar.clear();

	double emulated = double(board.m_maincpu_slot.total - cycles_before) / PGM_MAINCPU_CLOCK;
	std::fprintf(out, "program: %s, %u bytes, game version %d\n",
	             demo ? "the bundled demo" : opt.image.c_str(), board.m_image_bytes, opt.version);
	if (!opt.seeds.empty())
		std::fprintf(out, "seed list: %zu addresses from %s\n", board.extra_seed_addresses.size(),
		             opt.seeds.c_str());
	std::fprintf(out, "frames: %llu, %.2f s emulated, %.2f s wall", (unsigned long long)opt.frames,
	             emulated, wall);
	if (wall > 0 && opt.frames)
		std::fprintf(out, ", %.1fx real time", emulated / wall);
	std::fprintf(out, "\n");
	print_compiled_code(out, board, opt, first_failed, failed_after);
	print_counts(out, board, opt);
	if (!board.recompiler_error.empty())
		std::fprintf(out, "recompiler error: %s\n", board.recompiler_error.c_str());
	print_registers(out, board.m_maincpu);
	std::fprintf(out, "cycles: %llu\n", (unsigned long long)board.m_maincpu_slot.total);

	int status = 0;
	if (demo) {
		pgm_demo_report r = pgm_demo_check(board.m_work_ram);
		std::fprintf(out, "demo: %u pass%s, %u line and %u vblank interrupts", r.passes,
		             r.passes == 1 ? "" : "es", r.line_irqs, r.vblank_irqs);
		if (r.passes)
			std::fprintf(out, ", last result %08X, host %08X", r.result, r.expected);
		// The fault packs the vector into the top byte and the address into the low 24 bits:
		// 0x04001234 prints as vector 4 at 001234.
		if (r.fault)
			std::fprintf(out, ", fault: vector %u at %06X", r.fault >> 24, r.fault & 0xffffff);
		// A demo too short to finish a pass can still be ok: it prints "no pass finished yet" and
		// keeps status 0.
		std::fprintf(out, ": %s\n",
		             !r.ok      ? "DOES NOT MATCH"
		             : r.passes ? "matches"
		                        : "no pass finished yet");
		if (!r.ok)
			status = 1;
	}

	// Saved after the report is printed, so a failed save does not lose the report. A demo
	// mismatch does not prevent the save either.
	if (!opt.save_state.empty()) {
		std::vector<u8> state;
		pgm_board_save_state(board, state);
		std::string target, error;
		// Checked again although pgm_run_main did so before the run: files and links may have
		// changed while the frames ran.
		if (!save_target(opt.save_state, run_inputs(opt), target, error) ||
		    !write_file(target, state, error)) {
			std::fprintf(err, "pgm_run: --save-state: %s\n", error.c_str());
			return 1;
		}
		std::fprintf(out, "state saved to %s\n", opt.save_state.c_str());
	}
	return finish(out, err, status);
}

int pgm_run_main(int argc, const char *const *argv, FILE *out, FILE *err)
{
	run_options opt;
	std::string error, target;
	if (!parse_run_options(argc, argv, std::getenv("VARSEL_INTERPRETER"), opt, error)) {
		std::fprintf(err, "pgm_run: %s\n", error.c_str());
		return 2;
	}
	// Reached only when the whole command line parsed, so a bad option beside --help still returns
	// 2.
	if (opt.help) {
		std::fputs(usage, out);
		return finish(out, err, 0);
	}
	// A state that could not be saved is refused before the run.
	if (!opt.save_state.empty() && !save_target(opt.save_state, run_inputs(opt), target, error)) {
		std::fprintf(err, "pgm_run: --save-state: %s\n", error.c_str());
		return 2;
	}

	// The recompiler writes the module texts asked for where it can, and
	// says nothing where it cannot: a folder that takes none is refused
	// before the run.
	const char *dump = std::getenv("PGM_RECOMP_DUMP");
	// Gives 0, and so no refusal, for an interpreter run or when the variable is unset or empty.
	if (int code = !opt.interpreter && dump && *dump ? folder_error(dump) : 0) {
		std::fprintf(err, "pgm_run: PGM_RECOMP_DUMP: cannot write into \"%s\": %s\n", dump,
		             std::strerror(code));
		return 2;
	}

	std::vector<u8> image;
	const bool demo = opt.image.empty();
	if (demo) {
		image.assign(pgm_demo_image, pgm_demo_image + pgm_demo_image_size);
	} else if (!read_file(opt.image, PGM_IMAGE_BYTES, image, error)) {
		std::fprintf(err, "pgm_run: %s\n", error.c_str());
		return 2;
	}
	auto board = std::make_unique<pgm_board>();
	if (!pgm_board_load_image(*board, image.data(), image.size(), error)) {
		std::fprintf(err, "pgm_run: %s: %s\n", demo ? "the demo" : opt.image.c_str(), error.c_str());
		return 2;
	}
	// Comes after the image is loaded, because m_image_bytes is the limit each seed address is
	// checked against.
	if (!opt.seeds.empty() &&
	    !read_seed_list(opt.seeds, board->m_image_bytes, board->extra_seed_addresses, error)) {
		std::fprintf(err, "pgm_run: --seeds: %s\n", error.c_str());
		return 2;
	}
	// The version, the switch for compiled code and the seeds above must be set before power-on,
	// which does the first compile.
	board->m_version = opt.version;
	board->native_enabled = !opt.interpreter;
	pgm_board_power_on(*board);

	// Loaded after power-on, which would otherwise put the machine back to its start.
	if (!opt.state.empty()) {
		std::vector<u8> state;
		if (!read_file(opt.state, max_state_file_bytes, state, error) ||
		    !pgm_board_load_state(*board, state.data(), state.size(), error)) {
			std::fprintf(err, "pgm_run: --state %s: %s\n", opt.state.c_str(), error.c_str());
			return 2;
		}
	}
	return pgm_run_board(*board, opt, out, err);
}

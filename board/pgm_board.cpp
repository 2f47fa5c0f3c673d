// Construction, image loading, power-on, reset, the compile after a frame,
// and the frame loop.
#include "board/pgm_board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include <sys/mman.h>

#include "board/crc32.h"
#include "board/scheduler.h"

void pgm_board_map_pages(pgm_board &board); // pgm_memory.cpp

static void install_hook(pgm_board &board)
{
	board.m_maincpu.m_block_lookup = m68000_recompiler::lookup_block;
	board.m_maincpu.m_block_lookup_ctx = &board.m_recompiler;
	board.m_maincpu.m_block_counts = &board.m_recompiler.start_counts();
	board.m_maincpu.m_block_min_budget = board.m_recompiler.min_entry_budget();
}

static void remove_hook(pgm_board &board)
{
	board.m_maincpu.m_block_lookup = nullptr;
	board.m_maincpu.m_block_lookup_ctx = nullptr;
	board.m_maincpu.m_block_counts = nullptr;
}

static u16 *map_program()
{
	void *p = mmap(nullptr, PGM_IMAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		throw std::bad_alloc();
	return static_cast<u16 *>(p);
}

pgm_board::pgm_board() : m_program(map_program())
{
	pgm_board_map_pages(*this);
	m_recompiler.set_heat_gate(pgm_heat_gate);
}

pgm_board::~pgm_board()
{
	munmap(m_program, PGM_IMAGE_BYTES);
}

bool pgm_board_load_image(pgm_board &board, const u8 *bytes, size_t size, std::string &error)
{
	if (size == 0) {
		error = "the program image is empty";
		return false;
	}
	if (size > PGM_IMAGE_BYTES) {
		error = "the program image has " + std::to_string(size) + " bytes; at most " +
		        std::to_string(PGM_IMAGE_BYTES) + " (2 MB) fit at address 0";
		return false;
	}
	if (size & 1) {
		error = "the program image has an odd size (" + std::to_string(size) +
		        " bytes): the 68000 reads whole words";
		return false;
	}
	// Past the loaded image the words are 0 (the board starts so): only the
	// old image's words beyond the new one's need clearing.
	for (size_t i = 0; i < size / 2; i++)
		board.m_program[i] = u16(bytes[2 * i] << 8 | bytes[2 * i + 1]);
	if (board.m_image_bytes > size)
		std::fill(board.m_program + size / 2, board.m_program + board.m_image_bytes / 2, u16(0));
	board.m_image_bytes = u32(size);
	board.m_image_crc = crc32(bytes, size);
	// A new program: whatever was compiled from the old one is of no use,
	// and must not run until the power-on that compiles the new one.
	board.native_ok = 0;
	remove_hook(board);
	return true;
}

void pgm_m68k_run_hook(void *ctx)
{
	static_cast<pgm_board *>(ctx)->m_maincpu.execute();
}

void pgm_m68k_set_input_hook(void *ctx, int line, int state)
{
	static_cast<pgm_board *>(ctx)->m_maincpu.set_input(line, state);
}

void pgm_m68k_reset_hook(void *ctx)
{
	static_cast<pgm_board *>(ctx)->m_maincpu.reset();
}

void pgm_board_start_machine(pgm_board &board)
{
	m68000_cpu &cpu = board.m_maincpu;
	cpu_slot &slot = board.m_maincpu_slot;
	// A fresh machine: no cycles run, no line raised or waiting.
	slot = cpu_slot();
	slot.name = "maincpu";
	slot.clock = PGM_MAINCPU_CLOCK;
	slot.icount = &cpu.m_icount;
	slot.run = pgm_m68k_run_hook;
	slot.set_input = pgm_m68k_set_input_hook;
	slot.reset = pgm_m68k_reset_hook;
	slot.ctx = &board;
	cpu.m_cpu_slot = &slot;
	cpu.m_bus = {pgm_main_read16, pgm_main_write16_thunk, &board};
	cpu.m_pages = &board.m_pages;
	cpu.start();
	board.powered = 1;
}

void pgm_board_reset(pgm_board &board)
{
	board.m_maincpu_slot.clear_lines();
	board.m_maincpu.reset();
}

bool pgm_board_native_active(const pgm_board &board)
{
	return board.m_maincpu.m_block_lookup == m68000_recompiler::lookup_block;
}

void pgm_board_power_on(pgm_board &board)
{
	m68000_cpu &cpu = board.m_maincpu;
	remove_hook(board);
	for (u16 &w : board.m_work_ram)
		w = 0;
	pgm_board_start_machine(board);
	pgm_board_reset(board);
	// The native share is that of this run.
	cpu.m_native_insns = 0;
	cpu.m_interpreted_insns = 0;
	cpu.m_stop_passes = 0;
	board.m_frames = 0;
	if (!board.native_enabled)
		return;
	if (board.native_ok) {
		install_hook(board);
		return;
	}
	// Only the loaded image is compiled. Past its end the 2 MB area reads
	// 0, which decodes as an endless run of ORI.B #0,D0: a program that
	// strays there would have the walk compile hundreds of thousands of
	// them into one module, minutes of compiling for nothing.
	board.m_recompiler.init(board.m_program, board.m_image_bytes, cpu.m_decode_table);
	board.m_recompiler.set_pages(&board.m_pages);
	board.recompiler_error.clear();
	board.m_longest_frame_compile_ms = 0;
	board.m_frame_compile_ms = 0;
	board.m_between_compiles_ms = 0;
	board.m_last_compile_check = std::chrono::steady_clock::now();
	std::vector<u32> seeds = seed_addresses(board.m_version);
	seeds.insert(seeds.end(), board.extra_seed_addresses.begin(), board.extra_seed_addresses.end());
	board.native_ok =
	        board.m_recompiler.compile_initial(seeds, board.recompiler_error, board.m_templates);
	if (board.native_enabled && board.native_ok)
		install_hook(board);
}

void pgm_board_compile_pending(pgm_board &board)
{
	if (!pgm_board_native_active(board))
		return;
	m68000_recompiler &r = board.m_recompiler;
	// What the heat gate queued waits for every pgm_compile_every_frames-th
	// frame (one module for those frames instead of one small module a
	// frame, each paying TinyCC's fixed cost; addresses carried from a walk
	// cut short at its bound every frame), and while the compiles after
	// frames exceed their share of the run (pgm_compile_share).
	auto ms_since = [](std::chrono::steady_clock::time_point from,
	                   std::chrono::steady_clock::time_point to) {
		return std::chrono::duration<double, std::milli>(to - from).count();
	};
	auto start = std::chrono::steady_clock::now();
	board.m_between_compiles_ms += ms_since(board.m_last_compile_check, start);
	board.m_last_compile_check = start;
	bool due = !r.gated() ||
	           ((board.m_frames % pgm_compile_every_frames == 0 || !r.carried().empty()) &&
	            board.m_frame_compile_ms <=
	                    pgm_compile_allowance_ms + pgm_compile_share * board.m_between_compiles_ms);
	if (due && r.compile_due()) {
		std::string error;
		bool ok = r.compile_pending(error, board.m_templates);
		board.m_last_compile_check = std::chrono::steady_clock::now();
		double ms = ms_since(start, board.m_last_compile_check);
		board.m_longest_frame_compile_ms = std::max(board.m_longest_frame_compile_ms, ms);
		board.m_frame_compile_ms += ms;
		if (!ok) {
			// The run goes on interpreted, exactly as before; the modules stay.
			board.recompiler_error = error;
			board.native_ok = 0;
			board.native_enabled = 0;
			remove_hook(board);
			return;
		}
	}
	r.frame_done();
}

void pgm_board_set_input(pgm_board &board, int line, int state)
{
	board.m_maincpu_slot.set_input_line(line, state);
}

// Before the first power-on the slot has no cycle counter and the CPU no
// decode table; a negative budget would run the slot's total backwards.
static bool can_run(const pgm_board &board, s32 budget, std::string *error)
{
	const char *why = !board.powered ? "the board is not powered on"
	                  : budget < 0   ? "a timeslice needs a budget of 0 cycles or more"
	                                 : nullptr;
	if (why && error)
		*error = why;
	return !why;
}

bool pgm_board_timeslice(pgm_board &board, s32 budget, std::string *error)
{
	if (!can_run(board, budget, error))
		return false;
	board.m_maincpu_slot.drain_input_queue();
	scheduler::timeslice(board.m_maincpu_slot, budget);
	return true;
}

bool pgm_board_run_frame_lines(pgm_board &board, std::string *error)
{
	if (!can_run(board, PGM_LINE_CYCLES, error))
		return false;
	// The frame runs from event to event: the interrupts raised at video
	// line 0 and at the vblank line are all that happens beside the CPU, so
	// it runs one slice up to each. The device is exact at any slice boundary
	// (an instruction cut by its budget resumes where it stopped, overspent
	// cycles carried as a debt), so this is the program's run line by line,
	// in two long slices that compiled code can run through.
	pgm_board_set_input(board, PGM_LINE_IRQ, cpu_slot::LINE_HOLD);
	pgm_board_timeslice(board, PGM_VBLANK_LINE * PGM_LINE_CYCLES);
	pgm_board_set_input(board, PGM_VBLANK_IRQ, cpu_slot::LINE_HOLD);
	pgm_board_timeslice(board, (PGM_LINES - PGM_VBLANK_LINE) * PGM_LINE_CYCLES);
	board.m_frames++;
	return true;
}

bool pgm_board_run_frame(pgm_board &board, std::string *error)
{
	if (!pgm_board_run_frame_lines(board, error))
		return false;
	pgm_board_compile_pending(board);
	return true;
}

// The board: the 68000 main CPU with its recompiler, the program image, the
// work RAM, the "maincpu" scheduler slot and the frame loop.
//
// Memory map of the 68000 (24-bit addresses):
//   0x000000-0x1FFFFF  program image, up to 2 MB, read only (writes ignored,
//                      so compiled code never runs stale instructions)
//   0x800000-0x81FFFF  128 KB of work RAM, mirrored through 0x8FFFFF
//   everything else    reads 0, writes ignored
// Both areas are plain memory: the board lists their 4 KB pages in an
// m68000_pages table, and its read and write functions serve a data access
// with one page lookup.
//
// A frame is 264 video lines of 1280 cycles, run as two timeslices, one
// from each interrupt to the next, with the queued interrupt-line changes
// delivered before each. Line 0 raises level 4 and line 224 (vblank)
// level 6, both held until acknowledged. After every fourth frame
// (pgm_compile_every_frames; after every frame while a walk cut at its bound
// left addresses) the addresses the lookup hook queued are compiled, within
// the recompiler's time for one frame (compile_pace), while the compiles
// after frames stay within their share of the run (pgm_compile_share).
//
// The board is large (2 MB of image words): allocate it on the heap.
// Several boards may exist side by side: the CPU's bus and its slot's hooks
// get the board as their context, and nothing of a board is global.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "cpu68k/cpu_slot.h"
#include "cpu68k/m68000_cpu.h"
#include "cpu68k/m68000_pages.h"
#include "recompiler/m68000_recompiler.h"

constexpr u32 PGM_IMAGE_BYTES = 0x200000;
constexpr u32 PGM_RAM_BASE = 0x800000;
constexpr u32 PGM_RAM_BYTES = 0x20000;
constexpr u32 PGM_RAM_MIRROR_END = 0x900000;
constexpr u32 PGM_MAINCPU_CLOCK = 20000000;
constexpr int PGM_LINES = 264;
constexpr s32 PGM_LINE_CYCLES = 1280;
constexpr int PGM_VBLANK_LINE = 224;
constexpr s32 PGM_FRAME_CYCLES = PGM_LINES * PGM_LINE_CYCLES; // 337,920: 59.19 Hz
constexpr int PGM_LINE_IRQ = 4;
constexpr int PGM_VBLANK_IRQ = 6;
// The autovector acknowledge waits for the E clock (one tick every 10
// cycles): at most two ticks past the cycle time it is made at.
constexpr u64 pgm_max_acknowledge_wait = 20;

// What the board compiles after power-on: code that ran 128 times within
// about 8 frames (m68000_recompiler::heat_gate).
constexpr m68000_recompiler::heat_gate pgm_heat_gate{128, 8};
// Code that passed the gate is compiled after every this many frames: a
// compiled instruction pays back its compile only after about a thousand
// runs, and each module adds TinyCC's fixed work to the compile.
constexpr u64 pgm_compile_every_frames = 4;
// The compiles after frames since power-on take at most this allowance
// plus this share of the time spent between them (the frames): code hot a
// few frames at a time and then seldom run, compiled window after window,
// never repays its compile, and the bound caps what such a program loses
// (a twentieth of the run); the allowance lets a hot core of a few thousand
// instructions compile at once, and a program whose hot code stays hot
// compiles far less.
constexpr double pgm_compile_allowance_ms = 50;
constexpr double pgm_compile_share = 0.05;

struct pgm_board {
	pgm_board();
	~pgm_board();
	pgm_board(const pgm_board &) = delete;
	pgm_board &operator=(const pgm_board &) = delete;

	m68000_cpu m_maincpu;
	m68000_recompiler m_recompiler;
	u8 native_enabled = 1; // compiled code wanted
	u8 native_ok = 0;      // the initial compile succeeded, the modules are usable
	u8 powered = 0;        // power-on has run: the CPU is started and wired to the board
	std::string recompiler_error;
	// The longest of the compiles after a frame since the first compile, in
	// milliseconds (merges too).
	double m_longest_frame_compile_ms = 0;
	// The compiles after frames since power-on, and the time between them
	// (pgm_compile_share), in milliseconds.
	double m_frame_compile_ms = 0;
	double m_between_compiles_ms = 0;
	std::chrono::steady_clock::time_point m_last_compile_check;
	std::vector<u32> extra_seed_addresses;
	int m_version = 0; // game version index: chooses the seed list

	cpu_slot m_maincpu_slot;
	u64 m_frames = 0; // frames run since power-on

	// The program image as the 68000 reads it: word i is the big-endian word
	// at address 2i, in host order. Past the loaded image it reads 0. Its 2 MB
	// are mapped by the constructor as zero pages, backed only where they are
	// loaded or read (zeroing them faulted in every page at each board's
	// construction, most of a short run's start).
	u16 *const m_program;
	u32 m_image_bytes = 0;
	u32 m_image_crc = 0; // CRC-32 of the image bytes: a saved state names it
	// Work RAM: word i is the word at 0x800000 + 2i, in host order.
	u16 m_work_ram[PGM_RAM_BYTES / 2] = {};
	m68000_pages m_pages = {};

	// The template table the recompiler pastes from (tests stand in a broken
	// one to make a compile fail).
	const m68000_template *m_templates = m68000_templates;
};

// Loads a raw big-endian program image for address 0. False with a message
// when it is empty, larger than 2 MB or of odd size; the board is then
// unchanged. Power the board on afterwards.
bool pgm_board_load_image(pgm_board &board, const u8 *bytes, size_t size, std::string &error);

void pgm_board_start_machine(pgm_board &board);
// Clears the slot's lines on both sides, empties its queue, resets the CPU.
void pgm_board_reset(pgm_board &board);
// Machine start, work RAM cleared, reset, counts cleared, and the compile
// (or, after a successful one, only the hook again).
void pgm_board_power_on(pgm_board &board);
// After a frame: compiles the queued addresses, as many as fit the frame's
// compile time (the rest after the next frames); a failure switches compiled
// code off for the loaded program and keeps the modules.
void pgm_board_compile_pending(pgm_board &board);

// Queues a change of a 68000 interrupt line (cpu_slot::LINE_CLEAR,
// LINE_ASSERT or LINE_HOLD); the CPU sees it at the next timeslice.
void pgm_board_set_input(pgm_board &board, int line, int state);
// Delivers the queued line changes and runs the 68000 for budget cycles.
// Refused (false, with the reason in error when given) on a board never
// powered on and for a negative budget; the board is then unchanged.
bool pgm_board_timeslice(pgm_board &board, s32 budget, std::string *error = nullptr);
// One frame of 264 lines (two slices: to the vblank line and from it), then
// pgm_board_compile_pending. Refused like a timeslice on a board never
// powered on.
bool pgm_board_run_frame(pgm_board &board, std::string *error = nullptr);
// The frame's lines alone, without the compile after them (a benchmark
// times the two apart).
bool pgm_board_run_frame_lines(pgm_board &board, std::string *error = nullptr);
// True when the lookup hook into compiled code is installed.
bool pgm_board_native_active(const pgm_board &board);

// The saved state: header ("DMGP", format, version, image CRC), the slot
// (cycle total, line states, queue), the 68000 block, work RAM, frames.
void pgm_board_save_state(pgm_board &board, std::vector<u8> &out);
// False with a message when the board was never powered on, or the state is
// not this board's, is damaged, truncated or too long; the board, CPU and
// RAM are then exactly as before.
bool pgm_board_load_state(pgm_board &board, const u8 *data, size_t size, std::string &error);

// The 68000's bus; ctx is the board.
u16 pgm_main_read16(void *ctx, u32 address, u16 mem_mask);
void pgm_main_write16_thunk(void *ctx, u32 address, u16 data, u16 mem_mask);
void pgm_main_write16(pgm_board &board, u32 address, u16 data, u16 mem_mask);

// Slot hooks: execute, set_input and reset of the 68000 of the board ctx.
void pgm_m68k_run_hook(void *ctx);
void pgm_m68k_set_input_hook(void *ctx, int line, int state);
void pgm_m68k_reset_hook(void *ctx);

// Instruction addresses known to be reached, per game version (0-2); empty
// for any other version.
const std::vector<u32> &seed_addresses(int version);

// The share of instruction starts made in compiled code since power-on, as
// a percentage ("87.5%"), or "n/a" before any instruction started. A STOP
// wait's further passes are no instruction starts.
std::string pgm_adapter_info_native(const pgm_board &board);

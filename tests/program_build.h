// Whole 68000 programs for the board, for the tests and the benchmarks:
// assembled from tests/programs/*.s with the m68k cross binutils, or compiled
// from the C there with the m68k cross compiler, when they run; and a board
// powered on with one.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "board/pgm_board.h"
#include "tools/m68k_fuzz/board_without_pages.h"

namespace program_build
{

// Folder of the program sources, beside this header.
inline std::string programs_dir()
{
	std::string here = __FILE__;
	return here.substr(0, here.rfind('/')) + "/programs";
}

// Runs a shell command that builds <dir>/p.bin in a fresh temporary folder
// (the command sees the folder as $D) and returns the bytes; empty with the
// tools' messages in error when it fails. The folder is removed.
inline std::vector<u8> build_in_temp(const std::string &command, const std::string &what, std::string &error)
{
	char dir[] = "/tmp/m68k_program_XXXXXX";
	if (!mkdtemp(dir)) {
		error = "no temporary folder";
		return {};
	}
	std::string d = dir;
	std::string cmd = "D=" + d + "; (" + command + ") >" + d + "/log 2>&1";
	std::vector<u8> bytes;
	if (std::system(cmd.c_str()) == 0) {
		if (FILE *f = std::fopen((d + "/p.bin").c_str(), "rb")) {
			for (int c; (c = std::fgetc(f)) != EOF;)
				bytes.push_back(u8(c));
			std::fclose(f);
		}
	}
	if (bytes.empty()) {
		error = "could not build " + what;
		if (FILE *f = std::fopen((d + "/log").c_str(), "rb")) {
			char buf[2048];
			size_t n = std::fread(buf, 1, sizeof buf - 1, f);
			buf[n] = 0;
			error += std::string(": ") + buf;
			std::fclose(f);
		}
	}
	std::system(("rm -rf " + d).c_str());
	return bytes;
}

inline bool tool_present(const std::string &name)
{
	return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Assembles and links a program for address 0 and returns its bytes; empty
// with a message in error when the tools are missing or fail.
inline std::vector<u8> assemble(const std::string &source, std::string &error)
{
	return build_in_temp("m68k-linux-gnu-as -m68000 --register-prefix-optional -o $D/p.o " + source +
	                             " && m68k-linux-gnu-ld -Ttext=0 -e 0 -o $D/p.elf $D/p.o"
	                             " && m68k-linux-gnu-objcopy -O binary -j .text $D/p.elf $D/p.bin",
	                     source + " (m68k-linux-gnu binutils)", error);
}

// The C tools for the 68000 are there (a build failure then is a fault).
inline bool c_tools_present()
{
	return tool_present("m68k-linux-gnu-gcc") && tool_present("m68k-linux-gnu-as") &&
	       tool_present("m68k-linux-gnu-ld") && tool_present("m68k-linux-gnu-objcopy");
}

// The source tree, two folders above this header.
inline std::string source_root()
{
	std::string here = __FILE__;
	here = here.substr(0, here.rfind('/'));
	return here.substr(0, here.rfind('/'));
}

// Builds the C workload (cwork.c, which includes the parts it shares with
// the demo, with the start-up c_start.s, and the demo's run-time and layout
// app/demo/runtime.c and program.ld) at the optimisation level given, e.g.
// "-O2", and returns the image bytes.
inline std::vector<u8> build_c(const std::string &optimisation, std::string &error)
{
	std::string p = programs_dir() + "/", demo = source_root() + "/app/demo/";
	std::string cc = "m68k-linux-gnu-gcc -m68000 " + optimisation +
	                 " -ffreestanding -nostdlib -fno-pic -fno-asynchronous-unwind-tables -I" +
	                 source_root() + " -c ";
	return build_in_temp(
	        cc + p + "cwork.c -o $D/cwork.o && " + cc + demo +
	                "runtime.c -o $D/runtime.o"
	                " && m68k-linux-gnu-as -m68000 --register-prefix-optional -o $D/start.o " +
	                p + "c_start.s && m68k-linux-gnu-ld -T " + demo +
	                "program.ld -o $D/p.elf $D/start.o $D/runtime.o $D/cwork.o"
	                " && m68k-linux-gnu-objcopy -O binary $D/p.elf $D/p.bin",
	        "the C program at " + optimisation, error);
}

// Where the C programs' start-up code leaves its results.
constexpr u32 C_RESULT = PGM_RAM_BASE + 0x00; // main's last return value
constexpr u32 C_PASSES = PGM_RAM_BASE + 0x04; // runs of main finished
constexpr u32 C_TICKS = PGM_RAM_BASE + 0x08;  // interrupts taken
constexpr u32 C_FAULT = PGM_RAM_BASE + 0x0c;  // 0xdead after an unexpected exception

inline u16 ram_word(const pgm_board &b, u32 address)
{
	return b.m_work_ram[((address - PGM_RAM_BASE) % PGM_RAM_BYTES) / 2];
}
inline u32 ram_long(const pgm_board &b, u32 address)
{
	return u32(ram_word(b, address)) << 16 | ram_word(b, address + 2);
}

// A board with the image loaded and powered on, interpreted or compiled
// (the seeds compiled at power-on with the exception vectors); null with a
// message when the image is refused or the first compile fails.
// Without gated, the board compiles every address the program reaches after
// the frame it ran in (no heat gate), as tests of that compile want.
inline std::unique_ptr<pgm_board> powered_board(const std::vector<u8> &image, bool compiled,
                                                std::string &error, const std::vector<u32> &seeds = {},
                                                bool gated = true)
{
	auto board = std::make_unique<pgm_board>();
	if (!pgm_board_load_image(*board, image.data(), image.size(), error))
		return nullptr;
	if (!gated)
		board->m_recompiler.set_heat_gate({});
	board->native_enabled = compiled;
	board->extra_seed_addresses = seeds;
	pgm_board_power_on(*board);
	if (compiled && !pgm_board_native_active(*board)) {
		error = board->recompiler_error;
		return nullptr;
	}
	return board;
}

// Takes the plain-memory pages from the board's CPU (the fuzzing tool's
// machine does the same).
using fuzz::drop_pages;

// Raises a line held until acknowledged; the CPU sees it at the next slice.
inline void raise(pgm_board &b, int line)
{
	pgm_board_set_input(b, line, cpu_slot::LINE_HOLD);
}

// The compile after a frame; false with the message when it failed.
inline bool end_frame(pgm_board &b, std::string &error)
{
	bool was_native = pgm_board_native_active(b);
	pgm_board_compile_pending(b);
	if (was_native && !pgm_board_native_active(b)) {
		error = b.recompiler_error;
		return false;
	}
	return true;
}

} // namespace program_build

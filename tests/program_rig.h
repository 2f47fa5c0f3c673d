// A small board for whole 68000 programs: ROM at 0, 64 KB of RAM at
// 0x100000 (both optionally given to the CPU as plain-memory pages, the ROM
// read-only), interrupt lines raised in hold mode with the autovector
// acknowledge and its E-clock wait, the CPU run in timeslices by a scheduler
// slot. With compiled code on, the recompiler is bound to the ROM the way the
// board binds it: vectors compiled at power-on, queued addresses after every
// frame.
//
// Programs are assembled from tests/programs/*.s with the m68k cross
// binutils, or compiled from the C there with the m68k cross compiler, when
// the test runs.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "board/cpu_slot.h"
#include "cpu68k/m68000_cpu.h"
#include "recompiler/m68000_recompiler.h"

namespace program_rig
{

constexpr u32 RAM_BASE = 0x100000;
constexpr u32 RAM_BYTES = 0x10000;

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

// Builds the C workload (cwork.c with its run-time c_runtime.c, the
// start-up c_start.s and the layout c_program.ld) at the optimisation level
// given, e.g. "-O2", and returns the ROM bytes.
inline std::vector<u8> build_c(const std::string &optimisation, std::string &error)
{
	std::string p = programs_dir() + "/";
	std::string cc = "m68k-linux-gnu-gcc -m68000 " + optimisation +
	                 " -ffreestanding -nostdlib -fno-pic -fno-asynchronous-unwind-tables -c ";
	return build_in_temp(
	        cc + p + "cwork.c -o $D/cwork.o && " + cc + p +
	                "c_runtime.c -o $D/runtime.o"
	                " && m68k-linux-gnu-as -m68000 --register-prefix-optional -o $D/start.o " +
	                p +
	                "c_start.s"
	                " && m68k-linux-gnu-ld -T " +
	                p +
	                "c_program.ld -o $D/p.elf $D/start.o $D/runtime.o $D/cwork.o"
	                " && m68k-linux-gnu-objcopy -O binary $D/p.elf $D/p.bin",
	        "the C program at " + optimisation, error);
}

// Where the C programs' start-up code leaves its results.
constexpr u32 C_RESULT = RAM_BASE + 0x00; // main's last return value
constexpr u32 C_PASSES = RAM_BASE + 0x04; // runs of main finished
constexpr u32 C_TICKS = RAM_BASE + 0x08;  // interrupts taken
constexpr u32 C_FAULT = RAM_BASE + 0x0c;  // 0xdead after an unexpected exception

// The program image as the CPU reads it, padded to a whole number of 64 KB.
inline std::vector<u16> rom_words(const std::vector<u8> &bytes)
{
	size_t size = (bytes.size() + 0xffff) & ~size_t(0xffff);
	std::vector<u16> words(size / 2, 0xffff);
	for (size_t i = 0; i < bytes.size(); i++) {
		u16 &w = words[i / 2];
		w = (i & 1) ? u16((w & 0xff00) | bytes[i]) : u16((w & 0x00ff) | bytes[i] << 8);
	}
	return words;
}

struct rig {
	std::unique_ptr<m68000_cpu> cpu_storage = std::make_unique<m68000_cpu>();
	m68000_cpu &cpu = *cpu_storage;
	std::vector<u16> rom;
	std::vector<u16> ram = std::vector<u16>(RAM_BYTES / 2);
	cpu_slot slot;
	m68000_recompiler recompiler;
	bool compiled;
	bool hooked = false;
	std::string error;
	std::unique_ptr<m68000_pages> pages;
	u64 bus_accesses = 0; // reads and writes that reached the bus, CPU space aside

	rig(const std::vector<u16> &image, bool compiled_code, bool plain_pages = false)
	    : rom(image), compiled(compiled_code)
	{
		if (plain_pages)
			give_pages();
		cpu.m_bus = {&read16, &write16, this};
		slot.icount = &cpu.m_icount;
		slot.ctx = this;
		slot.set_input = [](void *ctx, int line, int state) {
			static_cast<rig *>(ctx)->cpu.set_input(line, state);
		};
		cpu.m_cpu_slot = &slot;
	}

	// The ROM (read only) and the RAM as plain-memory pages: the bus sees
	// none of their accesses, and must not need to.
	void give_pages()
	{
		pages = std::make_unique<m68000_pages>();
		constexpr u32 words_per_page = (1u << m68000_pages::shift) / 2;
		for (u32 p = 0; p < (rom.size() * 2) >> m68000_pages::shift; p++)
			pages->read[p] = rom.data() + p * words_per_page;
		for (u32 p = 0; p < RAM_BYTES >> m68000_pages::shift; p++) {
			u16 *words = ram.data() + p * words_per_page;
			pages->read[(RAM_BASE >> m68000_pages::shift) + p] = words;
			pages->write[(RAM_BASE >> m68000_pages::shift) + p] = words;
		}
		cpu.m_pages = pages.get();
	}

	// Machine start and reset, then the first compile.
	bool power_on(const std::vector<u32> &seeds = {})
	{
		cpu.m_block_lookup = nullptr;
		cpu.m_block_lookup_ctx = nullptr;
		cpu.start();
		cpu.reset();
		if (!compiled)
			return true;
		recompiler.init(rom.data(), u32(rom.size() * 2), cpu.m_decode_table);
		if (!recompiler.compile_initial(seeds, error))
			return false;
		cpu.m_block_lookup = m68000_recompiler::lookup_block;
		cpu.m_block_lookup_ctx = &recompiler;
		hooked = true;
		return true;
	}

	// A line raised by the board: held until the CPU acknowledges it.
	void raise(int line)
	{
		slot.line_state[line] = cpu_slot::LINE_HOLD;
		cpu.set_input(line, 1);
	}

	void slice(s32 budget)
	{
		slot.running = budget;
		cpu.m_icount = budget;
		slot.stolen = 0;
		cpu.execute();
		slot.total += u64(budget - cpu.m_icount - slot.stolen);
	}

	// After a frame the addresses queued during it are compiled.
	bool end_frame()
	{
		if (!hooked || recompiler.m_pending.empty())
			return true;
		return recompiler.compile_pending(error);
	}

	u16 ram_word(u32 address) const { return ram[(address - RAM_BASE) / 2]; }
	u32 ram_long(u32 address) const { return u32(ram_word(address)) << 16 | ram_word(address + 2); }

	static u16 read16(void *ctx, u32 address, u16 mask)
	{
		rig &r = *static_cast<rig *>(ctx);
		if (address & 0x1000000)
			return r.acknowledge(address, mask);
		r.bus_accesses++;
		address &= 0xfffffe;
		if (address < r.rom.size() * 2)
			return r.rom[address / 2];
		if (address - RAM_BASE < RAM_BYTES)
			return r.ram[(address - RAM_BASE) / 2];
		return 0xffff;
	}

	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		rig &r = *static_cast<rig *>(ctx);
		r.bus_accesses++;
		address &= 0xfffffe;
		if (address - RAM_BASE >= RAM_BYTES)
			return;
		u16 &w = r.ram[(address - RAM_BASE) / 2];
		w = u16((w & ~mask) | (data & mask));
	}

	// The autovector acknowledge waits for the E clock (one tenth of the
	// CPU clock); when the wait does not fit in the budget, the budget ends
	// and the access is made again in the next slice.
	u16 acknowledge(u32 address, u16 mask)
	{
		if ((address & 0xffffff) <= 0xfffff1 || !(mask & 0x00ff))
			return 0;
		u64 now = slot.total + u64(slot.running - cpu.m_icount);
		if (cpu.m_last_vpa_time < now)
			cpu.m_last_vpa_time = now - now % 10 + (now % 10 > 6 ? 20 : 10);
		u64 wait = cpu.m_last_vpa_time - now;
		if (s64(wait) < s64(cpu.m_icount)) {
			cpu.m_icount -= s32(wait) + 1;
			return u16(0x18 | ((address & 0xffffff) - 0xfffff0) >> 1);
		}
		if (cpu.m_icount > 0)
			cpu.m_icount = 0;
		cpu.m_access_to_be_redone = 1;
		return 0;
	}
};

// Every field of the record up to the host-side pointers.
inline bool same_registers(const m68k_regs &a, const m68k_regs &b)
{
	return std::memcmp(&a, &b, offsetof(m68k_regs, m_decode_table)) == 0;
}

// A fixed sequence of pseudo-random numbers, the same on every host.
struct lcg {
	u64 state;
	explicit lcg(u64 seed) : state(seed * 0x9e3779b97f4a7c15ull + 1) {}
	u32 next()
	{
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return u32(state >> 33);
	}
	u32 below(u32 n) { return next() % n; }
};

} // namespace program_rig

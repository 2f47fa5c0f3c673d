// Boards for tests: small hand-made program images and a board powered on
// with one, interpreted or compiled.
#pragma once
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/pgm_board.h"
#include "tests/program_build.h"

// A program image built word by word (big-endian bytes, as the board loads).
struct image_builder {
	std::vector<u8> bytes = std::vector<u8>(0x1000);

	void put(u32 address, std::initializer_list<u16> words)
	{
		for (u16 w : words) {
			if (address + 2 > bytes.size())
				bytes.resize(address + 2);
			bytes[address] = u8(w >> 8);
			bytes[address + 1] = u8(w);
			address += 2;
		}
	}
	void put32(u32 address, u32 value) { put(address, {u16(value >> 16), u16(value)}); }
	void vector(int n, u32 target) { put32(u32(4 * n), target); }
};

constexpr u32 LOG = 0x800100; // the interrupt handlers append their level here
constexpr u32 FAULT = 0x800002;

// A main loop that counts in D0 with interrupts on, handlers for levels 4
// and 6 that append their level to a log at LOG, and a fault marker for
// every other exception.
inline image_builder tiny_program()
{
	image_builder b;
	b.put32(0, 0x820000); // stack at the top of work RAM
	b.vector(1, 0x400);
	for (int v = 2; v < 64; v++)
		b.vector(v, 0x700);
	b.vector(28, 0x500);                                    // level 4 autovector
	b.vector(30, 0x600);                                    // level 6 autovector
	b.put(0x400, {0x4bf9, 0x0080, 0x0100,                   // lea LOG,a5
	              0x46fc, 0x2000,                           // move.w #$2000,sr
	              0x5240,                                   // loop: addq.w #1,d0
	              0x60fc});                                 // bra.s loop
	b.put(0x500, {0x3afc, 0x0004, 0x4e73});                 // move.w #4,(a5)+; rte
	b.put(0x600, {0x3afc, 0x0006, 0x4e73});                 // move.w #6,(a5)+; rte
	b.put(0x700, {0x33fc, 0xfa17, 0x0080, 0x0002, 0x60fe}); // move.w #$fa17,FAULT; bra.s *
	return b;
}

inline std::vector<u16> irq_log(const pgm_board &b)
{
	std::vector<u16> levels;
	u32 end = b.m_maincpu.m_da[13]; // a5
	for (u32 a = LOG; a < end; a += 2)
		levels.push_back(program_build::ram_word(b, a));
	return levels;
}

inline std::unique_ptr<pgm_board> board_with(const std::vector<u8> &image, bool compiled, bool gated = true)
{
	std::string error;
	auto board = program_build::powered_board(image, compiled, error, {}, gated);
	EXPECT_TRUE(board) << error;
	return board;
}

// Every field of the CPU's record up to the host-side pointers.
inline bool same_registers(const m68k_regs &a, const m68k_regs &b)
{
	return std::memcmp(&a, &b, offsetof(m68k_regs, m_decode_table)) == 0;
}

// Two boards that ran the same way: registers, RAM and cycle counts.
inline bool same_boards(const pgm_board &a, const pgm_board &b)
{
	return same_registers(a.m_maincpu, b.m_maincpu) &&
	       std::memcmp(a.m_work_ram, b.m_work_ram, sizeof a.m_work_ram) == 0 &&
	       a.m_maincpu_slot.total == b.m_maincpu_slot.total;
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

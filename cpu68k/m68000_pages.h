// Plain-memory pages of the 68000's 24-bit address space.
//
// A board marks the 4 KB pages whose words it reads and writes without side
// effects (program image, work RAM) and hands the table to the device. A word
// access to such a page needs no call of the bus handlers: it touches nothing
// but the page's words, never the cycle count or the acknowledge clock. Every
// page left null goes through the bus as usual.
#pragma once
#include "cpu68k/m68k_types.h"

struct m68000_pages {
	static constexpr unsigned shift = 12;                 // 4 KB pages
	static constexpr unsigned count = 1u << (24 - shift); // pages of the 24-bit space
	static constexpr unsigned words_per_page = (1u << shift) / 2;

	// The page of a byte address, and the index of its word in that page.
	static constexpr u32 page_of(u32 address) { return (address & 0xFFFFFF) >> shift; }
	static constexpr u32 word_in_page(u32 address) { return (address & ((1u << shift) - 1)) >> 1; }

	// The page's words in host order: word i of page p is the word at byte
	// address (p << shift) + 2i. Null: reads of the page go through the bus.
	const u16 *read[count];
	// The same for writes. Null: writes go through the bus (a read-only
	// page, such as the program image, has a read pointer and no write one).
	u16 *write[count];
};

// A board whose CPU goes to the bus for every access: for the runs that
// compare compiled code without plain-memory pages against the interpreter.
#pragma once
#include <string>
#include <vector>

#include "board/pgm_board.h"

namespace fuzz
{

// Takes the plain-memory pages from the board's CPU, so that every access
// goes to the bus. A compiling board's modules are compiled again without
// them: their lean bodies are entered only with the pages they were compiled
// for, and without those the exact rendering must be there.
inline bool drop_pages(pgm_board &b, std::string &error)
{
	b.m_maincpu.m_pages = nullptr;
	if (!pgm_board_native_active(b))
		return true;
	std::vector<u32> seeds = seed_addresses(b.m_version);
	seeds.insert(seeds.end(), b.extra_seed_addresses.begin(), b.extra_seed_addresses.end());
	b.m_recompiler.init(b.m_program, b.m_image_bytes, b.m_maincpu.m_decode_table);
	b.m_maincpu.m_block_min_budget = b.m_recompiler.min_entry_budget();
	return b.m_recompiler.compile_initial(seeds, error, b.m_templates);
}

} // namespace fuzz

/*
 * Turns the CPU's run counters into a percentage text: 7 native starts and 1 interpreted give
 * "87.5%".
 */
#include <cstdio>

#include "board/pgm_board.h"

std::string pgm_adapter_info_native(const pgm_board &board)
{
	u64 native = board.m_maincpu.m_native_insns;
	u64 total = native + board.m_maincpu.m_interpreted_insns - board.m_maincpu.m_stop_passes;
	if (total == 0)
		return "n/a";
	char text[32];
	std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(native) / double(total));
	return text;
}

// game_check IMAGE STATE: checks a state that pgm_run saved (--save-state)
// after running a build of the game-like program (IMAGE) against the host's
// results. Prints one line; exits 0 when it matches, 1 when it does not, 2
// on a file it cannot use.
#include <cstdio>

#include "bench/game/game_check.h"
#include "bench/large/saved_board.h"

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: game_check IMAGE STATE\n");
		return 2;
	}
	std::string error;
	auto board = board_from_files(argv[1], argv[2], error);
	if (!board) {
		std::fprintf(stderr, "game_check: %s\n", error.c_str());
		return 2;
	}
	game_report r = game_check(board->m_work_ram);
	std::printf("game (%u actors): %u ticks, %u late, %u line and %u vblank interrupts, last hash %08X, "
	            "host %08X: %s\n",
	            r.actors, r.ticks, r.late_ticks, r.line_irqs, r.vblank_irqs, r.hash, r.expected,
	            r.ok ? "matches" : "DOES NOT MATCH");
	return r.ok ? 0 : 1;
}

// game_check IMAGE STATE: checks a state that pgm_run saved (--save-state)
// after running a build of the game-like program (IMAGE) against the host's
// results. Prints one line; exits 0 when it matches, 1 when it does not, 2
// on a file it cannot use.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/game/game_check.h"
#include "board/pgm_board.h"

namespace
{

bool read_file(const char *path, std::vector<u8> &bytes)
{
	FILE *f = std::fopen(path, "rb");
	if (!f)
		return false;
	for (int c; (c = std::fgetc(f)) != EOF;)
		bytes.push_back(u8(c));
	bool ok = !std::ferror(f);
	std::fclose(f);
	return ok;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: game_check IMAGE STATE\n");
		return 2;
	}
	std::vector<u8> image, state;
	if (!read_file(argv[1], image) || !read_file(argv[2], state)) {
		std::fprintf(stderr, "game_check: cannot read \"%s\"\n", image.empty() ? argv[1] : argv[2]);
		return 2;
	}
	auto board = std::make_unique<pgm_board>();
	std::string error;
	board->native_enabled = 0;
	if (!pgm_board_load_image(*board, image.data(), image.size(), error)) {
		std::fprintf(stderr, "game_check: %s: %s\n", argv[1], error.c_str());
		return 2;
	}
	pgm_board_power_on(*board);
	if (!pgm_board_load_state(*board, state.data(), state.size(), error)) {
		std::fprintf(stderr, "game_check: %s: %s\n", argv[2], error.c_str());
		return 2;
	}
	game_report r = game_check(board->m_work_ram);
	std::printf("game (%u actors): %u ticks, %u late, %u line and %u vblank interrupts, last hash %08X, "
	            "host %08X: %s\n",
	            r.actors, r.ticks, r.late_ticks, r.line_irqs, r.vblank_irqs, r.hash, r.expected,
	            r.ok ? "matches" : "DOES NOT MATCH");
	return r.ok ? 0 : 1;
}

/*
 * Rebuilds a saved board in order: read both files, load the image, power on, load the state.
 */
#include "bench/large/saved_board.h"

#include "app/pgm_run_files.h"

std::unique_ptr<pgm_board> board_from_files(const char *image, const char *state, std::string &error)
{
	std::vector<u8> image_bytes, state_bytes;
	if (!read_file(image, PGM_IMAGE_BYTES, image_bytes, error) ||
	    (state && !read_file(state, max_state_file_bytes, state_bytes, error)))
		return nullptr;
	auto board = std::make_unique<pgm_board>();
	// Must precede power-on, which then returns before compiling.
	board->native_enabled = 0;
	if (!pgm_board_load_image(*board, image_bytes.data(), image_bytes.size(), error)) {
		error = std::string(image) + ": " + error;
		return nullptr;
	}
	// Power-on clears work RAM and resets the CPU, so the state must be loaded after it.
	pgm_board_power_on(*board);
	if (state && !pgm_board_load_state(*board, state_bytes.data(), state_bytes.size(), error)) {
		error = std::string(state) + ": " + error;
		return nullptr;
	}
	return board;
}

#include "bench/large/saved_board.h"

#include <cstdio>

bool read_whole_file(const char *path, std::vector<u8> &bytes)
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

std::unique_ptr<pgm_board> board_from_files(const char *image, const char *state, std::string &error)
{
	std::vector<u8> image_bytes, state_bytes;
	const char *bad = !read_whole_file(image, image_bytes)            ? image
	                  : state && !read_whole_file(state, state_bytes) ? state
	                                                                  : nullptr;
	if (bad) {
		error = std::string("cannot read \"") + bad + "\"";
		return nullptr;
	}
	auto board = std::make_unique<pgm_board>();
	board->native_enabled = 0;
	if (!pgm_board_load_image(*board, image_bytes.data(), image_bytes.size(), error)) {
		error = std::string(image) + ": " + error;
		return nullptr;
	}
	pgm_board_power_on(*board);
	if (state && !pgm_board_load_state(*board, state_bytes.data(), state_bytes.size(), error)) {
		error = std::string(state) + ": " + error;
		return nullptr;
	}
	return board;
}

// The files the benchmarks' tools read: a program image or a state as
// bytes, and a board with an image loaded and a state saved by pgm_run put
// back, to look at its work RAM.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "board/pgm_board.h"

// The whole file; false when it cannot be opened or read.
bool read_whole_file(const char *path, std::vector<u8> &bytes);
// A board, interpreter only, with IMAGE loaded, powered on and STATE loaded
// (null when STATE is null); null with a message naming the file otherwise.
std::unique_ptr<pgm_board> board_from_files(const char *image, const char *state, std::string &error);

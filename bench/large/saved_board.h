// What the benchmarks' checking tools read: a board with an image loaded
// and a state saved by pgm_run put back, to look at its work RAM. Files
// are read as the runner reads them (app/pgm_run_files.h).
#pragma once
#include <memory>
#include <string>

#include "board/pgm_board.h"

// A board, interpreter only, with IMAGE loaded, powered on and STATE loaded
// (null when STATE is null); null with a message naming the file otherwise.
std::unique_ptr<pgm_board> board_from_files(const char *image, const char *state, std::string &error);

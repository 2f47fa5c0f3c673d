// The runner's files: the program image and states read, a state written.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "cpu68k/m68k_types.h"

// A whole regular file of at most max bytes.
bool read_file(const std::string &path, size_t max, std::vector<u8> &bytes, std::string &error);

// The most a state file may hold: a state is the board's header and blocks
// and 128 KB of RAM, and a file many times that size is no state of it.
constexpr size_t max_state_file_bytes = 1 << 20;

// Why files cannot be made in folder, as the kernel decides for the
// effective ids (an errno value: missing, not a folder, read-only), or 0
// where they can.
int folder_error(const std::string &folder);

// A file the run reads that a state must never be saved over, and what it
// is ("the program image").
struct run_input {
	std::string path; // empty: none
	const char *what;
};

// The file a state saved to path goes to (the end of its links). Refused
// where that is one of the inputs, a folder or a file the user may not
// write (as the kernel decides for its effective ids: root may write a
// read-only file, as cp does), and where no file can be made beside a
// regular or new one (a missing or read-only folder).
bool save_target(const std::string &path, const std::vector<run_input> &inputs, std::string &target,
                 std::string &error);

// Writes the bytes to path: a regular file (or none yet) is written beside
// itself and renamed over the old one, keeping its permissions, and
// nothing is left beside it when that fails; a FIFO or a device is written
// into.
bool write_file(const std::string &path, const std::vector<u8> &bytes, std::string &error);

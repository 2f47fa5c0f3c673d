// The headless runner: loads a program image (or the bundled demo), powers
// the board on, runs frames and reports what happened.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "cpu68k/m68k_types.h"

struct run_options {
	std::string image; // empty: the bundled demo
	u64 frames = 592;  // about ten seconds of emulated time
	bool interpreter = false;
	const char *interpreter_reason = ""; // "--interpreter" or "VARSEL_INTERPRETER"
	int version = 0;
	std::string seeds;      // a file of addresses compiled at power-on besides the version's list
	std::string state;      // loaded before the run
	std::string save_state; // written after the last frame
	bool help = false;
};

// Reads the command line (argv[1..]) and the environment variable
// VARSEL_INTERPRETER (its value, or null when unset). False with a one-line
// message on bad input.
bool parse_run_options(int argc, const char *const *argv, const char *interpreter_env, run_options &options,
                       std::string &error);

// A seed list: one hexadecimal address a line (0x optional), blank lines and
// '#' comments allowed. False with a one-line message on a file it cannot
// read or a line that is no 24-bit address, or one no instruction of the
// image of image_bytes can start at (odd, or past its end: code outside
// the image is never compiled).
bool read_seed_list(const std::string &path, u32 image_bytes, std::vector<u32> &seeds, std::string &error);

struct pgm_board;

// The runner's part after power-on (and the state's load): runs the frames
// on the board, prints the report to out, saves the state; errors and the
// progress line go to err. Returns the exit code as pgm_run_main does.
int pgm_run_board(pgm_board &board, const run_options &options, FILE *out, FILE *err);

// The whole runner: parses, runs and prints to out (report) and err
// (errors, and the progress line when err is a terminal). Returns the exit
// code: 0 when all went well, 1 when the run failed or the demo's result
// does not match, 2 for bad input.
int pgm_run_main(int argc, const char *const *argv, FILE *out, FILE *err);

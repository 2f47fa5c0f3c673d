// Runs one test vector on the 68000 device and compares everything the
// vector records: registers, status register, program counter and prefetch,
// memory, every bus access with its lanes, function code and start cycle,
// and the cycles the instruction took.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tools/m68k_vectors/vector_file.h"

namespace m68k_vectors
{

enum class run_mode {
	straight, // one execute call with the test's whole cycle count
	sliced,   // one cycle per execute call: the instruction yields at every access
	redo      // sliced, and the bus asks once for every access to be made again
};

// Compiled runs: the test's instruction is compiled by the recompiler, alone
// in its module, and the device enters the module for it. Besides the mode's
// own run, the test is run again once for every bus access, with the first
// budget ending at that access, so that compiled code yields there and the
// partial handler finishes the instruction; once more with the test's memory
// given to the device as plain-memory pages (compared without the bus
// accesses, which the pages take off the bus, but for the writes an address
// error cut off); and through the fast ("lean") rendering of compiled code
// (see fast_outcome).
//
// A word write at an odd address never reaches the bus: the device cuts it
// off and tells the bus trace of it, and it is compared like any write, at
// the cycle it would have started. Compiled code hands it to the device's
// partial handler, so its function code is known there too.

struct mismatch {
	std::string field;
	std::string expected;
	std::string got;
};

// The fast rendering is made and entered only under read-only program pages:
// compiled runs give the device the test's memory as a program image of the
// whole address space (every word the test does not list reads 0) whose
// pages it reads itself, writes going through the bus into the image. Every
// test runs there whole and with the budget cut after each access the bus
// sees. A test whose state has a fast rendering and that the entry guard
// admits (a budget above the rendering's highest cycle count, no trace, the
// latches as the processor leaves them) must enter it; one the guard refuses
// must not.
struct fast_outcome {
	bool entered = false; // a lean body ran the instruction
	std::string refused;  // why it was not to be entered; empty when it was
};

struct test_outcome {
	std::vector<mismatch> mismatches; // in the order found; empty when passed
	u16 state = 0;                    // the tested instruction's handler state
	fast_outcome fast;                // compiled runs that passed until then
	bool passed() const { return mismatches.empty(); }
};

// Why the state has no fast rendering, or null when it has one. The one
// place this reason is given: for now the state's lean template is missing.
const char *no_fast_rendering(u16 state);

// "state N name", or "state N" for a state without a name.
std::string state_name(u16 state);

class vector_runner
{
public:
	vector_runner();
	~vector_runner();
	vector_runner(const vector_runner &) = delete;
	vector_runner &operator=(const vector_runner &) = delete;

	test_outcome run(const vector_test &test, run_mode mode, bool compiled = false);

private:
	struct machine;
	std::unique_ptr<machine> m_machine;
};

} // namespace m68k_vectors

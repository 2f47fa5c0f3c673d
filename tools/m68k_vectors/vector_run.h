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

// Compiled runs: the test's instruction is compiled by the recompiler and
// the device enters the module for it. Besides the mode's own run, the test
// is run again once for every bus access, with the first budget ending at
// that access, so that compiled code yields there and the partial handler
// finishes the instruction; and once more with the test's memory given to
// the device as plain-memory pages (compared without the bus accesses, which
// the pages take off the bus).

struct mismatch {
	std::string field;
	std::string expected;
	std::string got;
};

struct test_outcome {
	std::vector<mismatch> mismatches; // in the order found; empty when passed
	bool passed() const { return mismatches.empty(); }
};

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

// The differential run: one program on an interpreter-only machine and on a
// machine with compiled code, in the same random timeslices with the same
// interrupt lines raised and cleared between them. After every slice every
// field of the register record, the RAM, the cycle totals and the accesses
// that reached the bus outside plain memory must be equal.
//
// Now and then, when a slice ended with a compiled module stopped in the
// middle of an instruction, the compiled machine's state is saved and loaded
// into a fresh interpreter-only machine, which then runs alongside and must
// stay equal to the compiled one.
#pragma once
#include <string>
#include <vector>

#include "tools/m68k_fuzz/program_gen.h"
#include "tools/m68k_fuzz/test_machine.h"

namespace fuzz
{

enum class budget_profile {
	mixed, // 1 cycle to a few thousand
	tiny,  // 1 to 8 cycles: a cut at nearly every access
	small, // 1 to 40
	large, // 500 to 5000
};

struct run_options {
	u64 seed = 1; // of the schedule: budgets, lines, frames
	int slices = 2000;
	budget_profile budgets = budget_profile::mixed;
	bool pages = true; // the compiled machine reads plain memory through pages
	bool seeds = true; // the power-on compile takes the program's entries too
	// The compiled machine compiles after a frame only code that ran
	// often (a heat gate of two starts in two frames): modules of pieces
	// of the program. Otherwise every address reached is compiled.
	bool gated = false;
	int frame_slices = 20; // slices per frame (varies around it)
	int line_percent = 10; // chance of a line change before a slice
	// The lines a change picks from (a line twice is picked twice as
	// often): the six levels, level 7 through line 7 and through the
	// generic line 10.
	std::vector<int> lines = {1, 2, 3, 4, 4, 5, 6, 6, 7, 10};
	int assert_percent = 20; // of the changes: asserted (cleared a few slices later)
	int clear_percent = 30;  // ... cleared; the rest raised until acknowledged
	int resumes = 2;         // states saved at a yield inside compiled code and resumed
	int resume_slices = 300; // slices the resumed machine runs alongside
	// States of the compiled machine damaged in one field of the 68000's
	// block and loaded into a second interpreter-only and a second compiled
	// machine: both refuse it, leaving themselves as they were, or both run
	// it alike for damaged_slices slices.
	int damaged = 0;
	int damaged_slices = 100;
};

struct run_report {
	bool ok = true;
	std::string failure; // the first difference, where and how to reproduce it
	u64 cycles = 0;
	u64 native = 0;      // instructions started in compiled code
	u64 interpreted = 0; // ... by the handlers, on the compiled machine
	u64 module_yields = 0;
	int resumes = 0; // resumed machines that ran their slices
	int damaged_loaded = 0, damaged_refused = 0;
	u64 bus_accesses = 0; // outside plain memory
	std::vector<u16> ram; // the work RAM at the end
};

// What the interpreter-only machine did, added up over runs.
struct coverage {
	std::vector<u64> states = std::vector<u64>(M68K_STATE_COUNT); // instruction starts per state
	std::vector<u64> vectors = std::vector<u64>(64);              // exceptions taken per vector
};

// Runs the program; when cov is given, the interpreter-only machine counts
// into it.
run_report run_differential(const program &p, u64 program_seed, const run_options &o,
                            coverage *cov = nullptr);

// Damages one field of the 68000's block of a saved state: any value, one
// bit flipped or one added; half the time one of the fields the loader
// holds against the rest of the state (the program counter, the prefetched
// and decoded opcodes, the acknowledge clock, the redo flag). Returns the
// field's offset in the block.
size_t damage_cpu_block(std::vector<u8> &state, rng &r);

// The first difference between two machines, empty when they agree.
std::string first_difference(test_machine &a, test_machine &b);

const char *profile_name(budget_profile p);

} // namespace fuzz

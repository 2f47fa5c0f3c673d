// The board as the differential tests see it: a program image at 0, work
// RAM, interrupt lines, timeslices, the power-on and per-frame compiles and
// saved states, behind a small interface so that the tests do not depend on
// which board runs them.
//
// The machine also watches two things the board does not report: every
// access that reaches the bus outside plain memory (address, lanes, data and
// the cycle it was made at, folded into a running hash), and whether the
// last slice ended with a compiled module stopped in the middle of an
// instruction.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "cpu68k/m68000_cpu.h"
#include "tools/m68k_fuzz/program_gen.h"

class m68000_recompiler;

namespace fuzz
{

// One bus access outside plain memory.
struct bus_event {
	u32 address = 0;
	u16 data = 0;
	u16 mask = 0;
	u8 write = 0;
	u8 redo = 0; // the bus asked for the access again
	u64 cycle = 0;
	s32 icount_after = 0;
};

struct bus_log {
	static constexpr int kept = 6;
	u64 hash = 0;
	u64 count = 0;
	bus_event last[kept];

	void add(const bus_event &e);
	bool operator==(const bus_log &o) const { return hash == o.hash && count == o.count; }
	std::string describe() const; // the last accesses, oldest first
};

class test_machine
{
public:
	virtual ~test_machine() = default;

	// Machine start and reset; with compiled code, the power-on compile of
	// the vectors and the seeds. False with a message when it fails.
	virtual bool power_on(const std::vector<u32> &seeds, std::string &error) = 0;
	// One timeslice of the given budget, as the scheduler runs it.
	virtual void run(s32 cycles) = 0;
	// A line of the CPU's slot: cpu_slot::LINE_CLEAR, LINE_ASSERT or
	// LINE_HOLD (released by the acknowledge).
	virtual void set_line(int line, int state) = 0;
	// The end of a frame: compile what was queued during it.
	virtual bool compile_pending(std::string &error) = 0;
	// The whole machine state, and loading it into a machine of the same
	// image (after its power_on). load is false for a block it refuses.
	virtual void save(std::vector<u8> &out) const = 0;
	virtual bool load(const std::vector<u8> &in) = 0;

	virtual m68000_cpu &cpu() = 0;
	virtual u64 cycles() const = 0;
	virtual const u16 *ram() const = 0; // work RAM words, from the RAM base
	virtual u16 *ram() = 0;
	virtual u32 ram_words() const = 0;

	// Accesses outside plain memory so far.
	bus_log log;

	// Installs a watcher around the CPU's lookup hook (after power_on):
	// counts instruction starts outside compiled code per handler state and
	// per address (word index, addresses past the vector's end not counted)
	// into the vectors given, and notes every compiled module that returns
	// with the instruction unfinished.
	void watch(std::vector<u64> *states, std::vector<u64> *addresses);
	u64 module_yields = 0;
	bool yielded_in_module = false; // in the last slice; cleared by run_watched
	void run_watched(s32 cycles)
	{
		yielded_in_module = false;
		run(cycles);
	}

protected:
	// Runs f with the board's own lookup hook in place of the watcher (a
	// board may look at which hook is installed, or remove it), then
	// watches whatever hook f left.
	template <typename F> bool unwatched(F f)
	{
		m68000_cpu &c = cpu();
		bool watching = c.m_block_lookup == &test_machine::lookup;
		if (watching) {
			c.m_block_lookup = real_lookup_;
			c.m_block_lookup_ctx = real_ctx_;
			c.m_block_counts = real_counts_;
		}
		bool result = f();
		if (watching)
			watch(states_, addresses_);
		return result;
	}

private:
	m68000_block_lookup real_lookup_ = nullptr;
	void *real_ctx_ = nullptr;
	const m68000_start_counts *real_counts_ = nullptr;
	std::vector<u64> *states_ = nullptr;
	std::vector<u64> *addresses_ = nullptr;
	static m68000_module_entry lookup(void *ctx, u32 pc, int *k);
	static int entry(m68k_regs *regs, int k);
};

struct machine_options {
	bool compiled = false; // compiled code: power-on and per-frame compiles
	bool pages = false;    // the CPU gets the table of plain-memory pages
	bool gated = false;    // a heat gate of two starts in two frames (else none)
};

// Where the 68000's block starts in a saved state of the machine.
size_t cpu_block_at(const std::vector<u8> &state);

// The memory map the programs are generated for, and a machine of that
// board with the image loaded.
memory_map board_memory_map();
std::unique_ptr<test_machine> make_machine(const std::vector<u16> &image, const machine_options &options);

} // namespace fuzz

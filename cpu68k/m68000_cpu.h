// The board's 68000 main processor: register record, bus and address-space
// records, decode table, execute loop and interrupt lines.
#pragma once
#include <cstddef>
#include <vector>

#include "cpu68k/m68000_pages.h"
#include "cpu68k/m68k_helpers.h"
#include "cpu68k/m68k_record.h"
#include "m68k_kinds.h"

struct cpu_slot;
struct state_reader;

// Bytes of the device's state block.
constexpr size_t m68000_state_block_bytes = 197;
// Most cycles an instruction can run past the end of a budget (the longest
// run of internal steps between two bus accesses, a divide's, is about 150)
// and so the most a state can carry into the next budget.
constexpr s32 m68000_max_carried_cycles = 256;

// The bus the board gives the CPU. Addresses are 24-bit even byte addresses,
// with bit 24 set for CPU-space reads; mem_mask selects the byte lanes.
// A word write at an odd address never reaches the bus: the processor cuts
// it off and raises an address error. A bus that wants to see those writes
// (a bus trace) gives write_aborted16, called where the write would start,
// with the even word below and the data it would have driven.
struct m68000_bus {
	u16 (*read16)(void *ctx, u32 address, u16 mem_mask);
	void (*write16)(void *ctx, u32 address, u16 data, u16 mem_mask);
	void *ctx;
	void (*write_aborted16)(void *ctx, u32 address, u16 data, u16 mem_mask) = nullptr;
};

// One address space as the handlers reach it. All three spaces of the device
// share the one bus; only CPU space sets bit 24 of the address.
struct m68000_space {
	m68000_bus *bus;
	u32 address_mask;
	u8 cpu_space;

	u16 read16(u32 address, u16 mem_mask) const
	{
		return bus->read16(bus->ctx, (address & address_mask & ~1u) | (u32(cpu_space) << 24),
		                   mem_mask);
	}
	void write16(u32 address, u16 data, u16 mem_mask) const
	{
		bus->write16(bus->ctx, address & address_mask & ~1u, data, mem_mask);
	}
	void write_aborted16(u32 address, u16 data, u16 mem_mask) const
	{
		if (bus->write_aborted16)
			bus->write_aborted16(bus->ctx, address & address_mask & ~1u, data, mem_mask);
	}
};

// Entry function of a compiled module: runs from entry index k on the record,
// returns the number of instructions it started, n, or ~n when it stopped at
// an instruction start it leaves to the handlers.
typedef int (*m68000_module_entry)(m68k_regs *regs, int k);
// Lookup hook into compiled code.
typedef m68000_module_entry (*m68000_block_lookup)(void *ctx, u32 pc, int *k);

// The starts a hook's owner only counts, in a table it owns: one count a
// halfword of its program image, halfwords of them; a start whose count
// is below `below` has no compiled code and is counted, nothing more. The
// execute loop does that itself rather than call the hook for it, and
// calls the hook for the others (the owner changes `below` as it needs).
// A start outside the table has no code either. With counts, the execute
// loop counts and looks up only the starts of blocks, not the next start of
// a straight run: a hook that must see every start takes none.
struct m68000_start_counts {
	u8 *heat = nullptr;
	u32 halfwords = 0;
	u8 below = 0;
};
// Whether a start at pc, 2-10 bytes (an instruction's length) past the start
// before it, is taken as the next of a straight run: with counts the execute
// loop neither counts nor looks it up, and the recompiler's walk takes it as
// run where the start before it ran (a short forward branch's target too).
inline bool m68000_straight_run_start(u32 pc, u32 last)
{
	return pc - last - 2u <= 8u;
}
// Whether the start at pc is one c only counts; counted if so.
inline bool m68000_only_counted(const m68000_start_counts &c, u32 pc)
{
	// The halfword of pc; an odd pc rotates past every table.
	u32 i = (pc >> 1) | (pc << 31);
	if (i >= c.halfwords)
		return true;
	u8 &h = c.heat[i];
	if (h < c.below) [[likely]] {
		h++;
		return true;
	}
	return false;
}

// Whether two records are equal but for the budget, field by field: the
// record has padding, which a copy need not carry.
bool m68k_same_but_budget(const m68k_regs &a, const m68k_regs &b);

class m68000_cpu : public m68k_regs
{
public:
	typedef void (m68000_cpu::*handler)();

	m68000_cpu();

	void start();
	void reset();
	void execute();
	void set_input(int line, int state);
	void save_state(std::vector<u8> &out) const;
	// Reads a state block. Returns false (leaving the reader's error flag set)
	// when the block is short or names a state the device cannot be in; the
	// caller then restores the state it saved before.
	bool load_state(state_reader &reader);

	void build_decode_table();
	void acknowledge_interrupt();

	cpu_slot *m_cpu_slot;
	m68000_bus m_bus;
	m68000_block_lookup m_block_lookup;
	void *m_block_lookup_ctx;
	// The hook's counts (null: every start goes to the hook).
	const m68000_start_counts *m_block_counts = nullptr;
	// Compiled code is looked up only while at least this many cycles of the
	// budget are left: below, the handlers run (they are exact, so the
	// choice is free) where a module would return at once or run too little
	// to pay for its entry.
	s32 m_block_min_budget = 0;
	u64 m_native_insns;
	u64 m_interpreted_insns;
	// A STOP wait's further passes, counted in m_interpreted_insns too: no
	// instruction starts in them.
	u64 m_stop_passes;
	std::vector<u16> m_decode_storage;
	m68000_space m_space_data;
	m68000_space m_space_opcode;
	m68000_space m_space_cpu;

	// Micro-step exits shared by every handler.
	void yield_(int cycles, int a, int b) { m68k_yield(this, cycles, a, b); }
	void aerr_() { m68k_aerr(this); }
	// A word write at an odd address, cut off before the bus: only a bus
	// trace sees it. Out of line, off the handlers' write path.
	[[gnu::cold, gnu::noinline]] void write_aborted_()
	{
		m_space_data.write_aborted16(m_aob, m_dbout, 0xffff);
	}

	// Runs the handler of the current state from a handler table. The entry
	// is loaded first: gcc's bounds checker misreads an indexed call through
	// a member pointer as an index of -1.
	void call_handler(const handler *table)
	{
		handler h = table[m_inst_state];
		(this->*h)();
	}
	// execute's loop over the budget (m68000_execute.cpp).
	template <bool with_counts> void run_budget();
	// A further pass of a STOP wait, and the passes after it that would leave
	// the record the same, at once (m68000_execute.cpp).
	void run_stop_wait();

	// Level of the interrupt the interrupt state is taking.
	u32 interrupt_level() const;

	// Register fields of the running opcode.
	u32 rx() const { return (m_irdi >> 9) & 7; }
	u32 ry() const { return m_irdi & 7; }
	u32 rxa() const { return rx() == 7 ? m_sp : 8 + rx(); }
	u32 rya() const { return ry() == 7 ? m_sp : 8 + ry(); }

	// Generated: one full and one partial handler per handler state.
#include "m68k_handlers.inc"
};

// Handler tables, indexed by handler state.
extern const m68000_cpu::handler m68000_full_handlers[M68K_STATE_COUNT];
extern const m68000_cpu::handler m68000_partial_handlers[M68K_STATE_COUNT];

// Decode rows {value, mask, state}, terminated by a row whose mask is 0.
struct m68000_decode_pattern {
	u16 value;
	u16 mask;
	u16 state;
};
extern const m68000_decode_pattern m68000_decode_patterns[];

// Per-state facts the generator derives from the micro-code.
struct m68000_state_info {
	const char *name; // "<state>", empty for a state with no micro-code yet
	u16 highest_pair; // highest substate the partial handler resumes at
	u8 defined;       // the state has micro-code
};
extern const m68000_state_info m68000_state_infos[M68K_STATE_COUNT];

// The fixed address an instruction may jump to, by the words it is computed
// from (A is the instruction's address, the extension words follow the
// opcode); a jump through registers or memory has none.
enum m68000_target : u8 {
	TARGET_NONE,
	TARGET_REL8,  // A + 2 + the opcode's low byte, sign-extended
	TARGET_REL16, // A + 2 + the first extension word, sign-extended
	TARGET_ABS16, // the first extension word, sign-extended
	TARGET_ABS32, // the first extension word above the second
};

// How an instruction state moves through the program, from the micro-code
// description (the extension words of its addressing forms and its flow).
struct m68000_state_flow {
	u8 length;            // bytes, 2 to 10; 0 for the exception states and unused numbers
	u8 falls_through;     // execution may continue at A + length
	m68000_target target; // the fixed target the instruction may jump to
};
extern const m68000_state_flow m68000_state_flows[M68K_STATE_COUNT];

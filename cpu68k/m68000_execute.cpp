// The execute loop: runs the budget in m_icount through partial handlers,
// compiled modules and full handlers, and carries any overspend as a debt
// into the next call.
#include "cpu68k/m68000_cpu.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace
{

// STOP waits in 4-cycle passes, each of which selects STOP again with IRD
// unchanged and no access made. A pass leaves the program counter one word
// past the prefetch address (m_pc == m_au + 2), where every instruction
// start has it one word behind (m_pc == m_au - 2): m_pc - 2 is then the
// instruction after the STOP, not the STOP.
constexpr u16 STOP_OPCODE = 0x4e72;

// A further pass of a STOP wait: no instruction start that a module could
// take. The block at m_pc - 2 is the next instruction's; its entry would
// find the state different and return having done nothing.
inline bool stop_wait_pass(const m68000_cpu &c)
{
	return c.m_ird == STOP_OPCODE && c.m_pc == c.m_au + 2;
}

// The record's fields as runs of adjacent bytes, in the record's order, the
// budget left out: what lies between two runs is padding.
struct byte_run {
	size_t at, size;
};
#define FIELD_BYTES(f) byte_run{offsetof(m68k_regs, f), sizeof(m68k_regs::f)},
constexpr byte_run field_bytes[] = {M68K_REGS_FIELDS(FIELD_BYTES, FIELD_BYTES, FIELD_BYTES)};
#undef FIELD_BYTES
struct byte_runs {
	byte_run run[std::size(field_bytes)];
	size_t count;
};
constexpr byte_runs but_budget = [] {
	byte_runs r{};
	byte_run fields[std::size(field_bytes)] = {};
	std::copy(std::begin(field_bytes), std::end(field_bytes), fields);
	std::sort(std::begin(fields), std::end(fields),
	          [](const byte_run &x, const byte_run &y) { return x.at < y.at; });
	for (const byte_run &f : fields) {
		if (f.at == offsetof(m68k_regs, m_icount))
			continue;
		byte_run *last = r.count ? &r.run[r.count - 1] : nullptr;
		if (last && last->at + last->size == f.at)
			last->size += f.size;
		else
			r.run[r.count++] = f;
	}
	return r;
}();

// The run with the hook's counts looks up (and counts) only the starts of
// blocks: a start 2-10 bytes past the one before (an instruction's length)
// is taken as the next of a straight run and left to the handlers, as is a
// short forward branch, or an exception an instruction raises (TRAP, CHK,
// a division by zero, an illegal opcode) whose handler lies that close: the
// counts are an estimate of heat, and the handlers are exact. The start
// before is no_start where the next start is looked up whatever its
// address: the first of a call, the one after a module's return, after a
// start not looked up (a hand-back, a slice's last cycles), after an
// exception state (reset, bus or address error, interrupt, trace), a
// privilege violation or a STOP wait. A start 2-10 bytes past no_start lies
// outside every table of counts, where nothing is compiled.
constexpr u32 no_start = 0x80000000u;

// The lookup of a device without a hook, which the threshold for none
// leaves to a budget of INT32_MAX: nothing compiled.
m68000_module_entry no_block(void *, u32, int *)
{
	return nullptr;
}

} // namespace

bool m68k_same_but_budget(const m68k_regs &a, const m68k_regs &b)
{
	const char *x = reinterpret_cast<const char *>(&a), *y = reinterpret_cast<const char *>(&b);
	for (size_t i = 0; i < but_budget.count; i++) {
		const byte_run &r = but_budget.run[i];
		if (std::memcmp(x + r.at, y + r.at, r.size) != 0)
			return false;
	}
	return true;
}

// One further pass of a STOP wait on its handler, then the rest of the budget
// at once where that pass changed nothing but the budget. A pass is a
// function of the record alone (no access, no callback: the interrupt lines
// it weighs are in the record and change only between calls of execute), so
// a pass that left the record as it found it would do the same every time
// until the budget is spent: those passes are counted and their cycles taken
// together, and the record ends as the last of them would leave it. A pass
// that selects an interrupt, a trace or a privilege violation, or that still
// moves a field (the first pass loads the status register), ends the wait or
// leaves the next pass to the handler.
void m68000_cpu::run_stop_wait()
{
	m68k_regs before;
	std::memcpy(&before, static_cast<m68k_regs *>(this), sizeof before);
	m_interpreted_insns++;
	m_stop_passes++;
	call_handler(m68000_full_handlers);
	s32 pass = before.m_icount - m_icount;
	if (m_icount <= 0 || pass <= 0 || m_inst_substate || !m68k_same_but_budget(before, *this))
		return;
	s32 passes = (m_icount + pass - 1) / pass;
	m_icount -= passes * pass;
	m_interpreted_insns += u64(passes);
	m_stop_passes += u64(passes);
}

// The budget's run: execute's loop, made twice, with the hook's counts
// (with_counts: a hook and its counts given) and without, so that a start
// tests for them at no cost.
template <bool with_counts> [[gnu::always_inline]] inline void m68000_cpu::run_budget()
{
	// The budget from which an instruction start looks up compiled code:
	// none without a hook (the hook and the threshold change only between
	// calls), so that one compare per start decides in both modes, and short
	// slices and a slice's last cycles cost no more than on the handlers.
	// None either for the one start that a module handed back to the
	// handlers (its entry returned ~n after n instructions).
	const s32 lookup_budget = m_block_lookup ? m_block_min_budget : INT32_MAX;
	const m68000_block_lookup lookup = m_block_lookup ? m_block_lookup : no_block;
	const m68000_start_counts *counts = with_counts ? m_block_counts : nullptr;
	u32 last = no_start;
	s32 next_budget = lookup_budget;
	for (;;) {
		while (m_icount > 0) {
			if (m_inst_substate) {
				call_handler(m68000_partial_handlers);
				if (m_icount <= 0)
					break;
			}
			// Every handler leaves a non-zero substate only with the budget
			// spent, so the substate need not be looked at after one. A
			// module also leaves one where its lean code hands an access
			// over to the partial handler (one not to a plain-memory page,
			// or at an odd address), budget left: the partial handler
			// makes it, at the top of the loop.
			do {
				s32 budget = next_budget;
				next_budget = lookup_budget;
				if (m_inst_state <= S_TRACE) {
					call_handler(m68000_full_handlers);
					last = no_start;
					continue;
				}
				m_irdi = m_ird;
				m_ipc = m_pc - 2;
				if (m_inst_state <= S_LINEF && m_decode_table[m_ird] != m_inst_state) {
					// A privilege violation that the instruction just
					// started raised: no instruction start of its own (that
					// one was counted), so neither a lookup nor a count.
					call_handler(m68000_full_handlers);
					last = no_start;
					continue;
				}
				// The handler runs a STOP wait's further passes without a
				// lookup: entering a module for each would cost more than
				// the pass, and the lookup would queue the address after the
				// STOP for a compile that can never serve the wait.
				if (stop_wait_pass(*this)) [[unlikely]] {
					run_stop_wait();
					last = no_start;
					continue;
				}
				// A count of INT32_MAX passes even the threshold that stands
				// for none, which then finds nothing. With the hook's counts,
				// only a block's start is looked up, and one the hook's owner
				// only counts is counted here, without a call.
				bool look = m_icount >= budget;
				if (with_counts) {
					u32 before = last;
					last = look ? m_ipc : no_start;
					look = look && !m68000_straight_run_start(m_ipc, before) &&
					       !m68000_only_counted(*counts, m_ipc);
				}
				if (look) {
					int k = 0;
					m68000_module_entry entry = lookup(m_block_lookup_ctx, m_ipc, &k);
					if (entry) {
						int n = entry(this, k);
						if (n > 0) {
							m_native_insns += u64(n);
							last = no_start;
							if (m_inst_substate)
								break;
							continue;
						}
						if (n < 0) {
							// The module ran ~n instructions and stopped at
							// a start it leaves to the handlers: no second
							// lookup, which would only hand it back.
							// The start after that one is looked up again.
							m_native_insns += u64(~n);
							next_budget = INT32_MAX;
							continue;
						}
					}
				}
				m_interpreted_insns++;
				call_handler(m68000_full_handlers);
			} while (m_icount > 0);
		}
		if (m_post_run == PR_NONE)
			break;
		m_icount = m_post_run_cycles;
		m_post_run_cycles = 0;
		if (m_post_run == PR_BERR) {
			m_icount -= 10;
			m_inst_state = S_BUS_ERROR;
			m_inst_substate = 0;
		}
		m_post_run = PR_NONE;
		last = no_start;
	}
}

void m68000_cpu::execute()
{
	s32 d = m_icount - m_count_before_instruction_step;
	if (d < 0) {
		m_icount = 0;
		m_count_before_instruction_step = -d;
	} else {
		m_icount = d;
		m_count_before_instruction_step = 0;
	}

	// A slice shorter than the lookup's budget can neither look up nor count
	// a start (both wait for a budget of m_block_min_budget, and the budget
	// only falls; a post-run's cycles are looked up without the counts): it
	// runs the loop without the counts, which costs less to enter.
	if (m_block_lookup && m_block_counts && m_icount >= m_block_min_budget)
		run_budget<true>();
	else
		run_budget<false>();

	if (m_icount < 0) {
		m_count_before_instruction_step = -m_icount;
		m_icount = 0;
	}
}

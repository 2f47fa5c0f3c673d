// The 68000 device: reset, exception states, execute loop, interrupts and the
// decode table.
#include <gtest/gtest.h>

#include <set>

#include "cpu_fixture.h"

namespace
{

// Puts the CPU at an instruction boundary in front of the opcode at `pc`, as
// the previous instruction's end would have left it.
void enter_at(cpu_fixture &f, u32 pc)
{
	m68000_cpu &c = f.cpu;
	c.m_pc = pc + 2;
	c.m_au = pc + 4;
	c.m_aob = c.m_pc;
	c.m_ir = c.m_ird = c.m_irdi = f.peek16(pc);
	c.m_irc = c.m_dbin = f.peek16(pc + 2);
	set_ftu_const(&c);
	c.m_inst_state = c.m_decode_table[c.m_ird];
	c.m_inst_substate = 0;
}

TEST(Reset, LoadsStackPointerAndProgramCounterFromTheVectors)
{
	cpu_fixture f;
	f.poke32(0, 0x00001000);
	f.poke32(4, 0x00000400);
	f.load(0x400, {0x4e71, 0x1234});
	f.cpu.reset();
	EXPECT_EQ(f.run(34), 34);
	EXPECT_EQ(f.cpu.m_da[16], 0x1000u);
	EXPECT_EQ(f.cpu.m_pc, 0x402u);
	EXPECT_EQ(f.cpu.m_ird, 0x4e71);
	// The budget ended with the last fetch: its value waits in m_edb and the
	// closing step runs at the next call.
	EXPECT_EQ(f.cpu.m_edb, 0x1234);
	EXPECT_EQ(f.cpu.m_inst_substate, 12);
	EXPECT_EQ(f.cpu.m_sr, 0x2700);
	EXPECT_EQ(f.cpu.m_sp, 16u);
	EXPECT_EQ(f.cpu.m_count_before_instruction_step, 0);
	// Vector reads and both fetches go through the opcode space as critical accesses.
	ASSERT_EQ(f.log.size(), 6u);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(f.log[size_t(i)].ssw, 0x3a) << i;
	EXPECT_EQ(f.log[5].ssw, 0x1a);
	EXPECT_EQ(f.log[4].address, 0x400u);
}

TEST(Reset, KeepsRegistersAndOnlySelectsTheResetState)
{
	cpu_fixture f;
	f.boot(0x1000, 0x400);
	f.cpu.m_da[3] = 0x12345678;
	f.cpu.m_sr = 0x2015;
	f.cpu.m_count_before_instruction_step = 7;
	f.cpu.reset();
	EXPECT_EQ(f.cpu.m_da[3], 0x12345678u);
	EXPECT_EQ(f.cpu.m_sr, 0x2015);
	EXPECT_EQ(f.cpu.m_inst_state, S_RESET);
	EXPECT_EQ(f.cpu.m_count_before_instruction_step, 0);
}

TEST(Start, TwiceGivesTheSameDecodeTableAndZeroRegisters)
{
	cpu_fixture f;
	std::vector<u16> first(f.cpu.m_decode_table, f.cpu.m_decode_table + 65536);
	f.cpu.m_da[0] = 5;
	f.cpu.start();
	EXPECT_EQ(std::vector<u16>(f.cpu.m_decode_table, f.cpu.m_decode_table + 65536), first);
	EXPECT_EQ(f.cpu.m_da[0], 0u);
	EXPECT_EQ(f.cpu.m_sr, 0);
}

TEST(Decode, LineAAndLineFAndUnmatchedOpcodes)
{
	cpu_fixture f;
	const u16 *t = f.cpu.m_decode_table;
	EXPECT_EQ(t[0xa123], S_LINEA);
	EXPECT_EQ(t[0xa000], S_LINEA);
	EXPECT_EQ(t[0xf123], S_LINEF);
	EXPECT_EQ(t[0xffff], S_LINEF);
	EXPECT_EQ(t[0x4afc], S_ILLEGAL);
}

TEST(Decode, RowsAreInStateOrderAndEachWinsAnOpcode)
{
	cpu_fixture f;
	std::set<u16> won(f.cpu.m_decode_table, f.cpu.m_decode_table + 65536);
	int previous = 9;
	int rows = 0;
	for (const m68000_decode_pattern *r = m68000_decode_patterns; r->mask; r++, rows++) {
		EXPECT_EQ(r->value & ~r->mask & 0xffff, 0) << r->state;
		if (r->state >= 10) {
			EXPECT_GT(r->state, previous);
			previous = r->state;
			EXPECT_TRUE(m68000_state_infos[r->state].defined);
		}
		EXPECT_TRUE(won.count(r->state)) << "row of state " << r->state << " wins no opcode";
	}
	// Every instruction state with micro-code has exactly one row.
	int defined = 0;
	for (int s = 10; s < M68K_STATE_COUNT; s++)
		defined += m68000_state_infos[s].defined;
	EXPECT_EQ(rows, defined + 2);
	if (defined == M68K_STATE_COUNT - 10) {
		int illegal = 0;
		for (int op = 0; op < 65536; op++)
			illegal += f.cpu.m_decode_table[op] == S_ILLEGAL;
		EXPECT_EQ(illegal, 11529);
	}
}

TEST(Exceptions, IllegalOpcodePushesAShortFrame)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.poke16(0x1000, 0x4afc);
	f.poke32(0x10, 0x3000);
	f.load(0x3000, {0x4e71, 0x4e71});
	enter_at(f, 0x1000);
	EXPECT_EQ(f.cpu.m_inst_state, S_ILLEGAL);
	EXPECT_EQ(f.run(34), 34);
	EXPECT_EQ(f.cpu.m_da[16], 0x1ffau);
	EXPECT_EQ(f.peek16(0x1ffa), 0x2700);
	EXPECT_EQ(f.peek32(0x1ffc), 0x1000u);
	EXPECT_EQ(f.cpu.m_pc, 0x3002u);
	EXPECT_EQ(f.cpu.m_ird, 0x4e71);
	EXPECT_EQ(f.cpu.m_interpreted_insns, 1u);
}

TEST(Exceptions, LineAAndLineFUseTheirVectors)
{
	for (auto [opcode, vector] : {std::pair<u16, u32>{0xa000, 0x28}, {0xf000, 0x2c}}) {
		cpu_fixture f;
		f.boot(0x2000, 0x1000);
		f.poke16(0x1000, opcode);
		f.poke32(vector, 0x5000);
		enter_at(f, 0x1000);
		EXPECT_EQ(f.run(34), 34);
		EXPECT_EQ(f.cpu.m_pc, 0x5002u) << std::hex << opcode;
	}
}

TEST(Exceptions, OddHandlerAddressRaisesAnAddressErrorWithItsFrame)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.poke16(0x1000, 0xa000);
	f.poke32(0x28, 0x5001); // odd line-A handler
	f.poke32(0x0c, 0x6000); // address-error handler
	enter_at(f, 0x1000);
	// Line A up to the failing fetch (32 cycles with the address error's 4),
	// then the 50-cycle address-error state.
	EXPECT_EQ(f.run(82), 82);
	EXPECT_EQ(f.cpu.m_pc, 0x6002u);
	u32 sp = f.cpu.m_da[16];
	EXPECT_EQ(sp, 0x1ffau - 14);
	// Status word: the failing fetch's access kind 0x1a plus the supervisor bit.
	EXPECT_EQ(f.peek16(sp) & 0x1f, 0x1a | SSW_S);
	EXPECT_EQ(f.peek32(sp + 2), 0x5001u);
	EXPECT_EQ(f.peek16(sp + 6), 0xa000);
	EXPECT_EQ(f.peek16(sp + 8), 0x2700);
}

TEST(Exceptions, OddStackPointerReentersTheAddressErrorState)
{
	cpu_fixture f;
	f.boot(0x2001, 0x1000);
	f.poke16(0x1000, 0x4afc);
	enter_at(f, 0x1000);
	f.poke16(0x1ffe, 0x5555);
	// Frame writes at an odd stack pointer fail at once, 12 cycles an attempt.
	f.run(200);
	EXPECT_EQ(f.cpu.m_inst_state, S_ADDRESS_ERROR);
	EXPECT_EQ(f.cpu.m_icount, 0);
	// A word write to an odd address never reaches the bus.
	for (const bus_access &a : f.log)
		EXPECT_FALSE(a.write) << std::hex << a.address;
	EXPECT_EQ(f.peek16(0x1ffe), 0x5555);
}

TEST(Exceptions, DoubleFaultSpendsEveryBudget)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.cpu.m_inst_state = S_DOUBLE_FAULT;
	f.log.clear();
	f.run(1000);
	EXPECT_EQ(f.cpu.m_inst_state, S_DOUBLE_FAULT);
	EXPECT_EQ(f.cpu.m_icount, 0);
	EXPECT_TRUE(f.log.empty());
}

// --- interrupts -----------------------------------------------------------------

TEST(Interrupts, LevelsMaskAndPendingEdge)
{
	cpu_fixture f;
	m68000_cpu &c = f.cpu;
	c.m_sr = 0x0300;
	c.set_input(4, 1);
	EXPECT_EQ(c.m_int_next_state, 0x04000004u);
	c.m_sr = 0x0400;
	c.set_input(4, 1);
	EXPECT_EQ(c.m_int_next_state, 0u);

	c.m_sr = 0;
	c.set_input(4, 0);
	c.set_input(2, 1);
	c.set_input(5, 1);
	c.set_input(5, 0);
	EXPECT_EQ(c.m_int_level, 2u);

	for (int line : {0, 8, 9, 11}) {
		c.set_input(line, 1);
		EXPECT_EQ(c.m_int_level, 2u) << line;
	}
	EXPECT_TRUE(c.m_virq_state & 1);

	c.m_sr = 0x0700;
	c.set_input(7, 1);
	EXPECT_EQ(c.m_nmi_pending, 1u);
	EXPECT_EQ(c.m_int_next_state, 0x07000004u);
	EXPECT_EQ(c.m_nmi_uses_generic, 0);
	c.set_input(10, 1);
	EXPECT_EQ(c.m_nmi_uses_generic, 1);
	c.set_input(7, 1);
	EXPECT_EQ(c.m_nmi_uses_generic, 0);
}

// Runs an interrupt of `level` taken at the instruction end in front of 0x1000.
void prepare_interrupt(cpu_fixture &f, int level, bool hold)
{
	f.boot(0x2000, 0x1000);
	f.load(0x1000, {0x4e71, 0x4e71});
	f.poke32(u32(0x60 + 4 * level), 0x4000);
	f.load(0x4000, {0x4e71, 0x4e71});
	f.cpu.m_sr = 0x2000;
	enter_at(f, 0x1000);
	if (hold)
		f.slot.line_state[level] = cpu_slot::LINE_HOLD;
	f.cpu.set_input(level, 1);
	// The state selection of the previous instruction end picked it.
	f.cpu.m_next_state = f.cpu.m_int_next_state;
	f.cpu.m_inst_state = S_INTERRUPT;
}

TEST(Interrupts, TakesTheAutovectorAndRaisesTheMask)
{
	cpu_fixture f;
	prepare_interrupt(f, 4, true);
	EXPECT_EQ(f.run(44), 44);
	EXPECT_EQ(f.cpu.m_sr & SR_I, 0x0400);
	EXPECT_EQ(f.cpu.m_int_vector, 0x70u);
	EXPECT_EQ(f.cpu.m_pc, 0x4002u);
	EXPECT_EQ(f.acks, 1);
	// The held line was released by the acknowledge.
	EXPECT_EQ(f.cpu.m_int_level, 0u);
	bool seen = false;
	for (auto &a : f.log)
		if (a.address == (0x1000000u | 0xfffff8u)) {
			seen = true;
			EXPECT_EQ(a.ssw, 0x1b);
		}
	EXPECT_TRUE(seen);
	u32 sp = f.cpu.m_da[16];
	EXPECT_EQ(f.peek16(sp), 0x2000);
	EXPECT_EQ(f.peek32(sp + 2), 0x1000u);
}

TEST(Interrupts, YieldingAtEveryAccessGivesTheSameResult)
{
	cpu_fixture straight;
	prepare_interrupt(straight, 5, false);
	straight.run(44);
	for (int slice : {1, 2, 3, 5, 7}) {
		cpu_fixture f;
		prepare_interrupt(f, 5, false);
		f.run_sliced(44, slice);
		EXPECT_TRUE(same_record(f.cpu, straight.cpu)) << slice;
		EXPECT_EQ(f.log, straight.log) << slice;
	}
}

TEST(Interrupts, RedoneAcknowledgeReadIsAcknowledgedOnce)
{
	cpu_fixture f;
	prepare_interrupt(f, 6, true);
	bool asked = false;
	f.redo = [&](const bus_access &a) {
		if ((a.address & 0x1000000) && !asked) {
			asked = true;
			return true;
		}
		return false;
	};
	f.run(10); // internal steps and the first frame write
	f.run(4);  // the acknowledge read asks for a redo
	EXPECT_TRUE(asked);
	EXPECT_EQ(f.cpu.m_inst_substate, 3);
	EXPECT_EQ(f.cpu.m_icount, 0);
	EXPECT_EQ(f.acks, 0);
	// The acknowledge released the held line; hold it again: a second
	// acknowledge would release it again.
	EXPECT_EQ(f.slot.line_state[6], cpu_slot::LINE_CLEAR);
	f.slot.line_state[6] = cpu_slot::LINE_HOLD;
	f.run(100);
	EXPECT_EQ(f.slot.line_state[6], cpu_slot::LINE_HOLD);
	EXPECT_EQ(f.acks, 1);
	EXPECT_EQ(f.cpu.m_int_vector, 0x78u);
	EXPECT_EQ(f.cpu.m_sr & SR_I, 0x0600);
}

TEST(Interrupts, TraceOverwritingTheSelectedInterruptKeepsItsLevel)
{
	cpu_fixture f;
	prepare_interrupt(f, 3, false);
	// The trace rule ran after the state selection had picked the interrupt.
	f.cpu.m_next_state = S_TRACE;
	f.run(44);
	EXPECT_EQ(f.cpu.m_sr & SR_I, 0x0300);
	EXPECT_EQ(f.cpu.m_int_vector, 0x6cu);
	EXPECT_EQ(f.cpu.m_pc, 0x4002u);
	// The trace is taken next, on the handler's first instruction.
	EXPECT_EQ(f.cpu.m_next_state, u32(S_TRACE));
}

// --- execute loop ---------------------------------------------------------------

TEST(Execute, DebtLargerThanTheBudgetRunsNothing)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.cpu.m_count_before_instruction_step = 130;
	m68k_regs before = f.cpu;
	f.run(100);
	EXPECT_EQ(f.cpu.m_icount, 0);
	EXPECT_EQ(f.cpu.m_count_before_instruction_step, 30);
	EXPECT_TRUE(f.log.empty());
	before.m_count_before_instruction_step = 30;
	before.m_icount = 0;
	EXPECT_TRUE(same_record(before, f.cpu));
}

TEST(Execute, DebtIsPaidAndOverspendCarried)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.poke16(0x1000, 0x4afc);
	f.poke32(0x10, 0x1000); // the illegal handler is the illegal opcode again
	enter_at(f, 0x1000);
	f.cpu.m_count_before_instruction_step = 30;
	f.run(100);
	// 70 cycles run: two 34-cycle exceptions leave 2; the third spends its
	// two internal steps and its first write, and yields 6 cycles over.
	EXPECT_EQ(f.cpu.m_icount, 0);
	EXPECT_EQ(f.cpu.m_count_before_instruction_step, 6);
	EXPECT_EQ(f.cpu.m_inst_substate, 2);
	EXPECT_EQ(f.cpu.m_interpreted_insns, 3u);
}

TEST(Execute, BudgetEndingInsideAStateResumesWithThePartialHandler)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.poke16(0x1000, 0x4afc);
	f.poke32(0x10, 0x3000);
	enter_at(f, 0x1000);
	f.run(8); // two internal steps and the first write
	EXPECT_EQ(f.cpu.m_inst_state, S_ILLEGAL);
	EXPECT_EQ(f.cpu.m_inst_substate, 2);
	EXPECT_EQ(f.cpu.m_icount, 0);
	f.run(26);
	EXPECT_EQ(f.cpu.m_pc, 0x3002u);
	EXPECT_EQ(f.cpu.m_inst_substate, 14); // the closing step is still to run
	f.run(1);
	EXPECT_EQ(f.cpu.m_inst_substate, 2); // closed, and the next state began
	// Resuming is not a new instruction start; the handler's opcode is.
	EXPECT_EQ(f.cpu.m_interpreted_insns, 2u);
}

struct hook_log {
	std::vector<u32> pcs;
};

int module_running_nothing(m68k_regs *, int)
{
	return 0;
}

m68000_module_entry hook(void *ctx, u32 pc, int *k)
{
	static_cast<hook_log *>(ctx)->pcs.push_back(pc);
	*k = 0;
	return &module_running_nothing;
}

TEST(Execute, LookupOnlyForInstructionStartsAndZeroFallsBackToTheHandler)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.poke16(0x1000, 0x4afc);
	f.poke32(0x10, 0x3000);
	f.load(0x3000, {0x4afc});
	hook_log log;
	f.cpu.m_block_lookup = &hook;
	f.cpu.m_block_lookup_ctx = &log;
	enter_at(f, 0x1000);
	f.run(8);      // yields inside the illegal state
	f.run(26);     // the partial handler finishes it: no lookup
	f.cpu.reset(); // exception states: no lookup
	f.run(34);
	EXPECT_EQ(log.pcs, (std::vector<u32>{0x1000}));
	EXPECT_EQ(f.cpu.m_interpreted_insns, 1u);
	EXPECT_EQ(f.cpu.m_native_insns, 0u);
}

// A privileged instruction in user mode leaves for the privilege state: one
// instruction start, one lookup, whether it ran compiled or not.
TEST(Execute, PrivilegeViolationCountsOneInstructionStart)
{
	for (bool hooked : {false, true}) {
		cpu_fixture f;
		f.boot(0x2000, 0x1000);
		f.load(0x1000, {0x46fc, 0x2700}); // move.w #$2700,sr
		f.poke32(0x20, 0x3000);
		f.load(0x3000, {0x4e71, 0x4e71});
		hook_log log;
		if (hooked) {
			f.cpu.m_block_lookup = &hook;
			f.cpu.m_block_lookup_ctx = &log;
		}
		f.cpu.m_sr = 0;
		f.cpu.m_sp = 15;
		enter_at(f, 0x1000);
		f.run(34);
		EXPECT_EQ(f.cpu.m_inst_state, S_PRIVILEDGE);
		EXPECT_EQ(f.cpu.m_pc, 0x3002u);
		EXPECT_EQ(f.cpu.m_interpreted_insns, 1u) << hooked;
		EXPECT_EQ(log.pcs, hooked ? std::vector<u32>{0x1000} : std::vector<u32>{});
	}
}

// A budget of INT32_MAX passes even the threshold that stands for no hook:
// without one the start still runs on the handler; with one it is looked
// up (a STOP, whose further passes are no starts and take the budget).
TEST(Execute, TheLargestBudgetLooksUpOnlyWithAHook)
{
	for (bool hooked : {false, true}) {
		cpu_fixture f;
		f.boot(0x2000, 0x1000);
		f.load(0x1000, {0x4e72, 0x2700}); // stop #$2700
		hook_log log;
		if (hooked) {
			f.cpu.m_block_lookup = &hook;
			f.cpu.m_block_lookup_ctx = &log;
			f.cpu.m_block_min_budget = 64;
		}
		enter_at(f, 0x1000);
		f.cpu.m_icount = INT32_MAX; // not through run(), whose sum would overflow
		f.cpu.execute();
		EXPECT_EQ(f.cpu.m_icount, 0) << hooked;
		EXPECT_EQ(f.cpu.m_native_insns, 0u) << hooked;
		EXPECT_GT(f.cpu.m_stop_passes, 1000000u) << hooked;
		EXPECT_EQ(log.pcs, hooked ? std::vector<u32>{0x1000} : std::vector<u32>{});
	}
}

// With the hook's counts given, the device counts the block starts the
// hook's owner would only count and calls the hook for the rest: a count
// that reached `below`, a `below` the owner lowered, never a start outside
// the table. The starts of a straight run are neither counted nor looked up.
TEST(Execute, StartsTheHooksOwnerOnlyCountsAreCountedWithoutACall)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.load(0x1000, {0x4e71, 0x4e71, 0x60fa}); // nop; nop; bra.s 0x1000
	f.load(0x5000, {0x4e71, 0x60fc});         // nop; bra.s 0x5000
	std::vector<u8> heat(0x4000 / 2);
	m68000_start_counts counts{heat.data(), u32(heat.size()), 3};
	hook_log log;
	f.cpu.m_block_lookup = &hook;
	f.cpu.m_block_lookup_ctx = &log;
	f.cpu.m_block_counts = &counts;
	enter_at(f, 0x1000);
	// Each pass of the loop (4 + 4 + 10 cycles) starts one block, at 0x1000:
	// three passes counted, then the hook there.
	f.run(3 * 18 + 4 + 4);
	EXPECT_EQ(log.pcs, (std::vector<u32>{0x1000}));
	EXPECT_EQ(heat[0x1000 / 2], 3);
	EXPECT_EQ(heat[0x1002 / 2], 0);
	EXPECT_EQ(heat[0x1004 / 2], 0);
	EXPECT_EQ(f.cpu.m_interpreted_insns, 11u);
	// The owner's `below` lowered: the next start, the first of the call,
	// goes to the hook.
	log.pcs.clear();
	counts.below = 0;
	heat[0x1004 / 2] = 1;
	f.run(10);
	EXPECT_EQ(log.pcs, (std::vector<u32>{0x1004}));
	EXPECT_EQ(heat[0x1004 / 2], 1);
	// Outside the table: no call, no count.
	log.pcs.clear();
	counts.below = 3;
	enter_at(f, 0x5000);
	f.run(14 * 5);
	EXPECT_TRUE(log.pcs.empty());
	EXPECT_EQ(f.cpu.m_interpreted_insns, 12u + 10u);
}

// A module standing in for compiled code: at `runs` it runs one instruction
// on the handler and returns 1, at `hands_back` it returns ~0 (the start left
// to the handlers); elsewhere it does nothing (0).
struct fake_modules {
	hook_log log;
	u32 runs = ~0u, hands_back = ~0u;
};
int fake_module(m68k_regs *regs, int k)
{
	if (k == 1) {
		static_cast<m68000_cpu *>(regs)->call_handler(m68000_full_handlers);
		return 1;
	}
	return k == 2 ? ~0 : 0;
}
m68000_module_entry fake_hook(void *ctx, u32 pc, int *k)
{
	fake_modules &m = *static_cast<fake_modules *>(ctx);
	m.log.pcs.push_back(pc);
	*k = pc == m.runs ? 1 : pc == m.hands_back ? 2 : 0;
	return &fake_module;
}

// With counts, the hook sees only the starts of blocks: the first of each
// call, a taken branch's target, the start after a module's return, the one
// after a start a module handed back, an interrupt's handler (after a STOP
// wait too), the handler of a privilege violation the instruction just
// started raised, the handler of a bus error asked for after the budget
// (the post-run); a start 2-10 bytes past the one before is a straight run's.
// Every count 0 and `below` 0: every block start goes to the hook. Without
// counts it sees every start.
TEST(Execute, WithCountsOnlyTheStartsOfBlocksAreLookedUp)
{
	const u16 nop = 0x4e71;
	// What the hook is: with counts, a module at 0x1000 that runs one
	// instruction or hands its start back, or without counts.
	enum hook_kind { counted, runs, hands_back, uncounted };
	struct row {
		const char *what;
		hook_kind hook;
		std::vector<u16> program; // at 0x1000
		std::vector<int> budgets; // one execute call each
		std::vector<u32> looked_up;
		u32 post_run_cycles = 0; // a bus error asked for, run after the first budget
	};
	const std::vector<u16> loop = {nop, nop, 0x60fa}, loop4 = {nop, nop, nop, 0x60f8};
	// move.w #$2000,sr, or stop #$2000, lets the pending level-4 interrupt
	// in; its handler at 0x1006 lies 6 bytes past the last start, and runs
	// on into a branch to itself.
	const std::vector<u16> interrupted = {0x46fc, 0x2000, nop, nop, nop, 0x60fe};
	const std::vector<u16> stopped = {0x4e72, 0x2000, nop, nop, nop, 0x60fe};
	const std::vector<u32> handler = {0x1000, 0x1006, 0x100a, 0x100a, 0x100a};
	const std::vector<u32> every = {0x1000, 0x1002, 0x1004, 0x1000, 0x1002, 0x1004};
	// The privilege violation's and the bus error's handler at 0x1008, 8
	// bytes past the last start looked up: move.w #$0700,sr drops to user
	// mode, where the next move.w #$2000,sr is privileged.
	const std::vector<u16> privileged = {0x46fc, 0x0700, 0x46fc, 0x2000, 0x60fe};
	const std::vector<u16> nops_then_loop = {nop, nop, nop, nop, 0x60fe};
	const std::vector<u32> at_1008 = {0x1000, 0x1008, 0x1008, 0x1008, 0x1008};
	const std::vector<row> rows = {
	        {"a straight run and a branch back", counted, loop, {36}, {0x1000, 0x1000}},
	        {"the first start of each call", counted, loop4, {4, 8, 4}, {0x1000, 0x1002, 0x1006}},
	        {"without counts, every start", uncounted, loop, {36}, every},
	        {"after a module's return", runs, loop4, {22}, {0x1000, 0x1002}},
	        {"after a start handed back", hands_back, loop4, {22}, {0x1000, 0x1002}},
	        {"an interrupt's handler", counted, interrupted, {100}, handler},
	        {"after a STOP wait", counted, stopped, {100}, handler},
	        {"a privilege violation's handler", counted, privileged, {88}, at_1008},
	        {"a post-run bus error's handler", counted, nops_then_loop, {4}, at_1008, 100},
	};
	for (const row &r : rows) {
		cpu_fixture f;
		f.boot(0x2000, 0x1000);
		for (size_t i = 0; i < r.program.size(); i++)
			f.poke16(u32(0x1000 + 2 * i), r.program[i]);
		f.poke32(0x70, 0x1006);
		f.poke32(0x08, 0x1008);
		f.poke32(0x20, 0x1008);
		std::vector<u8> heat(0x4000 / 2);
		m68000_start_counts counts{heat.data(), u32(heat.size()), 0};
		fake_modules m;
		m.runs = r.hook == runs ? 0x1000 : ~0u;
		m.hands_back = r.hook == hands_back ? 0x1000 : ~0u;
		f.cpu.m_block_lookup = &fake_hook;
		f.cpu.m_block_lookup_ctx = &m;
		f.cpu.m_block_counts = r.hook == uncounted ? nullptr : &counts;
		f.cpu.m_sr = 0x2700;
		enter_at(f, 0x1000);
		f.slot.line_state[4] = cpu_slot::LINE_HOLD;
		f.cpu.set_input(4, 1);
		if (r.post_run_cycles) {
			f.cpu.m_post_run = PR_BERR;
			f.cpu.m_post_run_cycles = r.post_run_cycles;
		}
		for (int b : r.budgets)
			f.run(b);
		EXPECT_EQ(m.log.pcs, r.looked_up) << r.what;
	}
}

TEST(Execute, PostRunBusErrorChargesTenCycles)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.poke32(0x08, 0x7000);
	f.cpu.m_inst_state = S_DOUBLE_FAULT; // spends the budget doing nothing
	f.cpu.m_post_run = PR_BERR;
	f.cpu.m_post_run_cycles = 60;
	f.cpu.m_sr = 0x2700;
	f.run(4);
	EXPECT_EQ(f.cpu.m_post_run, u32(PR_NONE));
	// 60 - 10 cycles for the 50-cycle bus-error state.
	EXPECT_EQ(f.cpu.m_pc, 0x7002u);
	EXPECT_EQ(f.cpu.m_icount, 0);
	EXPECT_EQ(f.cpu.m_count_before_instruction_step, 0);
}

} // namespace

namespace
{

// move.l D0,D1 with the trace bit set: after it the trace state pushes a short
// frame holding the next instruction's address and jumps through vector 9.
TEST(Exceptions, TraceFollowsAnInstructionRunWithTheTraceBit)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.load(0x1000, {0x2200, 0x2200, 0x2200});
	f.poke32(0x24, 0x5000);
	f.load(0x5000, {0x2200, 0x2200});
	f.cpu.m_sr = 0xa700;
	f.cpu.m_da[0] = 0x80000000;
	enter_at(f, 0x1000);
	// The previous instruction ended with the trace bit set: its trace rule
	// armed the trace for the end of this one.
	f.cpu.m_next_state = S_TRACE;
	f.run(4 + 34);
	EXPECT_EQ(f.cpu.m_da[1], 0x80000000u);
	u32 sp = f.cpu.m_da[16];
	EXPECT_EQ(sp, 0x1ffau);
	EXPECT_EQ(f.peek16(sp), 0xa708); // N from the move, T still set in the frame
	EXPECT_EQ(f.peek32(sp + 2), 0x1002u);
	EXPECT_EQ(f.cpu.m_pc, 0x5002u);
	EXPECT_EQ(f.cpu.m_sr & SR_T, 0);
}

// A program fetch at an odd address in user mode: the group-0 frame's status
// word carries the fetch's access kind 0x12 and the odd address.
TEST(Exceptions, OddFetchInUserModeFramesAccessKindAndAddress)
{
	cpu_fixture f;
	f.boot(0x2000, 0x1000);
	f.load(0x1000, {0x2200, 0x2200, 0x2200});
	f.poke32(0x0c, 0x6000);
	f.cpu.m_sr = 0x0000;
	f.cpu.m_sp = 15;
	f.cpu.m_da[15] = 0x3000;
	enter_at(f, 0x1000);
	f.cpu.m_au = 0x1003; // the refill of move.l fetches there
	f.run(8);            // 4 for the fetch, 4 for the address error
	EXPECT_EQ(f.cpu.m_inst_state, S_ADDRESS_ERROR);
	EXPECT_EQ(f.cpu.m_inst_substate, 0);
	f.run(50);
	u32 sp = f.cpu.m_da[16];
	EXPECT_EQ(f.peek16(sp) & 0x1f, 0x12);
	EXPECT_EQ(f.peek32(sp + 2), 0x1003u);
	EXPECT_EQ(f.cpu.m_da[15], 0x3000u);
	EXPECT_EQ(f.cpu.m_pc, 0x6002u);
}

} // namespace

// STOP's wait with compiled code: its passes after the first are no
// instruction start, so the execute loop neither looks them up nor enters a
// module for them; and a machine with compiled code waits, wakes, traces and
// faults exactly as the interpreter does; a wait whose passes change nothing
// but the budget is spent at once, leaving what the passes one by one leave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu68k/cpu_slot.h"
#include "tools/m68k_fuzz/diff_run.h"
#include "tools/m68k_fuzz/test_machine.h"

namespace
{

constexpr u32 CODE = 0x400;

// A program at CODE (after MOVE.W #$2000,SR), with handlers that count in
// D2 (interrupts, levels 1-7), D3 (trace; it clears T in the stacked SR),
// D4 (privilege violation; it sets S in the stacked SR and returns to the
// STOP that raised it); anything else stops for good.
std::vector<u16> image(const std::vector<u16> &code)
{
	std::vector<u16> w(0x540 / 2, 0);
	auto vector = [&](u32 v, u32 address) {
		w[2 * v] = u16(address >> 16);
		w[2 * v + 1] = u16(address);
	};
	for (u32 v = 2; v < 256 && 4 * v < CODE; v++)
		vector(v, 0x530);
	vector(0, 0x810000); // supervisor stack in work RAM
	vector(1, CODE);
	vector(8, 0x520);
	vector(9, 0x510);
	for (u32 v = 25; v <= 31; v++)
		vector(v, 0x500);
	const std::vector<std::pair<u32, std::vector<u16>>> parts = {
	        {0x500, {0x5282, 0x4e73}},                 // addq.l #1,d2; rte
	        {0x510, {0x5283, 0x0257, 0x7fff, 0x4e73}}, // addq.l #1,d3; andi.w #$7fff,(sp); rte
	        {0x520, {0x5284, 0x0057, 0x2000, 0x4e73}}, // addq.l #1,d4; ori.w #$2000,(sp); rte
	        {0x530, {0x4e72, 0x2700, 0x60fa}},         // stop #$2700; bra.s *-4
	};
	std::vector<u16> start = {0x46fc, 0x2000}; // move.w #$2000,sr
	start.insert(start.end(), code.begin(), code.end());
	for (size_t i = 0; i < start.size(); i++)
		w[CODE / 2 + i] = start[i];
	for (const auto &[address, words] : parts)
		for (size_t i = 0; i < words.size(); i++)
			w[address / 2 + i] = words[i];
	return w;
}

// stop #imm; addq.l #1,d1; bra.s back to the STOP.
std::vector<u16> stop_loop(u16 imm)
{
	return {0x4e72, imm, 0x5281, 0x60f8};
}

std::unique_ptr<fuzz::test_machine> powered(const std::vector<u16> &img, bool compiled)
{
	auto m = fuzz::make_machine(img, {compiled, compiled});
	std::string error;
	EXPECT_TRUE(m->power_on({}, error)) << error;
	return m;
}

TEST(StopWait, PassesAfterTheFirstAreNeitherLookedUpNorCompiled)
{
	// Interrupts masked: once stopped, the CPU waits for good.
	auto m = powered(image(stop_loop(0x2700)), true);
	std::string error;
	for (int frame = 0; frame < 3; frame++) {
		for (int i = 0; i < 20; i++)
			m->run(400);
		ASSERT_TRUE(m->compile_pending(error)) << error;
	}
	ASSERT_GT(m->cpu().m_native_insns, 0u) << "the program never ran compiled";
	const u64 native = m->cpu().m_native_insns;
	std::vector<u64> lookups(M68K_STATE_COUNT); // per state looked up
	m->watch(&lookups, nullptr);
	for (int i = 0; i < 100; i++)
		m->run(40);
	ASSERT_TRUE(m->compile_pending(error)) << error;
	for (int i = 0; i < 100; i++)
		m->run(40);
	// 8000 cycles are 2000 passes: each used to enter the module of the
	// instruction after the STOP, which found the state different.
	for (u64 n : lookups)
		EXPECT_EQ(n, 0u);
	EXPECT_EQ(m->cpu().m_native_insns, native);
	// Waiting in the STOP at CODE + 4: m_pc - 2 is the instruction after it.
	EXPECT_EQ(m->cpu().m_pc - 2, CODE + 8);
	EXPECT_EQ(m->cpu().m_ird, 0x4e72);
}

struct stop_case {
	const char *name;
	std::vector<u16> code;
	std::vector<int> lines; // raised now and then, held until acknowledged
};

TEST(StopWait, CompiledCodeWaitsAsTheInterpreterDoes)
{
	const stop_case cases[] = {
	        {"woken by interrupts", stop_loop(0x2000), {4, 6}},
	        {"masked, woken by level 7 only", stop_loop(0x2700), {4, 6, 7}},
	        {"trace after the first pass", stop_loop(0xa000), {4}},
	        // The first pass leaves user mode; the second is a privilege
	        // violation, whose handler goes back to the STOP.
	        {"user mode from the first pass", stop_loop(0x0000), {6}},
	        // The instruction after the STOP is a STOP, whose block takes
	        // the state of the first one's passes.
	        {"a STOP after the STOP", {0x4e72, 0x2000, 0x4e72, 0x2000, 0x5281, 0x60f4}, {4, 6}},
	};
	for (const stop_case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<u16> img = image(c.code);
		auto interp = powered(img, false), comp = powered(img, true);
		std::string error;
		u32 r = 12345;
		for (int slice = 0; slice < 3000; slice++) {
			r = r * 1103515245u + 12345u;
			if ((r >> 8) % 16 == 0) {
				int line = c.lines[(r >> 16) % c.lines.size()];
				interp->set_line(line, cpu_slot::LINE_HOLD);
				comp->set_line(line, cpu_slot::LINE_HOLD);
			}
			// Mostly a few passes, now and then a long stretch.
			s32 budget = (r >> 20) % 8 ? s32(1 + (r >> 24) % 40) : s32(200 + (r >> 20) % 2000);
			interp->run(budget);
			comp->run(budget);
			if (slice % 25 == 24) {
				ASSERT_TRUE(comp->compile_pending(error)) << error;
			}
			std::string d = fuzz::first_difference(*interp, *comp);
			ASSERT_EQ(d, "") << "after slice " << slice;
		}
		EXPECT_GT(comp->cpu().m_native_insns, 0u);
		EXPECT_GT(comp->cpu().m_da[1] + comp->cpu().m_da[2] + comp->cpu().m_da[3] +
		                  comp->cpu().m_da[4],
		          0u)
		        << "the wait never ended";
	}
}

struct wait_case {
	const char *name;
	std::vector<u16> code;
	int line;   // raised (held) before the run, or 0
	s32 cycles; // of the one long call
};

// The same cycles run as one call, where the execute loop takes the wait's
// passes together, and one pass per call (a 4-cycle budget leaves nothing for
// a second pass to be taken with the first), then as calls of 3 cycles, each
// pass overspending into the next call's budget: the same record and the
// same number of instructions counted.
TEST(StopWait, PassesTakenTogetherLeaveWhatTheyLeaveOneByOne)
{
	const wait_case cases[] = {
	        {"masked, nothing pending", stop_loop(0x2700), 0, 4000},
	        {"masked, a lower level held", stop_loop(0x2700), 4, 4002},
	        {"a level 7 held from the start", stop_loop(0x2700), 7, 4003},
	        {"interrupts enabled, then woken", stop_loop(0x2000), 4, 4001},
	        {"trace after the first pass", stop_loop(0xa000), 0, 4000},
	        {"user mode from the first pass", stop_loop(0x0000), 0, 4000},
	};
	for (const wait_case &c : cases) {
		SCOPED_TRACE(c.name);
		for (s32 step : {4, 3}) {
			SCOPED_TRACE(step);
			std::vector<u16> img = image(c.code);
			auto whole = powered(img, false), passes = powered(img, false);
			// Into the wait first, a few passes in.
			whole->run(200);
			passes->run(200);
			if (c.line) {
				whole->set_line(c.line, cpu_slot::LINE_HOLD);
				passes->set_line(c.line, cpu_slot::LINE_HOLD);
			}
			whole->run(c.cycles);
			s32 left = c.cycles;
			for (; left >= step; left -= step)
				passes->run(step);
			if (left)
				passes->run(left);
			// The records whole (the access logs differ: an acknowledge cut
			// by a short budget is made again, and logged twice).
			m68k_regs a = whole->cpu(), b = passes->cpu();
			for (m68k_regs *r : {&a, &b}) { // the machine's own pointers
				r->m_decode_table = nullptr;
				r->m_bus_read16 = nullptr;
				r->m_bus_write16 = nullptr;
				r->m_bus_ctx = nullptr;
				r->m_pages = nullptr;
			}
			EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
			EXPECT_EQ(a.m_pc, b.m_pc);
			EXPECT_EQ(a.m_icount, b.m_icount);
			EXPECT_EQ(a.m_count_before_instruction_step, b.m_count_before_instruction_step);
			EXPECT_EQ(whole->cpu().m_interpreted_insns, passes->cpu().m_interpreted_insns);
		}
	}
}

} // namespace

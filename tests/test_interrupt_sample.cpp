// Where an instruction samples the interrupt state for its end: a line that
// becomes due during the access before the sample is taken at this
// instruction's end, one that becomes due during an access after it waits
// for the next instruction. One table over shift, Scc and logic forms, each
// row with the line's state put in during that access, and with the line
// raised (mask 0) while the instruction waits cut at it.
#include <gtest/gtest.h>

#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::CODE;
using every_way::NOP;

constexpr u32 DUE = 5u << 24 | S_INTERRUPT;

struct sample_row {
	const char *what;
	u16 opcode;
	bool write; // the access: the operand write, or else the fetch at CODE + 4
	bool taken;
};

const sample_row ROWS[] = {
        // Shifts sample after their prefetch.
        {"lsl.w #1,d0, during the fetch", 0xE348, false, true},
        {"lsl (a0), during the fetch", 0xE3D0, false, true},
        {"lsl (a0), during the write", 0xE3D0, true, false},
        // Scc on a register: after the fetch on the true path, before it on
        // the false path; on memory before the write.
        {"st d1, during the fetch", 0x50C1, false, true},
        {"sf d1, during the fetch", 0x51C1, false, false},
        {"st (a0), during the write", 0x50D0, true, false},
        {"sf (a0), during the write", 0x51D0, true, false},
        // A long from memory samples after its last fetch, a word before it.
        {"or.l (a0),d0, during the last fetch", 0x8090, false, true},
        {"or.w (a0),d0, during the last fetch", 0x8050, false, false},
};

bool is_the_access(const sample_row &row, const bus_access &a)
{
	return a.write == row.write && (row.write || a.address == CODE + 4);
}

void check_end(const every_way::rig &f, const sample_row &row)
{
	EXPECT_EQ(f.cpu.m_next_state, row.taken ? DUE : 0u);
	EXPECT_EQ(f.cpu.m_inst_state, row.taken ? u16(S_INTERRUPT) : f.cpu.m_decode_table[NOP]);
}

TEST(InterruptSample, TakenAtTheEndOnlyWhenDueBeforeTheSample)
{
	for (const sample_row &row : ROWS) {
		SCOPED_TRACE(row.what);
		const every_way::instruction in{
		        {row.opcode}, 0x2000, [](every_way::rig &f) { f.a(0) = 0x2000; }};
		every_way::run(in);

		// Raised during the access.
		auto f = every_way::entered(in);
		EXPECT_EQ(f->next_state_with_line_raised(DUE, row.write, CODE + 4), row.taken ? DUE : 0u);
		check_end(*f, row);

		// Raised while the instruction waits cut at the access.
		auto g = every_way::entered(in);
		s32 left = 0;
		g->redo = [&](const bus_access &a) {
			if (is_the_access(row, a) && !left)
				left = g->cpu.m_icount;
			return false;
		};
		g->start(1000);
		ASSERT_NE(left, 0);
		g = every_way::entered(in);
		g->start(1000 - left + 4);
		ASSERT_NE(g->cpu.m_inst_substate, 0);
		g->cpu.set_input(DUE >> 24, 1);
		g->resume_paying(1000);
		check_end(*g, row);
	}
}

} // namespace

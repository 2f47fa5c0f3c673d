// What an instruction that writes SR leaves for the next state: the new mask
// decides at once whether a held line is taken before the next instruction
// (level 7 always is), S selects A7 at once, a T the write sets traces only
// the next instruction while a T armed before still traces this one, and a
// write to CCR keeps the system byte. One table over the moves to SR and CCR
// and the immediates to SR.
#include <gtest/gtest.h>

#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::NOP;

constexpr u16 NOP_STATE = 765;
constexpr u32 IRQ3 = 3u << 24 | S_INTERRUPT, IRQ7 = 7u << 24 | S_INTERRUPT;

struct sr_row {
	const char *what;
	std::vector<u16> words;
	u16 sr_before;
	int line;         // interrupt line held, or 0
	bool trace_armed; // m_next_state holds S_TRACE at the start
	u16 sr_after;
	u16 next_state; // m_inst_state after the instruction
	u32 latch;      // m_next_state after it
	u32 sp;
	int cycles = 0; // 0 where not stated
};

const sr_row ROWS[] = {
        // move to SR and CCR
        {"move: mask lowered under a held line",
         {0x46fc, 0x2000},
         0x2700,
         3,
         false,
         0x2000,
         S_INTERRUPT,
         IRQ3,
         16},
        {"move: mask raised over a held line", {0x46fc, 0x2700}, 0x2000, 6, false, 0x2700, NOP_STATE, 0, 16},
        {"move: level 7 is taken whatever the mask",
         {0x46fc, 0x2700},
         0x2000,
         7,
         false,
         0x2700,
         S_INTERRUPT,
         IRQ7,
         16},
        {"move: undefined bits dropped", {0x46c0}, 0x2700, 0, false, 0xa71f, NOP_STATE, S_TRACE, 16},
        {"move: S cleared, A7 is the user stack pointer",
         {0x46fc, 0x0000},
         0x2700,
         0,
         false,
         0x0000,
         NOP_STATE,
         0,
         15},
        {"move: T set, the next instruction is traced",
         {0x46fc, 0xa700},
         0x2700,
         0,
         false,
         0xa700,
         NOP_STATE,
         S_TRACE,
         16},
        {"move: T armed before, this one is traced",
         {0x46fc, 0x2700},
         0xa700,
         0,
         true,
         0x2700,
         S_TRACE,
         S_TRACE,
         16},
        {"move to CCR: the system byte stays",
         {0x44fc, 0xffff},
         0x2000,
         3,
         false,
         0x201f,
         S_INTERRUPT,
         IRQ3,
         16},
        {"move to CCR: a held line stays masked", {0x44c0}, 0x2700, 3, false, 0x271f, NOP_STATE, 0, 16},
        // the immediates to SR
        {"andi lowers the mask under a held line",
         {0x027C, 0xF8FF},
         0x2700,
         3,
         false,
         0x2000,
         S_INTERRUPT,
         IRQ3,
         16,
         20},
        {"ori raises the mask over a held line",
         {0x007C, 0x0700},
         0x2000,
         6,
         false,
         0x2700,
         NOP_STATE,
         0,
         16,
         20},
        {"ori: level 7 is taken whatever the mask",
         {0x007C, 0x0700},
         0x2000,
         7,
         false,
         0x2700,
         S_INTERRUPT,
         IRQ7,
         16,
         20},
        {"ori sets T: the next instruction is traced",
         {0x007C, 0x8000},
         0x2700,
         0,
         false,
         0xA700,
         NOP_STATE,
         S_TRACE,
         16,
         20},
        {"andi clears T armed before: this one is traced",
         {0x027C, 0x7FFF},
         0xA700,
         0,
         true,
         0x2700,
         S_TRACE,
         S_TRACE,
         16,
         20},
        {"eori clears S: A7 is the user stack pointer",
         {0x0A7C, 0x2000},
         0x2700,
         0,
         false,
         0x0700,
         NOP_STATE,
         0,
         15,
         20},
};

TEST(SrNextState, TheNewSrDecidesAtOnce)
{
	for (const sr_row &row : ROWS) {
		SCOPED_TRACE(row.what);
		every_way::trapping_rig f;
		f.enter(row.words, row.sr_before);
		f.cpu.m_da[0] = 0xffff;
		if (row.line)
			f.cpu.set_input(row.line, 1);
		f.cpu.m_next_state = row.trace_armed ? S_TRACE : 0;
		const int cycles = f.step();
		if (row.cycles) {
			EXPECT_EQ(cycles, row.cycles);
		}
		EXPECT_EQ(f.cpu.m_sr, row.sr_after);
		EXPECT_EQ(f.cpu.m_isr, row.sr_after);
		EXPECT_EQ(f.cpu.m_inst_state, row.next_state);
		EXPECT_EQ(f.cpu.m_next_state, row.latch);
		EXPECT_EQ(f.cpu.m_sp, row.sp);
		EXPECT_EQ(f.cpu.m_ird, NOP);
	}
}

} // namespace

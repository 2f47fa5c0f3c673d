// The privileged forms (moves to SR and of USP, the immediates to SR, rte,
// stop, reset) in user mode select the privilege violation before any access
// or cycle and change nothing else (An of (An)+ and -(An) is not stepped, a
// trace armed before stays armed); its frame
// then holds the user SR and the offending opcode's address. In supervisor
// mode the same words run as the instruction. One table over the groups.
#include <gtest/gtest.h>

#include <vector>

#include "tests/every_way.h"

namespace
{

using every_way::CODE;
using every_way::HANDLER;

constexpr u16 NOP_STATE = 765;

struct privilege_row {
	const char *what;
	std::vector<u16> words;
	int cycles;        // in supervisor mode; 0: not run there
	int accesses = -1; // in supervisor mode, -1 where not stated
};

const privilege_row ROWS[] = {
        {"move d0,sr", {0x46c0}, 12},
        {"move (a0),sr", {0x46d0}, 16},
        {"move (a0)+,sr", {0x46d8}, 16},
        {"move -(a0),sr", {0x46e0}, 18},
        {"move 2(a0),sr", {0x46e8, 0x0002}, 20},
        {"move 2(a0,d1.w),sr", {0x46f0, 0x1002}, 22},
        {"move $5000.w,sr", {0x46f8, 0x5000}, 20},
        {"move $5000.l,sr", {0x46f9, 0x0000, 0x5000}, 24},
        {"move 2(pc),sr", {0x46fa, 0x0002}, 20},
        {"move 2(pc,d1.w),sr", {0x46fb, 0x1002}, 22},
        {"move #$2700,sr", {0x46fc, 0x2700}, 16},
        {"move a0,usp", {0x4e60}, 4},
        {"move usp,a7", {0x4e6f}, 4},
        {"ori #0,sr", {0x007C, 0x0000}, 20, 3},
        {"andi #$ffff,sr", {0x027C, 0xFFFF}, 20, 3},
        {"eori #0,sr", {0x0A7C, 0x0000}, 20, 3},
        {"rte", {0x4E73}, 0},
        {"stop #$2700", {0x4E72, 0x2700}, 0},
        {"reset", {0x4E70}, 0},
};

// Registers and memory that every form reads harmlessly: SR words of 0x2700.
void setup(every_way::rig &f)
{
	f.cpu.m_da[0] = 0x2700;
	f.cpu.m_da[1] = 0;
	f.cpu.m_da[8] = 0x5000;
	f.cpu.m_da[15] = 0x6000;
	f.cpu.m_da[16] = 0x7000;
	f.poke16(0x4ffe, 0x2700);
	f.poke16(0x5000, 0x2700);
	f.poke16(0x5002, 0x2700);
}

TEST(Privilege, UserModeLeavesBeforeAnyAccess)
{
	for (const privilege_row &row : ROWS) {
		SCOPED_TRACE(row.what);
		every_way::trapping_rig f;
		f.enter(row.words, SR_X | SR_C);
		setup(f);
		f.cpu.m_next_state = S_TRACE;
		f.cpu.m_icount = 0;
		m68k_regs want = f.cpu;
		want.m_irdi = want.m_ird; // as the execute loop leaves them
		want.m_ipc = want.m_pc - 2;
		want.m_inst_state = S_PRIVILEDGE;
		EXPECT_EQ(f.step(), 0);
		EXPECT_TRUE(same_record(f.cpu, want));
		EXPECT_TRUE(f.log.empty());

		// The exception stacks the user SR and the opcode's address.
		f.cpu.m_next_state = 0;
		EXPECT_EQ(f.step(), 34);
		EXPECT_EQ(f.stacked_sr(), SR_X | SR_C);
		EXPECT_EQ(f.stacked_pc(), CODE);
		EXPECT_EQ(f.next_pc(), HANDLER);
		EXPECT_EQ(f.cpu.m_da[15], 0x6000u);

		if (!row.cycles)
			continue;
		every_way::trapping_rig s;
		s.enter(row.words, 0x2700);
		setup(s);
		EXPECT_EQ(s.step(), row.cycles);
		EXPECT_EQ(s.cpu.m_inst_state, NOP_STATE);
		if (row.accesses >= 0) {
			EXPECT_EQ(s.log.size(), size_t(row.accesses));
		}
	}
}

} // namespace

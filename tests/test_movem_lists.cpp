// Register lists (MOVEM) in compiled code against the interpreter, where the
// list runs off plain memory part-way: the compiled list makes its accesses
// on plain pages itself and hands the rest of the list to the handlers at
// the first access that is not plain (below work RAM, past its mirrors, the
// read-only image). Every slice boundary must leave the same record, RAM,
// cycles and bus accesses, in budgets that cut the list at every access and
// in budgets that let it run whole.
#include <gtest/gtest.h>

#include "board/pgm_board.h"
#include "tools/m68k_fuzz/diff_run.h"

using namespace fuzz;

namespace
{

program movem_program()
{
	program p;
	p.map = board_memory_map();
	p.image.assign(IMAGE_BYTES / 2, 0);
	p.image[0] = 0x0081, p.image[1] = 0x0000; // supervisor stack in work RAM
	p.image[2] = 0x0000, p.image[3] = 0x0400; // reset vector
	const u16 code[] = {
	        // 0x400, the loop: every data and address register but A7 holds a
	        // value of its own, its two halves different.
	        0x7011, 0x7222, 0x7433, 0x7644, 0x7855, 0x7a66, 0x7c77, 0x7e88, // moveq #..,d0-d7
	        0x41f9, 0x0012, 0x3456,                                         // lea $123456,a0
	        0x4df9, 0x0065, 0x4320,                                         // lea $654320,a6
	        // Stores downwards from just above work RAM: the list leaves plain
	        // memory at the first word of a register, then at its second.
	        0x43f9, 0x0080, 0x0010, // lea $800010,a1
	        0x48e1, 0xfffe,         // movem.l d0-d7/a0-a6,-(a1)
	        0x43f9, 0x0080, 0x0012, // lea $800012,a1
	        0x48e1, 0xfffe,         // movem.l d0-d7/a0-a6,-(a1)
	        0x43f9, 0x0080, 0x000a, // lea $80000a,a1
	        0x48a1, 0x0f00,         // movem.w d4-d7,-(a1)
	        // Loads upwards to the end of the RAM's mirrors and past it.
	        0x45f9, 0x008f, 0xfff4, // lea $8ffff4,a2
	        0x4cda, 0x78ff,         // movem.l (a2)+,d0-d7/a3-a6
	        0x4bf9, 0x008f, 0xfff8, // lea $8ffff8,a5
	        0x4ced, 0x0103, 0x0004, // movem.l 4(a5),d0-d1/a0
	        0x4cad, 0x00f0, 0xfffa, // movem.w -6(a5),d4-d7
	        // Stores into the read-only image: not plain from the first word.
	        0x49f9, 0x0000, 0x1000, // lea $1000,a4
	        0x48d4, 0x000f,         // movem.l d0-d3,(a4)
	        // Whole lists in work RAM, there and back, the second across two
	        // plain pages (4 KB each), of registers with halves of their own
	        // again.
	        0x7011, 0x7222, 0x7433, 0x7644, 0x7855, 0x7a66, 0x7c77, 0x7e88, // moveq #..,d0-d7
	        0x43f9, 0x0081, 0x0800,                                         // lea $810800,a1
	        0x48e1, 0xfffe,                                                 // movem.l d0-d7/a0-a6,-(a1)
	        0x4cd9, 0x7fff,                                                 // movem.l (a1)+,d0-d7/a0-a6
	        0x43f9, 0x0081, 0x1010,                                         // lea $811010,a1
	        0x48e1, 0xfffe,                                                 // movem.l d0-d7/a0-a6,-(a1)
	        0x4cd9, 0x7fff,                                                 // movem.l (a1)+,d0-d7/a0-a6
	        // With A7 too, the active stack pointer (loaded back as stored).
	        0x43f9, 0x0081, 0x2010, // lea $812010,a1
	        0x48e1, 0xffff,         // movem.l d0-d7/a0-a7,-(a1)
	        0x4cd9, 0xffff,         // movem.l (a1)+,d0-d7/a0-a7
	        0x6000, 0x0000,         // bra.w 0x400 (displacement below)
	};
	size_t at = 0x400 / 2;
	for (u16 w : code)
		p.image[at++] = w;
	p.image[at - 1] = u16(0x400 - (at * 2 - 2));
	p.entries = {0x400};
	p.code_bytes = u32(at * 2);
	return p;
}

} // namespace

TEST(MovemLists, ListsLeavingPlainMemoryPartWayRunAsInterpreted)
{
	const program p = movem_program();
	for (budget_profile b : {budget_profile::tiny, budget_profile::small, budget_profile::large}) {
		SCOPED_TRACE(int(b));
		run_options o;
		o.budgets = b;
		o.slices = b == budget_profile::large ? 400 : 4000;
		o.lines = {4};
		o.line_percent = 0; // no interrupts: the program has no handlers
		run_report r = run_differential(p, 0, o);
		ASSERT_TRUE(r.ok) << r.failure;
		// Slices long enough for whole lists run them mostly in compiled code.
		if (b == budget_profile::large) {
			EXPECT_GT(r.native, 10 * r.interpreted);
		}
	}
}

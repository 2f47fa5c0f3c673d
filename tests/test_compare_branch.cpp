// A long compare and the conditional branch right after it, in compiled code
// against the interpreter. The compiled branch takes its condition from the
// compare's operands, and the compare's flags reach the record only on the
// ways out that need them: a slice end between the two or after the branch,
// an interrupt there, a next instruction that reads the flags (a second
// branch, MOVE from SR) or one that overwrites them (ADDQ). Every slice
// boundary must leave the same record, RAM, cycles and bus accesses, for
// every condition and operands at the edges of signed and unsigned order.
#include <gtest/gtest.h>

#include <initializer_list>

#include "board/pgm_board.h"
#include "tests/fuzz/diff_run.h"

using namespace fuzz;

namespace
{

constexpr u32 CODE = 0x400, TABLE = 0x1000, HANDLER = 0x1800;

// Operand pairs (b, a) of cmp.l a,b: equal, either side of zero, and where
// the subtraction overflows or borrows.
const u32 pairs[][2] = {
        {0, 0},
        {1, 0},
        {0, 1},
        {0x7fffffff, 0xffffffff},
        {0xffffffff, 0x7fffffff},
        {0x80000000, 1},
        {1, 0x80000000},
        {0x80000000, 0x80000000},
        {0xffffffff, 0},
        {0x7fffffff, 0x80000000},
        {0x80000000, 0x7fffffff},
        {0x12345678, 0x12345679},
};

program compare_branch_program()
{
	program p;
	p.map = board_memory_map();
	p.image.assign(IMAGE_BYTES / 2, 0);
	p.image[0] = 0x0081, p.image[1] = 0x0000; // supervisor stack in work RAM
	p.image[2] = 0x0000, p.image[3] = u16(CODE);
	// Every interrupt level (autovectors 25-31) to an RTE.
	for (u32 v = 25; v <= 31; v++)
		p.image[v * 2 + 1] = u16(HANDLER);
	p.image[HANDLER / 2] = 0x4e73;
	p.handlers.assign(256, 0);
	for (u32 v = 25; v <= 31; v++)
		p.handlers[v] = HANDLER;
	size_t t = TABLE / 2;
	for (const auto &pair : pairs)
		for (u32 v : pair)
			p.image[t++] = u16(v >> 16), p.image[t++] = u16(v);

	std::vector<u16> code = {
	        0x46fc,
	        0x2000, // move #$2000,sr: every interrupt level
	        0x41f9,
	        0x0000,
	        0x1000,                             // top: lea TABLE,a0
	        0x7e00 | u16(std::size(pairs) - 1), // moveq #pairs-1,d7
	        0x2018,
	        0x2218, // pair: move.l (a0)+,d0; move.l (a0)+,d1
	};
	size_t pair_at = code.size();
	// Each condition, the next instruction overwriting the flags: after a
	// compare, an add, a subtract, a test and moves.
	for (u16 cc = 2; cc < 16; cc++)
		for (u16 w : {u16(0x4a80), u16(0x6002 | cc << 8), u16(0x5283), // tst.l d0; b<cc>.s +2; addq
		              u16(0x2401), u16(0x6002 | cc << 8), u16(0x5283), // move.l d1,d2
		              u16(0x2f00), u16(0x6002 | cc << 8), u16(0x5283), // move.l d0,-(a7)
		              u16(0x588f)})                                    // addq.l #4,a7
			code.push_back(w);
	for (u16 cc = 2; cc < 16; cc++)
		for (u16 op : {u16(0xd481), u16(0x9481)}) // add.l d1,d2; sub.l d1,d2
			for (u16 w : {u16(0x2400), op, u16(0x6002 | cc << 8), u16(0x5283)}) // move.l d0,d2
				code.push_back(w);
	for (u16 cc = 2; cc < 16; cc++)
		for (u16 w : {u16(0xb081), u16(0x6002 | cc << 8),
		              u16(0x5283)}) // cmp.l d1,d0; b<cc>.s +2; addq.l #1,d3
			code.push_back(w);
	for (u16 w : std::initializer_list<u16>{
	             // The flags read after the branch: MOVE from SR, a second
	             // branch (taken or not).
	             0xb081, 0x6c02, 0x5284, 0x40c5,
	             0xdc85, // cmp; bge.s +2; addq.l #1,d4; move sr,d5; add.l d5,d6
	             0xb081, 0x6702, 0x4e71, 0x6502, 0x5284, // cmp; beq.s +2; nop; bcs.s +2; addq.l #1,d4
	             0xb081, 0x6a02, 0x5283, 0x6802,
	             0x5284,                         // cmp; bpl.s +2; addq.l #1,d3; bvc.s +2; addq.l #1,d4
	             0xb081, 0x6f02, 0x6e02, 0x5284, // cmp; ble.s +2; bgt.s +2; addq.l #1,d4
	             // Other compares: immediate, CMPI, CMPA, from memory, and a
	             // branch with a word displacement.
	             0xb0bc, 0x8000, 0x0000, 0x6b02, 0x5283, // cmp.l #$80000000,d0; bmi.s +2; addq
	             0x0c80, 0x0000, 0x0001, 0x6e02, 0x5283, // cmpi.l #1,d0; bgt.s +2; addq
	             0x2240, 0xb3c1, 0x6d02, 0x5283,         // movea.l d0,a1; cmpa.l d1,a1; blt.s +2; addq
	             0xb2c0, 0x6302, 0x5283,                 // cmpa.w d0,a1; bls.s +2; addq
	             0x45e8, 0xfffc, 0xb092, 0x6202, 0x5283, // lea -4(a0),a2; cmp.l (a2),d0; bhi.s +2; addq
	             0xb081, 0x6900, 0x0004, 0x5283,         // cmp; bvs.w +4; addq
	             0xb081, 0x6400, 0x0004, 0x5284, 0x40c5, // cmp; bcc.w +4; addq.l #1,d4; move sr,d5
	             // Quick and immediate adds and subtracts, one from memory.
	             0x2400, 0x5382, 0x6602, 0x5283,         // move.l d0,d2; subq.l #1,d2; bne.s +2; addq
	             0x5282, 0x6502, 0x5283, 0x40c5,         // addq.l #1,d2; bcs.s +2; addq; move sr,d5
	             0x0682, 0x7fff, 0xffff, 0x6902, 0x5283, // addi.l #$7fffffff,d2; bvs.s +2; addq
	             0x0482, 0x8000, 0x0000, 0x6b02, 0x5283, // subi.l #$80000000,d2; bmi.s +2; addq
	             0xd492, 0x6202, 0x5284, 0x6f02, 0x5284,
	             0xdc82, // add.l (a2),d2; bhi.s +2; addq; ble.s +2; addq; add.l d2,d6
	     })
		code.push_back(w);
	code.push_back(0x51cf); // dbra d7,pair
	code.push_back(u16(pair_at * 2 - code.size() * 2));
	code.push_back(0x6000); // bra.w top
	code.push_back(u16(4 - code.size() * 2));
	size_t at = CODE / 2;
	for (u16 w : code)
		p.image[at++] = w;
	p.entries = {CODE, HANDLER};
	p.code_bytes = HANDLER + 2;
	return p;
}

} // namespace

TEST(CompareBranch, BranchOnACompareRunsAsInterpreted)
{
	const program p = compare_branch_program();
	for (budget_profile b :
	     {budget_profile::tiny, budget_profile::small, budget_profile::large, budget_profile::mixed}) {
		SCOPED_TRACE(int(b));
		run_options o;
		o.budgets = b;
		o.slices = b == budget_profile::large ? 600 : 4000;
		o.line_percent = 20;
		run_report r = run_differential(p, 0, o);
		ASSERT_TRUE(r.ok) << r.failure;
		if (b == budget_profile::large) {
			EXPECT_GT(r.native, 10 * r.interpreted);
		}
	}
}

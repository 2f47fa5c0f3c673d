// A long compare and the conditional branch right after it, in compiled code
// against the interpreter. The compiled branch takes its condition from the
// compare's operands, and the compare's flags reach the record only on the
// ways out that need them: a slice end between the two or after the branch,
// an interrupt there, a next instruction that reads the flags (a second
// branch, MOVE from SR) or one that overwrites them (ADDQ), or X alone where
// the next instructions overwrite the rest (moves before ADDX). Every slice
// boundary must leave the same record, RAM, cycles and bus accesses, for
// every condition and operands at the edges of signed and unsigned order.
#include <gtest/gtest.h>

#include <initializer_list>

#include "tests/pair_loop_program.h"

namespace
{

// Operand pairs (b, a) of cmp.l a,b: equal, either side of zero, and where
// the subtraction overflows or borrows.
const std::vector<std::pair<u32, u32>> pairs = {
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

fuzz::program compare_branch_program()
{
	std::vector<u16> code;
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
	             // Both ends of the branch go on to moves and tests, which
	             // overwrite every flag but X: X alone reaches the record on
	             // those ways, and ADDX or SUBX reads it.
	             0x2400, 0x5382, 0x6602, 0x2a01, 0x2c01,
	             0xd782, // move.l d0,d2; subq.l #1,d2; bne.s +2; move.l d1,d5; move.l d1,d6; addx.l d2,d3
	             0x2400, 0xd481, 0x6502, 0x2a01, 0x2c01,
	             0xd782, // move.l d0,d2; add.l d1,d2; bcs.s +2; move.l d1,d5; move.l d1,d6; addx.l d2,d3
	             0x5282, 0x6802, 0x4a81, 0x4a80,
	             0x9982, // addq.l #1,d2; bvc.s +2; tst.l d1; tst.l d0; subx.l d2,d4
	             0x2400, 0x9481, 0x6b02, 0x2a00,
	             0x40c5, // move.l d0,d2; sub.l d1,d2; bmi.s +2; move.l d0,d5; move sr,d5
	     })
		code.push_back(w);
	return pair_loop::program(pairs, code);
}

} // namespace

TEST(CompareBranch, BranchOnACompareRunsAsInterpreted)
{
	pair_loop::expect_runs_as_interpreted(compare_branch_program());
}

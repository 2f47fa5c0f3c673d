// An operation that sets the flags, then an instruction that looks at none of
// them (an address register's add, LEA, MOVEA, a move to or from memory),
// then one that reads or overwrites them, in compiled code against the
// interpreter: the shape where compiled code is tempted to store the
// operation's flags late, only on the ways out that need them (a slice end or
// an interrupt after the middle instruction, an access the handlers make, a
// reader of X after a compare that overwrites the rest). Every slice boundary
// must leave the same record, RAM, cycles and bus accesses, for operands at
// the edges of carry, borrow and overflow.
#include <gtest/gtest.h>

#include <initializer_list>

#include "tests/pair_loop_program.h"

namespace
{

// Operand pairs (d0, d1): zero, carries and borrows out of both words,
// overflow both ways.
const std::vector<std::pair<u32, u32>> pairs = {
        {0, 0},
        {0xffffffff, 1},
        {0x7fffffff, 1},
        {0x80000000, 0x80000000},
        {0x0000ffff, 0x00000001},
        {0x12345678, 0x9abcdef0},
};

fuzz::program carried_flags_program()
{
	std::vector<u16> code = {0x45f9, 0x0080, 0x0100,  // lea $800100,a2: work RAM
	                         0x49f9, 0x0040, 0x0000}; // lea $400000,a4: unmapped
	// The operations that leave flags (and the ALU's outputs), each after
	// d2 := d0.
	const std::initializer_list<u16> operations[] = {
	        {0xd481},                 // add.l d1,d2
	        {0x9481},                 // sub.l d1,d2
	        {0xb481},                 // cmp.l d1,d2
	        {0x5282},                 // addq.l #1,d2
	        {0xc481},                 // and.l d1,d2
	        {0xd441},                 // add.w d1,d2
	        {0x0682, 0x8000, 0x0001}, // addi.l #$80000001,d2
	        // Compares with memory, whose flag stores read the operand.
	        {0xb452},         // cmp.w (a2),d2
	        {0x0c52, 0x8000}, // cmpi.w #$8000,(a2)
	};
	// The instructions between that look at no flag.
	const std::initializer_list<u16> between[] = {
	        {0x5289},         // addq.l #1,a1
	        {0x43e9, 0x0004}, // lea 4(a1),a1
	        {0x2640},         // movea.l d0,a3
	        // Accesses, whose exits store the flags when the handlers must
	        // make them (a slice end inside, a page not plain).
	        {0x2652}, // movea.l (a2),a3: work RAM
	        {0x2614}, // move.l (a4),d3: nothing there, the handlers make it
	        {0x2889}, // move.l a1,(a4)
	        {0x2489}, // move.l a1,(a2): the word a compare read
	};
	// What comes after: the flags read whole, X read after a compare that
	// overwrites the rest, a test that overwrites them.
	const std::initializer_list<u16> after[] = {
	        {0x40c5, 0xdc85},                 // move sr,d5; add.l d5,d6
	        {0xb081, 0xd581, 0x40c5, 0xdc85}, // cmp.l d1,d0; addx.l d1,d2; move sr,d5; add.l d5,d6
	        {0x4a82, 0x40c5, 0xdc85},         // tst.l d2; move sr,d5; add.l d5,d6
	};
	for (const auto &op : operations)
		for (const auto &mid : between)
			for (const auto &end : after) {
				code.push_back(0x2400); // move.l d0,d2
				code.insert(code.end(), op.begin(), op.end());
				code.insert(code.end(), mid.begin(), mid.end());
				code.insert(code.end(), end.begin(), end.end());
			}
	// A helper call left to the end of a MOVE.B that reads a latch the end
	// also stores: it must still see the latch as it was.
	for (u16 w : {u16(0x13fb), u16(0x7010), u16(0x0080), u16(0x3a38), // move.b $10(pc,d7.w),$803a38
	              u16(0x2c0b), u16(0x7600)})                          // move.l a3,d6; moveq #0,d3
		code.push_back(w);
	return pair_loop::program(pairs, code);
}

} // namespace

TEST(CarriedFlags, FlagsCarriedPastAnInstructionRunAsInterpreted)
{
	pair_loop::expect_runs_as_interpreted(carried_flags_program());
}

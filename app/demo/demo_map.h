/* Where the demo keeps its bookkeeping in the board's work RAM. Plain
   macros, read by the start-up code (assembly), the program (C) and the
   host's check (C++) alike.

   A pass's result is published in a ring of slots, slot n % DEMO_RING_SLOTS
   for the n-th finished pass: the slot's mark word is cleared, the pass
   number and the result are written, and the mark is set again. Each mark is
   one word, written by one bus access, so whatever instant the RAM is read
   at, every marked slot holds a whole pass number and its whole result, and
   the newest of them is the last pass finished. The slot being rewritten is
   never the one of the last finished pass. */
#ifndef DEMO_MAP_H
#define DEMO_MAP_H

#define DEMO_RAM 0x800000
#define DEMO_RAM_BYTES 0x20000

/* 0, or the first unexpected exception: its vector number in the top byte,
   the program counter it stacked in the low 24 bits. */
#define DEMO_FAULT (DEMO_RAM + 0x00)
#define DEMO_LINE_IRQS (DEMO_RAM + 0x04)   /* level 4 interrupts taken */
#define DEMO_VBLANK_IRQS (DEMO_RAM + 0x08) /* level 6 interrupts taken */

#define DEMO_RING (DEMO_RAM + 0x10)
#define DEMO_RING_SLOTS 4
#define DEMO_SLOT_BYTES 16
#define DEMO_SLOT_PASS 0   /* long: the pass count this result ends */
#define DEMO_SLOT_RESULT 4 /* long: the result of that pass */
#define DEMO_SLOT_MARK 8   /* word: DEMO_SLOT_DONE when the two are whole */
#define DEMO_SLOT_DONE 0x600d

/* The bookkeeping area the start-up code clears; the program's data
   follow it (the linker script places them there). */
#define DEMO_MAILBOX_BYTES 0x100

#endif

| Start-up of the demo: the vector table, the interrupt handlers that count,
| the handler that records an unexpected exception, and the loop that calls
| main forever. Run through the C preprocessor for the shared addresses.
#include "demo_map.h"

	.equ STACK_TOP, DEMO_RAM + DEMO_RAM_BYTES

| Vectors 2-255: every one has its own entry into the fault handler, except
| the two autovectored interrupts the board raises (level 4 at line 0 of a
| frame, level 6 at vblank).
	.section .vectors, "ax"
	.long STACK_TOP, _start
	.set vector, 2
	.rept 254
	.if vector == 28
	.long line_irq
	.elseif vector == 30
	.long vblank_irq
	.else
	.long unexpected + (vector - 2) * 8
	.endif
	.set vector, vector + 1
	.endr

	.text
	.globl _start
_start:
	move.w #0x2700,sr
	| Nothing of an earlier run counts: clear the bookkeeping area.
	lea DEMO_RAM,a0
	move.w #DEMO_MAILBOX_BYTES/4-1,d0
1:	clr.l (a0)+
	dbra d0,1b
	| Initial data from the image, the rest zeroed.
	lea _data_load,a0
	lea _data_start,a1
	move.l #_data_end,d0
	sub.l a1,d0
	lsr.l #2,d0
	bra.s 3f
2:	move.l (a0)+,(a1)+
3:	dbra d0,2b
	lea _bss_start,a1
	move.l #_bss_end,d0
	sub.l a1,d0
	lsr.l #2,d0
	moveq #0,d1
	bra.s 5f
4:	move.l d1,(a1)+
5:	dbra d0,4b
	| Interrupts on, then pass after pass.
	move.w #0x2000,sr
6:	jsr main
	bra.s 6b

| The interrupts only count.
line_irq:
	addq.l #1,DEMO_LINE_IRQS
	rte
vblank_irq:
	addq.l #1,DEMO_VBLANK_IRQS
	rte

| One 8-byte entry a vector: it pushes its vector number.
unexpected:
	.set vector, 2
	.rept 254
	move.w #vector,-(sp)
	bra.w fault
	.set vector, vector + 1
	.endr

| Records the first unexpected exception, vector number in the top byte and
| the stacked program counter below, then stops for good. Bus and address
| errors (vectors 2 and 3) stack four more words before the status register.
fault:
	move.w #0x2700,sr
	tst.l DEMO_FAULT
	bne.s 8f
	moveq #0,d0
	move.w (sp)+,d0
	lea 2(sp),a0
	cmp.w #3,d0
	bhi.s 7f
	lea 10(sp),a0
7:	move.l (a0),d1
	and.l #0xffffff,d1
	ror.l #8,d0
	or.l d1,d0
	move.l d0,DEMO_FAULT
8:	stop #0x2700
	bra.s 8b

	.section .note.GNU-stack,"",%progbits

| Start-up for the C workload (cwork.c): the vector table, a loop that runs
| cwork again and again, and the interrupt entries.
|
| Mailbox in RAM for the test: RESULT holds cwork's last result, PASSES
| counts finished runs, TICKS counts interrupts, FAULT holds the vector
| marker of any exception the program should never take.

	.equ RAM,     0x800000
	.equ RESULT,  RAM+0x00
	.equ PASSES,  RAM+0x04
	.equ TICKS,   RAM+0x08
	.equ FAULT,   RAM+0x0c
	.equ STACK,   RAM+0x20000

	.section .vectors, "ax"
	.long STACK, _start
	.rept 22
	.long fault
	.endr
	.long fault, fault, fault, fault, irq4, fault, irq6, fault   | 24-31
	.rept 32
	.long fault
	.endr

	.text
	.globl _start
_start:
	clr.l PASSES
	clr.l TICKS
	clr.l FAULT
	move.l #-1,RESULT
	| Every run starts from the initial data: copy it from ROM, zero the rest.
run:	move.w #0x2700,sr
	lea _data_load,a0
	lea _data_start,a1
	move.l #_data_end,d0
	sub.l a1,d0
	lsr.l #2,d0
	bra 2f
1:	move.l (a0)+,(a1)+
2:	dbra d0,1b
	lea _bss_start,a1
	move.l #_bss_end,d0
	sub.l a1,d0
	lsr.l #2,d0
	moveq #0,d1
	bra 4f
3:	move.l d1,(a1)+
4:	dbra d0,3b
	move.w #0x2000,sr
	jsr cwork
	move.l d0,RESULT
	addq.l #1,PASSES
	| Every fourth run ends waiting for an interrupt.
	moveq #3,d0
	and.l PASSES,d0
	bne run
	stop #0x2000
	bra run

| Interrupts call cwork_interrupt with the level; the C code keeps d2-d7 and
| a2-a6 itself.
irq4:	movem.l d0-d1/a0-a1,-(sp)
	pea 4
	bra 5f
irq6:	movem.l d0-d1/a0-a1,-(sp)
	pea 6
5:	addq.l #1,TICKS
	jsr cwork_interrupt
	addq.l #4,sp
	movem.l (sp)+,d0-d1/a0-a1
	rte

| Any other exception is a fault of the program: mark it and stay there.
fault:	move.w #0x2700,sr
	move.l #0xdead,FAULT
6:	bra 6b

	.section .note.GNU-stack,"",%progbits

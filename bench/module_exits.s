| A program that leaves its compiled code every few instructions: a loop
| calls one of eight short routines through a table (a computed call) and
| each returns (a computed jump). The routines are reached only through the
| table, which holds their offsets from start, not addresses the walk would
| take for code, so they are compiled after the first frame, into another
| module than the loop: nearly every call and return goes from one module
| into another. The interrupts only count.
	.equ RAM, 0x800000
	.equ TICKS, RAM + 0x00
	.equ STACK, RAM + 0x20000

	.text
	.long STACK, start
	.rept 26
	.long fault		| 2-27
	.endr
	.long tick		| 28: level 4
	.long fault
	.long tick		| 30: level 6
	.rept 225
	.long fault		| 31-255
	.endr

start:
	move.w #0x2000,sr
	lea table(pc),a1
	lea start(pc),a2
	moveq #0,d7
loop:
	addq.l #1,d7
	move.w d7,d0
	and.w #7,d0
	add.w d0,d0
	add.w d0,d0
	move.l (a1,d0.w),a0
	adda.l a2,a0
	jsr (a0)
	bra.s loop

table:
	.long r0-start, r1-start, r2-start, r3-start, r4-start, r5-start, r6-start, r7-start
r0:	add.l d7,d1
	rts
r1:	eor.l d1,d2
	rts
r2:	rol.l #3,d2
	rts
r3:	sub.w d2,d3
	rts
r4:	addx.l d3,d4
	rts
r5:	lsr.w #1,d5
	or.w d4,d5
	rts
r6:	not.l d6
	rts
r7:	swap d1
	rts

tick:
	addq.l #1,TICKS
	rte

| An exception the program never takes: stop for good.
fault:
	stop #0x2700
	bra.s fault

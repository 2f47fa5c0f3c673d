| A program of the instructions the core runs so far: moves of every size and
| addressing mode, branches on the flags moves leave, DBcc loops, subroutine
| calls through BSR, JSR and tables, LINK/UNLK frames, traps, CHK, RTR,
| shifts and rotates, Scc, and exceptions the program provokes on purpose
| (address error, illegal and line-A opcodes), with interrupt handlers for
| levels 4 and 6. There is no
| adder yet: LEA steps the loop index and a table counts the counters up
| (each holds twice its count, a word offset into the table).
|
| The board: program at 0, work RAM at 0x800000, the stack at its top.

	.equ RAM,    0x800000
	.equ CNT,    RAM+0x00      | main loop passes (all counters in steps of 2)
	.equ TICK4,  RAM+0x02      | level 4 interrupts
	.equ TICK6,  RAM+0x04      | level 6 interrupts
	.equ TRAPS,  RAM+0x06
	.equ CHKS,   RAM+0x08
	.equ AERRS,  RAM+0x0a
	.equ ILLS,   RAM+0x0c
	.equ LINEAS, RAM+0x0e
	.equ BUF,    RAM+0x100
	.equ STACK,  RAM+0x20000

	.text
	.org 0
	.long STACK, start          | 0, 1
	.long fatal, aerr           | 2 bus error, 3 address error
	.long illegal, fatal        | 4 illegal, 5 zero divide
	.long chk, fatal            | 6 CHK, 7 TRAPV
	.long fatal, fatal          | 8 privilege, 9 trace
	.long linea, fatal          | 10 line A, 11 line F
	.org 0x70
	.long irq4, fatal, irq6     | 28 level 4, 29, 30 level 6
	.org 0x80
	.long trap0, trap1, trap0, trap1

	.org 0x400
| Counts the word at addr up. Handlers use it too, so it keeps a6.
	.macro COUNT addr
	move.l a6,-(sp)
	lea \addr,a6
	bsr count
	move.l (sp)+,a6
	.endm

start:
	| Interrupts on: an RTE to the next instruction with mask 0.
	pea 1f(pc)
	move.w #0x2000,-(sp)
	rte
1:	moveq #0,d7

main:
	COUNT CNT

	| Long, word and byte copies with postincrement and predecrement.
	lea srcdata(pc),a0
	lea BUF,a1
	moveq #7,d0
2:	move.l (a0)+,(a1)+
	dbra d0,2b
	lea BUF+32,a1
	lea BUF+64,a2
	moveq #15,d0
3:	move.w -(a1),(a2)+
	dbra d0,3b
	lea BUF,a3
	moveq #31,d0
	move.l #0,d1
4:	move.b 0(a3,d1.w),d2
	move.b d2,96(a3,d1.w)
	move.l d1,a4
	lea 1(a4),a4
	move.l a4,d1
	dbra d0,4b

	| Branches on the flags of moves: walk a table of signed words.
	lea signs(pc),a0
	moveq #7,d0
5:	move.w (a0)+,d3
	bmi 6f
	beq 7f
	bgt 8f
	bra 9f
6:	blt 61f
	bra 9f
61:	move.w d3,BUF+200
	bra 9f
7:	ble 71f
	bra 9f
71:	move.w #1,BUF+202
	bra 9f
8:	bhi 81f
	bra 9f
81:	bcc 82f
	bra 9f
82:	bvc 83f
	bra 9f
83:	move.b d3,BUF+204
9:	dbeq d0,5b

	| Subroutines: BSR, JSR through registers, tables and absolute forms.
	bra.s 12f
jumps:	bra.s near0
	bra.s near1
	bra.s near0
	bra.s near1
near0:	bra func0
near1:	bra func3
near_frame:
	bra frame
12:	bsr.s near_frame
	bsr.w frame
	lea functab(pc),a2
	moveq #3,d6
10:	move.l (a2)+,a3
	jsr (a3)
	dbra d6,10b
	jsr func0(pc)
	jsr (func1).w
	jsr func2
	lea functab(pc),a2
	moveq #0,d0
	move.l 4(a2,d0.w),a3
	jsr 2(a3)
	moveq #4,d0
	jsr jumps(pc,d0.w)
	lea functab(pc),a2
	move.l 8(a2),a3
	jmp (a3)
back:
	| PEA, EXG, SWAP, EXT.
	pea BUF+16
	move.l (sp)+,a0
	move.l #0x12345678,d4
	swap d4
	exg d4,a0
	exg d4,d5
	move.w #0x80,d5
	ext.w d5
	ext.l d5
	move.l d5,BUF+208

	| RTR: flags and return address from the stack.
	pea 11f(pc)
	move.w #0x0004,-(sp)
	rtr
11:	bne fatal

	| Traps, a CHK out of bounds, an odd word access, ILLEGAL, line A.
	trap #0
	trap #1
	trap #3
	moveq #10,d4
	moveq #3,d5
	chk d4,d5
	moveq #20,d5
	chk d4,d5
	moveq #-1,d5
	chk d4,d5
	lea BUF+1,a0
	move.w (a0),d0
after_aerr:
	.word 0x4afc
	.word 0xa123
	nop

	| Shifts and rotates of registers and memory, and Scc on their flags.
	move.l #0x81234567,d0
	moveq #5,d1
	asl.l d1,d0
	scs BUF+230
	lsr.w #3,d0
	smi d2
	roxl.b d1,d0
	ror.l #8,d0
	asr.w d1,d0
	rol.w #1,d0
	roxr.l #2,d0
	move.l d0,BUF+232
	move.w #0xc001,BUF+236
	lsl.w BUF+236
	sne BUF+231
	asr.w BUF+236
	roxr.w BUF+236
	sgt d3
	move.b d2,BUF+238
	move.b d3,BUF+239

	| Longs whose words lie on two pages: two pages of the work RAM, the
	| end of its mirrors (nothing there: reads give 0, writes go nowhere)
	| and the end of the image; written and read ascending (An), (d16,An)
	| and descending -(An).
	move.l #0x13579bdf,d4
	lea RAM+0xffe,a0
	move.l d4,(a0)
	add.l (a0),d4
	move.l d4,-(a0)
	lea RAM+0x1002,a1
	move.l d4,-(a1)
	add.l (a1),d4
	lea RAM+0xffffe,a0
	move.l d4,(a0)
	add.l (a0),d4
	add.l 0x1ffffe,d4
	lea 0x1ffffc,a0
	add.l 2(a0),d4
	move.l d4,BUF+240

	| Now and then wait for an interrupt.
	move.w CNT,d0
	lea low3(pc),a0
	move.w 0(a0,d0.w),d0
	bne main
	stop #0x2000
	bra main

| Counts the word at (a6) up.
count:
	move.l d0,-(sp)
	move.l a5,-(sp)
	move.w (a6),d0
	lea incr(pc),a5
	move.w 0(a5,d0.w),(a6)
	move.l (sp)+,a5
	move.l (sp)+,d0
	rts

frame:
	link a6,#-8
	move.l d7,-4(a6)
	move.l a6,-8(a6)
	move.l -4(a6),d7
	unlk a6
	rts

func0:	move.w #0x1111,BUF+210
	rts
func1:	nop
	move.w #0x2222,BUF+212
	rts
func2:	move.w #0x3333,BUF+214
	rts
func3:	move.b #0x44,BUF+216
	rts

trap0:	COUNT TRAPS
	rte
trap1:	move.l #0xcafe,BUF+220
	rte
chk:	COUNT CHKS
	rte
irq4:	COUNT TICK4
	rte
irq6:	COUNT TICK6
	move.l a6,BUF+224
	rte
| Address error frame: 7 words. Drop it and go on after the faulting move.
aerr:	COUNT AERRS
	lea 14(sp),sp
	jmp after_aerr
| ILLEGAL and line A stack the address of the opcode: return past it.
illegal:
	COUNT ILLS
	bra skip
linea:	COUNT LINEAS
skip:	move.l a0,-(sp)
	move.l 6(sp),a0
	lea 2(a0),a0
	move.l a0,6(sp)
	move.l (sp)+,a0
	rte
fatal:	bra fatal

	.even
functab:
	.long func0, func1, back, func3
srcdata:
	.long 0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10
	.long 0x11121314, 0x15161718, 0x191a1b1c, 0x1d1e1f20
signs:	.word 5, -3, 0, 0x7fff, -0x8000, 1, 0, 2
incr:
	.set n, 2
	.rept 255
	.word n
	.set n, n+2
	.endr
	.word 0
low3:
	.rept 32
	.word 0,1,2,3,4,5,6,7
	.endr

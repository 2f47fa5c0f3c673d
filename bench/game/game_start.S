| Start-up of the game-like benchmark program: the vector table, the two
| interrupt entries the board raises (level 4 at line 0 of a frame, level 6
| at vblank), which call the C handlers, and the entry of every other
| exception, which marks a fault. Run through the C preprocessor for the
| shared addresses.
#include "game_map.h"

	.equ STACK_TOP, GAME_RAM + 0x20000

	.section .vectors, "ax"
	.long STACK_TOP, _start
	.rept 26
	.long fault		| 2-27
	.endr
	.long line_irq		| 28: level 4
	.long fault
	.long vblank_irq	| 30: level 6
	.rept 225
	.long fault		| 31-255
	.endr

	.text
	.globl _start
_start:
	move.w #0x2700,sr
	jsr game_main
	bra.s fault

| The C code keeps d2-d7 and a2-a6 itself.
line_irq:
	movem.l d0-d1/a0-a1,-(sp)
	jsr game_line_irq
	movem.l (sp)+,d0-d1/a0-a1
	rte
vblank_irq:
	movem.l d0-d1/a0-a1,-(sp)
	jsr game_vblank_irq
	movem.l (sp)+,d0-d1/a0-a1
	rte

| An exception the program never takes: mark it and stop for good.
fault:
	move.w #0x2700,sr
	move.l #0xdead,GAME_FAULT
1:	stop #0x2700
	bra.s 1b

	.section .note.GNU-stack,"",%progbits

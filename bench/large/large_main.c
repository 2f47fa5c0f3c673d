/* The 68000's side of a large benchmark program. It uses the game-like
   program's start-up (game/game_start.S) and bookkeeping in work RAM
   (game/game_map.h): the two interrupts count themselves, and each round
   is published in the tick slots, round r (from 1) as tick r. */
#include "game_map.h"
#include "large_prog.h"

#define WORD(address) (*(volatile u16 *)(address))
#define LONG(address) (*(volatile u32 *)(address))

void *memcpy(void *dst, const void *src, unsigned long n);
void *memset(void *dst, int c, unsigned long n);
void game_main(void);
void game_line_irq(void);
void game_vblank_irq(void);
extern char _data_load[], _data_start[], _data_end[], _bss_start[], _bss_end[];

void game_line_irq(void)
{
	LONG(GAME_LINE_IRQS) += 1;
}

void game_vblank_irq(void)
{
	LONG(GAME_VBLANK_IRQS) += 1;
}

static void publish(u32 round, u32 hash)
{
	u32 slot = GAME_SLOTS + round % 2 * GAME_SLOT_BYTES;
	WORD(slot + GAME_SLOT_MARK) = 0;
	LONG(slot + GAME_SLOT_TICK) = round;
	LONG(slot + GAME_SLOT_HASH) = hash;
	WORD(slot + GAME_SLOT_MARK) = GAME_SLOT_DONE;
}

/* Entered from the start-up code with interrupts masked; never returns.
   The round is called by its address, not through a register holding it,
   so that the walk follows the call. */
__attribute__((optimize("no-function-cse"))) void game_main(void)
{
	memcpy(_data_start, _data_load, (unsigned long)(_data_end - _data_start));
	memset(_bss_start, 0, (unsigned long)(_bss_end - _bss_start));
	memset((void *)GAME_RAM, 0, GAME_MAILBOX_BYTES);
	large_reset();
	__asm__ volatile("move.w #0x2000,%%sr" ::: "memory");
	for (u32 r = 0;; r++)
		publish(r + 1, large_round(r));
}

/* What every file of a large benchmark program shares (gen_large.py writes
   the rest): its types, the state its functions work on, and the round
   the driver runs. Valid C for the 68000 and the host alike. */
#ifndef LARGE_PROG_H
#define LARGE_PROG_H

#include <stdint.h>

typedef uint16_t u16;
typedef int16_t s16;
typedef uint32_t u32;
typedef int32_t s32;

/* Word fields only: the cross compiler merges neighbouring byte stores
   into a long store even at an odd address. */
struct large_obj {
	s16 x, y, vx, vy;
	u16 hp, pad;
};

extern u32 g_state[];
extern struct large_obj g_obj[];

/* The state every round starts from, and round r (from 0): its hash. */
void large_reset(void);
u32 large_round(u32 r);

#endif

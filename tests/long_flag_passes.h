// The flags move.l leaves after each of its passes over a long v, one per
// word; X is never touched.
#pragma once

#include "cpu68k/m68000_cpu.h"

inline u16 low_pass(u16 ccr, u32 v)
{
	u16 r = ccr & SR_X;
	if (!(v & 0xffff))
		r |= SR_Z;
	if (v & 0x8000)
		r |= SR_N;
	return r;
}
inline u16 high_pass(u16 ccr, u32 v)
{
	u16 r = ccr & ~(SR_N | SR_Z);
	if ((ccr & SR_Z) && !(v >> 16))
		r |= SR_Z;
	if (v & 0x80000000)
		r |= SR_N;
	return r;
}
inline u16 final_flags(u16 ccr, u32 v)
{
	return high_pass(low_pass(ccr, v), v);
}
inline u16 unchanged(u16 ccr, u32)
{
	return ccr;
}
// Register and immediate longs into d16(An), d8(An,Xn): a high-word pass
// runs before the low-word pass.
inline u16 extra_high(u16 ccr, u32 v)
{
	return high_pass(ccr, v);
}

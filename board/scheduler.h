// The board's scheduler: runs a CPU slot for a slice of cycles and keeps its
// cycle total. The board has one CPU here, so a timeslice is one slot's run.
#pragma once
#include "cpu68k/cpu_slot.h"

struct scheduler {
	// Gives the slot a budget of cycles, runs it, and adds the cycles it ran
	// (budget - what is left - what the board took away) to its total. The
	// CPU leaves its counter at 0 or above.
	static void timeslice(cpu_slot &slot, s32 budget);
};

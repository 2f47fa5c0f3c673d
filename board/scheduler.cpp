/*
 * Runs one slice and books its cycles.
 */
#include "board/scheduler.h"

void scheduler::timeslice(cpu_slot &slot, s32 budget)
{
	slot.running = budget;
	*slot.icount = budget;
	slot.stolen = 0;
	slot.run(slot.ctx);
	// Added last: during the run, acknowledge counts from the slice's starting total.
	slot.total += u64(s64(budget) - *slot.icount - slot.stolen);
}

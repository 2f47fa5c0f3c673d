/*
 * Answers an interrupt acknowledge from the slot's line tables.
 */
#include "board/cpu_slot.h"

int cpu_slot::irq_ack(cpu_slot *slot, int line)
{
	if (!slot || line < 0 || line >= LINE_COUNT)
		return 0;
	int vector = slot->line_vector[line];
	// A line in LINE_ASSERT stays raised after the acknowledge.
	if (slot->line_state[line] == LINE_HOLD) {
		slot->line_state[line] = LINE_CLEAR;
		if (slot->set_input)
			slot->set_input(slot->ctx, line, 0);
	}
	return vector;
}

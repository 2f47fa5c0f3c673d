/*
 * Holds line changes back until the queue is drained, then passes them to the CPU through the
 * set-input hook; an acknowledge bypasses the queue.
 */
#include "cpu68k/cpu_slot.h"

void cpu_slot::set_input_line(int line, int state)
{
	if (line < 0 || line >= LINE_COUNT || state < LINE_CLEAR || state > LINE_HOLD)
		return;
	queue.push_back({u8(line), u8(state)});
}

void cpu_slot::drain_input_queue()
{
	// The hook may not queue more (the CPU only acknowledges), but take the
	// events out first all the same.
	std::vector<line_event> events;
	events.swap(queue);
	for (const line_event &e : events) {
		line_state[e.line] = e.state;
		if (set_input)
			set_input(ctx, e.line, e.state == LINE_CLEAR ? 0 : 1);
	}
}

void cpu_slot::clear_lines()
{
	// Dropped undelivered: a queued assert would raise its line again at the next drain.
	queue.clear();
	for (int line = 0; line < LINE_COUNT; line++) {
		if (line_state[line] == LINE_CLEAR)
			continue;
		line_state[line] = LINE_CLEAR;
		if (set_input)
			set_input(ctx, line, 0);
	}
}

int cpu_slot::irq_ack(cpu_slot *slot, int line)
{
	if (!slot || line < 0 || line >= LINE_COUNT)
		return 0;
	int vector = slot->line_vector[line];
	// A held line drops on both sides here, or the CPU would still see it asserted; LINE_ASSERT
	// stays up until a clear is delivered.
	if (slot->line_state[line] == LINE_HOLD) {
		slot->line_state[line] = LINE_CLEAR;
		if (slot->set_input)
			slot->set_input(slot->ctx, line, 0);
	}
	return vector;
}

// The scheduler slot through which a board runs a CPU: its cycle counter,
// the budget of the slice being run, its cycle total, its hooks, and its
// interrupt lines with their hold mode and the queue through which the board
// changes them between slices.
#pragma once
#include <cstddef>
#include <vector>

#include "cpu68k/m68k_types.h"

struct cpu_slot {
	enum { LINE_CLEAR = 0, LINE_ASSERT = 1, LINE_HOLD = 2, LINE_COUNT = 11 };
	// More queued line changes than any slice can need: a state naming more
	// is damaged.
	static constexpr size_t max_queued = 64;

	struct line_event {
		u8 line;
		u8 state; // LINE_CLEAR, LINE_ASSERT or LINE_HOLD
		bool operator==(const line_event &) const = default;
	};

	const char *name = "";
	u32 clock = 0;         // Hz
	s32 *icount = nullptr; // the CPU's cycle counter
	s32 running = 0;       // budget of the slice being run
	s32 stolen = 0;        // cycles the board took away during the slice
	u64 total = 0;         // cycles run so far
	void *ctx = nullptr;   // passed to the hooks
	void (*run)(void *ctx) = nullptr;
	void (*set_input)(void *ctx, int line, int state) = nullptr;
	void (*reset)(void *ctx) = nullptr;
	int line_state[LINE_COUNT] = {};
	int line_vector[LINE_COUNT] = {};
	std::vector<line_event> queue; // line changes waiting for the next slice

	// Queues a line change; the CPU sees it when the queue is next drained,
	// before a slice, never in the middle of one. Lines outside 0-10 and
	// states outside 0-2 are ignored.
	void set_input_line(int line, int state);
	// Delivers the queued changes in order: the set-input hook gets 0 for a
	// cleared line and 1 for an asserted or held one.
	void drain_input_queue();
	// Empties the queue and clears every line that is not clear, on the
	// CPU's side too, so that no line stays asserted there unseen.
	void clear_lines();

	// Interrupt acknowledge of a line: returns its vector; a line raised in
	// hold mode is released at once.
	static int irq_ack(cpu_slot *slot, int line);
};

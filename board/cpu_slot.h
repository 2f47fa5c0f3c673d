// The board's scheduler slot of a CPU: its cycle counter, the budget of the
// slice being run and its interrupt lines with their hold mode.
#pragma once
#include "cpu68k/m68k_types.h"

struct cpu_slot {
	enum { LINE_CLEAR = 0, LINE_ASSERT = 1, LINE_HOLD = 2, LINE_COUNT = 11 };

	const char *name = "";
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

	// Interrupt acknowledge of a line: returns its vector; a line raised in
	// hold mode is released at once.
	static int irq_ack(cpu_slot *slot, int line);
};

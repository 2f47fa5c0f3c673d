// The bundled demo of the headless runner: a 68000 program in C with its own
// start-up and run-time, built for the board at build time, and the check of
// what it leaves in work RAM against the same work built for the host.
#pragma once
#include <cstddef>

#include "cpu68k/m68k_types.h"

extern const u8 pgm_demo_image[]; // raw big-endian image for address 0, built at build time
extern const size_t pgm_demo_image_size;

// passes: passes of the work finished; result: the last one's result;
// expected: the host's result for that pass (both 0 before the first pass
// ends); line_irqs, vblank_irqs: level 4 and level 6 interrupts taken;
// fault: 0, or the first unexpected exception (vector number in the top byte,
// stacked program counter below). ok: no fault, the bookkeeping whole, and
// every pass result still in RAM equal to the host's (true before the first
// pass ends: nothing is wrong yet).
struct pgm_demo_report {
	u32 passes, result, expected, line_irqs, vblank_irqs, fault;
	bool ok;
};
// Reads what the demo left in work RAM (128 KB at 0x800000 as host-order u16 words: word i is the
// word at 0x800000 + 2i) and checks the result against the same C built for the host. The check
// holds at any frame boundary, even one that falls mid-instruction.
pgm_demo_report pgm_demo_check(const u16 *work_ram);

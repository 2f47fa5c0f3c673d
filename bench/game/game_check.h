// The check of what the game-like benchmark program (bench/game/game.c),
// busy or idle, leaves in work RAM against the same C built for the host.
#pragma once
#include "cpu68k/m68k_types.h"

// actors: the build's actor count (0 before the program started); ticks:
// the last tick published, hash its hash, expected the host's; the
// interrupts taken, the ticks that did not wait for a vblank, and fault
// (0xdead after an unexpected exception). ok: no fault, an actor count the
// host knows, every published tick's hash and both handlers' work equal to
// the host's.
struct game_report {
	u32 actors, ticks, hash, expected, line_irqs, vblank_irqs, late_ticks, fault;
	bool ok;
};
// Reads work RAM (128 KB at 0x800000 as host-order u16 words). Holds at
// any frame boundary of the board, where no handler is running.
game_report game_check(const u16 *work_ram);

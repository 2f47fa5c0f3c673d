// The game-like program's results on the host: the same C, run tick after
// tick from the same start.
#include "bench/game/game_check.h"

#include <mutex>
#include <stdint.h>
#include <vector>

#include "bench/game/game_map.h"

namespace game_busy
{
#include "bench/game/game.c"
}
namespace game_idle
{
#undef GAME_ACTORS
#define GAME_ACTORS GAME_IDLE_ACTORS
#include "bench/game/game.c"
} // namespace game_idle

namespace
{

u32 ram_long(const u16 *work_ram, u32 address)
{
	u32 i = (address - GAME_RAM) / 2;
	return u32(work_ram[i]) << 16 | work_ram[i + 1];
}

// The hash of tick t (from 1) of one build; the ticks are run once, in
// order, and kept.
template <void (*reset)(), u32 (*tick)(u32)> u32 tick_hash(u32 t)
{
	static std::vector<u32> hashes;
	if (hashes.empty())
		reset();
	while (hashes.size() < t)
		hashes.push_back(tick(u32(hashes.size())));
	return hashes[t - 1];
}

u32 expected_hash(u32 actors, u32 t)
{
	if (actors == GAME_BUSY_ACTORS)
		return tick_hash<game_busy::game_reset, game_busy::game_tick>(t);
	return tick_hash<game_idle::game_reset, game_idle::game_tick>(t);
}

// What n calls of each interrupt handler leave (the raster table is the
// line handler's own).
u32 line_work(u32 n)
{
	for (u16 &r : game_busy::raster)
		r = 0;
	u32 work = 0;
	for (u32 i = 0; i < n; i++)
		work = game_busy::line_step(work);
	return work;
}

u32 vblank_work(u32 n)
{
	u32 work = GAME_VBLANK_SEED;
	for (u32 i = 0; i < n; i++)
		work = game_busy::vblank_step(work);
	return work;
}

} // namespace

game_report game_check(const u16 *work_ram)
{
	static std::mutex busy;
	std::lock_guard<std::mutex> hold(busy);
	game_report r{};
	r.fault = ram_long(work_ram, GAME_FAULT);
	r.actors = ram_long(work_ram, GAME_ACTORS_AT);
	r.line_irqs = ram_long(work_ram, GAME_LINE_IRQS);
	r.vblank_irqs = ram_long(work_ram, GAME_VBLANK_IRQS);
	r.late_ticks = ram_long(work_ram, GAME_LATE_TICKS);
	bool known = r.actors == GAME_BUSY_ACTORS || r.actors == GAME_IDLE_ACTORS;
	bool match = ram_long(work_ram, GAME_LINE_WORK) == line_work(r.line_irqs) &&
	             ram_long(work_ram, GAME_VBLANK_WORK) == vblank_work(r.vblank_irqs);
	// Each marked slot holds a whole tick of its own parity; the newer of
	// the two is the last tick finished.
	for (u32 s = 0; s < 2 && known; s++) {
		u32 slot = GAME_SLOTS + s * GAME_SLOT_BYTES;
		if (work_ram[(slot + GAME_SLOT_MARK - GAME_RAM) / 2] != GAME_SLOT_DONE)
			continue;
		u32 t = ram_long(work_ram, slot + GAME_SLOT_TICK);
		u32 hash = ram_long(work_ram, slot + GAME_SLOT_HASH);
		u32 expected = t % 2 == s && t ? expected_hash(r.actors, t) : ~hash;
		match = match && hash == expected;
		if (t > r.ticks) {
			r.ticks = t;
			r.hash = hash;
			r.expected = expected;
		}
	}
	r.ok = r.fault == 0 && known && match;
	return r;
}

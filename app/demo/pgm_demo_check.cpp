// The check of the demo's work RAM against the same work built for the host.
#include "app/demo/pgm_demo.h"

#include <mutex>

#include "app/demo/demo_host.h"
#include "app/demo/demo_map.h"

namespace demo_host
{
#include "app/demo/demo_work.c"
}

namespace
{

u32 ram_long(const u16 *work_ram, u32 address)
{
	u32 i = (address - DEMO_RAM) / 2;
	return u32(work_ram[i]) << 16 | work_ram[i + 1];
}

} // namespace

u32 demo_expected(u32 pass)
{
	// The work keeps its tables in statics: one pass at a time.
	static std::mutex busy;
	std::lock_guard<std::mutex> hold(busy);
	return demo_host::demo_work(pass);
}

pgm_demo_report pgm_demo_check(const u16 *work_ram)
{
	pgm_demo_report r{};
	r.fault = ram_long(work_ram, DEMO_FAULT);
	r.line_irqs = ram_long(work_ram, DEMO_LINE_IRQS);
	r.vblank_irqs = ram_long(work_ram, DEMO_VBLANK_IRQS);

	// Every marked slot holds a whole pass and its result; the newest is
	// the last pass finished. A marked slot out of its place in the ring,
	// or two that cannot both be among the last few passes, mean the
	// bookkeeping was overwritten.
	bool whole = true;
	u32 marked[DEMO_RING_SLOTS] = {}, results[DEMO_RING_SLOTS] = {};
	for (u32 s = 0; s < DEMO_RING_SLOTS; s++) {
		u32 slot = DEMO_RING + s * DEMO_SLOT_BYTES;
		if (work_ram[(slot + DEMO_SLOT_MARK - DEMO_RAM) / 2] != DEMO_SLOT_DONE)
			continue;
		marked[s] = ram_long(work_ram, slot + DEMO_SLOT_PASS);
		results[s] = ram_long(work_ram, slot + DEMO_SLOT_RESULT);
		if (marked[s] == 0 || marked[s] % DEMO_RING_SLOTS != s)
			whole = false;
		if (marked[s] > r.passes) {
			r.passes = marked[s];
			r.result = results[s];
		}
	}
	bool match = true;
	for (u32 s = 0; s < DEMO_RING_SLOTS && whole; s++) {
		if (!marked[s])
			continue;
		if (r.passes - marked[s] >= DEMO_RING_SLOTS) {
			whole = false;
			r.expected = 0;
			break;
		}
		u32 expected = demo_expected(marked[s] - 1);
		if (marked[s] == r.passes)
			r.expected = expected;
		match = match && results[s] == expected;
	}
	r.ok = r.fault == 0 && whole && match;
	return r;
}

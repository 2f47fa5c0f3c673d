// Straight runs of lean bodies whose ends go on without a budget test: the
// budget the run's first body asks for covers the rest. Where a bus access
// in the middle of a run (a device register, which compiled code leaves to
// the handlers) gives the budget a handler shortens, or a jump enters a run
// in its middle, compiled code must stop exactly where the interpreter
// does: every field, the RAM, the cycles and the bus accesses equal after
// every slice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/m68k_fuzz/diff_run.h"
#include "tools/m68k_fuzz/test_machine.h"

namespace
{

constexpr u32 CODE = 0x400;
constexpr u32 DEVICE = 0x700000; // no page: every access reaches the bus

// Around a machine's bus: an access to the device takes away part of the
// budget, as a scheduler does that ends the slice early to let another
// device catch up.
struct shortening_bus {
	m68000_cpu *cpu = nullptr;
	m68000_bus real{};
	static void shorten(m68000_cpu &c, u32 address)
	{
		if ((address & 0xff0000) == DEVICE && c.m_icount > 2)
			c.m_icount -= c.m_icount / 2 + s32(address & 6);
	}
	static u16 read16(void *ctx, u32 address, u16 mask)
	{
		auto &b = *static_cast<shortening_bus *>(ctx);
		u16 v = b.real.read16(b.real.ctx, address, mask);
		shorten(*b.cpu, address);
		return v;
	}
	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		auto &b = *static_cast<shortening_bus *>(ctx);
		b.real.write16(b.real.ctx, address, data, mask);
		shorten(*b.cpu, address);
	}
	void wrap(m68000_cpu &c)
	{
		cpu = &c;
		real = c.m_bus;
		c.m_bus = {&read16, &write16, this};
		c.m_bus_read16 = &read16;
		c.m_bus_write16 = &write16;
		c.m_bus_ctx = this;
	}
};

// Straight runs of short instructions (a few cycles each) with device
// accesses among them and a shift whose cycles its count sets, a forward
// branch into the middle of the run and a
// backward one into the middle of another.
std::vector<u16> runs_image()
{
	const std::vector<u16> code = {
	        0x46fc, 0x2000,         // 400 move.w #$2000,sr
	        0x4a02,                 // 404 tst.b d2
	        0x6714,                 // 406 beq.s $41c (the middle of the run)
	        0x7001,                 // 408 moveq #1,d0
	        0xd280,                 // 40a add.l d0,d1
	        0x33c1, 0x0070, 0x0000, // 40c move.w d1,$700000
	        0x5242,                 // 412 addq.w #1,d2
	        0xb383,                 // 414 eor.l d1,d3
	        0x23c3, 0x0081, 0x0100, // 416 move.l d3,$810100
	        0x5684,                 // 41c addq.l #3,d4
	        0x3c39, 0x0070, 0x0002, // 41e move.w $700002,d6
	        0x9a84,                 // 424 sub.l d4,d5
	        0x4686,                 // 426 not.l d6
	        0xe4ad,                 // 428 lsr.l d2,d5 (two cycles a bit of the count)
	        0xde42,                 // 42a add.w d2,d7
	        0x5247,                 // 42c addq.w #1,d7
	        0x0802, 0x0001,         // 42e btst #1,d2
	        0x66de,                 // 432 bne.s $412 (the middle of the run)
	        0x60ce,                 // 434 bra.s $404
	};
	std::vector<u16> w(0x500 / 2, 0);
	w[0] = 0x0081, w[1] = 0x0000; // supervisor stack in work RAM
	w[2] = 0x0000, w[3] = u16(CODE);
	for (size_t i = 0; i < code.size(); i++)
		w[CODE / 2 + i] = code[i];
	return w;
}

TEST(BudgetRuns, ABudgetShortenedMidRunAndRunsEnteredInTheMiddleStopAsTheInterpreterDoes)
{
	const std::vector<u16> img = runs_image();
	auto interp = fuzz::make_machine(img, {false, false});
	auto comp = fuzz::make_machine(img, {true, true});
	std::string error;
	ASSERT_TRUE(interp->power_on({}, error)) << error;
	ASSERT_TRUE(comp->power_on({}, error)) << error;
	shortening_bus interp_bus, comp_bus;
	interp_bus.wrap(interp->cpu());
	comp_bus.wrap(comp->cpu());
	u32 r = 99;
	for (int slice = 0; slice < 6000; slice++) {
		r = r * 1103515245u + 12345u;
		// Budgets about as long as a run, which end it at every place, and
		// now and then a long one.
		s32 budget = (r >> 20) % 8 ? s32(1 + (r >> 24) % 96) : s32(200 + (r >> 20) % 1500);
		interp->run(budget);
		comp->run(budget);
		if (slice % 50 == 49) {
			ASSERT_TRUE(comp->compile_pending(error)) << error;
		}
		std::string d = fuzz::first_difference(*interp, *comp);
		ASSERT_EQ(d, "") << "after slice " << slice << " of budget " << budget;
	}
	EXPECT_GT(comp->cpu().m_native_insns, comp->cpu().m_interpreted_insns);
	EXPECT_GT(comp->log.count, 1000u) << "the device was hardly reached";
}

} // namespace

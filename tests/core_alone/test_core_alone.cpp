// The 68000 core on its own: this executable links the core library and
// nothing else of the project, and drives it as any host would, through its
// bus, its scheduler slot and its state block.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "cpu68k/cpu_slot.h"
#include "cpu68k/m68000_cpu.h"
#include "cpu68k/state_reader.h"

namespace
{

// 64 KB of RAM repeated through the address space; an interrupt
// acknowledge reads the autovector of its level.
struct host {
	std::unique_ptr<m68000_cpu> cpu = std::make_unique<m68000_cpu>();
	std::vector<u16> ram = std::vector<u16>(0x8000);
	cpu_slot slot;

	host()
	{
		// Reset vectors, the level 4 autovector, the program and the handler.
		put(0x0, {0x0000, 0x8000, 0x0000, 0x1000});
		put(0x70, {0x0000, 0x2000});
		put(0x1000, {0x46fc, 0x2000, 0x5280, 0x60fc}); // MOVE #$2000,SR; 1: ADDQ.L #1,D0; BRA 1
		put(0x2000, {0x5281, 0x4e73});                 // ADDQ.L #1,D1; RTE
		cpu->m_bus = {read16, write16, this};
		slot.icount = &cpu->m_icount;
		slot.ctx = this;
		slot.set_input = [](void *ctx, int line, int state) {
			static_cast<host *>(ctx)->cpu->set_input(line, state);
		};
		cpu->m_cpu_slot = &slot;
		cpu->start();
		cpu->reset();
	}

	void put(u32 address, std::initializer_list<u16> words)
	{
		for (u16 w : words) {
			ram[(address & 0xffff) >> 1] = w;
			address += 2;
		}
	}

	static u16 read16(void *ctx, u32 address, u16)
	{
		if (address & 0x1000000)
			return u16(0x18 | ((address & 0xffffff) - 0xfffff0) >> 1);
		return static_cast<host *>(ctx)->ram[(address & 0xffff) >> 1];
	}
	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		u16 &w = static_cast<host *>(ctx)->ram[(address & 0xffff) >> 1];
		w = u16((w & ~mask) | (data & mask));
	}

	// A slice as a scheduler runs it: the queued line changes, then the budget.
	void slice(s32 budget)
	{
		slot.drain_input_queue();
		cpu->m_icount = budget;
		cpu->execute();
	}
	u32 d(int n) const { return cpu->m_da[n]; }
};

TEST(CoreAlone, LinesReachTheCpuThroughTheSlotAndHeldOnesAreReleasedByTheAcknowledge)
{
	host h;
	h.slice(200);
	const u32 d0 = h.d(0);
	EXPECT_GT(d0, 0u);
	EXPECT_EQ(h.d(1), 0u);

	// Held: taken once, and the acknowledge clears the line on both sides.
	h.slot.set_input_line(4, cpu_slot::LINE_HOLD);
	h.slice(300);
	EXPECT_EQ(h.d(1), 1u);
	EXPECT_EQ(h.slot.line_state[4], cpu_slot::LINE_CLEAR);
	EXPECT_EQ(h.cpu->m_virq_state, 0u);
	EXPECT_GT(h.d(0), d0);

	// Asserted: taken again after every return until it is cleared.
	h.slot.set_input_line(4, cpu_slot::LINE_ASSERT);
	h.slice(1000);
	EXPECT_GT(h.d(1), 3u);
	EXPECT_EQ(h.slot.line_state[4], cpu_slot::LINE_ASSERT);
	h.slot.set_input_line(4, cpu_slot::LINE_CLEAR);
	h.slice(100); // the handler running at the clear may finish
	const u32 d1 = h.d(1);
	h.slice(1000);
	EXPECT_EQ(h.d(1), d1);
}

// A state saved between slices cut anywhere, even inside an instruction,
// loads into another device and runs on alike; a short block is refused
// through the reader's error flag.
TEST(CoreAlone, AStateBlockResumesThroughTheReader)
{
	for (s32 cut : {1, 3, 7, 13}) {
		host a;
		for (int i = 0; i < 40; i++)
			a.slice(cut);
		a.slot.set_input_line(4, cpu_slot::LINE_HOLD);
		a.slice(cut + 30);
		std::vector<u8> block;
		a.cpu->save_state(block);
		ASSERT_EQ(block.size(), m68000_state_block_bytes);

		host b;
		b.ram = a.ram;
		b.slot.line_state[4] = a.slot.line_state[4];
		state_reader shorter(block.data(), block.size() - 1);
		EXPECT_FALSE(b.cpu->load_state(shorter)) << cut;
		EXPECT_TRUE(shorter.error);
		// The whole block sets every field, whatever the refused one left.
		state_reader reader(block.data(), block.size());
		ASSERT_TRUE(b.cpu->load_state(reader)) << cut;
		EXPECT_EQ(reader.remaining(), 0u);

		for (int i = 0; i < 60; i++) {
			a.slice(cut + 5);
			b.slice(cut + 5);
		}
		std::vector<u8> sa, sb;
		a.cpu->save_state(sa);
		b.cpu->save_state(sb);
		EXPECT_EQ(sa, sb) << cut;
		EXPECT_EQ(a.ram, b.ram) << cut;
		EXPECT_EQ(a.d(1), 1u) << cut;
	}
}

} // namespace

// The board: memory map and pages, the autovector acknowledge with its
// E-clock wait, write lanes, timeslices, the interrupt-line queue and hold
// mode, power-on, reset, the compile after a frame and its failure path.
#include <gtest/gtest.h>

#include <climits>

#include "board/scheduler.h"
#include "tests/board_fixture.h"

using program_build::ram_word;

namespace
{

std::unique_ptr<pgm_board> started_board()
{
	auto b = std::make_unique<pgm_board>();
	pgm_board_start_machine(*b);
	return b;
}

constexpr u32 ACK_LEVEL_4 = 0x1000000 | 0xfffff8;

// The E clock runs at a tenth of the CPU clock; the acknowledge ends on the
// next E-clock boundary after now (two ahead when now is late in its
// period).
TEST(BoardAcknowledge, WaitsForTheEClockForEveryPhase)
{
	for (u32 phase = 0; phase < 10; phase++) {
		for (s32 spent : {0, 37}) {
			auto b = started_board();
			m68000_cpu &cpu = b->m_maincpu;
			u64 now = 5070 + phase;
			b->m_maincpu_slot.total = now - u64(spent);
			b->m_maincpu_slot.running = 200;
			cpu.m_icount = 200 - spent;
			u64 end = 5070 + (phase > 6 ? 20 : 10);
			EXPECT_EQ(pgm_main_read16(b.get(), ACK_LEVEL_4, 0xffff), 0x1c) << phase;
			EXPECT_EQ(cpu.m_last_vpa_time, end) << phase;
			EXPECT_EQ(cpu.m_icount, 200 - spent - s32(end - now) - 1) << phase;
			EXPECT_EQ(cpu.m_access_to_be_redone, 0);
		}
	}
}

TEST(BoardAcknowledge, AnEarlierWaitStillRunningIsWaitedOut)
{
	auto b = started_board();
	m68000_cpu &cpu = b->m_maincpu;
	b->m_maincpu_slot.total = 1000;
	b->m_maincpu_slot.running = 100;
	cpu.m_icount = 100;
	cpu.m_last_vpa_time = 1030;
	EXPECT_EQ(pgm_main_read16(b.get(), 0x1000000 | 0xfffffc, 0x00ff), 0x1e); // level 6
	EXPECT_EQ(cpu.m_last_vpa_time, 1030u);
	EXPECT_EQ(cpu.m_icount, 100 - 30 - 1);
}

// A wait that uses the whole rest of the budget is not made in this slice:
// the budget ends and the read comes again in the next one.
TEST(BoardAcknowledge, AWaitEqualToTheBudgetTakesTheRedo)
{
	// now = 2000 in every case: a wait of 10.
	for (s32 icount : {11, 10, 3, 0, -3}) {
		auto b = started_board();
		m68000_cpu &cpu = b->m_maincpu;
		b->m_maincpu_slot.total = 2000;
		b->m_maincpu_slot.running = icount;
		cpu.m_icount = icount;
		u16 v = pgm_main_read16(b.get(), ACK_LEVEL_4, 0xffff);
		EXPECT_EQ(cpu.m_last_vpa_time, 2010u);
		if (icount > 10) {
			EXPECT_EQ(v, 0x1c);
			EXPECT_EQ(cpu.m_icount, 0);
			EXPECT_EQ(cpu.m_access_to_be_redone, 0);
			continue;
		}
		EXPECT_EQ(v, 0) << icount;
		EXPECT_EQ(cpu.m_icount, icount > 0 ? 0 : icount) << icount;
		EXPECT_EQ(cpu.m_access_to_be_redone, 1) << icount;
	}
}

// However far ahead the clock of an earlier acknowledge stands, its wait
// never hands the CPU cycles: the budget ends and the read comes again.
TEST(BoardAcknowledge, AClockFarAheadIsALongWaitNeverExtraCycles)
{
	for (u64 clock : {1000 + (u64(1) << 40), u64(0xff00000000000000), ~u64(0), u64(0x80000000) + 1000}) {
		auto b = started_board();
		m68000_cpu &cpu = b->m_maincpu;
		b->m_maincpu_slot.total = 1000;
		b->m_maincpu_slot.running = 100;
		cpu.m_icount = 100;
		cpu.m_last_vpa_time = clock;
		EXPECT_EQ(pgm_main_read16(b.get(), ACK_LEVEL_4, 0xffff), 0) << std::hex << clock;
		EXPECT_EQ(cpu.m_icount, 0) << std::hex << clock;
		EXPECT_EQ(cpu.m_access_to_be_redone, 1) << std::hex << clock;
		EXPECT_EQ(cpu.m_last_vpa_time, clock);
	}
}

// Other CPU-space reads and the even-lane form are no acknowledge: 0, and
// nothing of the record changes.
TEST(BoardAcknowledge, OtherCpuSpaceReadsChangeNothing)
{
	struct {
		u32 address;
		u16 mask;
	} cases[] = {{0x1fffff0, 0xffff}, {0x1fffff0, 0x00ff}, {0x1000000, 0xffff},
	             {0x1fffff8, 0xff00}, {0x1fffffe, 0xff00}, {0x1123456, 0xffff}};
	for (auto c : cases) {
		auto b = started_board();
		b->m_maincpu.m_icount = 50;
		b->m_maincpu_slot.running = 50;
		m68k_regs before = b->m_maincpu;
		EXPECT_EQ(pgm_main_read16(b.get(), c.address, c.mask), 0) << std::hex << c.address;
		EXPECT_TRUE(same_registers(before, b->m_maincpu)) << std::hex << c.address;
	}
}

TEST(BoardMemory, PlainReadsServeTheMapAndTouchNoField)
{
	image_builder img;
	img.put(0x0, {0x1234, 0xabcd});
	img.put(0xffe, {0x5a5a});
	auto b = std::make_unique<pgm_board>();
	std::string error;
	ASSERT_TRUE(pgm_board_load_image(*b, img.bytes.data(), img.bytes.size(), error));
	pgm_board_start_machine(*b);
	b->m_work_ram[0] = 0x1111;
	b->m_work_ram[0xffff] = 0x2222;
	b->m_maincpu.m_icount = 3;
	b->m_maincpu.m_last_vpa_time = 77;
	m68k_regs before = b->m_maincpu;
	struct {
		u32 address;
		u16 value;
	} cases[] = {
	        {0x000000, 0x1234}, {0x000002, 0xabcd}, {0x000ffe, 0x5a5a}, {0x001000, 0},
	        {0x1ffffe, 0},      {0x200000, 0},      {0x800000, 0x1111}, {0x81fffe, 0x2222},
	        {0x820000, 0x1111}, {0x8e0000, 0x1111}, {0x8ffffe, 0x2222}, {0x900000, 0},
	        {0x7ffffe, 0},      {0xfffffe, 0},
	};
	for (auto c : cases)
		for (u16 mask : {0xffff, 0xff00, 0x00ff}) {
			// Byte reads get the whole word; an odd address reads its word.
			EXPECT_EQ(pgm_main_read16(b.get(), c.address, mask), c.value)
			        << std::hex << c.address;
			EXPECT_EQ(pgm_main_read16(b.get(), c.address | 1, mask), c.value)
			        << std::hex << c.address;
		}
	EXPECT_TRUE(same_registers(before, b->m_maincpu));
	// The page table hands the CPU the same words.
	const m68000_pages *pages = b->m_maincpu.m_pages;
	ASSERT_EQ(pages, &b->m_pages);
	EXPECT_EQ(pages->read[0][1], 0xabcd);
	EXPECT_EQ(pages->write[0], nullptr);
	EXPECT_EQ(pages->read[0x8e0][0], 0x1111);
	EXPECT_EQ(pages->write[0x8f0], b->m_work_ram + (0xf0 % 32) * 2048);
	EXPECT_EQ(pages->read[0x200], nullptr);
	EXPECT_EQ(pages->read[0x900], nullptr);
}

TEST(BoardMemory, WritesStoreTheirLanesAndLeaveTheImageAlone)
{
	auto b = std::make_unique<pgm_board>();
	image_builder img;
	img.put(0x10, {0x4e71});
	std::string error;
	ASSERT_TRUE(pgm_board_load_image(*b, img.bytes.data(), img.bytes.size(), error));
	pgm_board_start_machine(*b);
	m68k_regs before = b->m_maincpu;
	struct {
		u16 mask;
		u16 expected;
	} lanes[] = {{0xffff, 0xa1b2}, {0xff00, 0xa155}, {0x00ff, 0x55b2}, {0x0000, 0x5555}};
	for (auto l : lanes) {
		b->m_work_ram[8] = 0x5555;
		pgm_main_write16_thunk(b.get(), 0x800010, 0xa1b2, l.mask);
		EXPECT_EQ(b->m_work_ram[8], l.expected) << std::hex << l.mask;
		EXPECT_EQ(pgm_main_read16(b.get(), 0x800010, 0xffff), l.expected);
	}
	// Mirrors write the same RAM; the odd address of a byte write names its word.
	pgm_main_write16_thunk(b.get(), 0x8a0011, 0x00c3, 0x00ff);
	EXPECT_EQ(b->m_work_ram[8], 0x55c3);
	// The image and unmapped space ignore writes.
	pgm_main_write16_thunk(b.get(), 0x000010, 0xffff, 0xffff);
	pgm_main_write16_thunk(b.get(), 0x1ffffe, 0xffff, 0xffff);
	pgm_main_write16_thunk(b.get(), 0x900000, 0xffff, 0xffff);
	EXPECT_EQ(b->m_program[8], 0x4e71);
	EXPECT_EQ(b->m_program[0xfffff], 0);
	EXPECT_EQ(pgm_main_read16(b.get(), 0x900000, 0xffff), 0);
	EXPECT_TRUE(same_registers(before, b->m_maincpu));
}

TEST(BoardImage, BadImagesAreRefusedAndLeaveTheBoardAlone)
{
	auto b = std::make_unique<pgm_board>();
	image_builder img;
	img.put(0, {0x1234});
	std::string error;
	ASSERT_TRUE(pgm_board_load_image(*b, img.bytes.data(), img.bytes.size(), error));
	std::vector<u8> big(PGM_IMAGE_BYTES + 2), odd(101);
	EXPECT_FALSE(pgm_board_load_image(*b, big.data(), 0, error));
	EXPECT_NE(error.find("empty"), std::string::npos) << error;
	EXPECT_FALSE(pgm_board_load_image(*b, big.data(), big.size(), error));
	EXPECT_NE(error.find("2 MB"), std::string::npos) << error;
	EXPECT_FALSE(pgm_board_load_image(*b, odd.data(), odd.size(), error));
	EXPECT_NE(error.find("odd"), std::string::npos) << error;
	EXPECT_EQ(b->m_program[0], 0x1234);
	// A full 2 MB image fits.
	EXPECT_TRUE(pgm_board_load_image(*b, big.data(), PGM_IMAGE_BYTES, error));
}

TEST(BoardImage, ASmallerImageLeavesNoWordOfTheOldOne)
{
	auto b = std::make_unique<pgm_board>();
	std::string error;
	std::vector<u8> big(0x10000, 0xa5), small{0x12, 0x34, 0x56, 0x78};
	ASSERT_TRUE(pgm_board_load_image(*b, big.data(), big.size(), error));
	EXPECT_EQ(b->m_program[0x7fff], 0xa5a5);
	ASSERT_TRUE(pgm_board_load_image(*b, small.data(), small.size(), error));
	EXPECT_EQ(b->m_program[0], 0x1234);
	EXPECT_EQ(b->m_program[1], 0x5678);
	for (u32 i = 2; i < 0x8001; i++)
		ASSERT_EQ(b->m_program[i], 0) << std::hex << 2 * i;
	EXPECT_EQ(b->m_image_bytes, 4u);
}

// A board never powered on has no CPU to run and takes no state; a negative
// budget would run the cycle total backwards. Each is refused with its
// reason, and nothing changes.
TEST(BoardTimeslice, RefusedBeforePowerOnAndForANegativeBudget)
{
	std::vector<u8> image = tiny_program().bytes;
	auto fresh = std::make_unique<pgm_board>();
	std::string error;
	ASSERT_TRUE(pgm_board_load_image(*fresh, image.data(), image.size(), error)) << error;
	EXPECT_FALSE(pgm_board_timeslice(*fresh, 100, &error));
	EXPECT_EQ(error, "the board is not powered on");
	error.clear();
	EXPECT_FALSE(pgm_board_run_frame(*fresh, &error));
	EXPECT_EQ(error, "the board is not powered on");

	auto running = board_with(image, true);
	pgm_board_run_frame(*running);
	std::vector<u8> state;
	pgm_board_save_state(*running, state);
	EXPECT_FALSE(pgm_board_load_state(*fresh, state.data(), state.size(), error));
	EXPECT_NE(error.find("not powered on"), std::string::npos) << error;
	EXPECT_FALSE(pgm_board_timeslice(*fresh, 100));
	EXPECT_EQ(fresh->m_maincpu_slot.total, 0u);

	const m68k_regs before = running->m_maincpu;
	const u64 total = running->m_maincpu_slot.total;
	for (s32 budget : {-1, -1280, INT32_MIN}) {
		error.clear();
		EXPECT_FALSE(pgm_board_timeslice(*running, budget, &error)) << budget;
		EXPECT_NE(error.find("0 cycles or more"), std::string::npos) << error;
	}
	EXPECT_TRUE(same_registers(before, running->m_maincpu));
	EXPECT_EQ(running->m_maincpu_slot.total, total);
	EXPECT_TRUE(pgm_board_timeslice(*running, 0));
	EXPECT_EQ(running->m_maincpu_slot.total, total);
}

// The slot counts the budget as run: cycles owed from the previous slice
// are taken off the next budget before anything runs.
TEST(BoardTimeslice, AccountsForTheBudgetAndTheDebt)
{
	auto b = board_with(tiny_program().bytes, false);
	pgm_board_timeslice(*b, 500); // reset and into the loop
	m68000_cpu &cpu = b->m_maincpu;
	u64 total = b->m_maincpu_slot.total;
	EXPECT_EQ(total, 500u);
	u32 pc = cpu.m_pc;
	u16 d0 = u16(cpu.m_da[0]);
	s32 debt = cpu.m_count_before_instruction_step;
	cpu.m_count_before_instruction_step = 130 + debt;
	pgm_board_timeslice(*b, 100); // pays 100 of the debt, runs nothing
	EXPECT_EQ(cpu.m_count_before_instruction_step, 30 + debt);
	EXPECT_EQ(cpu.m_pc, pc);
	EXPECT_EQ(u16(cpu.m_da[0]), d0);
	EXPECT_EQ(b->m_maincpu_slot.total, total + 100);
	EXPECT_EQ(cpu.m_icount, 0);
	pgm_board_timeslice(*b, 100); // 70 cycles run: addq (4) + bra (10) per pass
	EXPECT_EQ(b->m_maincpu_slot.total, total + 200);
	EXPECT_NE(u16(cpu.m_da[0]), d0);
	EXPECT_LT(cpu.m_count_before_instruction_step, 10);
}

TEST(BoardInterrupts, HeldLinesAreTakenOnceInPriorityOrder)
{
	for (bool compiled : {false, true}) {
		auto b = board_with(tiny_program().bytes, compiled);
		pgm_board_timeslice(*b, 500);
		pgm_board_set_input(*b, 4, cpu_slot::LINE_HOLD);
		pgm_board_set_input(*b, 6, cpu_slot::LINE_HOLD);
		// Queued, not delivered: the CPU sees no line until the next slice.
		EXPECT_EQ(b->m_maincpu.m_virq_state, 0u);
		for (int i = 0; i < 10; i++)
			pgm_board_timeslice(*b, 300);
		EXPECT_EQ(irq_log(*b), (std::vector<u16>{6, 4})) << compiled;
		EXPECT_EQ(b->m_maincpu.m_virq_state, 0u);
		EXPECT_EQ(b->m_maincpu_slot.line_state[4], cpu_slot::LINE_CLEAR);
		EXPECT_EQ(b->m_maincpu_slot.line_state[6], cpu_slot::LINE_CLEAR);
		EXPECT_EQ(ram_word(*b, FAULT), 0);
	}
}

// An asserted line (not held) stays until the board clears it: the handler
// runs again after each RTE.
TEST(BoardInterrupts, AssertedLineStaysUntilCleared)
{
	auto b = board_with(tiny_program().bytes, false);
	pgm_board_timeslice(*b, 500);
	pgm_board_set_input(*b, 4, cpu_slot::LINE_ASSERT);
	pgm_board_timeslice(*b, 400);
	size_t taken = irq_log(*b).size();
	EXPECT_GT(taken, 2u);
	pgm_board_set_input(*b, 4, cpu_slot::LINE_CLEAR);
	pgm_board_timeslice(*b, 400);
	size_t after = irq_log(*b).size();
	pgm_board_timeslice(*b, 400);
	EXPECT_EQ(irq_log(*b).size(), after);
}

// Power-on is a fresh machine: a line held or queued before it is gone on
// both sides.
TEST(BoardPowerOn, ForgetsHeldAndQueuedLines)
{
	auto b = board_with(tiny_program().bytes, false);
	// Held while the reset state's mask of 7 keeps it waiting.
	pgm_board_set_input(*b, 6, cpu_slot::LINE_HOLD);
	pgm_board_timeslice(*b, 4);
	EXPECT_NE(b->m_maincpu.m_virq_state, 0u);
	pgm_board_set_input(*b, 4, cpu_slot::LINE_HOLD);
	b->m_work_ram[5] = 0x7777;
	pgm_board_power_on(*b);
	EXPECT_EQ(b->m_maincpu.m_virq_state, 0u);
	EXPECT_EQ(b->m_maincpu_slot.line_state[6], cpu_slot::LINE_CLEAR);
	EXPECT_TRUE(b->m_maincpu_slot.queue.empty());
	EXPECT_EQ(b->m_maincpu_slot.total, 0u);
	EXPECT_EQ(b->m_work_ram[5], 0);
	for (int i = 0; i < 5; i++)
		pgm_board_timeslice(*b, 1000);
	EXPECT_TRUE(irq_log(*b).empty());
	// Lines raised now are taken as usual.
	pgm_board_set_input(*b, 6, cpu_slot::LINE_HOLD);
	pgm_board_timeslice(*b, 1000);
	EXPECT_EQ(irq_log(*b), std::vector<u16>{6});
}

// Reset clears the lines on the CPU's side too: a held line left asserted
// in the CPU would never be released, since only an acknowledge releases
// it, and the slot would no longer call it held.
TEST(BoardReset, ClearsTheLinesOnBothSidesAndEmptiesTheQueue)
{
	auto b = board_with(tiny_program().bytes, false);
	pgm_board_set_input(*b, 6, cpu_slot::LINE_HOLD);
	pgm_board_timeslice(*b, 4); // still in the reset state: mask 7
	ASSERT_EQ(b->m_maincpu.m_virq_state, 1u << 6);
	pgm_board_set_input(*b, 4, cpu_slot::LINE_HOLD);
	pgm_board_reset(*b);
	EXPECT_EQ(b->m_maincpu.m_virq_state, 0u);
	EXPECT_EQ(b->m_maincpu.m_int_level, 0u);
	EXPECT_EQ(b->m_maincpu_slot.line_state[6], cpu_slot::LINE_CLEAR);
	EXPECT_TRUE(b->m_maincpu_slot.queue.empty());
	for (int i = 0; i < 5; i++)
		pgm_board_timeslice(*b, 1000);
	EXPECT_TRUE(irq_log(*b).empty());
	pgm_board_set_input(*b, 6, cpu_slot::LINE_HOLD);
	for (int i = 0; i < 5; i++)
		pgm_board_timeslice(*b, 1000);
	EXPECT_EQ(irq_log(*b), std::vector<u16>{6});
}

TEST(BoardFrame, RaisesTheLineAndVblankInterruptsOncePerFrame)
{
	for (bool compiled : {false, true}) {
		auto b = board_with(tiny_program().bytes, compiled);
		for (int f = 0; f < 3; f++)
			pgm_board_run_frame(*b);
		EXPECT_EQ(b->m_maincpu_slot.total, 3u * PGM_FRAME_CYCLES);
		EXPECT_EQ(b->m_frames, 3u);
		// Frame 0's line interrupt comes while the reset state holds the
		// mask at 7; held, it is taken as soon as the program lowers it.
		EXPECT_EQ(irq_log(*b), (std::vector<u16>{4, 6, 4, 6, 4, 6})) << compiled;
	}
}

TEST(BoardNativeShare, IsNotAvailableBeforeAnythingRanAndCountsFromPowerOn)
{
	auto b = board_with(tiny_program().bytes, true);
	EXPECT_EQ(pgm_adapter_info_native(*b), "n/a");
	pgm_board_run_frame(*b);
	pgm_board_run_frame(*b);
	std::string share = pgm_adapter_info_native(*b);
	EXPECT_NE(share, "n/a");
	EXPECT_EQ(share.back(), '%');
	EXPECT_GT(std::stod(share), 90.0) << share;
	pgm_board_power_on(*b);
	EXPECT_EQ(pgm_adapter_info_native(*b), "n/a");
	b->m_maincpu.m_native_insns = 1;
	b->m_maincpu.m_interpreted_insns = 7;
	EXPECT_EQ(pgm_adapter_info_native(*b), "12.5%");
}

// Code that only an indirect jump reaches, through an address the walk
// does not take for code (a word moved into A0): not compiled at power-on,
// queued during the first frame.
image_builder indirect_program()
{
	image_builder b = tiny_program();
	b.put(0x40a, {0x307c, 0x0800,         // movea.w #$800,a0
	              0x4ed0});               // jmp (a0)
	b.put(0x800, {0x5240,                 // loop: addq.w #1,d0
	              0x33c0, 0x0080, 0x0010, // move.w d0,$800010
	              0x60f6});               // bra.s loop
	return b;
}

// Every body replaced by text that does not compile.
std::vector<m68000_template> broken_templates()
{
	std::vector<m68000_template> t(m68000_templates, m68000_templates + M68K_TEMPLATE_COUNT);
	for (m68000_template &e : t)
		if (e.body)
			e.body = "this is not C;";
	return t;
}

// The compiles after frames stay within their share of the run: past it
// what the gate queued waits, and is compiled once the frames between have
// made room again.
TEST(BoardCompile, CompilesAfterFramesWaitWhileTheyTookMoreThanTheirShare)
{
	auto b = board_with(indirect_program().bytes, true);
	ASSERT_TRUE(b->m_recompiler.gated());
	size_t modules = b->m_recompiler.modules().size();
	b->m_frame_compile_ms = pgm_compile_allowance_ms + 1e6;
	for (u64 f = 0; f < 3 * pgm_compile_every_frames; f++)
		pgm_board_run_frame(*b);
	EXPECT_EQ(b->m_recompiler.modules().size(), modules);
	b->m_frame_compile_ms = 0;
	for (u64 f = 0; f < pgm_compile_every_frames; f++)
		pgm_board_run_frame(*b);
	EXPECT_GT(b->m_recompiler.modules().size(), modules);
	EXPECT_GT(b->m_frame_compile_ms, 0.0);
	EXPECT_GT(b->m_between_compiles_ms, 0.0);
}

TEST(BoardCompile, ASecondPowerOnKeepsTheModules)
{
	auto b = board_with(indirect_program().bytes, true);
	for (u64 f = 0; f < 2 * pgm_compile_every_frames; f++)
		pgm_board_run_frame(*b);
	size_t modules = b->m_recompiler.modules().size();
	u32 compiled = b->m_recompiler.m_compiled_insns;
	ASSERT_GE(modules, 2u);
	pgm_board_power_on(*b);
	EXPECT_TRUE(pgm_board_native_active(*b));
	EXPECT_EQ(b->m_recompiler.modules().size(), modules);
	EXPECT_EQ(b->m_recompiler.m_compiled_insns, compiled);
	for (u64 f = 0; f < pgm_compile_every_frames; f++)
		pgm_board_run_frame(*b);
	EXPECT_EQ(b->m_recompiler.modules().size(), modules); // nothing new to compile
	EXPECT_GT(b->m_maincpu.m_native_insns, 0u);
}

TEST(BoardCompile, AFailedFirstCompileIsTriedAgainAtTheNextPowerOn)
{
	auto b = std::make_unique<pgm_board>();
	image_builder img = tiny_program();
	std::string error;
	ASSERT_TRUE(pgm_board_load_image(*b, img.bytes.data(), img.bytes.size(), error));
	std::vector<m68000_template> broken = broken_templates();
	b->m_templates = broken.data();
	pgm_board_power_on(*b);
	EXPECT_FALSE(b->native_ok);
	EXPECT_FALSE(pgm_board_native_active(*b));
	EXPECT_EQ(b->recompiler_error.rfind("TinyCC: ", 0), 0u) << b->recompiler_error;
	pgm_board_run_frame(*b); // interpreted
	b->m_templates = m68000_templates;
	pgm_board_power_on(*b);
	EXPECT_TRUE(b->native_ok);
	EXPECT_TRUE(pgm_board_native_active(*b));
	EXPECT_TRUE(b->recompiler_error.empty());
}

// A new image on a board that ran compiled: the old modules stop at once
// and the next power-on compiles the new program from scratch.
TEST(BoardCompile, ANewImageIsCompiledAfresh)
{
	auto comp = board_with(tiny_program().bytes, true);
	pgm_board_run_frame(*comp);
	std::vector<u8> image = indirect_program().bytes;
	std::string error;
	ASSERT_TRUE(pgm_board_load_image(*comp, image.data(), image.size(), error));
	EXPECT_FALSE(pgm_board_native_active(*comp));
	pgm_board_power_on(*comp);
	EXPECT_TRUE(pgm_board_native_active(*comp));
	EXPECT_EQ(comp->m_recompiler.modules().size(), 1u);
	auto interp = board_with(image, false);
	for (int f = 0; f < 3; f++) {
		pgm_board_run_frame(*interp);
		pgm_board_run_frame(*comp);
	}
	EXPECT_TRUE(same_boards(*interp, *comp));
	EXPECT_NE(ram_word(*comp, 0x800010), 0);
}

// A compile after a frame that fails turns compiled code off for the
// program; the run goes on interpreted and stays exact.
// A loop of straight code longer than one module's bound is compiled in
// pieces, after the frames in which the program first runs each piece (each
// piece what fits a frame's compile time; no heat gate, which would wait
// for the counts), and runs as the interpreter runs it.
TEST(BoardCompile, CodeBeyondOneModulesBoundIsCompiledInLaterFrames)
{
	image_builder b = tiny_program();
	b.put(0x40a, {0x4ef8, 0x1000}); // jmp $1000.w
	const u32 loop = 0x1000, count = u32(m68000_recompiler::max_module_instructions) + 1000;
	for (u32 i = 0; i < count; i++)
		b.put(loop + 2 * i, {0x5240}); // addq.w #1,d0
	const u32 end = loop + 2 * count;
	b.put(end, {0x6000, u16(loop - (end + 2))}); // bra.w loop
	auto interp = board_with(b.bytes, false);
	auto comp = board_with(b.bytes, true, false);
	const m68000_recompiler &rc = comp->m_recompiler;
	EXPECT_LT(rc.m_compiled_insns, count);
	for (int f = 0; f < 48; f++) {
		pgm_board_run_frame(*interp);
		pgm_board_run_frame(*comp);
	}
	EXPECT_TRUE(same_boards(*interp, *comp));
	EXPECT_GE(rc.modules().size(), 2u);
	u32 missing = 0;
	for (u32 a = loop; a <= end; a += 2)
		missing += rc.mods()[a / 2] == 0;
	EXPECT_EQ(missing, 0u);
	EXPECT_GT(comp->m_maincpu.m_native_insns, 10 * comp->m_maincpu.m_interpreted_insns);
}

TEST(BoardCompile, AFailedCompileAfterAFrameLeavesAnExactInterpretedRun)
{
	std::vector<u8> image = indirect_program().bytes;
	auto interp = board_with(image, false);
	auto comp = board_with(image, true);
	size_t modules = comp->m_recompiler.modules().size();
	ASSERT_EQ(modules, 1u);
	std::vector<m68000_template> broken = broken_templates();
	comp->m_templates = broken.data();
	for (int f = 0; f < 4; f++) {
		pgm_board_run_frame(*interp);
		pgm_board_run_frame(*comp);
		ASSERT_TRUE(same_boards(*interp, *comp)) << "frame " << f;
	}
	EXPECT_FALSE(comp->native_enabled);
	EXPECT_FALSE(comp->native_ok);
	EXPECT_FALSE(pgm_board_native_active(*comp));
	EXPECT_EQ(comp->recompiler_error.rfind("TinyCC: ", 0), 0u) << comp->recompiler_error;
	EXPECT_EQ(comp->m_recompiler.modules().size(), modules);
	EXPECT_NE(ram_word(*comp, 0x800010), 0); // the loop behind the jump ran
	EXPECT_EQ(irq_log(*comp).size(), 8u);
}

// The board's lines change only between slices: the queue is delivered
// before a slice and the bus functions never touch a line, so nothing a
// compiled module's copy of the record could overwrite is changed inside an
// access.
TEST(BoardInterrupts, LinesChangeOnlyBetweenSlices)
{
	auto b = board_with(tiny_program().bytes, true);
	pgm_board_timeslice(*b, 500);
	u32 lines_before = b->m_maincpu.m_virq_state;
	pgm_board_set_input(*b, 4, cpu_slot::LINE_HOLD);
	// Reads and writes of every kind leave the line fields alone.
	for (u32 a : {0x000000u, 0x800000u, 0x900000u, 0x1fffff8u})
		pgm_main_read16(b.get(), a, 0xffff);
	pgm_main_write16_thunk(b.get(), 0x800000, 1, 0xffff);
	EXPECT_EQ(b->m_maincpu.m_virq_state, lines_before);
	EXPECT_EQ(b->m_maincpu.m_int_next_state, 0u);
	EXPECT_EQ(b->m_maincpu_slot.queue.size(), 1u);
	pgm_board_timeslice(*b, 1000);
	EXPECT_EQ(irq_log(*b), std::vector<u16>{4});
}

} // namespace

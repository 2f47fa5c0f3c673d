// The 68000 state block: layout, round trip, resuming mid-instruction, and
// refusing short or impossible blocks.
#include <gtest/gtest.h>

#include <random>

#include "cpu68k/state_reader.h"
#include "cpu_fixture.h"

namespace
{

// The last field, m_post_run_cycles, starts at 193 and takes four bytes, which gives 197. The
// tests below write offsets as plain numbers, so a field added, moved or resized means changing
// them along with this size.
constexpr size_t BLOCK_SIZE = 197;

// The type of the value sets how many bytes are overwritten, so callers cast to the field's width.
// memcpy copes with odd offsets such as 181; nothing checks that the value ends inside the block.
template <typename T> void put_at(std::vector<u8> &block, size_t offset, T value)
{
	std::memcpy(block.data() + offset, &value, sizeof(T));
}

std::vector<u8> save(const m68000_cpu &cpu)
{
	std::vector<u8> block;
	cpu.save_state(block);
	return block;
}

// The size is passed apart from the block so that a test can offer only its first bytes. Success
// needs both a true return and a reader without error.
bool load(m68000_cpu &cpu, const std::vector<u8> &block, size_t size)
{
	state_reader reader(block.data(), size);
	bool ok = cpu.load_state(reader);
	return ok && !reader.error;
}

// An interrupt taken in front of an illegal opcode: the two exception states
// touch every kind of field.
void prepare(cpu_fixture &f)
{
	f.boot(0x2000, 0x1000);
	f.poke16(0x1000, 0x4afc);
	// 0x74 is the level 5 autovector (24 + 5 = 29, times 4). 0x10 is the illegal instruction
	// vector (4 times 4), and it points back at the illegal opcode itself.
	f.poke32(0x74, 0x3000);
	f.poke32(0x10, 0x1000);
	// Supervisor mode with mask 0, so that the level 5 line raised below gets through.
	f.cpu.m_sr = 0x2000;
	f.cpu.m_pc = 0x1002;
	f.cpu.m_au = 0x1004;
	f.cpu.m_ir = f.cpu.m_ird = 0x4afc;
	f.cpu.m_inst_substate = 0;
	f.cpu.set_input(5, 1);
	// Copied after set_input, because the pending interrupt has to carry the level of the line
	// just raised.
	f.cpu.m_next_state = f.cpu.m_int_next_state;
	f.cpu.m_inst_state = S_INTERRUPT;
}

TEST(StateBlock, RoundTripKeepsEveryField)
{
	cpu_fixture f;
	prepare(f);
	// 57 cycles end 13 into the second part of the 44 + 34 + 10 run used below, so the block is
	// taken in mid-instruction.
	f.run(57);
	std::vector<u8> block = save(f.cpu);
	ASSERT_EQ(block.size(), BLOCK_SIZE);
	cpu_fixture g;
	ASSERT_TRUE(load(g.cpu, block, block.size()));
	EXPECT_TRUE(same_record(f.cpu, g.cpu));
	EXPECT_EQ(g.cpu.m_sp, 16u);
}

TEST(StateBlock, FieldOffsets)
{
	cpu_fixture f;
	f.cpu.m_last_vpa_time = 0x0102030405060708ull;
	// This block is only inspected: a load refuses a redo flag that is set.
	f.cpu.m_access_to_be_redone = 0x5a;
	f.cpu.m_inst_state = 0x0123;
	f.cpu.m_post_run_cycles = -2;
	std::vector<u8> block = save(f.cpu);
	u64 vpa;
	std::memcpy(&vpa, block.data() + 172, 8);
	EXPECT_EQ(vpa, 0x0102030405060708ull);
	EXPECT_EQ(block[180], 0x5a);
	EXPECT_EQ(block[181] | block[182] << 8, 0x0123);
	// -2 is 0xfffffffe: its low byte at 193 and its high byte at 196 show a four-byte
	// little-endian field.
	EXPECT_EQ(block[193], 0xfe);
	EXPECT_EQ(block[196], 0xff);
}

TEST(StateBlock, SavedAtAnyYieldResumesToTheSameEnd)
{
	cpu_fixture straight;
	prepare(straight);
	straight.run(44 + 34 + 10);

	for (int cut = 1; cut < 44 + 34 + 10; cut++) {
		cpu_fixture f;
		prepare(f);
		f.run(cut);
		std::vector<u8> block = save(f.cpu);
		// The block holds the processor alone, so memory and the access log are carried over by
		// hand.
		std::vector<u8> ram = f.ram;
		std::vector<bus_access> log = f.log;

		cpu_fixture g;
		g.ram = ram;
		g.log = log;
		ASSERT_TRUE(load(g.cpu, block, block.size())) << cut;
		// Both slices add up to 88 cycles, for example 57 and 31. A first slice that overruns
		// leaves its excess as debt in the block, which shortens the second.
		g.run(44 + 34 + 10 - cut);
		EXPECT_TRUE(same_record(straight.cpu, g.cpu)) << "cut at " << cut;
		EXPECT_EQ(straight.log, g.log) << "cut at " << cut;
	}
}

TEST(StateBlock, StackPointerFollowsTheStatusRegister)
{
	cpu_fixture f;
	f.cpu.m_sr = 0x2700;
	// Set against the S bit on purpose: 15 is the user stack pointer, while 0x2700 calls for 16.
	f.cpu.m_sp = 15;
	std::vector<u8> block = save(f.cpu);
	cpu_fixture g;
	ASSERT_TRUE(load(g.cpu, block, block.size()));
	EXPECT_EQ(g.cpu.m_sp, 16u);
}

// The stored index is of no account: load sets it from the status
// register, so a block whatever its value there loads.
TEST(StateBlock, AnyStoredStackPointerIndexIsAccepted)
{
	for (u32 stored : {0u, 15u, 16u, 17u, 0xffffffffu}) {
		for (u16 sr : {0x2700, 0x0000}) {
			cpu_fixture f;
			f.cpu.m_sr = sr;
			std::vector<u8> block = save(f.cpu);
			put_at(block, 96, stored);
			cpu_fixture g;
			ASSERT_TRUE(load(g.cpu, block, block.size())) << stored;
			EXPECT_EQ(g.cpu.m_sp, sr ? 16u : 15u) << stored;
		}
	}
}

// The largest debt and post-run count an instruction can leave load.
TEST(StateBlock, CarriedCyclesUpToTheLimitAreAccepted)
{
	cpu_fixture f;
	std::vector<u8> block = save(f.cpu);
	// The constant's own type sets the width written here, so it has to be four bytes: at 193
	// anything wider would pass the end of the block.
	put_at(block, 108, m68000_max_carried_cycles);
	put_at(block, 193, m68000_max_carried_cycles);
	cpu_fixture g;
	ASSERT_TRUE(load(g.cpu, block, block.size()));
	EXPECT_EQ(g.cpu.m_count_before_instruction_step, m68000_max_carried_cycles);
	EXPECT_EQ(g.cpu.m_post_run_cycles, m68000_max_carried_cycles);
}

TEST(StateBlock, ShortBlocksAreReportedAndZeroTheMissingFields)
{
	cpu_fixture f;
	prepare(f);
	f.cpu.m_post_run_cycles = 1234;
	std::vector<u8> block = save(f.cpu);
	cpu_fixture g;
	// With 196 bytes the last field finds only three of its four, so it reads as 0 and those three
	// stay unread.
	state_reader reader(block.data(), BLOCK_SIZE - 1);
	EXPECT_FALSE(g.cpu.load_state(reader));
	EXPECT_TRUE(reader.error);
	EXPECT_EQ(g.cpu.m_post_run_cycles, 0);
	EXPECT_EQ(reader.remaining(), 3u); // the failed read left the position

	// Unlike an impossible value, a short block may leave some fields loaded, hence the run after
	// each refusal.
	for (size_t size = 0; size < BLOCK_SIZE; size++) {
		cpu_fixture h;
		state_reader r(block.data(), size);
		EXPECT_FALSE(h.cpu.load_state(r)) << size;
		EXPECT_TRUE(r.error) << size;
		h.run(200); // whatever was loaded must run without harm
	}
}

TEST(StateBlock, ImpossibleValuesAreRefusedAndLeaveTheDevice)
{
	struct bad_field {
		const char *what;
		size_t offset;
		u32 value;
		size_t width;
	};
	// A next-state value holds the interrupt level in its top byte and the state below it, so
	// 0x08000004 is state 4 with level 8. MOVEM register 17 is one past the supervisor stack
	// pointer, 16. The two limit + 1 rows and the test of accepted limits hold the bound from both
	// sides.
	const bad_field cases[] = {
	        {"state above the last", 181, u32(M68K_STATE_COUNT), 2},
	        {"state far out", 181, 0xffff, 2},
	        {"substate above the state's pairs", 183, 200, 2},
	        {"MOVEM register", 116, 17, 4},
	        {"next state is an instruction state", 185, 765, 4},
	        {"interrupt of level 0", 185, 0x00000004, 4},
	        {"interrupt of level 8", 185, 0x08000004, 4},
	        {"pending interrupt names the trace state with a level", 167, 0x03000005, 4},
	        {"post-run request", 189, 2, 4},
	        {"negative debt", 108, 0xfffffff0, 4},
	        {"debt of billions of cycles", 108, 0x7ffffff0, 4},
	        {"debt beyond an instruction's overrun", 108, u32(m68000_max_carried_cycles + 1), 4},
	        {"post-run count of billions of cycles", 193, 0x7ffffff0, 4},
	        {"post-run count beyond an instruction's", 193, u32(m68000_max_carried_cycles + 1), 4},
	        {"negative post-run count", 193, 0xfffffff6, 4},
	        {"redo flag: set by the bus, cleared by the next yield", 180, 1, 1},
	};
	cpu_fixture f;
	prepare(f);
	f.run(50);
	const std::vector<u8> good = save(f.cpu);
	for (const bad_field &c : cases) {
		std::vector<u8> block = good;
		if (c.width == 1)
			put_at(block, c.offset, u8(c.value));
		else if (c.width == 2)
			put_at(block, c.offset, u16(c.value));
		else
			put_at(block, c.offset, c.value);
		cpu_fixture g;
		// g stays at the starting point while the block comes from 50 cycles later, so a field
		// copied before the refusal would show in the comparison.
		prepare(g);
		m68k_regs before = g.cpu;
		EXPECT_FALSE(load(g.cpu, block, block.size())) << c.what;
		EXPECT_TRUE(same_record(before, g.cpu)) << c.what;
	}
}

TEST(StateBlock, RandomBlocksNeverCrash)
{
	// The fixed seed makes a failing block come up again on the next run.
	std::mt19937 rng(1234);
	cpu_fixture f;
	prepare(f);
	f.run(40);
	const std::vector<u8> good = save(f.cpu);
	int accepted = 0;
	for (int i = 0; i < 3000; i++) {
		std::vector<u8> block = good;
		// Either a few random bytes in a good block, or all bytes random.
		if (i % 4 == 0) {
			for (u8 &b : block)
				b = u8(rng());
		} else {
			for (int k = 0; k < 1 + i % 3; k++)
				block[rng() % block.size()] = u8(rng());
		}
		// A post-run request may legitimately hold back any budget; keep it
		// small so the runs below stay short.
		put_at(block, 193, s32(block[193]));
		// One block in seven is also cut short, to between 0 and 196 bytes.
		size_t size = (i % 7 == 0) ? rng() % BLOCK_SIZE : BLOCK_SIZE;
		cpu_fixture g;
		if (load(g.cpu, block, size))
			accepted++;
		// Refused blocks are run as well, and the second run goes on from wherever the first one
		// yielded.
		g.run(300);
		g.run(300);
	}
	// Without one accepted block the runs above would never have started from altered state.
	EXPECT_GT(accepted, 0);
}

} // namespace

// The board's saved state: a run saved anywhere (between frames, in the
// middle of an instruction, with a line held or queued) and loaded into a
// fresh board, interpreted or compiled, finishes as the original does;
// loads that fail leave the board exactly as it was. Also the interrupt
// that arrives while another is being acknowledged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "board/crc32.h"
#include "tests/board_fixture.h"
#include "tests/record_fields.h"
#include "tools/m68k_fuzz/diff_run.h"

namespace
{

std::vector<u8> saved(pgm_board &b)
{
	std::vector<u8> state;
	pgm_board_save_state(b, state);
	return state;
}

bool load(pgm_board &b, const std::vector<u8> &state, std::string &error)
{
	return pgm_board_load_state(b, state.data(), state.size(), error);
}

// Runs a few slices of odd lengths so that the budget ends inside an
// instruction, with interrupts now and then.
void run_ragged(pgm_board &b, int slices, u64 seed)
{
	lcg rnd(seed);
	for (int i = 0; i < slices; i++) {
		if (rnd.below(8) == 0)
			pgm_board_set_input(b, rnd.below(2) ? 4 : 6, cpu_slot::LINE_HOLD);
		pgm_board_timeslice(b, s32(1 + rnd.below(97)));
	}
}

// The fields two boards' CPUs disagree on, as "name: a / b" lines.
std::string differences(const pgm_board &a, const pgm_board &b)
{
	const m68k_regs &x = a.m_maincpu, &y = b.m_maincpu;
	std::ostringstream out;
	out << std::hex;
#define DIFF_I(f)                                                                                            \
	if (x.f != y.f)                                                                                      \
		out << #f ": " << u64(x.f) << " / " << u64(y.f) << "\n";
#define DIFF_A(f)                                                                                            \
	for (size_t i = 0; i < std::size(x.f); i++)                                                          \
		if (x.f[i] != y.f[i])                                                                        \
			out << #f "[" << i << "]: " << u64(x.f[i]) << " / " << u64(y.f[i]) << "\n";
#define DIFF_P(f)
	M68K_REGS_FIELDS(DIFF_I, DIFF_A, DIFF_P)
#undef DIFF_I
#undef DIFF_A
#undef DIFF_P
	if (a.m_maincpu_slot.total != b.m_maincpu_slot.total)
		out << "cycles: " << a.m_maincpu_slot.total << " / " << b.m_maincpu_slot.total << "\n";
	return out.str();
}

// The state with the CPU put at the start of the instruction at address, as
// the previous instruction leaves it: the opcode decoded, the word after it
// prefetched, no resume point.
std::vector<u8> at_instruction_start(const pgm_board &b, std::vector<u8> state, u32 address)
{
	const size_t cpu_at = 16 + 8 + 11 + 4 + 2 * size_t(b.m_maincpu_slot.queue.size());
	auto put = [&](size_t offset, auto value) {
		std::memcpy(state.data() + cpu_at + offset, &value, sizeof value);
	};
	const u16 opcode = b.m_program[address / 2];
	put(72, u32(address + 2));                    // m_pc
	put(76, u32(address + 4));                    // m_au
	put(132, b.m_program[address / 2 + 1]);       // m_irc
	put(136, opcode);                             // m_ird
	put(181, b.m_maincpu.m_decode_table[opcode]); // m_inst_state
	put(183, u16(0));                             // m_inst_substate
	return state;
}

// Saved after frames and after ragged slices (mid-instruction), loaded into
// a fresh board of either mode: both go on identically.
TEST(BoardState, ARunSavedAnywhereFinishesIdenticallyInEitherMode)
{
	std::vector<u8> image = tiny_program().bytes;
	for (bool from_compiled : {false, true})
		for (bool to_compiled : {false, true}) {
			auto a = board_with(image, from_compiled);
			pgm_board_run_frame(*a);
			pgm_board_run_frame(*a);
			run_ragged(*a, 50, 3);
			ASSERT_NE(a->m_maincpu.m_inst_substate, 0)
			        << "the save should fall inside an instruction";
			std::vector<u8> state = saved(*a);
			auto b = board_with(image, to_compiled);
			std::string error;
			ASSERT_TRUE(load(*b, state, error)) << error;
			EXPECT_EQ(saved(*b), state);
			run_ragged(*a, 200, 4);
			run_ragged(*b, 200, 4);
			for (int f = 0; f < 3; f++) {
				pgm_board_run_frame(*a);
				pgm_board_run_frame(*b);
			}
			EXPECT_TRUE(same_boards(*a, *b)) << from_compiled << to_compiled;
			EXPECT_EQ(a->m_frames, b->m_frames);
			EXPECT_EQ(irq_log(*a), irq_log(*b));
		}
}

// A line held at the save (the mask keeps it waiting) is still held after
// the load: taken once, and released by its acknowledge. Queued changes
// come along too.
TEST(BoardState, HeldAndQueuedLinesSurviveALoad)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	pgm_board_set_input(*a, 6, cpu_slot::LINE_HOLD);
	pgm_board_timeslice(*a, 4); // the reset state: mask 7
	pgm_board_set_input(*a, 4, cpu_slot::LINE_HOLD);
	std::vector<u8> state = saved(*a);
	auto b = board_with(image, false);
	std::string error;
	ASSERT_TRUE(load(*b, state, error)) << error;
	EXPECT_EQ(b->m_maincpu_slot.line_state[6], cpu_slot::LINE_HOLD);
	EXPECT_EQ(b->m_maincpu_slot.queue, (std::vector<cpu_slot::line_event>{{4, cpu_slot::LINE_HOLD}}));
	for (int i = 0; i < 10; i++)
		pgm_board_timeslice(*b, 1000);
	EXPECT_EQ(irq_log(*b), (std::vector<u16>{6, 4}));
	EXPECT_EQ(b->m_maincpu.m_virq_state, 0u);
}

// The queue of line changes is bounded: a count past the bound is refused
// before any change is read, whatever follows it (a huge count with nothing
// after it read as that many changes of zeros, a vector of gigabytes); up
// to the bound the changes load.
TEST(BoardState, TheQueuedLineCountIsBounded)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	const std::vector<u8> good = saved(*a);
	ASSERT_TRUE(a->m_maincpu_slot.queue.empty());
	const size_t count_at = 16 + 8 + cpu_slot::LINE_COUNT;
	// The good state with count in place of its empty queue, followed by
	// changes changes (line 4 held) and the rest of the state, or by nothing.
	auto with_queue = [&](u32 count, size_t changes, bool rest) {
		std::vector<u8> s(good.begin(), good.begin() + long(count_at));
		s.resize(count_at + 4);
		std::memcpy(s.data() + count_at, &count, 4);
		for (size_t i = 0; i < changes; i++)
			s.insert(s.end(), {4, cpu_slot::LINE_HOLD});
		if (rest)
			s.insert(s.end(), good.begin() + long(count_at + 4), good.end());
		return s;
	};
	const u32 bound = cpu_slot::max_queued;
	struct {
		const char *what;
		std::vector<u8> bytes;
		const char *message; // null: it loads
	} cases[] = {
	        {"a huge count, nothing after it", with_queue(0xffffffffu, 0, false), "interrupt lines"},
	        {"a huge count, some changes after it", with_queue(0xffffffffu, 100, false),
	         "interrupt lines"},
	        {"one past the bound, whole", with_queue(bound + 1, bound + 1, true), "interrupt lines"},
	        {"the bound, whole", with_queue(bound, bound, true), nullptr},
	};
	for (const auto &c : cases) {
		auto b = board_with(image, false);
		std::string error;
		const bool loaded = load(*b, c.bytes, error);
		EXPECT_EQ(loaded, !c.message) << c.what << ": " << error;
		if (c.message) {
			EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
		}
		EXPECT_EQ(b->m_maincpu_slot.queue.size(), c.message ? 0u : size_t(bound)) << c.what;
	}
}

// The image's fingerprint in a state is the standard CRC-32 (known values).
TEST(BoardState, TheImageFingerprintIsTheStandardCrc32)
{
	auto crc = [](const std::string &s) {
		return crc32(reinterpret_cast<const u8 *>(s.data()), s.size());
	};
	EXPECT_EQ(crc(""), 0x00000000u);
	EXPECT_EQ(crc("a"), 0xe8b7be43u);
	EXPECT_EQ(crc("123456789"), 0xcbf43926u);
	EXPECT_EQ(crc("The quick brown fox jumps over the lazy dog"), 0x414fa339u);
	EXPECT_EQ(crc(std::string(32, '\0')), 0x190a55adu);
	EXPECT_EQ(crc(std::string(32, '\xff')), 0xff6cab0bu);
}

// The acknowledge's clock is the slot's cycle total: a board loaded from a
// state of a long run takes its interrupts at once, instead of waiting as
// long as the saving board had run.
TEST(BoardState, TheAcknowledgeClockComesAlong)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	for (int f = 0; f < 20; f++)
		pgm_board_run_frame(*a);
	ASSERT_GT(a->m_maincpu.m_last_vpa_time, 19u * PGM_FRAME_CYCLES);
	auto b = board_with(image, false);
	std::string error;
	ASSERT_TRUE(load(*b, saved(*a), error)) << error;
	EXPECT_EQ(b->m_maincpu_slot.total, a->m_maincpu_slot.total);
	size_t before = irq_log(*b).size();
	pgm_board_run_frame(*b);
	EXPECT_EQ(irq_log(*b).size(), before + 2);
}

// Everything that can go wrong with a state: each load fails with a
// message and the board is exactly as before.
TEST(BoardState, AFailedLoadIsReportedAndChangesNothing)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	pgm_board_run_frame(*a);
	run_ragged(*a, 30, 5);
	pgm_board_set_input(*a, 4, cpu_slot::LINE_HOLD);
	const std::vector<u8> good = saved(*a);

	auto b = board_with(image, false);
	pgm_board_run_frame(*b);
	run_ragged(*b, 77, 6);
	const std::vector<u8> b_before = saved(*b);
	const m68k_regs regs_before = b->m_maincpu;

	struct bad_state {
		const char *what;
		std::vector<u8> bytes;
		const char *message;
	};
	std::vector<bad_state> cases;
	auto patched = [&](size_t offset, std::initializer_list<u8> bytes) {
		std::vector<u8> s = good;
		std::copy(bytes.begin(), bytes.end(), s.begin() + offset);
		return s;
	};
	const size_t slot_at = 16, cpu_at = slot_at + 8 + 11 + 4 + 2;
	cases.push_back({"magic", patched(0, {'X'}), "not a saved state"});
	cases.push_back({"format", patched(4, {9}), "format 9"});
	cases.push_back({"version", patched(8, {2}), "game version 2"});
	cases.push_back({"image", patched(12, {0x55}), "another program image"});
	cases.push_back({"line state", patched(slot_at + 8 + 3, {3}), "interrupt lines"});
	cases.push_back({"queued line", patched(slot_at + 8 + 11 + 4, {11}), "interrupt lines"});
	cases.push_back({"queue length", patched(slot_at + 8 + 11, {200}), "interrupt lines"});
	cases.push_back({"68000 state", patched(cpu_at + 181, {0xff, 0x0f}), "68000"});
	cases.push_back({"68000 debt", patched(cpu_at + 108, {0xf0, 0xff, 0xff, 0x7f}), "68000"});
	std::vector<u8> longer = good;
	longer.push_back(0);
	cases.push_back({"one byte too many", longer, "has 1 byte too many"});
	longer.push_back(0);
	cases.push_back({"two bytes too many", longer, "has 2 bytes too many"});
	// The bus raises the redo flag inside a slice only; the next yield
	// clears it.
	cases.push_back({"redo flag", patched(cpu_at + 180, {1}), "68000's block"});
	// The acknowledge clock at most one wait past the cycle total.
	u64 total;
	std::memcpy(&total, good.data() + slot_at, 8);
	auto clock = [&](u64 value) {
		std::vector<u8> s = good;
		std::memcpy(s.data() + cpu_at + 172, &value, 8);
		return s;
	};
	for (u64 ahead : {pgm_max_acknowledge_wait + 1, u64(1) << 40, ~u64(0) - total})
		cases.push_back({"acknowledge clock ahead", clock(total + ahead), "acknowledge clock"});

	// Cut at every byte of the header, the slot and the 68000's block, and
	// at a few places in RAM and at its end.
	std::vector<size_t> cuts;
	for (size_t n = 0; n <= cpu_at + m68000_state_block_bytes + 4; n++)
		cuts.push_back(n);
	for (size_t n : {size_t(0x8000), size_t(0x1ffff), good.size() - 9, good.size() - 8, good.size() - 1})
		cuts.push_back(cpu_at + m68000_state_block_bytes + n);
	for (size_t n : cuts) {
		if (n >= good.size())
			continue;
		cases.push_back({"truncated", std::vector<u8>(good.begin(), good.begin() + long(n)),
		                 n < 4 ? "not a saved state" : "truncated"});
	}

	for (const bad_state &c : cases) {
		std::string error;
		EXPECT_FALSE(load(*b, c.bytes, error)) << c.what << " " << c.bytes.size();
		EXPECT_NE(error.find(c.message), std::string::npos)
		        << c.what << " " << c.bytes.size() << ": " << error;
		ASSERT_EQ(saved(*b), b_before) << c.what << " " << c.bytes.size();
		ASSERT_TRUE(same_registers(b->m_maincpu, regs_before)) << c.what;
	}
	// And the good ones still load, the clock a whole wait ahead too.
	std::string error;
	EXPECT_TRUE(load(*b, clock(total + pgm_max_acknowledge_wait), error)) << error;
	EXPECT_TRUE(load(*b, good, error)) << error;
	EXPECT_EQ(saved(*b), good);
}

// A state whose decoded opcode is not the image's word at its address, but
// one of the same state with other register fields (addq.w #1,d1 where the
// image has addq.w #1,d0): the handlers take the register fields from the
// record, and so does compiled code, whose blocks hand such a record to
// them.
TEST(BoardState, AnOpcodeNotTheImagesRunsAlikeInterpretedAndCompiled)
{
	const std::vector<u8> image = tiny_program().bytes;
	auto source = board_with(image, true);
	pgm_board_run_frame(*source);
	const u32 addq = 0x40a; // addq.w #1,d0 of the main loop
	std::vector<u8> state = at_instruction_start(*source, saved(*source), addq);
	const u16 twin = 0x5241;
	const u16 *decode = source->m_maincpu.m_decode_table;
	ASSERT_EQ(decode[twin], decode[source->m_program[addq / 2]]);
	std::memcpy(state.data() + 16 + 8 + 11 + 4 + 136, &twin, 2);
	auto interp = board_with(image, false);
	auto comp = board_with(image, true);
	std::string error;
	ASSERT_TRUE(load(*interp, state, error)) << error;
	ASSERT_TRUE(load(*comp, state, error)) << error;
	const u32 d1 = interp->m_maincpu.m_da[1];
	for (pgm_board *b : {interp.get(), comp.get()})
		for (int i = 0; i < 10; i++)
			pgm_board_timeslice(*b, 10);
	EXPECT_TRUE(same_boards(*interp, *comp)) << differences(*interp, *comp);
	EXPECT_EQ(u16(comp->m_maincpu.m_da[1]), u16(d1 + 1));
}

// Random damage to the front of a state (header, slot, 68000 block): the
// load fails cleanly or the board runs on without harm.
TEST(BoardState, DamagedStatesNeverCrash)
{
	std::vector<u8> image = tiny_program().bytes;
	auto a = board_with(image, false);
	pgm_board_run_frame(*a);
	run_ragged(*a, 30, 8);
	const std::vector<u8> good = saved(*a);
	std::mt19937 rng(99);
	auto b = board_with(image, false);
	for (int i = 0; i < 300; i++) {
		std::vector<u8> state = good;
		for (int k = 0; k < 1 + i % 4; k++)
			state[16 + rng() % (8 + 11 + 4 + 2 + m68000_state_block_bytes)] = u8(rng());
		std::string error;
		if (load(*b, state, error))
			pgm_board_timeslice(*b, 2000);
		else
			EXPECT_FALSE(error.empty());
	}
}

// Damage to one field of the 68000's block, of states saved in the middle
// of instructions and at their starts: whatever the loader accepts runs the
// same on an interpreted and a compiled board (the handlers take the
// register fields from the record, compiled code from the image), and what
// it refuses leaves both boards as they were.
TEST(BoardState, DamagedStatesThatLoadRunAlikeInterpretedAndCompiled)
{
	const std::vector<u8> image = tiny_program().bytes;
	auto source = board_with(image, true);
	pgm_board_run_frame(*source);
	std::vector<std::vector<u8>> goods;
	for (u64 i = 0; i < 4; i++) {
		run_ragged(*source, 20 + 13 * int(i), 20 + i);
		goods.push_back(saved(*source));
	}
	for (u32 address : {0x40au, 0x40cu, 0x504u}) // addq, bra.s, rte
		goods.push_back(at_instruction_start(*source, goods[address % 4], address));

	auto interp = board_with(image, false);
	auto comp = board_with(image, true);
	fuzz::rng rng(16);
	int loaded = 0;
	std::map<std::string, int> refusals;
	for (int i = 0; i < 600; i++) {
		std::vector<u8> state = goods[rng.below(u32(goods.size()))];
		const size_t offset = fuzz::damage_cpu_block(state, rng);
		const std::vector<u8> interp_before = saved(*interp), comp_before = saved(*comp);
		std::string interp_error, comp_error;
		bool taken = load(*interp, state, interp_error);
		ASSERT_EQ(load(*comp, state, comp_error), taken) << interp_error << comp_error;
		if (!taken) {
			ASSERT_EQ(saved(*interp), interp_before) << interp_error;
			ASSERT_EQ(saved(*comp), comp_before) << comp_error;
			refusals[interp_error.substr(interp_error.find(": ") + 2)]++;
			continue;
		}
		loaded++;
		lcg budgets{u64(i)};
		for (int k = 0; k < 8; k++) {
			s32 budget = s32(1 + budgets.below(k < 4 ? 12 : 400));
			pgm_board_timeslice(*interp, budget);
			pgm_board_timeslice(*comp, budget);
			ASSERT_TRUE(same_boards(*interp, *comp))
			        << "case " << i << ": field at " << offset << ", slice " << k << "\n"
			        << differences(*interp, *comp);
		}
		pgm_board_run_frame(*interp);
		pgm_board_run_frame(*comp);
		ASSERT_TRUE(same_boards(*interp, *comp)) << "case " << i << ": field at " << offset;
	}
	EXPECT_GT(loaded, 100);
	// The refusals of the acknowledge clock and of the block's own checks
	// (the redo flag among them) both came up.
	for (const char *refusal :
	     {"the 68000's acknowledge clock is ahead of the cycle total", "the 68000's block is refused"})
		EXPECT_GT(refusals[refusal], 0) << refusal;
}

// Level 4's handler spins without ever touching the mask or returning;
// level 6's returns.
image_builder spinning_level4_program()
{
	image_builder b = tiny_program();
	b.put(0x500, {0x3afc, 0x0004, 0x60fe}); // move.w #4,(a5)+; bra.s *
	return b;
}

// Level 6 asserted while the CPU is acknowledging level 4 (the mask already
// at 4, the vector read waiting for the E clock across a slice boundary) is
// taken at the next instruction end, not forgotten until something else
// looks at the lines again.
TEST(BoardInterrupts, ALineRaisedDuringAnAcknowledgeIsTaken)
{
	std::vector<u8> image = spinning_level4_program().bytes;
	auto interp = board_with(image, false);
	auto comp = board_with(image, true);
	for (pgm_board *b : {interp.get(), comp.get()}) {
		pgm_board_timeslice(*b, 500);
		pgm_board_set_input(*b, 4, cpu_slot::LINE_HOLD);
		// The queued line is held from the next slice on until acknowledged.
		int slices = 0;
		do
			pgm_board_timeslice(*b, 1);
		while (b->m_maincpu_slot.line_state[4] != cpu_slot::LINE_CLEAR && slices++ < 500);
		// Acknowledged, the vector not read yet.
		ASSERT_EQ(b->m_maincpu.m_inst_state, S_INTERRUPT);
		ASSERT_NE(b->m_maincpu.m_inst_substate, 0);
		ASSERT_EQ(b->m_maincpu.m_sr & SR_I, 0x0400);
		pgm_board_set_input(*b, 6, cpu_slot::LINE_HOLD);
		for (int i = 0; i < 50; i++)
			pgm_board_timeslice(*b, 1);
		for (int i = 0; i < 10; i++)
			pgm_board_timeslice(*b, 1000);
		std::vector<u16> log = irq_log(*b);
		std::sort(log.begin(), log.end());
		EXPECT_EQ(log, (std::vector<u16>{4, 6})) << (b == comp.get() ? "compiled" : "interpreted");
		EXPECT_EQ(b->m_maincpu.m_virq_state, 0u);
	}
	EXPECT_TRUE(same_boards(*interp, *comp));
}

} // namespace

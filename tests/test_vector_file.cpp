// The 68000 test vector tool. Reader: a hand-built file read back field by
// field, every truncation and a table of corruptions refused with a message.
// Runner: a vector the device passes, altered in each field the runner
// compares, must fail on that field in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu68k/m68k_record.h"
#include "tools/m68k_vectors/vector_file.h"
#include "tools/m68k_vectors/vector_run.h"

using namespace m68k_vectors;

namespace
{

// Builds a vector file byte by byte, little-endian, patching block sizes in
// when a block closes.
struct file_builder {
	std::vector<u8> bytes;
	std::vector<size_t> open;

	void u8_(u8 v) { bytes.push_back(v); }
	void u16_(u16 v)
	{
		u8_(u8(v));
		u8_(u8(v >> 8));
	}
	void u32_(u32 v)
	{
		u16_(u16(v));
		u16_(u16(v >> 16));
	}
	void begin(u32 magic)
	{
		open.push_back(bytes.size());
		u32_(0);
		u32_(magic);
	}
	void end()
	{
		size_t start = open.back();
		open.pop_back();
		u32 size = u32(bytes.size() - start);
		std::memcpy(&bytes[start], &size, 4); // host is little-endian like the file
	}
	void name(const std::string &s)
	{
		begin(NAME_MAGIC);
		u32_(u32(s.size()));
		for (char ch : s)
			u8_(u8(ch));
		end();
	}
	void state(u32 seed, u32 sr, u32 pc, std::vector<memory_word> memory)
	{
		begin(STATE_MAGIC);
		for (u32 i = 0; i < 17; i++)
			u32_(seed + i);
		u32_(sr);
		u32_(pc);
		u32_(0x4E71);
		u32_(0xABCD);
		u32_(u32(memory.size()));
		for (const memory_word &w : memory) {
			u32_(w.address);
			u16_(w.value);
		}
		end();
	}
	void access(u8 kind, u32 fc, u32 address, u32 data, u32 uds, u32 lds)
	{
		u8_(kind);
		u32_(4);
		u32_(fc);
		u32_(address);
		u32_(data);
		u32_(uds);
		u32_(lds);
	}
	void idle(u32 cycles)
	{
		u8_(TK_IDLE);
		u32_(cycles);
	}
};

// Two tests: a byte write and a read with an internal step between, and an
// empty one (no memory, no transaction).
std::vector<u8> sample_file()
{
	file_builder f;
	f.u32_(FILE_MAGIC);
	f.u32_(2);

	f.begin(TEST_MAGIC);
	f.name("000 MOVE.b D1, (A0) 1080");
	f.state(0x10000000, 0x2700, 0x00001004, {{0x1000, 0x1080}, {0x1002, 0x4E71}, {0xFFFFFE, 0x5A5A}});
	f.state(0x20000000, 0x2704, 0xFFFFFF06, {{0x1000, 0x1080}, {0x1002, 0x4E71}, {0xFFFFFE, 0x5AC3}});
	f.begin(TRANSACTION_MAGIC);
	f.u32_(10);
	f.u32_(3);
	f.access(TK_WRITE, 5, 0xFFFFFE, 0x00C3, 0, 1);
	f.idle(2);
	f.access(TK_READ, 6, 0x001004, 0x4E71, 1, 1);
	f.end();
	f.end();

	f.begin(TEST_MAGIC);
	f.name("");
	f.state(0, 0, 4, {});
	f.state(0, 0, 4, {});
	f.begin(TRANSACTION_MAGIC);
	f.u32_(0);
	f.u32_(0);
	f.end();
	f.end();
	return f.bytes;
}

TEST(VectorFile, HandBuiltFileReadsBackFieldByField)
{
	std::vector<u8> bytes = sample_file();
	std::vector<vector_test> tests;
	std::string error;
	ASSERT_TRUE(parse_vector_file(bytes.data(), bytes.size(), tests, error)) << error;
	ASSERT_EQ(tests.size(), 2u);

	const vector_test &t = tests[0];
	EXPECT_EQ(t.name, "000 MOVE.b D1, (A0) 1080");
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(t.initial.d[i], 0x10000000u + i);
		EXPECT_EQ(t.final_state.d[i], 0x20000000u + i);
	}
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(t.initial.a[i], 0x10000008u + i);
	EXPECT_EQ(t.initial.usp, 0x1000000Fu);
	EXPECT_EQ(t.initial.ssp, 0x10000010u);
	EXPECT_EQ(t.initial.sr, 0x2700u);
	EXPECT_EQ(t.final_state.sr, 0x2704u);
	EXPECT_EQ(t.initial.pc, 0x1004u);
	EXPECT_EQ(t.final_state.pc, 0xFFFFFF06u);
	EXPECT_EQ(t.initial.prefetch[0], 0x4E71u);
	EXPECT_EQ(t.initial.prefetch[1], 0xABCDu);
	ASSERT_EQ(t.initial.memory.size(), 3u);
	EXPECT_EQ(t.initial.memory[2].address, 0xFFFFFEu);
	EXPECT_EQ(t.initial.memory[2].value, 0x5A5A);
	ASSERT_EQ(t.final_state.memory.size(), 3u);
	EXPECT_EQ(t.final_state.memory[2].value, 0x5AC3);

	EXPECT_EQ(t.cycles, 10u);
	ASSERT_EQ(t.transactions.size(), 3u);
	const vector_transaction &w = t.transactions[0];
	EXPECT_EQ(w.kind, TK_WRITE);
	EXPECT_EQ(w.cycles, 4u);
	EXPECT_EQ(w.fc, 5u);
	EXPECT_EQ(w.address, 0xFFFFFEu);
	EXPECT_EQ(w.data, 0x00C3u);
	EXPECT_EQ(w.uds, 0u);
	EXPECT_EQ(w.lds, 1u);
	EXPECT_EQ(t.transactions[1].kind, TK_IDLE);
	EXPECT_EQ(t.transactions[1].cycles, 2u);
	EXPECT_EQ(t.transactions[2].kind, TK_READ);
	EXPECT_EQ(t.transactions[2].fc, 6u);
	EXPECT_EQ(t.transactions[2].data, 0x4E71u);

	EXPECT_EQ(tests[1].name, "");
	EXPECT_TRUE(tests[1].initial.memory.empty());
	EXPECT_TRUE(tests[1].transactions.empty());
	EXPECT_EQ(tests[1].cycles, 0u);
}

TEST(VectorFile, EveryTruncationIsRefused)
{
	std::vector<u8> bytes = sample_file();
	for (size_t n = 0; n < bytes.size(); n++) {
		// An exact-size copy, so that a read past the end is a heap overflow
		// the sanitizer build reports.
		std::vector<u8> cut(bytes.begin(), bytes.begin() + n);
		std::vector<vector_test> tests;
		std::string error;
		EXPECT_FALSE(parse_vector_file(cut.data(), cut.size(), tests, error)) << "length " << n;
		EXPECT_FALSE(error.empty()) << "length " << n;
	}
}

// Offsets in sample_file(): file header 8 bytes, then test 0.
constexpr size_t TEST0 = 8;
constexpr size_t NAME0 = TEST0 + 8;
constexpr size_t NAME0_SIZE = 12 + 24;
constexpr size_t STATE0 = NAME0 + NAME0_SIZE;
constexpr size_t STATE0_SIZE = 8 + 21 * 4 + 4 + 3 * 6;
constexpr size_t FINAL0 = STATE0 + STATE0_SIZE;
constexpr size_t TRANS0 = FINAL0 + STATE0_SIZE;
constexpr size_t FIRST_ACCESS0 = TRANS0 + 16;

void put32(std::vector<u8> &b, size_t at, u32 v)
{
	std::memcpy(&b[at], &v, 4);
}

TEST(VectorFile, CorruptionsAreRefusedWithAMessage)
{
	struct corruption {
		const char *what;
		void (*apply)(std::vector<u8> &);
		const char *message;
	};
	const corruption cases[] = {
	        {"file magic", [](std::vector<u8> &b) { b[0] ^= 1; }, "file magic"},
	        {"huge test count", [](std::vector<u8> &b) { put32(b, 4, 0xFFFFFFFF); }, "test count"},
	        {"one test too many", [](std::vector<u8> &b) { put32(b, 4, 3); }, "test count"},
	        {"one test too few", [](std::vector<u8> &b) { put32(b, 4, 1); }, "after the last test"},
	        {"test magic", [](std::vector<u8> &b) { b[TEST0 + 4] ^= 1; }, "test magic"},
	        {"test size past the file", [](std::vector<u8> &b) { put32(b, TEST0, 0x7FFFFFFF); },
	         "does not fit"},
	        {"test size below its header", [](std::vector<u8> &b) { put32(b, TEST0, 4); },
	         "does not fit"},
	        {"name magic", [](std::vector<u8> &b) { b[NAME0 + 4] ^= 1; }, "name block magic"},
	        {"name longer than its block", [](std::vector<u8> &b) { put32(b, NAME0 + 8, 25); },
	         "truncated name"},
	        {"name shorter than its block", [](std::vector<u8> &b) { put32(b, NAME0 + 8, 23); },
	         "bytes beyond"},
	        {"initial state magic", [](std::vector<u8> &b) { b[STATE0 + 4] ^= 1; },
	         "initial state magic"},
	        {"final state magic", [](std::vector<u8> &b) { b[FINAL0 + 4] ^= 1; }, "final state magic"},
	        {"memory count past the block", [](std::vector<u8> &b) { put32(b, STATE0 + 92, 4); },
	         "memory count"},
	        {"huge memory count", [](std::vector<u8> &b) { put32(b, STATE0 + 92, 0xFFFFFFFF); },
	         "memory count"},
	        {"odd memory address", [](std::vector<u8> &b) { b[STATE0 + 96] |= 1; }, "odd memory address"},
	        {"transaction magic", [](std::vector<u8> &b) { b[TRANS0 + 4] ^= 1; },
	         "transaction block magic"},
	        {"huge transaction count", [](std::vector<u8> &b) { put32(b, TRANS0 + 12, 0xFFFFFFFF); },
	         "transaction count"},
	        {"cycles do not add up", [](std::vector<u8> &b) { put32(b, TRANS0 + 8, 11); }, "cycles"},
	        {"unknown transaction kind", [](std::vector<u8> &b) { b[FIRST_ACCESS0] = 6; }, "kind 6"},
	};
	for (const corruption &c : cases) {
		std::vector<u8> bytes = sample_file();
		c.apply(bytes);
		std::vector<vector_test> tests;
		std::string error;
		EXPECT_FALSE(parse_vector_file(bytes.data(), bytes.size(), tests, error)) << c.what;
		EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
	}
}

TEST(VectorFile, MissingFileIsAnError)
{
	std::vector<vector_test> tests;
	std::string error;
	EXPECT_FALSE(load_vector_file("/nonexistent/NOPE.bin", tests, error));
	EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// The runner's own faults would pass broken code: a vector the device runs
// correctly is altered in one compared field at a time, and every mode must
// report that field. The line-A exception (stacking, vector read, refill)
// touches registers, memory, both stack pointers and the bus.
class VectorRunner : public ::testing::Test
{
protected:
	void SetUp() override
	{
#ifndef M68K_VECTOR_DIR
		GTEST_SKIP() << "M68K_VECTOR_DIR is not defined";
#else
		std::string path = std::string(M68K_VECTOR_DIR) + "/ILLEGAL_LINEA.bin";
		std::vector<vector_test> tests;
		std::string error;
		if (!load_vector_file(path, tests, error))
			GTEST_SKIP() << "vectors not found: " << error;
		original = tests.front();
#endif
	}

	vector_test original;
	vector_runner runner;
};

constexpr run_mode all_modes[] = {run_mode::straight, run_mode::sliced, run_mode::redo};

const char *mode_name(run_mode m)
{
	return m == run_mode::straight ? "straight" : m == run_mode::sliced ? "sliced" : "redo";
}

TEST_F(VectorRunner, UnalteredVectorPassesInEveryMode)
{
	for (run_mode mode : all_modes) {
		test_outcome out = runner.run(original, mode);
		EXPECT_TRUE(out.passed())
		        << mode_name(mode) << ": " << out.mismatches.front().field << ": expected "
		        << out.mismatches.front().expected << ", got " << out.mismatches.front().got;
	}
}

vector_transaction &first_of_kind(vector_test &t, u8 kind)
{
	for (vector_transaction &x : t.transactions)
		if (x.kind == kind)
			return x;
	throw std::runtime_error("no transaction of that kind");
}

vector_transaction &idle(vector_test &t, bool last)
{
	vector_transaction *found = nullptr;
	for (vector_transaction &x : t.transactions)
		if (x.kind == TK_IDLE && (!found || last))
			found = &x;
	return *found;
}

TEST_F(VectorRunner, EveryComparedFieldIsChecked)
{
	struct alteration {
		const char *what;
		std::function<void(vector_test &)> apply;
		const char *field; // the first mismatch reported
	};
	const alteration cases[] = {
	        {"data register", [](vector_test &t) { t.final_state.d[3] ^= 1; }, "d3"},
	        {"address register", [](vector_test &t) { t.final_state.a[6] ^= 1; }, "a6"},
	        {"user stack pointer", [](vector_test &t) { t.final_state.usp ^= 4; }, "usp"},
	        {"supervisor stack pointer", [](vector_test &t) { t.final_state.ssp ^= 4; }, "ssp"},
	        {"status register", [](vector_test &t) { t.final_state.sr ^= SR_C; }, "sr"},
	        {"program counter", [](vector_test &t) { t.final_state.pc += 2; }, "pc"},
	        {"next opcode", [](vector_test &t) { t.final_state.prefetch[0] ^= 1; }, "ird (prefetch 0)"},
	        {"word after it", [](vector_test &t) { t.final_state.prefetch[1] ^= 1; }, "irc (prefetch 1)"},
	        {"memory word", [](vector_test &t) { t.final_state.memory.back().value ^= 1; }, "memory"},
	        {"written data", [](vector_test &t) { first_of_kind(t, TK_WRITE).data ^= 1; },
	         "bus access 0"},
	        {"function code", [](vector_test &t) { first_of_kind(t, TK_WRITE).fc = 1; }, "bus access 0"},
	        {"byte lanes", [](vector_test &t) { first_of_kind(t, TK_READ).uds = 0; }, "bus access"},
	        {"address", [](vector_test &t) { first_of_kind(t, TK_READ).address ^= 2; }, "bus access"},
	        {"read for write", [](vector_test &t) { first_of_kind(t, TK_READ).kind = TK_WRITE; },
	         "bus access"},
	        {"start cycle",
	         [](vector_test &t) {
		         idle(t, false).cycles -= 2;
		         idle(t, true).cycles += 2;
	         },
	         "bus access 0"},
	        {"two cycles longer",
	         [](vector_test &t) {
		         idle(t, true).cycles += 2;
		         t.cycles += 2;
	         },
	         "bus access"},
	        {"last access missing",
	         [](vector_test &t) {
		         t.cycles -= t.transactions.back().cycles;
		         t.transactions.pop_back();
	         },
	         "bus access"},
	};
	for (const alteration &a : cases)
		for (run_mode mode : all_modes) {
			vector_test t = original;
			a.apply(t);
			test_outcome out = runner.run(t, mode);
			ASSERT_FALSE(out.passed()) << a.what << ", " << mode_name(mode);
			EXPECT_EQ(out.mismatches.front().field.rfind(a.field, 0), 0u)
			        << a.what << ", " << mode_name(mode) << ": first mismatch "
			        << out.mismatches.front().field;
		}
}

// A test at 0x1000 in supervisor mode whose registers do not change: the
// instruction's opcode and the word after it, the memory it reads, the
// boundary it ends at and its accesses.
vector_test at_1000(const char *name, u16 sr, u16 opcode, u16 irc, std::vector<memory_word> memory,
                    u32 next_pc, u16 next_opcode, u16 next_irc, std::vector<vector_transaction> accesses)
{
	vector_test t;
	t.name = name;
	vector_state s{};
	for (int i = 0; i < 8; i++)
		s.d[i] = 0x1000u * i;
	for (int i = 0; i < 7; i++)
		s.a[i] = 0x2000u * i;
	s.usp = 0x8000;
	s.ssp = 0x9000;
	s.sr = sr;
	s.pc = 0x1004;
	s.prefetch[0] = opcode;
	s.prefetch[1] = irc;
	s.memory = memory;
	t.initial = s;
	s.pc = next_pc;
	s.prefetch[0] = next_opcode;
	s.prefetch[1] = next_irc;
	t.final_state = s;
	t.cycles = 0;
	for (const vector_transaction &x : accesses)
		t.cycles += x.cycles;
	t.transactions = accesses;
	return t;
}

std::string first_mismatch(const test_outcome &out)
{
	if (out.passed())
		return "passed";
	const mismatch &m = out.mismatches.front();
	return m.field + ": expected " + m.expected + ", got " + m.got;
}

// A NOP whose next word is a STOP: after the test the device has selected
// the STOP but not started it, so its prefetch counter is the boundary's
// pc - 2 as after any instruction. The rule for a waiting STOP (pc + 2) is
// for a tested STOP only.
TEST(VectorRunnerStop, AStopAfterTheTestedInstructionHasNotStarted)
{
	vector_test t = at_1000("NOP before STOP", 0x2700, 0x4E71, 0x4E72, {{0x1004, 0x2700}}, 0x1006, 0x4E72,
	                        0x2700, {{TK_READ, 4, 6, 0x1004, 0x2700, 1, 1}});
	vector_runner runner;
	for (bool compiled : {false, true})
		for (run_mode mode : all_modes) {
			test_outcome out = runner.run(t, mode, compiled);
			EXPECT_TRUE(out.passed()) << mode_name(mode) << (compiled ? ", compiled" : "") << ": "
			                          << first_mismatch(out);
		}
}

// Compiled runs go through the fast rendering where the entry guard admits
// the test, and the runner gives its runs what the guard and the rendering
// need: the latches the last prefetch leaves, 0 in every word the test does
// not list, a budget of its own for a traced instruction (a larger one would
// run the trace exception too) and for one that ends on its own address (the
// module would run it again).
TEST(VectorRunnerFast, EntersWhereTheGuardAdmitsAndKeepsEachTestToItsInstruction)
{
	struct fast_case {
		vector_test test;
		const char *refused; // empty: the fast rendering runs it
	};
	const fast_case cases[] = {
	        {at_1000("NOP", 0x2700, 0x4E71, 0x4E71,
	                 {{0x1000, 0x4E71}, {0x1002, 0x4E71}, {0x1004, 0x4E75}}, 0x1006, 0x4E71, 0x4E75,
	                 {{TK_READ, 4, 6, 0x1004, 0x4E75, 1, 1}}),
	         ""},
	        {at_1000("NOP before a word not listed", 0x0700, 0x4E71, 0x4E71,
	                 {{0x1000, 0x4E71}, {0x1002, 0x4E71}}, 0x1006, 0x4E71, 0x0000,
	                 {{TK_READ, 4, 2, 0x1004, 0x0000, 1, 1}}),
	         ""},
	        {at_1000("traced NOP", 0xA700, 0x4E71, 0x4E71,
	                 {{0x1000, 0x4E71}, {0x1002, 0x4E71}, {0x1004, 0x4E75}}, 0x1006, 0x4E71, 0x4E75,
	                 {{TK_READ, 4, 6, 0x1004, 0x4E75, 1, 1}}),
	         "guard refused: trace set"},
	        {at_1000("BRA.s forward", 0x2700, 0x6002, 0x4E71,
	                 {{0x1000, 0x6002}, {0x1002, 0x4E71}, {0x1004, 0x4E75}, {0x1006, 0x4E71}}, 0x1008,
	                 0x4E75, 0x4E71,
	                 {{TK_IDLE, 2, 0, 0, 0, 0, 0},
	                  {TK_READ, 4, 6, 0x1004, 0x4E75, 1, 1},
	                  {TK_READ, 4, 6, 0x1006, 0x4E71, 1, 1}}),
	         ""},
	        {at_1000("BRA.s to itself", 0x2700, 0x60FE, 0x4E71, {{0x1000, 0x60FE}, {0x1002, 0x4E71}},
	                 0x1004, 0x60FE, 0x4E71,
	                 {{TK_IDLE, 2, 0, 0, 0, 0, 0},
	                  {TK_READ, 4, 6, 0x1000, 0x60FE, 1, 1},
	                  {TK_READ, 4, 6, 0x1002, 0x4E71, 1, 1}}),
	         "guard refused: budget (it ends on its own address)"},
	};
	vector_runner runner;
	for (const fast_case &c : cases) {
		test_outcome out = runner.run(c.test, run_mode::straight, true);
		EXPECT_TRUE(out.passed()) << c.test.name << ": " << first_mismatch(out);
		EXPECT_EQ(out.fast.refused, c.refused) << c.test.name;
		EXPECT_EQ(out.fast.entered, !*c.refused) << c.test.name;
	}
}

// Compiled runs: a move.l vector runs in a compiled module, whole and with the
// budget cut after each access, and a field altered in the vector still fails.
// Function codes of accesses made in compiled code are not known to the bus.
TEST(VectorRunnerCompiled, MoveRunsInAModuleAndAlteredFieldsFail)
{
#ifndef M68K_VECTOR_DIR
	GTEST_SKIP() << "M68K_VECTOR_DIR is not defined";
#else
	std::vector<vector_test> tests;
	std::string error;
	if (!load_vector_file(std::string(M68K_VECTOR_DIR) + "/MOVE.l.bin", tests, error))
		GTEST_SKIP() << "vectors not found: " << error;
	// Every move.l state has a fast rendering: a test enters it unless traced.
	vector_runner runner;
	for (size_t i = 0; i < 20; i++)
		for (run_mode mode : all_modes) {
			test_outcome out = runner.run(tests[i], mode, true);
			EXPECT_TRUE(out.passed())
			        << tests[i].name << ", " << mode_name(mode) << ": " << first_mismatch(out);
			bool traced = tests[i].initial.sr & SR_T;
			EXPECT_EQ(out.fast.entered, !traced) << tests[i].name << ": " << out.fast.refused;
		}

	const vector_test &original = tests.front();
	const std::pair<std::function<void(vector_test &)>, const char *> cases[] = {
	        {[](vector_test &t) { t.final_state.d[5] ^= 0x100; }, "d5"},
	        {[](vector_test &t) { t.final_state.pc += 2; }, "pc"},
	        {[](vector_test &t) { first_of_kind(t, TK_READ).data ^= 1; }, "bus access"},
	        {[](vector_test &t) {
		         t.transactions.insert(t.transactions.begin(),
		                               vector_transaction{TK_IDLE, 2, 0, 0, 0, 0, 0});
		         t.cycles += 2;
	         },
	         "bus access 0"},
	};
	for (const auto &c : cases)
		for (run_mode mode : all_modes) {
			vector_test t = original;
			c.first(t);
			test_outcome out = runner.run(t, mode, true);
			ASSERT_FALSE(out.passed()) << c.second << ", " << mode_name(mode);
			EXPECT_EQ(out.mismatches.front().field.rfind(c.second, 0), 0u)
			        << mode_name(mode) << ": first mismatch " << out.mismatches.front().field;
		}
#endif
}

// A word access at an odd address raises an address error: a read is still
// driven at the even word below, a write is cut off before the bus and only
// the device's trace sees it. Both are compared like any access, so a file
// whose aborted accesses are moved (by one word, or two cycles later, the
// other accesses where they were) fails exactly the tests that hold one, at
// that access, in every mode.
class VectorRunnerAborted : public ::testing::Test
{
protected:
	std::vector<vector_test> load(const char *family)
	{
		std::vector<vector_test> tests;
#ifndef M68K_VECTOR_DIR
		ADD_FAILURE() << "M68K_VECTOR_DIR is not defined";
#else
		std::string error;
		EXPECT_TRUE(
		        load_vector_file(std::string(M68K_VECTOR_DIR) + "/" + family + ".bin", tests, error))
		        << error;
#endif
		return tests;
	}

	vector_runner runner;
};

// The index among the bus accesses (idle steps not counted) of each
// transaction of the kind, or an empty list.
std::vector<size_t> accesses_of_kind(const vector_test &t, u8 kind)
{
	std::vector<size_t> found;
	size_t n = 0;
	for (const vector_transaction &x : t.transactions) {
		if (x.kind == kind)
			found.push_back(n);
		if (x.kind != TK_IDLE)
			n++;
	}
	return found;
}

// The access at the bus a word higher.
void move_by_a_word(vector_test &t, u8 kind)
{
	for (vector_transaction &x : t.transactions)
		if (x.kind == kind)
			x.address = (x.address + 2) & 0xFFFFFE;
}

// The access two cycles later: two cycles of the idle step after it go
// before it, so the accesses after it keep their start cycles.
void move_two_cycles_later(vector_test &t, u8 kind)
{
	for (size_t i = 0; i + 1 < t.transactions.size(); i++) {
		if (t.transactions[i].kind != kind)
			continue;
		vector_transaction &after = t.transactions[i + 1];
		ASSERT_EQ(after.kind, TK_IDLE) << t.name;
		ASSERT_GE(after.cycles, 2u) << t.name;
		after.cycles -= 2;
		t.transactions.insert(t.transactions.begin() + i,
		                      vector_transaction{TK_IDLE, 2, 0, 0, 0, 0, 0});
		i++;
	}
}

TEST_F(VectorRunnerAborted, MovedAbortedAccessesFailExactlyTheirTests)
{
	struct file_case {
		const char *family;
		u8 kind;
	};
	// A move writes its destination first, a MOVEM its register list; both
	// read their source first.
	const file_case files[] = {{"MOVE.w", TK_WRITE_ADDRESS_ERROR},
	                           {"MOVE.l", TK_WRITE_ADDRESS_ERROR},
	                           {"MOVEM.w", TK_WRITE_ADDRESS_ERROR},
	                           {"MOVE.w", TK_READ_ADDRESS_ERROR},
	                           {"MOVEM.l", TK_READ_ADDRESS_ERROR}};
	const std::pair<void (*)(vector_test &, u8), const char *> moves[] = {
	        {move_by_a_word, "a word higher"}, {move_two_cycles_later, "two cycles later"}};
	// Compiled runs compile each test: the first tests that hold one and as
	// many that do not.
	constexpr size_t COMPILED_EACH = 12;
	for (const file_case &f : files) {
		std::vector<vector_test> tests = load(f.family);
		std::vector<size_t> every, sample;
		size_t holding = 0, other = 0;
		for (size_t i = 0; i < tests.size(); i++) {
			every.push_back(i);
			bool holds = !accesses_of_kind(tests[i], f.kind).empty();
			if (holds ? holding++ < COMPILED_EACH : other++ < COMPILED_EACH)
				sample.push_back(i);
		}
		ASSERT_GE(std::min(holding, other), COMPILED_EACH) << f.family;
		for (const auto &[move, how] : moves)
			for (bool compiled : {false, true})
				for (run_mode mode : all_modes) {
					std::string where = std::string(f.family) + ", kind " +
					                    std::to_string(f.kind) + " " + how + ", " +
					                    mode_name(mode) + (compiled ? ", compiled" : "");
					for (size_t i : compiled ? sample : every) {
						vector_test t = tests[i];
						move(t, f.kind);
						test_outcome out = runner.run(t, mode, compiled);
						std::vector<size_t> at = accesses_of_kind(tests[i], f.kind);
						if (at.empty()) {
							EXPECT_TRUE(out.passed())
							        << where << ": " << t.name << ": "
							        << first_mismatch(out);
							continue;
						}
						ASSERT_FALSE(out.passed()) << where << ": " << t.name;
						EXPECT_NE(out.mismatches.front().field.find(
						                  "bus access " + std::to_string(at[0])),
						          std::string::npos)
						        << where << ": " << t.name << ": "
						        << first_mismatch(out);
					}
				}
	}
}

} // namespace

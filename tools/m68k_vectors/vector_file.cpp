/*
 * Turns the bytes of a vector file into vector_test records, refusing input whose sizes, magics,
 * counts or cycle sums disagree. load_vector_file reads the whole file into memory and hands it to
 * parse_vector_file, which walks it once from front to back with a single cursor. The readers of
 * names, states and transactions share that cursor, so they must be called in file order. Each
 * block is opened, read and closed, and opening narrows the cursor's end until closing restores
 * it. The first failure writes the message and returns false up through the callers, after which
 * the cursor is not used again.
 */
#include "tools/m68k_vectors/vector_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace m68k_vectors
{

namespace
{

// Smallest encodings, used to bound counts before anything is allocated.
constexpr size_t MIN_TEST_BYTES = 8 + 12 + 2 * (8 + 21 * 4 + 4) + 16;
// A 4-byte address and a 2-byte value.
constexpr size_t MEMORY_WORD_BYTES = 6;
constexpr size_t MIN_TRANSACTION_BYTES = 5;
// The 5 bytes of kind and cycles, then five 4-byte fields: fc, address, data, uds and lds.
constexpr size_t FULL_TRANSACTION_BYTES = 25;

std::string hex32(u32 v)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "0x%08X", v);
	return buf;
}

// Reads little-endian integers from [pos, end). Every read is bounds-checked;
// a block narrows `end` to its declared size so that it cannot reach into
// the next block.
struct cursor {
	const u8 *data;
	size_t pos;
	size_t end;
	// The caller's string, written only by fail.
	std::string *error;
	// Prefix of the messages; parse_vector_file updates it as it moves from test to test.
	std::string where;

	// Returns false in every case, so that a reader can report and leave in one statement. The
	// offset is where the cursor stands, which for a bad value is just past it.
	bool fail(const std::string &what)
	{
		*error = where + ": " + what + " at byte " + std::to_string(pos);
		return false;
	}
	size_t left() const { return end - pos; }
	bool need(size_t n, const char *what)
	{
		// Compares with what is left rather than adding n to pos, a sum that could wrap for a huge
		// n. This relies on pos never passing end.
		if (left() < n)
			return fail(std::string("truncated ") + what + " (" + std::to_string(n) +
			            " bytes needed, " + std::to_string(left()) + " left)");
		return true;
	}
	bool get8(u8 &v, const char *what)
	{
		if (!need(1, what))
			return false;
		v = data[pos++];
		return true;
	}
	bool get16(u16 &v, const char *what)
	{
		if (!need(2, what))
			return false;
		// The bytes 34 12 give 0x1234.
		v = u16(data[pos] | data[pos + 1] << 8);
		pos += 2;
		return true;
	}
	bool get32(u32 &v, const char *what)
	{
		if (!need(4, what))
			return false;
		// Each byte is widened to u32 first: as a promoted int, a top byte of 0x80 or more shifted
		// by 24 would not fit.
		v = u32(data[pos]) | u32(data[pos + 1]) << 8 | u32(data[pos + 2]) << 16 |
		    u32(data[pos + 3]) << 24;
		pos += 4;
		return true;
	}

	// Opens a block that starts with "u32 size, u32 magic": checks both and
	// narrows the cursor to the block. The size counts these 8 bytes.
	bool open_block(u32 magic, const char *what, size_t &saved_end, size_t &block_end)
	{
		size_t start = pos;
		u32 size, got;
		if (!get32(size, what))
			return false;
		// Both sides count from start, before the size field. A size below 8 could not hold the
		// header, and one above the space left would move end outward. A size of 20 leaves 12
		// bytes of contents.
		if (size < 8 || size > end - start)
			return fail(std::string(what) + " size " + std::to_string(size) + " does not fit (" +
			            std::to_string(end - start) + " bytes left)");
		if (!get32(got, what))
			return false;
		if (got != magic)
			return fail(std::string("bad ") + what + " magic " + hex32(got) + ", expected " +
			            hex32(magic));
		// Blocks nest, so each caller keeps its own pair of ends and passes it back to
		// close_block.
		saved_end = end;
		block_end = start + size;
		end = block_end;
		return true;
	}
	// Closes a block: its contents must fill exactly its declared size.
	bool close_block(const char *what, size_t saved_end, size_t block_end)
	{
		// Reads stop at the narrowed end, so pos can only fall short of block_end and the
		// difference does not wrap.
		if (pos != block_end)
			return fail(std::string(what) + " has " + std::to_string(block_end - pos) +
			            " bytes beyond its contents");
		end = saved_end;
		return true;
	}
};

bool read_name(cursor &c, std::string &name)
{
	size_t saved, block_end;
	if (!c.open_block(NAME_MAGIC, "name block", saved, block_end))
		return false;
	u32 length;
	// The length must be checked before assign, which copies straight from the buffer.
	if (!c.get32(length, "name length") || !c.need(length, "name"))
		return false;
	name.assign(reinterpret_cast<const char *>(c.data + c.pos), length);
	c.pos += length;
	return c.close_block("name block", saved, block_end);
}

bool read_state(cursor &c, vector_state &s, const char *what)
{
	size_t saved, block_end;
	if (!c.open_block(STATE_MAGIC, what, saved, block_end))
		return false;
	// The order of this table is the order in the file: d0-d7, a0-a6, usp, ssp, sr, pc, each
	// stored as 32 bits, sr included.
	u32 *regs[19] = {&s.d[0], &s.d[1], &s.d[2], &s.d[3], &s.d[4], &s.d[5], &s.d[6],
	                 &s.d[7], &s.a[0], &s.a[1], &s.a[2], &s.a[3], &s.a[4], &s.a[5],
	                 &s.a[6], &s.usp,  &s.ssp,  &s.sr,   &s.pc};
	for (u32 *r : regs)
		if (!c.get32(*r, "registers"))
			return false;
	if (!c.get32(s.prefetch[0], "prefetch") || !c.get32(s.prefetch[1], "prefetch"))
		return false;
	u32 n;
	if (!c.get32(n, "memory count"))
		return false;
	// Bounds the count before reserve, so a corrupt one cannot ask for a huge allocation. With 13
	// bytes left, at most 2 words are accepted.
	if (n > c.left() / MEMORY_WORD_BYTES)
		return c.fail("memory count " + std::to_string(n) + " exceeds the block");
	s.memory.clear();
	s.memory.reserve(n);
	for (u32 i = 0; i < n; i++) {
		memory_word w;
		if (!c.get32(w.address, "memory address") || !c.get16(w.value, "memory word"))
			return false;
		if (w.address & 1)
			return c.fail("odd memory address " + hex32(w.address));
		s.memory.push_back(w);
	}
	return c.close_block(what, saved, block_end);
}

bool read_transactions(cursor &c, vector_test &t)
{
	size_t saved, block_end;
	if (!c.open_block(TRANSACTION_MAGIC, "transaction block", saved, block_end))
		return false;
	u32 n;
	if (!c.get32(t.cycles, "cycle count") || !c.get32(n, "transaction count"))
		return false;
	if (n > c.left() / MIN_TRANSACTION_BYTES)
		return c.fail("transaction count " + std::to_string(n) + " exceeds the block");
	t.transactions.clear();
	t.transactions.reserve(n);
	// 64 bits, so that a sum of 32-bit counts cannot wrap round and match the total by accident.
	u64 sum = 0;
	for (u32 i = 0; i < n; i++) {
		// Zeroed, because an idle transaction fills only kind and cycles.
		vector_transaction x{};
		if (!c.get8(x.kind, "transaction") || !c.get32(x.cycles, "transaction"))
			return false;
		if (x.kind > TK_WRITE_ADDRESS_ERROR)
			return c.fail("unknown transaction kind " + std::to_string(x.kind));
		if (x.kind != TK_IDLE) {
			// This one check covers the 20 bytes of the five reads below, which is why their
			// results are ignored and their labels empty.
			if (!c.need(FULL_TRANSACTION_BYTES - MIN_TRANSACTION_BYTES, "transaction"))
				return false;
			c.get32(x.fc, "");
			c.get32(x.address, "");
			c.get32(x.data, "");
			c.get32(x.uds, "");
			c.get32(x.lds, "");
		}
		sum += x.cycles;
		t.transactions.push_back(x);
	}
	// The runner derives each access's start cycle by adding up these durations, so they must
	// agree with the total.
	if (sum != t.cycles)
		return c.fail("transactions last " + std::to_string(sum) + " cycles, the test " +
		              std::to_string(t.cycles));
	return c.close_block("transaction block", saved, block_end);
}

} // namespace

bool parse_vector_file(const u8 *data, size_t size, std::vector<vector_test> &tests, std::string &error)
{
	tests.clear();
	cursor c{data, 0, size, &error, "file header"};
	u32 magic, count;
	if (!c.get32(magic, "file header"))
		return false;
	if (magic != FILE_MAGIC)
		return c.fail("bad file magic " + hex32(magic) + ", expected " + hex32(FILE_MAGIC));
	if (!c.get32(count, "file header"))
		return false;
	// The smallest test takes 228 bytes, so 1000 bytes left allow a count of at most 4.
	if (count > c.left() / MIN_TEST_BYTES)
		return c.fail("test count " + std::to_string(count) + " exceeds the file");
	tests.reserve(count);
	for (u32 i = 0; i < count; i++) {
		// Replaces the previous test's label; the name joins it once it has been read.
		c.where = "test " + std::to_string(i);
		vector_test t;
		size_t saved, block_end;
		if (!c.open_block(TEST_MAGIC, "test", saved, block_end))
			return false;
		if (!read_name(c, t.name))
			return false;
		c.where += " (" + t.name + ")";
		if (!read_state(c, t.initial, "initial state") ||
		    !read_state(c, t.final_state, "final state") || !read_transactions(c, t) ||
		    !c.close_block("test", saved, block_end))
			return false;
		// Reached only after the test's block has closed, so the list never holds a partly read
		// test.
		tests.push_back(std::move(t));
	}
	c.where = "file";
	if (c.left() != 0)
		return c.fail(std::to_string(c.left()) + " bytes after the last test");
	return true;
}

bool load_vector_file(const std::string &path, std::vector<vector_test> &tests, std::string &error)
{
	tests.clear();
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		error = "cannot open " + path;
		return false;
	}
	std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (in.bad()) {
		error = "cannot read " + path;
		return false;
	}
	if (!parse_vector_file(bytes.data(), bytes.size(), tests, error)) {
		error = path + ": " + error;
		return false;
	}
	return true;
}

} // namespace m68k_vectors

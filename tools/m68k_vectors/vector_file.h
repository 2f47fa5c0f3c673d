// Reader of the 68000 single-instruction test vector files.
//
// A file holds one instruction family (MOVE.b, DIVU, ...): for each test the
// processor and memory state before one instruction, the state after it, the
// total cycle count and every bus transaction with its timing. All integers
// are little-endian; every block carries its own size and magic, and the
// reader checks both, so a truncated or corrupt file is refused with a
// message instead of being read past its end.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "cpu68k/m68k_types.h"

namespace m68k_vectors
{

enum : u32 {
	FILE_MAGIC = 0x1A3F5D71,
	TEST_MAGIC = 0xABC12367,
	NAME_MAGIC = 0x89ABCDEF,
	STATE_MAGIC = 0x01234567,
	TRANSACTION_MAGIC = 0x456789AB
};

// Transaction kinds.
enum : u8 {
	TK_IDLE = 0, // internal steps: the bus is idle for `cycles`
	TK_WRITE = 1,
	TK_READ = 2,
	TK_READ_MODIFY_WRITE = 3,  // not used by the published files
	TK_READ_ADDRESS_ERROR = 4, // word read at an odd address: address error
	TK_WRITE_ADDRESS_ERROR = 5 // word write at an odd address: address error
};

struct memory_word {
	u32 address; // even byte address
	u16 value;   // the word as the processor sees it (big-endian order)
};

struct vector_state {
	u32 d[8];
	u32 a[7];
	u32 usp;
	u32 ssp;
	u32 sr;
	u32 pc;          // opcode address + 4 (the address unit at the boundary)
	u32 prefetch[2]; // opcode and the word after it
	std::vector<memory_word> memory;
};

struct vector_transaction {
	u8 kind;
	u32 cycles;
	// Only for kinds other than TK_IDLE:
	u32 fc;
	u32 address; // even word address; bit 0 of the access is told by the lanes
	u32 data;    // data-bus value in the active lanes
	u32 uds;
	u32 lds;
};

struct vector_test {
	std::string name;
	vector_state initial;
	vector_state final_state;
	u32 cycles; // total, equal to the sum of the transactions' cycles
	std::vector<vector_transaction> transactions;
};

// Parses a whole file image. On failure returns false with a message that
// names the test and the byte offset; `tests` then holds the tests read
// before the fault.
bool parse_vector_file(const u8 *data, size_t size, std::vector<vector_test> &tests, std::string &error);

// Reads the file and parses it.
bool load_vector_file(const std::string &path, std::vector<vector_test> &tests, std::string &error);

} // namespace m68k_vectors

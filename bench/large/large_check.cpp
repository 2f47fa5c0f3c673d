// large_check IMAGE STATE: checks the state pgm_run saved (--save-state)
// after running a large benchmark program (IMAGE) against the same C built
// for the host and linked into this tool (each program has its own). Both
// published rounds must carry the host's hash, and no exception may have
// been taken. Prints one line; exits 0 when it matches, 1 when it does not,
// 2 on a file it cannot use.
#include <cstdio>
#include <vector>

#include "bench/game/game_map.h"
#include "bench/large/saved_board.h"

extern "C" {
void large_reset(void);
u32 large_round(u32 r);
}

namespace
{

u32 ram_long(const u16 *work_ram, u32 address)
{
	u32 i = (address - GAME_RAM) / 2;
	return u32(work_ram[i]) << 16 | work_ram[i + 1];
}

// The hash of round t (from 1); the rounds are run once, in order, and kept.
u32 expected_hash(u32 t)
{
	static std::vector<u32> hashes;
	if (hashes.empty())
		large_reset();
	while (hashes.size() < t)
		hashes.push_back(large_round(u32(hashes.size())));
	return hashes[t - 1];
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: large_check IMAGE STATE\n");
		return 2;
	}
	std::string error;
	auto board = board_from_files(argv[1], argv[2], error);
	if (!board) {
		std::fprintf(stderr, "large_check: %s\n", error.c_str());
		return 2;
	}
	const u16 *ram = board->m_work_ram;
	u32 fault = ram_long(ram, GAME_FAULT), rounds = 0, hash = 0, expected = 0, marked = 0;
	bool match = fault == 0;
	for (u32 s = 0; s < 2; s++) {
		u32 slot = GAME_SLOTS + s * GAME_SLOT_BYTES;
		if (ram[(slot + GAME_SLOT_MARK - GAME_RAM) / 2] != GAME_SLOT_DONE)
			continue;
		marked++;
		u32 t = ram_long(ram, slot + GAME_SLOT_TICK);
		u32 h = ram_long(ram, slot + GAME_SLOT_HASH);
		u32 e = t % 2 == s && t ? expected_hash(t) : ~h;
		match = match && h == e;
		if (t > rounds) {
			rounds = t;
			hash = h;
			expected = e;
		}
	}
	// A run too short to finish a round has nothing to check: a failure too.
	bool ok = match && marked > 0;
	std::printf("large: %u rounds, %u line and %u vblank interrupts, last hash %08X, host %08X: %s\n",
	            rounds, ram_long(ram, GAME_LINE_IRQS), ram_long(ram, GAME_VBLANK_IRQS), hash, expected,
	            ok ? "matches" : "DOES NOT MATCH");
	return ok ? 0 : 1;
}

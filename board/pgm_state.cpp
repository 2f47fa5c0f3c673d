// The board's saved state. Layout, little-endian:
//   header   "DMGP", u32 format, u32 game version, u32 CRC-32 of the image
//   slot     u64 cycle total, 11 line states (u8), u32 queued changes and
//            each change as line, state (u8, u8)
//   68000    the device's block
//   RAM      the 64 K work-RAM words
//   frames   u64 frames run since power-on
// The slot's part carries what the CPU's block cannot: a line held until
// acknowledged (it would be lost, and the game's handler would run again and
// again on a line the CPU still sees asserted) and the cycle total, the clock
// of the acknowledge's E-clock wait (against the CPU's m_last_vpa_time).
#include <cstring>

#include "board/pgm_board.h"
#include "cpu68k/state_reader.h"

namespace
{

constexpr char magic[4] = {'D', 'M', 'G', 'P'};
constexpr u32 format = 1;

template <typename T> void put(std::vector<u8> &out, T value)
{
	u8 bytes[sizeof(T)];
	std::memcpy(bytes, &value, sizeof(T));
	out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T> T get(state_reader &in)
{
	T value;
	in.read(&value, sizeof(T));
	return value;
}

} // namespace

void pgm_board_save_state(pgm_board &board, std::vector<u8> &out)
{
	out.insert(out.end(), magic, magic + 4);
	put<u32>(out, format);
	put<u32>(out, u32(board.m_version));
	put<u32>(out, board.m_image_crc);

	const cpu_slot &slot = board.m_maincpu_slot;
	put<u64>(out, slot.total);
	for (int state : slot.line_state)
		put<u8>(out, u8(state));
	put<u32>(out, u32(slot.queue.size()));
	for (const cpu_slot::line_event &e : slot.queue) {
		put<u8>(out, e.line);
		put<u8>(out, e.state);
	}

	board.m_maincpu.save_state(out);
	size_t at = out.size();
	out.resize(at + PGM_RAM_BYTES);
	for (u16 w : board.m_work_ram) {
		out[at++] = u8(w);
		out[at++] = u8(w >> 8);
	}
	put<u64>(out, board.m_frames);
}

bool pgm_board_load_state(pgm_board &board, const u8 *data, size_t size, std::string &error)
{
	// A state is taken into a running machine: the slot's hooks and the
	// CPU's decode table come from power-on, not from the state.
	if (!board.powered) {
		error = "the board is not powered on: power it on before loading a state";
		return false;
	}
	state_reader in(data, size);
	char got_magic[4];
	in.read(got_magic, 4);
	if (in.error || std::memcmp(got_magic, magic, 4) != 0) {
		error = "not a saved state of this board";
		return false;
	}
	u32 got_format = get<u32>(in);
	u32 version = get<u32>(in);
	u32 crc = get<u32>(in);
	if (in.error) {
		error = "the saved state is truncated";
		return false;
	}
	if (got_format != format) {
		error = "the saved state has format " + std::to_string(got_format) +
		        "; this board reads format " + std::to_string(format);
		return false;
	}
	if (version != u32(board.m_version)) {
		error = "the saved state is of game version " + std::to_string(version) + ", not " +
		        std::to_string(board.m_version);
		return false;
	}
	if (crc != board.m_image_crc) {
		error = "the saved state is of another program image";
		return false;
	}

	// Everything is read aside first; the board takes it only once the
	// whole state has read cleanly.
	u64 total = get<u64>(in);
	int lines[cpu_slot::LINE_COUNT];
	bool lines_ok = true;
	for (int &state : lines) {
		state = get<u8>(in);
		lines_ok = lines_ok && state <= cpu_slot::LINE_HOLD;
	}
	u32 queued = get<u32>(in);
	std::vector<cpu_slot::line_event> queue;
	if (queued > cpu_slot::max_queued)
		lines_ok = false;
	for (u32 i = 0; lines_ok && !in.error && i < queued; i++) {
		cpu_slot::line_event e{get<u8>(in), get<u8>(in)};
		lines_ok = e.line < cpu_slot::LINE_COUNT && e.state <= cpu_slot::LINE_HOLD;
		queue.push_back(e);
	}
	if (!in.error && !lines_ok) {
		error = "the saved state is damaged: bad interrupt lines";
		return false;
	}

	m68000_cpu &cpu = board.m_maincpu;
	const m68k_regs cpu_before = cpu;
	auto refuse = [&](const std::string &message) {
		static_cast<m68k_regs &>(cpu) = cpu_before;
		error = message;
		return false;
	};
	bool cpu_ok = cpu.load_state(in);
	std::vector<u8> ram(PGM_RAM_BYTES);
	in.read(ram.data(), ram.size());
	u64 frames = get<u64>(in);

	if (in.error || !cpu_ok || in.remaining() != 0) {
		size_t expected = 16 + 8 + cpu_slot::LINE_COUNT + 4 + 2 * size_t(queued) +
		                  m68000_state_block_bytes + PGM_RAM_BYTES + 8;
		if (size < expected)
			return refuse("the saved state is truncated");
		if (size > expected) {
			size_t extra = size - expected;
			return refuse("the saved state has " + std::to_string(extra) +
			              (extra == 1 ? " byte" : " bytes") + " too many");
		}
		return refuse("the saved state is damaged: the 68000's block is refused");
	}
	// The acknowledge moves its clock at most one wait past the cycle time
	// it is made at, which never lies past the slot's total at the end of a
	// slice. A clock further ahead would hold every later acknowledge back
	// until the total catches up: no interrupt taken for days of emulated
	// time.
	if (cpu.m_last_vpa_time > total + pgm_max_acknowledge_wait)
		return refuse("the saved state is damaged: the 68000's acknowledge clock is ahead of "
		              "the cycle total");

	cpu_slot &slot = board.m_maincpu_slot;
	slot.total = total;
	for (int line = 0; line < cpu_slot::LINE_COUNT; line++)
		slot.line_state[line] = lines[line];
	slot.queue = queue;
	for (size_t i = 0; i < PGM_RAM_BYTES / 2; i++)
		board.m_work_ram[i] = u16(ram[2 * i] | ram[2 * i + 1] << 8);
	board.m_frames = frames;
	return true;
}

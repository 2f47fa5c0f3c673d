// The 68000 block of the board state: 197 bytes, little-endian, no gaps.
#include <cstring>
#include <type_traits>

#include "cpu68k/m68000_cpu.h"
#include "cpu68k/state_reader.h"

namespace
{

template <typename T> void put(std::vector<u8> &out, T value)
{
	u8 bytes[sizeof(T)];
	std::memcpy(bytes, &value, sizeof(T));
	out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T> void get(state_reader &in, T &value)
{
	in.read(&value, sizeof(T));
}

// The fields of the block in its order (cpu68k/m68k_record.h).
template <typename Regs, typename Visit> void visit_fields(Regs &r, Visit &&v)
{
#define M68K_VISIT(f) v(r.f);
	M68K_STATE_BLOCK_FIELDS(M68K_VISIT, M68K_VISIT)
#undef M68K_VISIT
}

// A value of m_next_state or m_int_next_state the device can produce:
// nothing, a trace, or an interrupt of level 1-7.
bool valid_next_state(u32 v)
{
	if (v == 0 || v == S_TRACE)
		return true;
	u32 level = v >> 24;
	return (v & 0x00FFFFFF) == S_INTERRUPT && level >= 1 && level <= 7;
}

} // namespace

void m68000_cpu::save_state(std::vector<u8> &out) const
{
	visit_fields(*static_cast<const m68k_regs *>(this), [&](const auto &field) {
		if constexpr (std::is_array_v<std::remove_reference_t<decltype(field)>>) {
			for (auto element : field)
				put(out, element);
		} else {
			put(out, field);
		}
	});
}

bool m68000_cpu::load_state(state_reader &reader)
{
	const m68k_regs before = *this;
	visit_fields(*static_cast<m68k_regs *>(this), [&](auto &field) {
		if constexpr (std::is_array_v<std::remove_reference_t<decltype(field)>>) {
			// The registers are one read: a short block zeroes all of them.
			u8 bytes[sizeof(field)];
			reader.read(bytes, sizeof(bytes));
			std::memcpy(field, bytes, sizeof(bytes));
		} else {
			get(reader, field);
		}
	});
	// Whatever the block held for it, the stack pointer index follows the
	// status register.
	m_sp = (m_sr & SR_S) ? 16 : 15;

	// Some fields index tables. A block naming a state, resume point, MOVEM
	// register or pending state the device cannot be in is refused, and the
	// device is left as it was before the load. So are cycle counts that no
	// instruction leaves behind: a debt or a held-back budget beyond that
	// would stall the emulation for billions of cycles, and a negative debt
	// would turn the next budget into billions. The bus raises the redo flag
	// only inside a slice, and the yield after that access clears it: a block,
	// saved between slices, never has it set, and one that does would have
	// compiled code and the handlers redo different accesses.
	auto carried = [](s32 cycles) { return cycles >= 0 && cycles <= m68000_max_carried_cycles; };
	bool valid = m_inst_state < M68K_STATE_COUNT && m68000_state_infos[m_inst_state].defined &&
	             m_inst_substate <= m68000_state_infos[m_inst_state].highest_pair && m_movems <= 16 &&
	             valid_next_state(m_next_state) && valid_next_state(m_int_next_state) &&
	             m_post_run <= PR_BERR && carried(m_count_before_instruction_step) &&
	             carried(m_post_run_cycles) && !m_access_to_be_redone;
	if (!valid) {
		static_cast<m68k_regs &>(*this) = before;
		reader.error = true;
		return false;
	}
	return !reader.error;
}

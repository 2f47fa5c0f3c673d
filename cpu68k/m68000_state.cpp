// The 68000 block of the board state: 197 bytes, little-endian, no gaps.
#include <cstring>
#include <type_traits>

#include "board/state_reader.h"
#include "cpu68k/m68000_cpu.h"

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

// The field order of the block. m_last_vpa_time stands before
// m_access_to_be_redone, unlike in the record.
template <typename Regs, typename Visit> void visit_fields(Regs &r, Visit &&v)
{
	v(r.m_da);
	v(r.m_ipc);
	v(r.m_pc);
	v(r.m_au);
	v(r.m_at);
	v(r.m_aob);
	v(r.m_dt);
	v(r.m_int_vector);
	v(r.m_sp);
	v(r.m_icount);
	v(r.m_bcount);
	v(r.m_count_before_instruction_step);
	v(r.m_t);
	v(r.m_movems);
	v(r.m_isr);
	v(r.m_sr);
	v(r.m_new_sr);
	v(r.m_dbin);
	v(r.m_dbout);
	v(r.m_edb);
	v(r.m_irc);
	v(r.m_ir);
	v(r.m_ird);
	v(r.m_ftu);
	v(r.m_aluo);
	v(r.m_alue);
	v(r.m_alub);
	v(r.m_movemr);
	v(r.m_irdi);
	v(r.m_base_ssw);
	v(r.m_ssw);
	v(r.m_dcr);
	v(r.m_virq_state);
	v(r.m_nmi_pending);
	v(r.m_int_level);
	v(r.m_int_next_state);
	v(r.m_nmi_uses_generic);
	v(r.m_last_vpa_time);
	v(r.m_access_to_be_redone);
	v(r.m_inst_state);
	v(r.m_inst_substate);
	v(r.m_next_state);
	v(r.m_post_run);
	v(r.m_post_run_cycles);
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

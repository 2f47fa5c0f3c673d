// Construction, start, reset and the decode table of the 68000 device.
#include "cpu68k/m68000_cpu.h"

#include <cstring>

m68000_cpu::m68000_cpu()
{
	std::memset(static_cast<m68k_regs *>(this), 0, sizeof(m68k_regs));
	m_cpu_slot = nullptr;
	m_bus = {nullptr, nullptr, nullptr};
	m_pages = nullptr;
	m_block_lookup = nullptr;
	m_block_lookup_ctx = nullptr;
	m_native_insns = 0;
	m_interpreted_insns = 0;
	m_stop_passes = 0;
	m_space_data = {&m_bus, 0xffffff, 0};
	m_space_opcode = {&m_bus, 0xffffff, 0};
	m_space_cpu = {&m_bus, 0xffffff, 1};
}

void m68000_cpu::start()
{
	build_decode_table();
	// The decode table and the board's plain-memory pages outlive the clear.
	const u16 *table = m_decode_table;
	const m68000_pages *pages = m_pages;
	std::memset(static_cast<m68k_regs *>(this), 0, sizeof(m68k_regs));
	m_decode_table = table;
	m_pages = pages;
	m_bus_read16 = m_bus.read16;
	m_bus_write16 = m_bus.write16;
	m_bus_ctx = m_bus.ctx;
	m_bus_write_aborted16 = m_bus.write_aborted16;
}

void m68000_cpu::reset()
{
	m_inst_state = S_RESET;
	m_inst_substate = 0;
	m_count_before_instruction_step = 0;
	m_post_run = PR_NONE;
	m_post_run_cycles = 0;
	m_last_vpa_time = 0;
	m_sp = (m_sr & SR_S) ? 16 : 15;
}

void m68000_cpu::build_decode_table()
{
	m_decode_storage.resize(65536, S_ILLEGAL);
	m_decode_table = m_decode_storage.data();
	u16 *table = m_decode_storage.data();
	for (const m68000_decode_pattern *row = m68000_decode_patterns; row->mask; row++) {
		// Walk every opcode matching the row by counting through the bits
		// outside its mask; the first row that matches an opcode wins.
		u16 x = 0;
		do {
			u16 opcode = row->value | x;
			if (table[opcode] == S_ILLEGAL)
				table[opcode] = row->state;
			x = u16(((x | row->mask) + 1) & ~row->mask);
		} while (x != 0);
	}
}

// An opcode never decodes to a state without micro-code, and a state block
// naming one is refused; should one be reached anyway it is an illegal
// instruction.
void m68000_cpu::state_undefined()
{
	m_inst_state = S_ILLEGAL;
	m_inst_substate = 0;
}

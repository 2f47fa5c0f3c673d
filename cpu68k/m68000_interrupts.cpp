// Interrupt lines, level, and the acknowledge of the interrupt state.
#include "cpu68k/cpu_slot.h"
#include "cpu68k/m68000_cpu.h"

void m68000_cpu::set_input(int line, int state)
{
	u32 bit;
	if (line == 10) {
		m_nmi_uses_generic = 1;
		bit = 7;
	} else if (line == 7) {
		m_nmi_uses_generic = 0;
		bit = 7;
	} else if (line >= 0 && line <= 6) {
		bit = u32(line);
	} else {
		return;
	}

	u32 old_level = m_int_level;
	if (state == 1)
		m_virq_state |= 1u << bit;
	else
		m_virq_state &= ~(1u << bit);

	m_int_level = 0;
	for (int level = 7; level >= 1; level--)
		if (m_virq_state & (1u << level)) {
			m_int_level = u32(level);
			break;
		}

	// Level 7 is edge-triggered: a rising edge stays pending whatever the mask.
	if (m_int_level == 7 && old_level != 7) {
		m_nmi_pending = 1;
		m_int_next_state = (7u << 24) | S_INTERRUPT;
		return;
	}
	update_interrupt(this);
}

// The state selection of an instruction end puts (level << 24) | S_INTERRUPT
// into m_next_state; a trace due at the same end then overwrites it with
// S_TRACE. The interrupt chosen is still the one m_int_next_state names, so
// its level is taken from there rather than as level 0.
u32 m68000_cpu::interrupt_level() const
{
	u32 level = m_next_state >> 24;
	if (!level)
		level = m_int_next_state >> 24;
	if (!level)
		level = m_int_level;
	return level & 7;
}

void m68000_cpu::acknowledge_interrupt()
{
	u32 level = interrupt_level();
	if (level != 7) {
		cpu_slot::irq_ack(m_cpu_slot, int(level));
		return;
	}
	cpu_slot::irq_ack(m_cpu_slot, m_nmi_uses_generic ? 10 : 7);
	m_nmi_pending = 0;
	m_int_next_state = m_int_level > u32((m_sr >> 8) & 7) ? (m_int_level << 24) | S_INTERRUPT : 0;
}

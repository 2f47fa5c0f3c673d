// The fields of m68k_regs, in record order, for tests that walk the record
// field by field. Keep in step with cpu68k/m68k_record.h.
#pragma once

// Every field of m68k_regs, in order: I an integer, A an integer array, P a
// pointer.
#define M68K_REGS_FIELDS(I, A, P)                                                                            \
	A(m_da)                                                                                              \
	I(m_ipc)                                                                                             \
	I(m_pc) I(m_au) I(m_at) I(m_aob) I(m_dt) I(m_int_vector) I(m_sp) I(m_icount) I(m_bcount) I(          \
	        m_count_before_instruction_step) I(m_t) I(m_movems) I(m_isr) I(m_sr) I(m_new_sr) I(m_dbin)   \
	        I(m_dbout) I(m_edb) I(m_irc) I(m_ir) I(m_ird) I(m_ftu) I(m_aluo) I(m_alue) I(m_alub)         \
	                I(m_movemr) I(m_irdi) I(m_base_ssw) I(m_ssw) I(m_dcr) I(m_virq_state)                \
	                        I(m_nmi_pending) I(m_int_level) I(m_int_next_state) I(m_nmi_uses_generic)    \
	                                I(m_disable_interrupt_callback) I(m_access_to_be_redone)             \
	                                        I(m_last_vpa_time) I(m_inst_state) I(m_inst_substate)        \
	                                                I(m_next_state) I(m_post_run) I(m_post_run_cycles)   \
	                                                        P(m_decode_table) P(m_bus_read16)            \
	                                                                P(m_bus_write16) P(m_bus_ctx) P(m_pages)

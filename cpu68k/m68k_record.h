// The 68000 register and micro-state record.
//
// This file is written in the common subset of C and C++: the blocks between
// the "@block" markers are also pasted, as text, into the header of every
// compiled module (tools/gen_m68k_templates), so the device and the compiled
// code see one layout and one set of constants.
#pragma once
#include "cpu68k/m68k_types.h"

/* The fields compiled code touches most come first: a module keeps its copy
   of the record in its stack frame, where TinyCC reaches the first 112 bytes
   with one-byte offsets and the rest with four-byte ones. A saved state's
   order is that of the field list below, not this one. */
/*@block record*/
typedef struct m68k_regs {
	u32 m_da[17];     /* D0-D7, A0-A6, USP (15), SSP (16) */
	u32 m_pc;         /* prefetch program counter: address of m_irc */
	u32 m_au;         /* address unit */
	u32 m_at;         /* address temporary */
	u32 m_dt;         /* data temporary */
	u32 m_sp;         /* index of the active stack pointer: 15 or 16 */
	s32 m_icount;     /* cycles left of the budget */
	s32 m_t;          /* micro-branch selector */
	u16 m_sr;         /* status register */
	u16 m_aluo;       /* ALU result */
	u16 m_alue;       /* ALU extension */
	u16 m_alub;       /* ALU operand latch */
	u16 m_movemr;     /* MOVEM registers still to transfer */
	u16 m_isr;        /* flags of the last ALU step */
	u32 m_ipc;        /* address of the instruction last dispatched */
	u32 m_aob;        /* address of the current bus access */
	u32 m_int_vector; /* vector offset of the last interrupt acknowledge */
	s32 m_bcount;
	s32 m_count_before_instruction_step; /* cycles owed to the next budget */
	u32 m_movems;                        /* register index of the current MOVEM transfer */
	u16 m_new_sr;                        /* status register being loaded by RTE */
	u16 m_dbin;                          /* data input latch */
	u16 m_dbout;                         /* data output latch */
	u16 m_edb;                           /* word returned by the last bus read */
	u16 m_irc;                           /* prefetch: the word after the opcode */
	u16 m_ir;                            /* instruction register */
	u16 m_ird;                           /* decoded instruction register */
	u16 m_ftu;                           /* constant register */
	u16 m_irdi;                          /* opcode whose register fields the handler uses */
	u16 m_base_ssw;                      /* access kind of the current bus access */
	u16 m_ssw;                           /* access kind latched by a bus or address error */
	u8 m_dcr;                            /* bit number / count register */
	u32 m_virq_state;                    /* asserted interrupt lines, bit n for line n */
	u32 m_nmi_pending;                   /* a rising edge to level 7 waits */
	u32 m_int_level;                     /* highest asserted level */
	u32 m_int_next_state;                /* (level << 24) | S_INTERRUPT, or 0 */
	u8 m_nmi_uses_generic;               /* level 7 came through line 10 */
	u8 m_disable_interrupt_callback;
	u8 m_access_to_be_redone; /* the bus asks for the last access again */
	u64 m_last_vpa_time;      /* end of the last autovector wait, in cycles */
	u16 m_inst_state;         /* handler state to run */
	u16 m_inst_substate;      /* resume point inside it, 0 = from the start */
	u32 m_next_state;         /* forced at the next instruction end */
	u32 m_post_run;           /* PR_NONE or PR_BERR */
	s32 m_post_run_cycles;
	const u16 *m_decode_table;
	u16 (*m_bus_read16)(void *ctx, u32 address, u16 mem_mask);
	void (*m_bus_write16)(void *ctx, u32 address, u16 data, u16 mem_mask);
	void *m_bus_ctx;
	/* A word write cut off by an address error, for a bus trace; null: none. */
	void (*m_bus_write_aborted16)(void *ctx, u32 address, u16 data, u16 mem_mask);
	/* Plain-memory pages of the bus, given by the board; null when it has none. */
	const struct m68000_pages *m_pages;
} m68k_regs;
/*@end*/

/*@block constants*/
enum {
	S_RESET = 0,
	S_BUS_ERROR = 1,
	S_ADDRESS_ERROR = 2,
	S_DOUBLE_FAULT = 3,
	S_INTERRUPT = 4,
	S_TRACE = 5,
	S_ILLEGAL = 6,
	S_PRIVILEDGE = 7,
	S_LINEA = 8,
	S_LINEF = 9,
	S_first_instruction = S_ILLEGAL
};
enum {
	SR_C = 0x0001,
	SR_V = 0x0002,
	SR_Z = 0x0004,
	SR_N = 0x0008,
	SR_X = 0x0010,
	SR_I = 0x0700,
	SR_S = 0x2000,
	SR_T = 0x8000,
	SR_CCR = SR_C | SR_V | SR_Z | SR_N | SR_X,
	SR_SR = SR_I | SR_S | SR_T
};
enum {
	SSW_DATA = 0x01,
	SSW_PROGRAM = 0x02,
	SSW_CPU = 0x03,
	SSW_S = 0x04,
	SSW_N = 0x08,
	SSW_R = 0x10,
	SSW_CRITICAL = 0x20
};
enum { PR_NONE = 0, PR_BERR = 1 };
/*@end*/

/* The record's fields, the one list of them: first the 68000 block of a saved
   state in its order (I an integer field, A an array), then the fields the
   block does not hold (a flag of the host's interrupt callback; P a pointer
   the board sets). The block's order is this list's, not the record's.
   The state block, the tests that walk the record and the generator's back end
   take the fields from here; the layout test checks that the list covers the
   record and adds up to the block's size. */
/* clang-format off */
#define M68K_STATE_BLOCK_FIELDS(I, A)                                                              \
	A(m_da) I(m_ipc) I(m_pc) I(m_au) I(m_at) I(m_aob) I(m_dt) I(m_int_vector) I(m_sp)          \
	I(m_icount) I(m_bcount) I(m_count_before_instruction_step) I(m_t) I(m_movems) I(m_isr)     \
	I(m_sr) I(m_new_sr) I(m_dbin) I(m_dbout) I(m_edb) I(m_irc) I(m_ir) I(m_ird) I(m_ftu)        \
	I(m_aluo) I(m_alue) I(m_alub) I(m_movemr) I(m_irdi) I(m_base_ssw) I(m_ssw) I(m_dcr)         \
	I(m_virq_state) I(m_nmi_pending) I(m_int_level) I(m_int_next_state) I(m_nmi_uses_generic)  \
	I(m_last_vpa_time) I(m_access_to_be_redone)                                                \
	I(m_inst_state) I(m_inst_substate) I(m_next_state) I(m_post_run) I(m_post_run_cycles)
#define M68K_REGS_FIELDS(I, A, P)                                                                  \
	M68K_STATE_BLOCK_FIELDS(I, A)                                                              \
	I(m_disable_interrupt_callback)                                                            \
	P(m_decode_table) P(m_bus_read16) P(m_bus_write16) P(m_bus_ctx) P(m_bus_write_aborted16) P(m_pages)
/* clang-format on */

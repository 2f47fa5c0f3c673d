// The effects each helper of cpu68k/m68k_helpers.h declares, as the generator
// reads them (its table m68k_helper_effects_table, generated): the record
// fields it reads, writes and writes on every call, as masks over the field
// list M68K_REGS_FIELDS (bit n for the n-th field).
#pragma once
#include "cpu68k/m68k_record.h"

struct m68k_helper_effects {
	const char *name;
	u64 reads, writes, always;
	bool ccr_only; // its writes of m_sr change the condition codes only
	u64 (*call)(m68k_regs *st, const u32 *args);
};

// Ends with a null name.
extern const m68k_helper_effects m68k_helper_effects_table[];

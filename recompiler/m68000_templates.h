// The template table and the header text of compiled modules, both written at
// build time by tools/gen_m68k_templates from the handlers' micro-code.
#pragma once
#include <type_traits>

#include "cpu68k/m68k_types.h"

constexpr int M68K_TEMPLATE_COUNT = 1535;

struct m68000_template {
	const char *name; // "<state>_df"
	const char *body; // C body of the state, null for the exception states
};

extern const m68000_template m68000_templates[M68K_TEMPLATE_COUNT];
extern const char m68000_template_header[];

// The functions compiled modules call, compiled into the host: every helper
// function and one access function per access word; ends with a null name.
struct m68000_module_symbol {
	const char *name;
	const void *address;
};
extern const m68000_module_symbol m68000_module_symbols[];

// The lean rendering of an instruction state (tools/m68k_lean.py): the path
// on which no access yields, with the latches known when the module is
// written folded into constants. A module pastes it behind an entry guard
// and keeps the exact body for everything else.
struct m68000_lean_in {
	u32 a;             // the instruction's address
	u16 op;            // its opcode
	u32 rx, ry;        // the register fields of bits 9-11 and 0-2
	const u16 *rom;    // the program image the module is compiled from
	u32 rom_size;      // its size in bytes
	const u16 *decode; // the decode table
	// Cleared by a word the image does not hold (odd, or past its end).
	mutable bool ok;
	u16 word(u32 address) const
	{
		address &= 0xFFFFFF;
		if ((address & 1) || address + 1 >= rom_size) {
			ok = false;
			return 0;
		}
		return rom[address >> 1];
	}
};

// The module-time values of a lean body's slots (@K<n>@): each value with
// its C type's signedness after the usual promotions.
struct m68000_lean_out {
	static constexpr int max_slots = 160;
	u32 value[max_slots];
	bool is_unsigned[max_slots];
	int count = 0;
	template <class T> void set(int n, T v)
	{
		if (n >= max_slots)
			return;
		value[n] = u32(v);
		is_unsigned[n] = std::is_unsigned<decltype(+v)>::value;
		if (n >= count)
			count = n + 1;
	}
};

struct m68000_lean_template {
	const char *body; // C text with @K<n>@, #IF/#ELSE/#FI and #END lines; null: none
	bool (*slots)(const m68000_lean_in &in, m68000_lean_out &out);
	int max_cycles;   // the highest cycle total of its paths
	const char *kill; // fields every path writes before the record could be looked at
	// The fields' values at its entry ("field=value ...", values as in the
	// body): what the entry guard compares, what a jump from the block
	// before must leave.
	const char *entry;
	// The fused runs it calls (host functions lean_f<n>), by name.
	const char *fused;
};

// The declarations of every fused run, one a line ("void lean_f<n>(...);").
extern const char m68000_lean_declarations[];

extern const m68000_lean_template m68000_lean_templates[M68K_TEMPLATE_COUNT];

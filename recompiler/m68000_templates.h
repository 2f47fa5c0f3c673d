// The template table and the header text of compiled modules, both written at
// build time by tools/gen_m68k_templates from the handlers' micro-code.
#pragma once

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

// The module header and the host symbols compiled modules are given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "recompiler/m68000_templates.h"

// A module is given the address of each fused run it declares by number: the
// table of addresses must name, at every number, the function that number's
// declaration declares (a shifted table hands TinyCC the wrong host code).
TEST(ModuleSymbols, EveryFusedRunsAddressIsTheOneItsDeclarationNames)
{
	size_t n = 0;
	for (; m68000_lean_declarations[n]; n++) {
		const m68000_module_symbol &s = m68000_lean_fused_symbols[n];
		ASSERT_NE(s.name, nullptr) << n;
		EXPECT_NE(s.address, nullptr) << s.name;
		std::string declared = m68000_lean_declarations[n];
		EXPECT_NE(declared.find(std::string(" ") + s.name + "("), std::string::npos)
		        << n << ": " << declared;
	}
	EXPECT_GT(n, 0u);
	EXPECT_EQ(m68000_lean_fused_symbols[n].name, nullptr);
	// The table every module is given holds none of them.
	for (const m68000_module_symbol *s = m68000_module_symbols; s->name; s++)
		EXPECT_NE(std::strncmp(s->name, "lean_f", 6), 0) << s->name;
}

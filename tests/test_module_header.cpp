// The module header: the part every module takes, the items a module's text
// calls, and the host symbols compiled modules are given.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <libtcc.h>

#include "cpu68k/m68000_cpu.h"
#include "cpu68k/m68000_pages.h"
#include "recompiler/m68000_header.h"
#include "recompiler/m68000_recompiler.h"

namespace
{

void collect(void *opaque, const char *msg)
{
	*static_cast<std::string *>(opaque) += std::string(msg) + "\n";
}

// Compiles text with TinyCC as modules are compiled, warnings made errors:
// a call the header does not declare is an implicit declaration, a warning.
// Returns the messages, empty when it compiled without any.
std::string compile_strictly(const std::string &text)
{
	TCCState *s = tcc_new();
	std::string messages;
	tcc_set_error_func(s, &messages, collect);
	tcc_set_options(s, "-nostdlib -nostdinc -Werror");
	tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
	if (tcc_compile_string(s, text.c_str()) < 0 && messages.empty())
		messages = "failed without a message";
	tcc_delete(s);
	return messages;
}

size_t item_index(const char *name)
{
	for (size_t n = 0; m68000_header_items[n].name; n++)
		if (!std::strcmp(m68000_header_items[n].name, name))
			return n;
	ADD_FAILURE() << "no item " << name;
	return 0;
}

bool has_item(const std::string &header, const char *name)
{
	return header.find(m68000_header_items[item_index(name)].text) != std::string::npos;
}

} // namespace

// The items a text calls, with what their own text uses, and nothing else: a
// name counts before an opening parenthesis (after blanks too), not after a
// field's '.' or "->", nor without the parenthesis.
TEST(ModuleHeader, TakesTheItemsTheTextCallsAndWhatTheyUse)
{
	std::vector<bool> taken;
	std::string header = m68000_module_header("alu_and(S, L.m_dbin, 0xffff);\n"
	                                          "sr_nzvc (S);\n"
	                                          "if(lean_rw(S, a, &v)) goto X;\n"
	                                          "L.m_edb = pg ? pg[1] : rd_prog(S, a);\n"
	                                          "x = y.alu_or(1); x = p->alu_eor(1); z = alu_not;\n",
	                                          &taken);
	EXPECT_EQ(header.rfind(m68000_header_always, 0), 0u);
	// The items it holds are those it reports (the host functions TinyCC is
	// given).
	auto reported = [&taken](const char *name) {
		int n = m68000_header_item_index(name);
		return n >= 0 && size_t(n) < taken.size() && taken[size_t(n)];
	};
	for (const char *name : {"alu_and", "sr_nzvc", "M68K_SR_COPY", "lean_rw", "rd_prog", "bus_rd"}) {
		EXPECT_TRUE(has_item(header, name)) << name;
		EXPECT_TRUE(reported(name)) << name;
	}
	for (const char *name :
	     {"alu_or", "alu_eor", "alu_not", "sr_z", "bus_wr", "lean_ww", "M68K_SR_COPY_U"}) {
		EXPECT_FALSE(has_item(header, name)) << name;
		EXPECT_FALSE(reported(name)) << name;
	}
	EXPECT_EQ(m68000_header_item_index("no_such_item"), -1);
	EXPECT_EQ(m68000_module_header(std::string_view()), m68000_header_always);
}

// Each item with what it needs compiles alone, without a warning: its needs
// hold everything its text uses. The whole header compiles the same way.
TEST(ModuleHeader, EveryItemWithItsNeedsStandsAlone)
{
	for (size_t n = 0; m68000_header_items[n].name; n++) {
		const m68000_header_item &item = m68000_header_items[n];
		EXPECT_EQ(m68000_header_needs[item.first_need], n) << item.name;
		std::string header = m68000_module_header(std::string(item.name) + "(");
		EXPECT_NE(header.find(item.text), std::string::npos) << item.name;
		EXPECT_EQ(compile_strictly(header + "int m(void) { return 0; }\n"), "") << item.name;
	}
	EXPECT_EQ(compile_strictly(std::string(m68000_template_header) + "int m(void) { return 0; }\n"), "");
}

// The module of every instruction state with a template, alone, exact and
// lean renderings as the board gets them, compiles without a warning: its
// header declares every name its text calls.
TEST(ModuleHeader, EveryStatesModuleDeclaresWhatItCalls)
{
	m68000_cpu probe;
	probe.start();
	const u16 *decode = probe.m_decode_table;
	std::vector<u16> rom(m68000_pages::words_per_page, 0);
	static m68000_pages pages{};
	pages.read[0] = rom.data();
	m68000_recompiler rc;
	rc.init(rom.data(), u32(rom.size() * 2), decode);
	rc.set_pages(&pages);
	ASSERT_NE(rc.lean_pages(), nullptr);
	std::vector<bool> seen(M68K_TEMPLATE_COUNT, false);
	const u32 at = 0x100;
	int states = 0;
	for (u32 op = 0; op < 0x10000; op++) {
		u16 state = decode[op];
		if (seen[state] || !m68000_templates[state].body)
			continue;
		seen[state] = true;
		rom[at / 2] = u16(op);
		const u16 ext[4] = {0, 0, 0, 0};
		instruction_record record{at, state_flow(state, at, u16(op), ext)};
		if (!record.flow.length)
			continue;
		std::string text = rc.module_text({record}, m68000_templates).text;
		// After a failed compile this TinyCC reports labels of that text in
		// the next ones: the first failure is the one to read.
		std::string messages = compile_strictly(text);
		ASSERT_EQ(messages, "") << m68000_templates[state].name;
		states++;
	}
	EXPECT_GT(states, 1400);
}

// Every fused run declared together: each name once, with the type of its own
// declaration (a run's own declaration after the text repeats it, which C
// accepts only where the types agree), one function type for each signature
// that several runs share.
TEST(ModuleHeader, FusedRunsOfOneSignatureShareOneType)
{
	std::vector<u32> all;
	std::string own;
	std::set<std::string> signatures, shared;
	for (u32 n = 0; m68000_lean_declarations[n]; n++) {
		all.push_back(n);
		std::string d = m68000_lean_declarations[n];
		own += d;
		size_t name = d.find(' '), open = d.find('(');
		std::string signature = d.substr(0, name) + d.substr(open);
		if (!signatures.insert(signature).second)
			shared.insert(signature);
	}
	std::string text = m68000_fused_declarations(all);
	std::map<std::string, int> named;
	for (size_t at = text.find("lean_f"); at != std::string::npos; at = text.find("lean_f", at + 1)) {
		size_t end = at + 6;
		while (std::isalnum(u8(text[end])))
			end++;
		named[text.substr(at, end - at)]++;
	}
	EXPECT_EQ(named.size(), all.size());
	for (const auto &[name, count] : named)
		EXPECT_EQ(count, 1) << name;
	size_t types = 0;
	for (size_t at = text.find("typedef "); at != std::string::npos; at = text.find("typedef ", at + 1))
		types++;
	EXPECT_EQ(types, shared.size());
	EXPECT_GT(types, 0u);
	EXPECT_EQ(compile_strictly(m68000_header_always + text + own + "int m(void) { return 0; }\n"), "");
	// A run that has a signature of its own is its own declaration.
	EXPECT_EQ(m68000_fused_declarations({all[0]}), m68000_lean_declarations[0]);
}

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

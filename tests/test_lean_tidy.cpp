// The writer's tidying of a lean body's locals: an assignment nothing reads
// goes, and a local read once, by the next line, becomes its value there,
// cast to its type. Each case is a body's hot text as the writer would leave
// it, with the places it named its locals; whatever the text does not show
// (a name in the cold code, a name in a text pasted elsewhere) is a use the
// pass must keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recompiler/m68000_lean_tidy.h"
#include "recompiler/m68000_text.h"

namespace
{

struct tidy_case {
	const char *name;
	const char *hot;
	const char *expect;
	// Locals named somewhere else too (the cold code), by name.
	std::vector<std::string> elsewhere = {};
};

// The function's locals: V0_<k> are u16, V1_<k> u32.
constexpr int u16_type = 0, u32_type = 1;

std::string tidied(const tidy_case &c)
{
	lean_text out;
	out.locals = {{"u16", 4}, {"u32", 8}};
	m68000_lean_out slots{};
	m68000_lean_fill fill{slots, "100", 0, {}};
	// The rendering's locals: 0-3 are V0_0-V0_3, 4-11 V1_0-V1_7.
	for (u32 k = 0; k < 4; k++) {
		fill.locals.emplace_back();
		fill.locals.back().set(u16_type, k);
	}
	for (u32 k = 0; k < 8; k++) {
		fill.locals.emplace_back();
		fill.locals.back().set(u32_type, k);
	}
	const std::string prefix = "F100:\n++n;\n";
	std::string text = prefix + c.hot;
	out.hot += text;
	// Where the text names each local, in order; the names elsewhere after.
	std::vector<lean_local_use> uses;
	for (size_t at = 0; at < text.size(); at++) {
		if (text[at] != 'V' || (at && std::isalnum(static_cast<unsigned char>(text[at - 1]))))
			continue;
		for (u32 l = 0; l < fill.locals.size(); l++) {
			std::string_view name = fill.locals[l];
			if (text.compare(at, name.size(), name) == 0 &&
			    !std::isdigit(static_cast<unsigned char>(text[at + name.size()])))
				uses.push_back({l, u32(at)});
		}
	}
	for (const std::string &e : c.elsewhere)
		for (u32 l = 0; l < fill.locals.size(); l++)
			if (std::string_view(fill.locals[l]) == e)
				uses.push_back({l, ~0u});
	// One scratch for every case, as the writer keeps one for every body.
	static tidy_scratch scratch;
	tidy_lean_locals(out, fill, uses, 0, scratch);
	std::string result(out.hot.view());
	EXPECT_EQ(result.compare(0, prefix.size(), prefix), 0) << c.name;
	return result.substr(prefix.size());
}

TEST(LeanTidy, UnreadLocalsGoAndLocalsReadOnceByTheNextLineBecomeTheirValue)
{
	const std::vector<tidy_case> cases = {
	        {"a register's word sign-extended for a latch nobody stores: both go",
	         "V0_0 = S->m_da[0x1u];\nV1_0 = (s16)V0_0;\nS->m_da[0x2u] = S->m_da[0x1u];\n",
	         "S->m_da[0x2u] = S->m_da[0x1u];\n"},
	        {"the word read once by the next line: its value, cut to 16 bits, there",
	         "V0_0 = S->m_da[0x1u];\nV1_0 = (s16)V0_0;\nS->m_at = V1_0;\nS->m_dt = V1_0;\n",
	         "V1_0 = (s16)(u16)(S->m_da[0x1u]);\nS->m_at = V1_0;\nS->m_dt = V1_0;\n"},
	        {"a chain of single reads goes on into the line after",
	         "V1_1 = S->m_da[0x1u];\nV1_2 = V1_1 + 0x2u;\nS->m_da[0x1u] = V1_2;\n",
	         "S->m_da[0x1u] = (u32)((u32)(S->m_da[0x1u]) + 0x2u);\n"},
	        {"a value of one word needs no parentheses",
	         "V1_1 = V1_0;\nS->m_at = V1_1;\nS->m_dt = V1_0;\n",
	         "S->m_at = (u32)V1_0;\nS->m_dt = V1_0;\n"},
	        {"a local the cold code reads stays",
	         "V0_0 = S->m_da[0x1u];\nS->m_dt = 0x1u;\n",
	         "V0_0 = S->m_da[0x1u];\nS->m_dt = 0x1u;\n",
	         {"V0_0"}},
	        {"read once, but by the cold code: it stays where it is",
	         "V1_1 = S->m_da[0x1u];\nS->m_at = V1_1;\n",
	         "V1_1 = S->m_da[0x1u];\nS->m_at = V1_1;\n",
	         {"V1_1"}},
	        {"a value that calls a function stays, read or not",
	         "V1_1 = lean_f7(S);\nS->m_dt = 0x1u;\nV1_2 = S->m_da[0x1u];\nV1_3 = lean_f8(S, "
	         "V1_2);\nS->m_at = V1_3;\n",
	         "V1_1 = lean_f7(S);\nS->m_dt = 0x1u;\nV1_3 = lean_f8(S, (u32)(S->m_da[0x1u]));\nS->m_at = "
	         "V1_3;\n"},
	        {"a read by a test, not an assignment, stays",
	         "V1_1 = S->m_da[0x1u];\nif((S->m_icount -= V1_1) <= 4) goto Y1;\n",
	         "V1_1 = S->m_da[0x1u];\nif((S->m_icount -= V1_1) <= 4) goto Y1;\n"},
	        {"a read two lines on stays: the line between may write what the value reads",
	         "V1_1 = S->m_da[0x1u];\nS->m_da[0x1u] = 0x0u;\nS->m_at = V1_1;\n",
	         "V1_1 = S->m_da[0x1u];\nS->m_da[0x1u] = 0x0u;\nS->m_at = V1_1;\n"},
	        {"a read in the target of the next line stays",
	         "V1_1 = S->m_da[0x1u];\nS->m_da[V1_1] = 0x0u;\n",
	         "V1_1 = S->m_da[0x1u];\nS->m_da[V1_1] = 0x0u;\n"},
	        {"a line of two statements is not an assignment to fold into",
	         "V1_1 = S->m_da[0x1u];\nV1_2 = V1_1 >> 16; lean_f9(S, V1_2);\n",
	         "V1_1 = S->m_da[0x1u];\nV1_2 = V1_1 >> 16; lean_f9(S, V1_2);\n"},
	        // The generator joins expression statements with the comma
	        // operator: an assignment joined to the next line goes as well,
	        // the line before it joined to the next, and a joined line folds.
	        {"a joined assignment nothing reads goes",
	         "S->m_pc = 0x1u,\nV0_0 = S->m_da[0x1u],\nS->m_dt = 0x1u;\n",
	         "S->m_pc = 0x1u,\nS->m_dt = 0x1u;\n"},
	        {"a dropped assignment that ended a row: the line before ends it",
	         "S->m_pc = 0x1u,\nV0_0 = S->m_da[0x1u];\nif(V1_0) goto Y1;\n",
	         "S->m_pc = 0x1u;\nif(V1_0) goto Y1;\n"},
	        {"a local read once by the next line, joined to the line after",
	         "V1_1 = V1_0,\nS->m_at = V1_1,\nS->m_dt = V1_0;\n",
	         "S->m_at = (u32)V1_0,\nS->m_dt = V1_0;\n"},
	        {"a local assigned twice (the arms of a branch) stays",
	         "if(V1_0) {\nV1_1 = 0x1u;\n} else {\nV1_1 = 0x2u;\n}\nS->m_at = V1_1;\n",
	         "if(V1_0) {\nV1_1 = 0x1u;\n} else {\nV1_1 = 0x2u;\n}\nS->m_at = V1_1;\n"},
	};
	for (const tidy_case &c : cases)
		EXPECT_EQ(tidied(c), c.expect) << c.name;
}

} // namespace

// The writer's joining of consecutive expression statements of lean code
// with the comma operator. Each case is a stretch of hot or cold text and
// what it becomes; a line that is not surely one expression statement (a
// label, a test, a jump, a brace, a line of several statements whose last
// could be of another kind) is left as it stands and breaks the row.
#include <gtest/gtest.h>

#include <string>

#include "recompiler/m68000_recompiler.h"

namespace
{

struct join_case {
	const char *name;
	const char *text;
	const char *expect;
};

const join_case join_cases[] = {
        {"a row of assignments and calls",
         "V0_0 = *SPP - 4;\n*SPP = V0_0;\nL.m_at = V0_0;\nlean_f12(&L, K+3, V0_0);\n",
         "V0_0 = *SPP - 4,\n*SPP = V0_0,\nL.m_at = V0_0,\nlean_f12(&L, K+3, V0_0);\n"},
        {"counts and the cold code's locals", "++n;\nn -= a >> 20;\na &= 1048575;\n(L.m_icount -= 4);\n",
         "++n,\nn -= a >> 20,\na &= 1048575,\n(L.m_icount -= 4);\n"},
        {"labels, tests and jumps break the row",
         "F404:\n++n;\nV0_1 = V0_0 + 2;\nif(!(lw = PW[V0_0 >> 12 & 4095])) goto XL0_404;\n"
         "*(u16 *)(lw + (V0_0 & 4094)) = 0x0;\nG410:\nL.m_at = 0x6D8u;\ngoto F6D8;\n",
         "F404:\n++n,\nV0_1 = V0_0 + 2;\nif(!(lw = PW[V0_0 >> 12 & 4095])) goto XL0_404;\n"
         "*(u16 *)(lw + (V0_0 & 4094)) = 0x0;\nG410:\nL.m_at = 0x6D8u;\ngoto F6D8;\n"},
        {"braces break the row, statements inside them join",
         "V1_0 = 1;\nif(V1_0) {\nL.m_t = 2;\nL.m_dt = 3;\n} else {\nL.m_t = 4;\n}\nV1_1 = 5;\n",
         "V1_0 = 1;\nif(V1_0) {\nL.m_t = 2,\nL.m_dt = 3;\n} else {\nL.m_t = 4;\n}\nV1_1 = 5;\n"},
        {"a line of several statements joins the line before, not the next",
         "V0_0 = 1;\nV0_2 = V0_0 >> 30; lean_f521(&L, V0_2);\nV0_3 = 2;\n",
         "V0_0 = 1,\nV0_2 = V0_0 >> 30; lean_f521(&L, V0_2);\nV0_3 = 2;\n"},
        {"names of other kinds are left alone",
         "V0_0 = 1;\nstep_movem(&L);\nVX = 2;\nalpha = 3;\nLP0_12:\nreturn 1;\n",
         "V0_0 = 1;\nstep_movem(&L);\nVX = 2;\nalpha = 3;\nLP0_12:\nreturn 1;\n"},
        {"a last line without its newline", "V0_0 = 1;\nV0_1 = 2;", "V0_0 = 1,\nV0_1 = 2;"},
        {"nothing", "", ""},
};

TEST(LeanJoin, ConsecutiveExpressionStatementsBecomeOne)
{
	for (const join_case &c : join_cases) {
		std::string text = c.text;
		join_statements(text.data(), text.data() + text.size());
		EXPECT_EQ(text, c.expect) << c.name;
	}
}

} // namespace

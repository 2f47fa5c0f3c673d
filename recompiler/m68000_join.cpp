// Consecutive expression statements of the lean code joined into one with
// the comma operator: "a = b;\nc(d);" becomes "a = b,\nc(d);". The comma
// evaluates its operands in order with a sequence point between them, so the
// code is the same instruction for instruction; TinyCC saves its work of a
// statement for each join (it looks ahead one token at every statement that
// starts with a name, to tell a label, and allocates to push the token back),
// some five hundred host instructions, three or four times an instruction of
// a typical module.
#include <cstring>

#include "recompiler/m68000_text.h"

namespace
{

// Whether a line of lean code starts with an expression statement, told by
// its first characters alone: the forms the lean code's statements start
// with (a local V<n>_<k>, the record copy's field L.<f>, the locals a and
// n, a host function lean_f<n>, a store through a pointer, a parenthesis,
// an increment). Any other line, a keyword's, a label's or a brace's among
// them, is taken for none.
bool expression_start(const char *b, const char *e)
{
	if (e - b < 3)
		return false;
	switch (b[0]) {
	case '*':
	case '(':
	case '+':
		return true;
	case 'V':
		return digit(b[1]);
	case 'L':
		return b[1] == '.';
	case 'a':
	case 'n':
		return b[1] == ' ';
	case 'l':
		return e - b > 6 && !std::memcmp(b, "lean_f", 6);
	default:
		return false;
	}
}

} // namespace

void join_statements(char *begin, char *end)
{
	// The ';' that ends the line before when that line is one expression
	// statement, which the line's first statement joins.
	char *open = nullptr;
	for (char *line = begin; line < end;) {
		char *eol = static_cast<char *>(std::memchr(line, '\n', size_t(end - line)));
		if (!eol)
			eol = end;
		if (eol > line && eol[-1] == ';' && expression_start(line, eol)) {
			if (open)
				*open = ',';
			// A line of several statements joins the next only by its
			// first: the last may be of another kind.
			open = std::memchr(line, ';', size_t(eol - line)) == eol - 1 ? eol - 1 : nullptr;
		} else
			open = nullptr;
		line = eol + 1;
	}
}

// The header of a module's text, written per module: the part every module
// takes (the integer types, the record, the module's copy of it, the page
// table, the constants), then only the helpers, bus calls, exits and host
// functions the module's text calls, each with what its own text uses.
// TinyCC parses every declaration and macro it is given, used or not.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cpu68k/m68k_types.h"

// A named item of the header (a function-like macro, or a function declared
// or defined), and the items it needs: m68000_header_needs[first_need] and
// the need_count - 1 after it, itself first, the others in header order.
struct m68000_header_item {
	const char *name;
	const char *text;
	u16 first_need;
	u16 need_count;
};

// Written by tools/gen_m68k_templates with the whole header
// (m68000_template_header: the always text and every item): the text every
// module takes and the items in header order, ending with a null name.
extern const char m68000_header_always[];
extern const m68000_header_item m68000_header_items[];
extern const u16 m68000_header_needs[];

// The header for a module whose text after the header is body: the always
// text and the items that body calls (a name followed by an opening
// parenthesis, not a field's), with what they need, in header order. With
// taken, which items it holds (by their index).
std::string m68000_module_header(std::string_view body, std::vector<bool> *taken = nullptr);
// The same for a body in parts (each ends a line: no name runs from one to
// the next), as they follow one another.
std::string m68000_module_header(const std::string_view *parts, size_t part_count,
                                 std::vector<bool> *taken = nullptr);

// The index of the header item of that name, or -1.
int m68000_header_item_index(std::string_view name);

// The declarations of the fused runs numbered fused (m68000_lean_declarations'
// numbers), grouped by signature: runs of one signature declared together
// through a function type of that signature, "typedef void lean_t0(R*,u32);
// lean_t0 lean_f40, lean_f426;", as TinyCC then reads each parameter list
// once; a run alone in its signature by its own declaration.
std::string m68000_fused_declarations(const std::vector<u32> &fused);

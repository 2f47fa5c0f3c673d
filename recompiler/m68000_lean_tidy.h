// The tidy of a lean body's locals as the module writer writes it
// (m68000_lean_tidy.cpp), and the scratch the writer keeps for it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "cpu68k/m68k_types.h"

struct lean_text;
struct m68000_lean_fill;
struct lean_local_use;

// A line of the body that the pass drops or writes anew.
struct tidy_line_edit {
	u32 from, to; // the line, its newline excluded, offsets in the hot text
	bool dropped;
	// The line's new text (not dropped): where it lies among the body's new
	// lines, which are kept one after another in one text.
	u32 text_at = 0, text_size = 0;
};

// Each local's names, and the first two in the hot text (the uses are in
// the order written, the hot text's among them in its order).
struct tidy_seen {
	u32 count = 0;
	u32 at[2] = {~0u, ~0u};
};

// The scratch of the pass, kept from one body to the next by the module
// writer.
struct tidy_scratch {
	std::vector<tidy_seen> by_local;
	std::vector<tidy_line_edit> edits;
	std::vector<u32> order;
	std::string rest, lines, line_text;
};

// Tidies the locals of the lean body just written (its hot text from
// hot_from; uses, where the writer named each of its locals): an assignment
// nothing reads goes where its value has no effect, and a local read once,
// by the next line, is its value there.
void tidy_lean_locals(lean_text &out, const m68000_lean_fill &fill, const std::vector<lean_local_use> &uses,
                      size_t hot_from, tidy_scratch &scratch);

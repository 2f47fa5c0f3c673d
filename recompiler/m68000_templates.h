// The template table and the header text of compiled modules, both written at
// build time by tools/gen_m68k_templates from the handlers' micro-code.
#pragma once
#include <type_traits>

#include "cpu68k/m68k_types.h"
#include "m68k_kinds.h"

// A template for each handler state by its number (the exception states'
// are empty: no body).
constexpr int M68K_TEMPLATE_COUNT = M68K_STATE_COUNT;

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
// The fused runs of the lean renderings, in the order of
// m68000_lean_declarations (ends with a null name): a module is given the
// addresses of those it declares only (TinyCC's symbol table costs it about
// a thousand host instructions a name).
extern const m68000_module_symbol m68000_lean_fused_symbols[];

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
	// Cleared by a word the image does not hold (odd, or past its end): the
	// slots function reads the image through word() and answers ok.
	bool ok;
	u16 word(u32 address)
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
	// The most cycles of this block's lean body where its slots tell them
	// better than its state's figure (a register list: one pass a register
	// of its mask), else 0.
	int max_cycles = 0;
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

// The slots as they are read once filled: the values where they were
// packed (a module's blocks keep only the slots they fill, a few each, not
// room for every slot: that room, touched by each block, would be
// megabytes of memory faulted in for one compile), or an m68000_lean_out's.
struct m68000_lean_slots {
	const u32 *value = nullptr;
	const bool *is_unsigned = nullptr;
	int count = 0;
	int max_cycles = 0;
	m68000_lean_slots() = default;
	m68000_lean_slots(const m68000_lean_out &o)
	    : value(o.value), is_unsigned(o.is_unsigned), count(o.count), max_cycles(o.max_cycles)
	{
	}
};

// A lean rendering as data (tools/m68k_lean_data.py): the module writer
// pastes its pieces and fills them in, parsing nothing. The pieces of every
// state lie in one pool, m68000_lean_pieces, and so do the other parts.
// Its kinds of pieces: m68000_lean_piece_kind, in m68k_kinds.h.

struct m68000_lean_piece {
	m68000_lean_piece_kind kind;
	u16 arg;
	// LEAN_TEXT: its characters in m68000_lean_text; LEAN_CONSTS: the slots
	// whose values the call's table holds, in m68000_lean_consts.
	u32 text, length;
};

enum m68000_lean_value_kind : u8 { LEAN_LITERAL, LEAN_SLOT_VALUE, LEAN_LOCAL_VALUE };

// A value the rendering leaves in a latch: a literal, a slot, a local.
struct m68000_lean_value {
	m68000_lean_value_kind kind;
	s32 n; // the literal, or the slot's or the local's number
	bool literal_is_unsigned;
};

// A latch's value at an end or at the entry; pending: the record does not
// hold it yet (an end stores it, the entry guard compares it).
struct m68000_lean_item {
	u8 field; // index into m68000_lean_fields
	bool pending;
	m68000_lean_value value;
};

// A helper call whose results nothing looked at by the instruction's end:
// made there unless the next body overwrites every field it writes first.
struct m68000_lean_call {
	u64 writes;                   // the fields it writes, bit n for m68000_lean_fields[n]
	u32 first_piece, piece_count; // its text, in m68000_lean_call_pieces
	// Whether its first line is an expression statement a line of the
	// module's just before it may join, and its last one that may join a
	// line of the module's after it (the comma operator).
	bool first_joins, last_joins;
};

// An instruction end: the cycles of the path, the latches it leaves.
struct m68000_lean_end {
	u16 cycles;
	u32 first_item, item_count;
	// The host function (lean_f<store>) that stores the pending items, given
	// their values in order, where the end leaves the lean code; ~0u: none,
	// each stored by a line of its own.
	u32 store;
	// That function takes the module-time values (literals, slots) from the
	// module's table, K+<offset>, and the locals as arguments.
	bool table;
};

// A branch on a slot's value: non-zero, or equal to a number.
struct m68000_lean_cond {
	u16 slot;
	bool equal;
	s32 value;
};

// A local of a rendering: its number in the pieces and its C type.
struct m68000_lean_local {
	u16 number;
	u8 type; // index into m68000_lean_types
};

struct m68000_lean_template {
	u32 first_piece, piece_count; // none: this state has no lean rendering
	bool (*slots)(m68000_lean_in &in, m68000_lean_out &out);
	int max_cycles; // the highest cycle total of its paths
	u64 kill;       // fields every path writes before the record could be looked at
	// The fields' values at its entry: what the entry guard compares, what
	// a jump from the block before must leave.
	u32 first_entry, entry_count;
	u32 first_local, local_count;
	// The fused runs it calls (host functions lean_f<n>), in m68000_lean_fused.
	u32 first_fused, fused_count;
	// Its eager rendering, where it leaves flags (none: piece count 0): the
	// flags computed where they are set, for a block where the next body
	// looks at them (the pieces above hold them and store them at the end).
	u32 eager_first_piece, eager_piece_count;
	u32 eager_first_local, eager_local_count;
	// A long compare, a long add or subtract into a data register, or a
	// 32-bit result whose flags a move leaves (its lazy rendering): 1 + the
	// first of four entries of m68000_lean_calls, the statements of its
	// deferred flag store before its operation, b, a, and the call that
	// stores the flags from b and a; 0: none. operation: 0 r = b - a, 1
	// r = b + a, 2 r = b (N and Z from it, V and C clear).
	u32 compare;
	u8 operation;
	// A conditional branch: its condition's number in the opcode (2-15),
	// whose text is a LEAN_BRANCH_COND piece; 0: none.
	u8 branch_cc;
	// Whether the body's first line (of the lazy, the eager rendering) is
	// an expression statement the module's count of the instruction before
	// it may join with the comma operator.
	bool first_joins, eager_first_joins;
	// The droppable readers of the lazy and of the eager rendering (in
	// m68000_lean_readers), and their renderings by the set of them left out
	// (in m68000_lean_renderings: set s at first + s - 1).
	u32 first_reader, reader_count, first_rendering;
	u32 eager_first_reader, eager_reader_count, eager_first_rendering;
};

// A reader of a body's locals that the writer leaves out where the next
// body makes it unneeded: a pending latch, item `item` of end `end`, or a
// deferred call, entry `call` of m68000_lean_calls (the others ~0u). Its
// numbers are those of the rendering's own pieces.
struct m68000_lean_reader {
	u32 end, item, call;
};

// A run of m68000_lean_pieces.
struct m68000_lean_segment {
	u32 first_piece, piece_count;
};

// A rendering of a body for a set of its droppable readers left out: the
// lines only they read dropped, the locals read once folded into their
// reader. Its pieces are segments (in m68000_lean_segments), mostly runs of
// the body's own.
struct m68000_lean_rendering {
	u32 first_segment, segment_count, first_local, local_count;
	bool first_joins;
};

// The cycles a block's budget test must cover for its lean body.
inline int lean_max_cycles(const m68000_lean_template &t, const m68000_lean_slots &slots)
{
	return slots.max_cycles ? slots.max_cycles : t.max_cycles;
}

// C text over the operands b and a of a long operation (a compare, an add,
// a subtract, a 32-bit result): its pieces in m68000_lean_form_pieces.
struct m68000_lean_form {
	u32 first_piece, piece_count;
};
// A conditional branch's condition from the operands of the operation right
// before it, as the value the branch latches, by operation (the template's)
// and condition number: m68000_lean_branch_forms[operation *
// m68000_lean_form_conditions + cc]. The store of X alone after a subtract
// (0) and an add (1): m68000_lean_carry_stores.
extern const m68000_lean_piece m68000_lean_form_pieces[];
extern const m68000_lean_form m68000_lean_branch_forms[];
extern const m68000_lean_form m68000_lean_carry_stores[];
extern const u32 m68000_lean_form_conditions;

extern const m68000_lean_piece m68000_lean_pieces[];
extern const char m68000_lean_text[];
extern const m68000_lean_piece m68000_lean_call_pieces[];
extern const m68000_lean_item m68000_lean_items[];
extern const m68000_lean_call m68000_lean_calls[];
extern const m68000_lean_end m68000_lean_ends[];
extern const m68000_lean_cond m68000_lean_conds[];
extern const m68000_lean_local m68000_lean_locals[];
extern const m68000_lean_reader m68000_lean_readers[];
extern const m68000_lean_segment m68000_lean_segments[];
extern const m68000_lean_rendering m68000_lean_renderings[];
extern const u16 m68000_lean_fused[];
// The slots of the module-time values host functions take from the module's
// table of constants (LEAN_CONSTS pieces).
extern const u16 m68000_lean_consts[];
extern const char *const m68000_lean_fields[];
extern const char *const m68000_lean_types[];

// The declaration of each fused run, by number ("void lean_f<n>(...);\n").
extern const char *const m68000_lean_declarations[];

extern const m68000_lean_template m68000_lean_templates[M68K_TEMPLATE_COUNT];

// How each instruction state runs in compiled code (the generator's per-state
// report, also written as gen/m68k_lean_report.txt): through its fast (lean)
// rendering, through it with paths that hand over to the exact rendering at a
// label, or through the exact rendering only; reason says why (for the two
// last), in words.
enum m68000_lean_status : u8 { LEAN_NO_STATE, LEAN_FAST, LEAN_FAST_HANDS_OVER, LEAN_EXACT_ONLY };
struct m68000_lean_report {
	m68000_lean_status status; // LEAN_NO_STATE: an exception state or a number without a state
	const char *reason;
};
extern const m68000_lean_report m68000_lean_reports[M68K_TEMPLATE_COUNT];

// The module writer: the C text of a module from the records of its
// instructions, with what the install needs beside it (the guards and the
// constants the text indexes, the host functions it declares). One writer
// writes module after module, reusing its buffers.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "recompiler/m68000_text.h"

// The fields an end leaves and the item of each (the first item of a field
// holds), by field: found on an end's first question, one pass over its
// items, and kept (an end is asked about for every block of its state).
struct lean_end_fields {
	// Not zeroed first: only the fields in seen are looked up.
	lean_end_fields() {}
	u64 seen = 0;
	u16 first[64]; // by field: the generator allows at most 64, as in seen
};

// Where an end of a block goes on in the lean code (find_chained_next): the
// next block's index and the fields its body overwrites first.
struct lean_chain {
	u32 end;
	bool chained;
	u32 next;
	u64 kill;
};

// The lean bodies' scratch, kept from one body and one module to the next.
struct lean_scratch {
	// The ends asked about (a module's few hundred of the thousands), found
	// through a table of four bytes an end: end number -> 1 + index in
	// ends; 0: not yet.
	std::vector<u32> end_place;
	std::deque<lean_end_fields> ends;
	// The pieces of a rendering that steer or mark its paths (its
	// module-time branches, ends, deferred calls, cold code and address),
	// the few of its pieces that the looks at its ends need: by template
	// and rendering (2 * state, + 1 the eager one), 1 + where their count
	// and indexes start in control; 0: not yet.
	std::vector<u32> control_place;
	std::vector<u32> control;
	// Every end of each block of the module, found once as its budget is
	// chosen: the block's ends from chain_first[block], chain_count[block]
	// of them.
	std::vector<lean_chain> chains;
	std::vector<u32> chain_first;
	std::vector<u32> chain_count;
	// A body's locals: their names, how many of each type (by its place in
	// the function's list) it gave.
	std::vector<local_name> names;
	std::vector<int> taken;
	// The calls deferred to the next end.
	std::vector<const m68000_lean_call *> calls;
	// The jump a body may end in, to the body after it.
	text_buf jump;
	// A body's cold text and a sequence's shared form (share_cold).
	std::string cold, norm;
};

// What a module is written from: the program image of size bytes (word i
// is the word at address 2i), the decode table, and the pages the lean
// bodies are entered under (null: the exact rendering alone).
struct m68000_module_source {
	const u16 *rom = nullptr;
	u32 rom_size = 0;
	const u16 *decode = nullptr;
	const m68000_pages *lean_pages = nullptr;
};

class m68000_module_writer
{
public:
	// The text of a module holding the records (sorted by address), its
	// exact bodies from templates; lean bodies only with the source's
	// pages and the generated templates.
	written_module write(const m68000_module_source &source,
	                     const std::vector<instruction_record> &records,
	                     const m68000_template *templates);

private:
	// The steps of write, in order.
	void fill_lean();
	void write_head(written_module &made);
	void choose_guards(written_module &made);
	void write_blocks();
	void write_exact_block(size_t j, u16 state, u16 opcode, const std::string &address);
	void write_block_jumps(size_t j);
	void count_bodies();
	void write_table(written_module &made);
	void write_locals();
	void write_tail();
	void join(written_module &made);

	// Appends the lean body of block j (label F<address>) to lean_out.
	void lean_body(size_t j);
	// A lean-only block's own way in, where it is jumped to by name: its
	// guard, and a start the guard refuses is the handlers'.
	void lean_only_entry(std::string_view address, std::string_view guard);
	// Whether an address has a block in this module.
	bool in_module(u32 address) const;
	// A block end's jump to the block at address in the module, by name,
	// where the program counter is there.
	void direct_jump(u32 address);
	u16 rom_word(u32 address) const { return source.rom[address >> 1]; }

	// The module being written.
	m68000_module_source source;
	const std::vector<instruction_record> *module_records = nullptr;
	const m68000_template *templates = nullptr;
	// The lean rendering of each block (ok where its slots hold), their
	// slots packed in the order of the blocks into room that is touched
	// only as far as it is filled.
	std::vector<lean_block> lean;
	std::unique_ptr<u32[]> slot_values;
	std::unique_ptr<bool[]> slot_unsigned;
	size_t slot_room = 0;
	// Each block's way in: 1 through the shared guard (a lean body and no
	// exact one), 2 its guard in the module's table before its exact body,
	// 0 its exact label, unguarded or guarded in its text.
	std::vector<char> shared;
	bool any_shared = false;
	// The lean-only blocks entered through the shared guard that a block's
	// end names.
	std::vector<char> named;
	// The lean bodies whose label the text names.
	std::vector<u32> by_name;
	// The active stack pointer's reload after an exact body ("" without
	// lean bodies).
	const char *stack_pointer = "";
	// The parts of the text, joined at the end: the variables and
	// declarations, the function's locals, its prologue, the table of
	// labels, the blocks, the lean bodies' hot and cold code, the
	// dispatcher and the exits.
	std::string head, prologue, tail;
	text_buf locals, table, text, guard;
	lean_text lean_out;
	lean_scratch scratch;
};

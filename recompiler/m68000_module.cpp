// The module writer: the C of a module built from the templates, one labelled
// block per instruction, with the lean bodies of the instructions that have
// one.
//
// A module is one function m, which passes a copy of the record to mc, the
// function with one labelled block per instruction. Blocks jump straight to
// each other where the next instruction is known and in the module, and
// through the dispatcher D otherwise; mc returns to the execute loop
// whenever the device is not about to start the next block's state, the
// budget is spent, an instruction yielded, or execution leaves the compiled
// code, always through its one exit X, which writes the record copy back.
// D finds the next block in one host call; where execution goes on in
// another module, that call runs the other module's mc with a copy of this
// one's record (a bounded chain of calls), which writes the record back
// itself.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>

#include "recompiler/m68000_header.h"
#include "recompiler/m68000_module_writer.h"
#include "recompiler/m68000_recompiler.h"
#include "recompiler/m68000_text.h"

namespace
{

// The declarations of the fused runs the module's lean bodies call; their
// numbers in fused.
std::string fused_declarations(const std::vector<lean_block> &lean, std::vector<u32> &fused)
{
	static const size_t count = [] {
		size_t n = 0;
		while (m68000_lean_declarations[n])
			n++;
		return n;
	}();
	std::vector<bool> used(count, false);
	fused.clear();
	for (const lean_block &b : lean) {
		if (!b.ok)
			continue;
		for (u32 f = 0; f < b.t->fused_count; f++) {
			u32 n = m68000_lean_fused[b.t->first_fused + f];
			if (!used[n]) {
				used[n] = true;
				fused.push_back(n);
			}
		}
	}
	std::sort(fused.begin(), fused.end());
	return m68000_fused_declarations(fused);
}

// Appends an exact template body with its placeholders filled in: "@RXA@"
// and "@RYA@" (the m_da index of an address register), "@RX@" and "@RY@"
// (the register fields), "@N@" (the block's address), "@END@" (its end
// label) and "@EXIT@" (the module's exit). One pass over the body.
void exact_body(text_buf &text, const char *body, u16 opcode, const std::string &address)
{
	u32 rx = (opcode >> 9) & 7, ry = opcode & 7;
	for (const char *at = body;;) {
		const char *mark = std::strchr(at, '@');
		if (!mark) {
			text += std::string_view(at);
			return;
		}
		text.append(at, size_t(mark - at));
		const char *close = std::strchr(mark + 1, '@');
		if (!close) {
			text += std::string_view(mark);
			return;
		}
		std::string_view name(mark + 1, size_t(close - mark - 1));
		if (name == "RXA")
			text += address_register(rx);
		else if (name == "RYA")
			text += address_register(ry);
		else if (name == "RX")
			text += char('0' + rx);
		else if (name == "RY")
			text += char('0' + ry);
		else if (name == "N")
			text += address;
		else if (name == "END") {
			text += M68K_LABEL_END;
			text += address;
		} else if (name == "EXIT")
			text += M68K_LABEL_EXIT;
		else {
			// Not a placeholder: the '@' stands, and the scan goes on after it.
			text += '@';
			at = mark + 1;
			continue;
		}
		at = close + 1;
	}
}

// The host functions (m68000_module_symbols' numbers) a header declares,
// given the header items it holds; those that are no item of the header
// always.
std::vector<u32> declared_symbols(const std::vector<bool> &taken)
{
	static const std::vector<int> item_of = [] {
		std::vector<int> items;
		for (const m68000_module_symbol *s = m68000_module_symbols; s->name; s++)
			items.push_back(m68000_header_item_index(s->name));
		return items;
	}();
	std::vector<u32> symbols;
	for (size_t n = 0; n < item_of.size(); n++)
		if (item_of[n] < 0 || taken[size_t(item_of[n])])
			symbols.push_back(u32(n));
	return symbols;
}

// Calls f(item) for each entry fact of a lean body that its guard compares
// (the program counter and the state are the block's by the way in); f
// returns false to stop, and so does this.
template <class F> bool guarded_items(const m68000_lean_template &t, F f)
{
	static const u32 pc = lean_field("m_pc"), inst_state = lean_field("m_inst_state");
	for (u32 e = t.first_entry; e < t.first_entry + t.entry_count; e++) {
		const m68000_lean_item &item = m68000_lean_items[e];
		if (item.pending && item.field != pc && item.field != inst_state && !f(item))
			return false;
	}
	return true;
}

// The lean body's entry guard as data: false where the rendering assumes a
// latch the table does not hold, or a value known only at run time (the
// text then compares it).
bool guard_of(const lean_block &b, u16 state, u16 opcode, const m68000_pages *pages, m68000_guard &g)
{
	g = {};
	g.pages = pages;
	g.state = state;
	g.ird = opcode;
	g.min_icount = b.budget;
	static const u32 ird = lean_field("m_ird"), au = lean_field("m_au");
	static const struct {
		u32 field;
		u16 m68000_guard::*latch;
		u16 bit;
	} latches[] = {{lean_field("m_ir"), &m68000_guard::ir, m68000_guard::IR},
	               {lean_field("m_irc"), &m68000_guard::irc, m68000_guard::IRC},
	               {lean_field("m_dbin"), &m68000_guard::dbin, m68000_guard::DBIN},
	               {lean_field("m_edb"), &m68000_guard::edb, m68000_guard::EDB},
	               {lean_field("m_ftu"), &m68000_guard::ftu, m68000_guard::FTU}};
	bool known = guarded_items(*b.t, [&](const m68000_lean_item &item) {
		s64 v = 0;
		if (!number_of(item.value, b.slots, v))
			return false;
		if (item.field == ird)
			return u16(v) == opcode;
		if (item.field == au) {
			g.au = u32(v);
			g.mask |= m68000_guard::AU;
			return true;
		}
		for (const auto &l : latches)
			if (item.field == l.field) {
				g.*l.latch = u16(v);
				g.mask |= l.bit;
				return true;
			}
		return false;
	});
	if (known)
		g.seal();
	return known;
}

// The guard in text, where the table cannot hold it: the same terms as
// m68000_lean_entry, compared in the module.
void guard_text(text_buf &text, const lean_block &b, const std::string &address, u16 state, u16 opcode)
{
	text += "L.m_inst_state == ";
	put_dec(text, state);
	text += " && L.m_ird == ";
	put_dec(text, opcode);
	text += " && L.m_pages == PG && !L.m_next_state && !L.m_int_next_state && !(L.m_sr & SR_T)";
	m68000_lean_fill fill{b.slots, address, opcode, {}};
	guarded_items(*b.t, [&](const m68000_lean_item &item) {
		text += " && L.";
		text += m68000_lean_fields[item.field];
		text += " == ";
		fill.value(text, item.value);
		return true;
	});
	text += " && L.m_icount > ";
	put_dec(text, u32(b.budget));
}

// The call of block j's guard in the module's table.
void table_guard(text_buf &to, size_t j)
{
	to += "m68000_lean_entry(&L, G, ";
	put_dec(to, u32(j));
	to += ')';
}

} // namespace

written_module m68000_module_writer::write(const m68000_module_source &from,
                                           const std::vector<instruction_record> &records,
                                           const m68000_template *exact_templates)
{
	source = from;
	module_records = &records;
	templates = exact_templates;
	written_module made;
	fill_lean();
	lean_out = lean_text{};
	lean_out.scratch = &scratch;
	choose_budgets(lean_out, records, lean);
	write_head(made);
	choose_guards(made);
	write_blocks();
	count_bodies();
	write_table(made);
	write_locals();
	write_tail();
	join(made);
	module_records = nullptr;
	return made;
}

bool m68000_module_writer::in_module(u32 address) const
{
	const std::vector<instruction_record> &records = *module_records;
	auto it = std::lower_bound(records.begin(), records.end(), address,
	                           [](const instruction_record &r, u32 a) { return r.address < a; });
	return it != records.end() && it->address == address;
}

// The lean rendering of each instruction whose state has one, where the
// module-time values of its slots hold (every word it folds is the image's).
// Each block's slots are filled in one scratch record and packed, in the
// order of the blocks, into room that is touched only as far as it is
// filled.
void m68000_module_writer::fill_lean()
{
	const std::vector<instruction_record> &records = *module_records;
	lean.assign(records.size(), lean_block{});
	if (!source.lean_pages || templates != m68000_templates)
		return;
	size_t room = records.size() * m68000_lean_out::max_slots;
	if (slot_room < room) {
		slot_values.reset(new u32[room]);
		slot_unsigned.reset(new bool[room]);
		slot_room = room;
	}
	size_t packed = 0;
	m68000_lean_out filled;
	for (size_t j = 0; j < records.size(); j++) {
		u32 a = records[j].address;
		u16 opcode = rom_word(a);
		const m68000_lean_template &t = m68000_lean_templates[source.decode[opcode]];
		if (!t.piece_count)
			continue;
		m68000_lean_in in{a,          opcode,          u32(opcode >> 9) & 7, u32(opcode) & 7,
		                  source.rom, source.rom_size, source.decode,        true};
		filled.count = filled.max_cycles = 0;
		lean[j].ok = t.slots(in, filled) && filled.count <= m68000_lean_out::max_slots;
		lean[j].t = &t;
		std::copy_n(filled.value, filled.count, &slot_values[packed]);
		std::copy_n(filled.is_unsigned, filled.count, &slot_unsigned[packed]);
		lean[j].slots = filled;
		lean[j].slots.value = &slot_values[packed];
		lean[j].slots.is_unsigned = &slot_unsigned[packed];
		packed += size_t(filled.count);
	}
}

// The module's variables, set by the install through the table of their
// addresses (setup_vars: its order is the install's), and the declarations
// of the host functions and fused runs it calls (parameters unnamed: a name
// costs TinyCC a token of its own in every module).
void m68000_module_writer::write_head(written_module &made)
{
	head.clear();
	head += "static const unsigned short *FTU;\n"
	        "static const struct m68000_pages *PG;\n"
	        "static void *DI;\n"
	        "void *m68000_next_block(const R*,const void*,void*const*,int*);\n"
	        "void *m68000_leave(const R*,void*,void*const*,R*,int);\n";
	if (source.lean_pages)
		head += "static const void *G;\n"
		        "extern const u32 K[];\n"
		        "int m68000_lean_entry(const R*,const void*,int);\n"
		        "int m68000_block_start(const R*,const void*,int,int*);\n"
		        "void *m68000_next_lean_block(const R*,const void*,void*const*,int*);\n"
		        "void *const setup_vars[] = {&FTU, &PG, &DI, &G};\n";
	else
		head += "void *const setup_vars[] = {&FTU, &PG, &DI, 0};\n";
	head += fused_declarations(lean, made.fused);
}

// Each block's guard where the table holds it (indexed like the blocks),
// and the blocks entered through the shared guard: those with a lean body
// and no exact one. The others' starts go to their exact label unguarded.
// Then the function's start: its locals, and its way to the block k.
void m68000_module_writer::choose_guards(written_module &made)
{
	const std::vector<instruction_record> &records = *module_records;
	const m68000_pages *pages = source.lean_pages;
	shared.assign(records.size(), 0);
	if (pages)
		made.guards.resize(records.size());
	for (size_t j = 0; j < records.size(); j++) {
		u16 opcode = rom_word(records[j].address);
		u16 state = source.decode[opcode];
		if (pages && lean[j].ok && guard_of(lean[j], state, opcode, pages, made.guards[j]))
			shared[j] = m68000_lean_reports[state].status == LEAN_FAST ? 1 : 2;
		if (pages)
			made.guards[j].exact = shared[j] != 1;
	}
	any_shared = std::find(shared.begin(), shared.end(), 1) != shared.end();

	head += "int mc(R L, int k, R *p, int depth)\n{\nint n = 0;\nu32 a;\n";
	// The active stack pointer of the lean bodies (*SPP), taken
	// again after each exact body, which may change the S bit.
	stack_pointer = pages ? "SPP = &L.m_da[L.m_sp];\n" : "";
	prologue = "P = p;\n";
	prologue += stack_pointer;
	// The blocks entered through the shared guard have their lean body in
	// the table, which Q enters where the guard of block k lets it (the
	// others' starts all pass); a start it refuses is the handlers' (H
	// returns to the execute loop, which runs it). The table itself is
	// written once the runs are counted (count_runs).
	text.clear();
	if (any_shared)
		text += M68K_LABEL_GUARD ":\nif(m68000_block_start(&L, G, k, &n)) goto *T[k];\n"
		                         "goto " M68K_LABEL_HANDLERS ";\n";
	else
		text += "goto *T[k];\n";
}

void m68000_module_writer::lean_only_entry(std::string_view address, std::string_view guard)
{
	text += M68K_LABEL_BLOCK;
	text += address;
	text += ":\nif(";
	text += guard;
	text += ") goto " M68K_LABEL_BODY;
	text += address;
	text += ";\ngoto " M68K_LABEL_HANDLERS ";\n";
}

void m68000_module_writer::direct_jump(u32 address)
{
	const std::vector<instruction_record> &records = *module_records;
	auto it = std::lower_bound(records.begin(), records.end(), address,
	                           [](const instruction_record &r, u32 a) { return r.address < a; });
	named[size_t(it - records.begin())] = 1;
	text += "if(L.m_pc == 0x";
	put_hex(text, address + 2);
	text += ") goto " M68K_LABEL_BLOCK;
	put_hex(text, address);
	text += ";\n";
}

// Each block: its lean body (in the hot and cold code) and its label with
// the exact body, or the end label its lean body's ways out of the lean code
// reach; then the lean-only blocks' ways in by name.
void m68000_module_writer::write_blocks()
{
	const std::vector<instruction_record> &records = *module_records;
	named.assign(records.size(), 0);
	// The parts' room made once: a module's lean bodies write some 250
	// characters of hot code an instruction and 50 to 70 of cold, its blocks
	// about ten.
	lean_out.hot.reserve(records.size() * 256 + 4096);
	lean_out.cold.reserve(records.size() * 80 + 4096);
	lean_out.jumped.assign(records.size(), 0);
	text.reserve(records.size() * 16 + 256);
	for (size_t j = 0; j < records.size(); j++) {
		const instruction_record &r = records[j];
		u16 opcode = rom_word(r.address);
		u16 state = source.decode[opcode];
		std::string address = hex(r.address);
		// The lean body's guard where the block's own text calls it (a block
		// entered through Q has its guard called there): an index into the
		// module's table of guards, or the compares themselves.
		guard.clear();
		if (shared[j] == 2)
			table_guard(guard, j);
		else if (!shared[j] && lean[j].ok)
			guard_text(guard, lean[j], address, state, opcode);
		size_t hot_from = lean_out.hot.size(), cold_from = lean_out.cold.size();
		if (lean[j].ok)
			lean_body(j);
		if (lean[j].ok && m68000_lean_reports[state].status == LEAN_FAST) {
			if (shared[j] != 1)
				lean_only_entry(address, guard);
			// The block's end is reached only from its lean body's ends that
			// leave the lean code; most chain on or share the dispatcher's
			// way, and a module's unused ends were a tenth of its text.
			std::string end_jump = "goto " M68K_LABEL_END + address + ";";
			if (lean_out.hot.find(end_jump, hot_from) == std::string::npos &&
			    lean_out.cold.find(end_jump, cold_from) == std::string::npos)
				continue;
			text += M68K_LABEL_END;
			text += address;
			text += ":\n";
		} else
			write_exact_block(j, state, opcode, address);
		write_block_jumps(j);
	}
	for (size_t j = 0; j < records.size(); j++)
		if (shared[j] == 1 && named[j]) {
			guard.clear();
			table_guard(guard, j);
			lean_only_entry(hex(records[j].address), guard);
		}
}

// A block's exact label: the test that the record is about to start its
// state, the way to its lean body where its guard lets the start in, and its
// exact body with its end label.
void m68000_module_writer::write_exact_block(size_t j, u16 state, u16 opcode, const std::string &address)
{
	text += M68K_LABEL_BLOCK;
	text += address;
	text += ":\n";
	// The record's opcode too: the handlers take the register fields from
	// it, this block from the image, and a loaded state may hold a word the
	// image does not have there.
	text += "if(L.m_inst_state != ";
	put_dec(text, state);
	text += " || L.m_ird != ";
	put_dec(text, opcode);
	text += ") goto " M68K_LABEL_EXIT ";\n";
	if (lean[j].ok) {
		text += "if(";
		text += guard;
		text += ") goto " M68K_LABEL_BODY;
		text += address;
		text += ";\n";
	}
	// A block with a lean body whose guard is in the module's table keeps
	// its exact body only for the lean paths that hand over to it part-way;
	// a start the guard refuses (most often a budget that does not cover a
	// divide's passes) is the handlers', which run the instruction in a
	// fraction of the exact body's time.
	if (shared[j] == 2)
		text += "goto " M68K_LABEL_HANDLERS ";\n";
	// Every way into a block (the execute loop's lookup of m_pc - 2, a jump
	// after the test of m_pc, the dispatcher) has m_pc at the block's
	// address + 2.
	text += "L.m_ipc = 0x";
	text += address;
	text += "; L.m_irdi = ";
	put_dec(text, opcode);
	text += "; n++;\n{\n";
	exact_body(text, templates[state].body, opcode, address);
	text += "\n}\n" M68K_LABEL_END;
	text += address;
	text += ":\n";
	text += stack_pointer;
}

// After a block's end label: out of the module once the budget is spent,
// direct jumps to the blocks of its known next instructions in the module,
// else the dispatcher.
void m68000_module_writer::write_block_jumps(size_t j)
{
	const instruction_record &r = (*module_records)[j];
	// An instruction left mid-way (a yield, a redo, an address error) left
	// the module at once: here the substate is 0.
	text += "if(L.m_icount <= 0) goto " M68K_LABEL_EXIT ";\n";
	u32 next = r.address + r.flow.length;
	if (r.flow.falls_through && in_module(next))
		direct_jump(next);
	for (s32 t = 0; t < r.flow.target_count; t++)
		if (in_module(r.flow.targets[t]))
			direct_jump(r.flow.targets[t]);
	// The end label of a block with no exact body is reached from its lean
	// body alone: the lean dispatcher (J) goes on from there.
	u16 state = source.decode[rom_word(r.address)];
	text += lean[j].ok && m68000_lean_reports[state].status == LEAN_FAST
	                ? "goto " M68K_LABEL_LEAN_DISPATCH ";\n"
	                : "goto " M68K_LABEL_DISPATCH ";\n";
}

// The straight runs of lean bodies counted once each (count_runs), with the
// bodies whose label the text names: the guards' ways in.
void m68000_module_writer::count_bodies()
{
	const std::vector<instruction_record> &records = *module_records;
	by_name.clear();
	for (size_t j = 0; j < records.size(); j++)
		if (lean[j].ok && (shared[j] != 1 || named[j]))
			by_name.push_back(records[j].address);
	count_runs(lean_out, by_name);
}

// The table of the blocks' labels: a lean-only block's body (its label in
// hot, G<address> in the middle of a run, whose rest its guard's host
// function counts), else the block's exact label. Sized: TinyCC reads an
// initializer of an array of unknown size twice.
void m68000_module_writer::write_table(written_module &made)
{
	const std::vector<instruction_record> &records = *module_records;
	table.clear();
	table += "static void *const T[";
	put_dec(table, u32(records.size() + 4));
	table += "] = {\n";
	size_t mark = 0;
	for (size_t j = 0; j < records.size(); j++) {
		while (mark < lean_out.marks.size() && lean_out.marks[mark].address < records[j].address)
			mark++;
		bool inside = mark < lean_out.marks.size() &&
		              lean_out.marks[mark].address == records[j].address &&
		              lean_out.marks[mark].inside;
		if (shared[j] == 1 && inside)
			made.guards[j].rest = lean_out.marks[mark].rest;
		table += shared[j] != 1 ? "&&" M68K_LABEL_BLOCK
		         : inside       ? "&&" M68K_LABEL_RUN_BODY
		                        : "&&" M68K_LABEL_BODY;
		put_hex(table, records[j].address);
		table += ",\n";
	}
	// After the blocks, the labels the dispatcher's host functions may
	// return besides a block's (m68000_dispatch).
	table += "&&" M68K_LABEL_HANDLERS ",\n&&" M68K_LABEL_EXIT ",\n&&" M68K_LABEL_LEAVE
	         ",\n&&" M68K_LABEL_RETURNED ",\n};\n";
	made.consts = std::move(lean_out.consts);
}

// The function's locals (the lean bodies' V<type's place>_<number>), the
// most used first: TinyCC gives them frame slots
// in the order declared, and those within 128 bytes of the frame pointer
// take a one-byte offset (three bytes less at every use). Each body names its
// locals of a type from V<type>_0 up, so the low numbers are the busy ones:
// the first two of each type, the lean code's page pointers and tables, the
// rest by number, the exact code's page pointers last.
void m68000_module_writer::write_locals()
{
	locals.clear();
	int most = 0;
	for (const auto &type : lean_out.locals)
		most = std::max(most, type.second);
	auto declare = [&](int from, int to) {
		for (int k = from; k < std::min(to, most); k++)
			for (size_t t = 0; t < lean_out.locals.size(); t++)
				if (k < lean_out.locals[t].second) {
					locals += lean_out.locals[t].first;
					locals += " V";
					put_dec(locals, u32(t));
					locals += '_';
					put_dec(locals, u32(k));
					locals += ";\n";
				}
	};
	declare(0, 2);
	if (source.lean_pages)
		locals += "u32 *SPP;\n";
	locals += "MODULE_LOCALS\n";
	declare(2, most);
	locals += "MODULE_EXACT_LOCALS\n";
}

// The dispatcher: one host call finds the block of the program counter in
// this module (m68000_recompiler::next_block), another the way out (Z:
// leave). J is the dispatcher of the lean bodies' ends, which test only the
// next block's own terms (m68000_recompiler::next_lean_block). Back from
// another module's block function (R), whose count of instructions is added
// to this module's (~ kept for a start handed to the handlers), the record is
// the callee's to write back.
void m68000_module_writer::write_tail()
{
	static_assert(offsetof(m68000_dispatch, chained) == 0,
	              "the module text reads the chained result at its dispatcher record's start");
	tail = M68K_LABEL_DISPATCH ":\ngoto *m68000_next_block(&L, DI, T, &n);\n";
	if (source.lean_pages)
		tail += M68K_LABEL_LEAN_DISPATCH ":\ngoto *m68000_next_lean_block(&L, DI, T, &n);\n";
	tail += M68K_LABEL_LEAVE ":\ngoto *m68000_leave(&L, DI, T, P, depth);\n" M68K_LABEL_RETURNED
	                         ":\nk = *(const int *)DI;\n"
	                         "return k < 0 ? k - n : k + n;\n";
	// H, the handlers' way out (the count complemented), falls into X: one
	// copy of the record back for both.
	tail += M68K_LABEL_HANDLERS ":\nn = ~n;\n" M68K_LABEL_EXIT ":\nreturn copy_out(n);\n";
	if (lean_out.slice_ends)
		tail += M68K_LABEL_SLICE_END ":\nif(L.m_icount <= 0) goto " M68K_LABEL_EXIT ";\n"
		                             "goto " M68K_LABEL_HANDLERS ";\n";
	tail += "}\n"
	        "int m(R *p, int k)\n{\nreturn mc(*p, k, p, 0);\n}\n";
}

// The parts joined, the lean bodies after the exact ones and their cold
// code after them (the code that runs most lies in one stretch), behind the
// header of what the text calls (found in the parts themselves, copied
// once); the host functions that header declares.
void m68000_module_writer::join(written_module &made)
{
	const std::string_view pieces[] = {head, locals,       prologue,      table,
	                                   text, lean_out.hot, lean_out.cold, tail};
	std::vector<bool> taken;
	made.text = m68000_module_header(pieces, std::size(pieces), &taken);
	made.symbols = declared_symbols(taken);
	size_t size = made.text.size();
	for (std::string_view piece : pieces)
		size += piece.size();
	made.text.reserve(size);
	for (std::string_view piece : pieces)
		made.text += piece;
}

written_module m68000_recompiler::module_text(const std::vector<instruction_record> &records,
                                              const m68000_template *templates)
{
	return m_writer->write({m_rom, m_rom_size, m_decode, m_lean_pages}, records, templates);
}

namespace
{

// The eight bytes of a record from a field on, as one word (the guard's
// reads: the record holds the fields of each such word next to each other).
constexpr size_t run_word = offsetof(m68k_regs, m_inst_state), low_word = offsetof(m68k_regs, m_dbin),
                 high_word = offsetof(m68k_regs, m_irc);
static_assert(offsetof(m68k_regs, m_next_state) + sizeof(u32) == run_word + 8 &&
                      offsetof(m68k_regs, m_edb) + sizeof(u16) == high_word &&
                      offsetof(m68k_regs, m_ftu) + sizeof(u16) == high_word + 8 &&
                      high_word + sizeof(u16) <= low_word + 8,
              "the guard reads the state and the latches as 64-bit words");

u64 word_at(const m68k_regs &r, size_t offset)
{
	u64 w;
	std::memcpy(&w, reinterpret_cast<const char *>(&r) + offset, sizeof w);
	return w;
}

// The bits of the run word that matter: the state and the forced state (the
// substate between them is 0 at every start a guard is asked about).
const u64 run_mask = [] {
	m68k_regs r{};
	r.m_inst_state = 0xffff;
	r.m_next_state = ~0u;
	return word_at(r, run_word);
}();

} // namespace

void m68000_guard::seal()
{
	m68k_regs want{}, bits{};
	want.m_inst_state = state;
	run_want = word_at(want, run_word);
	want.m_ird = ird, bits.m_ird = 0xffff;
	const struct {
		u16 bit;
		u16 m68k_regs::*field;
		u16 value;
	} latches[] = {{IR, &m68k_regs::m_ir, ir},
	               {IRC, &m68k_regs::m_irc, irc},
	               {DBIN, &m68k_regs::m_dbin, dbin},
	               {EDB, &m68k_regs::m_edb, edb},
	               {FTU, &m68k_regs::m_ftu, ftu}};
	for (const auto &l : latches)
		if (mask & l.bit) {
			want.*l.field = l.value;
			bits.*l.field = 0xffff;
		}
	low_want = word_at(want, low_word);
	high_want = word_at(want, high_word);
	low_mask = word_at(bits, low_word);
	high_mask = word_at(bits, high_word);
	au_mask = mask & AU ? ~0u : 0;
}

namespace
{

// The guard's terms of the block itself: its state with no forced state
// pending, the latches and the address unit its lean body assumes, and a
// budget that covers the body. Read as three words: after a lean body's
// 16-bit stores a word waits until they reach the cache, yet reading each
// field at its own width (no wait) took more time in all, the loads and
// compares tripled, and most on the runs that cross modules most.
inline u64 own_terms(const m68k_regs *s, const m68000_guard &e)
{
	return ((word_at(*s, run_word) ^ e.run_want) & run_mask) |
	       ((word_at(*s, low_word) ^ e.low_want) & e.low_mask) |
	       ((word_at(*s, high_word) ^ e.high_want) & e.high_mask) | ((s->m_au ^ e.au) & e.au_mask);
}

// The whole guard: the block's own terms, and those of the whole machine
// that every lean body assumes (the module's page table, no interrupt due,
// trace off).
inline int lean_entry(const m68k_regs *s, const m68000_guard &e)
{
	u64 off = own_terms(s, e) | s->m_int_next_state | (s->m_sr & SR_T) |
	          (reinterpret_cast<uintptr_t>(s->m_pages) ^ reinterpret_cast<uintptr_t>(e.pages));
	return !off && s->m_icount > e.min_icount;
}

// Whether a start of the block of guard e goes to the block's label.
inline bool block_starts(const m68k_regs *s, const m68000_guard &e)
{
	return e.exact || lean_entry(s, e);
}

} // namespace

int m68000_lean_entry(const m68k_regs *s, const m68000_guard *g, int j)
{
	return lean_entry(s, g[j]);
}

int m68000_block_start(const m68k_regs *s, const m68000_guard *g, int j, int *n)
{
	if (!block_starts(s, g[j]))
		return 0;
	*n += g[j].rest;
	return 1;
}

void *m68000_recompiler::next_block(const m68k_regs *s, const m68000_dispatch *d, void *const *t, int *n)
{
	u32 a = s->m_pc - 2;
	if (a < d->bound && d->mods[a >> 1] == d->me) {
		u32 k = d->ents[a >> 1];
		if (!d->guards)
			return t[k];
		if (!block_starts(s, d->guards[k]))
			return t[d->blocks];
		*n += d->guards[k].rest;
		return t[k];
	}
	return t[d->blocks + 2];
}

// From a lean body's end only. Every way into a lean body passes the whole
// guard or comes from another lean body's end, and no lean body changes the
// machine-wide terms (it leaves the status register, the interrupt state
// and the page table as they were, and touches plain memory pages alone, so
// no device raises an interrupt there): they hold still here, and only the
// next block's own terms and the budget are tested.
void *m68000_recompiler::next_lean_block(const m68k_regs *s, const m68000_dispatch *d, void *const *t, int *n)
{
	u32 a = s->m_pc - 2;
	if (a < d->bound && d->mods[a >> 1] == d->me) {
		u32 k = d->ents[a >> 1];
		const m68000_guard &e = d->guards[k];
		if (!e.exact && (own_terms(s, e) || s->m_icount <= e.min_icount))
			return t[d->blocks];
		*n += e.rest;
		return t[k];
	}
	return t[d->blocks + 2];
}

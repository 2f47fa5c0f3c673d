// Module text: the C of a module built from the templates, one labelled
// block per instruction, with the lean bodies of the instructions that have
// one.
//
// A module is one function m, which passes a copy of the record to run, the
// function with one labelled block per instruction. Blocks jump straight to
// each other where the next instruction is known and in the module, and
// through the dispatcher D otherwise; run returns to the execute loop
// whenever the device is not about to start the next block's state, the
// budget is spent, an instruction yielded, or execution leaves the module,
// always through its one exit X, which writes the record copy back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recompiler/m68000_recompiler.h"

namespace
{

void put_hex(std::string &out, u32 v)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "%X", v);
	out += buf;
}

void put_dec(std::string &out, u32 v)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "%u", v);
	out += buf;
}

std::string hex(u32 v)
{
	std::string s;
	put_hex(s, v);
	return s;
}

void replace_all(std::string &text, const char *what, const std::string &with)
{
	size_t len = std::strlen(what);
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
		text.replace(at, len, with);
}

// The register placeholders of a body: "@RXA@"/"@RYA@" index m_da, with the
// active stack pointer for register 7; "@RX@"/"@RY@" are the digits.
std::string address_register(u32 r)
{
	return r == 7 ? std::string("S->m_sp") : std::to_string(8 + r);
}

// The C text of a module-time value: unsigned values (u32 after the usual
// promotions) with a u suffix, the others as int.
std::string slot_text(const m68000_lean_out &o, int n)
{
	char buf[24];
	if (o.is_unsigned[n])
		std::snprintf(buf, sizeof buf, "0x%Xu", o.value[n]);
	else if (s32(o.value[n]) < 0)
		std::snprintf(buf, sizeof buf, "(%d)", s32(o.value[n]));
	else
		std::snprintf(buf, sizeof buf, "0x%X", o.value[n]);
	return buf;
}

// The number a value stands for at module time (as C reads its text: a
// slot of an unsigned type as that, of a signed one sign-extended); false for
// a local, known only at run time.
bool number_of(const m68000_lean_value &v, const m68000_lean_out &o, s64 &n)
{
	switch (v.kind) {
	case LEAN_LITERAL:
		n = v.n;
		return true;
	case LEAN_SLOT_VALUE:
		n = o.is_unsigned[v.n] ? s64(o.value[v.n]) : s64(s32(o.value[v.n]));
		return true;
	default:
		return false;
	}
}

// The declarations of the fused runs the module's lean bodies call.
std::string fused_declarations(const std::vector<lean_block> &lean)
{
	static const size_t count = [] {
		size_t n = 0;
		while (m68000_lean_declarations[n])
			n++;
		return n;
	}();
	std::vector<bool> used(count, false);
	for (const lean_block &b : lean) {
		if (!b.ok)
			continue;
		for (u32 f = 0; f < b.t->fused_count; f++)
			used[m68000_lean_fused[b.t->first_fused + f]] = true;
	}
	std::string text;
	for (size_t n = 0; n < count; n++)
		if (used[n])
			text += m68000_lean_declarations[n];
	return text;
}

} // namespace

// What a lean rendering's pieces are filled with in one block: the slots'
// values, the block's address, the names of its locals.
struct m68000_lean_fill {
	const m68000_lean_out &slots;
	std::string address;
	u16 opcode;
	std::vector<std::string> locals; // by the rendering's local number

	void value(std::string &to, const m68000_lean_value &v) const
	{
		char buf[24];
		switch (v.kind) {
		case LEAN_LITERAL:
			if (v.literal_is_unsigned)
				std::snprintf(buf, sizeof buf, "%uu", u32(v.n));
			else
				std::snprintf(buf, sizeof buf, v.n < 0 ? "(%d)" : "%d", v.n);
			to += buf;
			break;
		case LEAN_SLOT_VALUE:
			to += slot_text(slots, v.n);
			break;
		case LEAN_LOCAL_VALUE:
			to += locals[size_t(v.n)];
			break;
		}
	}

	// Appends a text piece or a placeholder; false for a structural piece.
	bool piece(std::string &to, const m68000_lean_piece &p) const
	{
		switch (p.kind) {
		case LEAN_TEXT:
			to.append(m68000_lean_text + p.text, p.length);
			return true;
		case LEAN_SLOT:
			to += slot_text(slots, p.arg);
			return true;
		case LEAN_LOCAL:
			to += locals[p.arg];
			return true;
		case LEAN_ADDRESS:
			to += address;
			return true;
		case LEAN_EXIT:
			to += "X";
			return true;
		case LEAN_BLOCK_END:
			to += "E" + address;
			return true;
		case LEAN_RXA:
			to += address_register((opcode >> 9) & 7);
			return true;
		case LEAN_RYA:
			to += address_register(opcode & 7);
			return true;
		default:
			return false;
		}
	}
};

std::string m68000_recompiler::module_text(const std::vector<instruction_record> &records,
                                           const m68000_template *templates) const
{
	// Whether an address has a block in this module.
	auto in_module = [&records](u32 address) {
		auto it = std::lower_bound(records.begin(), records.end(), address,
		                           [](const instruction_record &r, u32 a) { return r.address < a; });
		return it != records.end() && it->address == address;
	};

	// The lean rendering of each instruction whose state has one, where the
	// module-time values of its slots hold (every word it folds is the
	// image's).
	std::vector<lean_block> lean(records.size());
	if (m_lean_pages && templates == m68000_templates)
		for (size_t j = 0; j < records.size(); j++) {
			u32 a = records[j].address;
			u16 opcode = rom_word(a);
			const m68000_lean_template &t = m68000_lean_templates[m_decode[opcode]];
			if (!t.piece_count)
				continue;
			m68000_lean_in in{
			        a,        opcode, u32(opcode >> 9) & 7, u32(opcode) & 7, m_rom, m_rom_size,
			        m_decode, true};
			lean[j].ok = t.slots(in, lean[j].slots) &&
			             lean[j].slots.count <= m68000_lean_out::max_slots;
			lean[j].t = &t;
		}

	std::string text = m68000_template_header;
	text += "static const unsigned short *MODS;\n"
	        "static const unsigned int *ENTS;\n"
	        "static unsigned short ME;\n"
	        "static const unsigned short *FTU;\n"
	        "static const struct m68000_pages *PG;\n"
	        "void setup(const unsigned short *mods, const unsigned int *ents, int me, "
	        "const unsigned short *ftu) { MODS = mods; ENTS = ents; ME = me; FTU = ftu; }\n"
	        "void setup_pages(const void *pg) { PG = pg; }\n";
	text += fused_declarations(lean);

	text += "static int run(R L, int k)\n{\nint n = 0;\nu32 a;\nMODULE_LOCALS\n@LOCALS@\nstatic void "
	        "*const T[] = "
	        "{\n";
	for (const instruction_record &r : records) {
		text += "&&L";
		put_hex(text, r.address);
		text += ",\n";
	}
	text += "};\ngoto *T[k];\n";

	std::string body;
	lean_text lean_out;
	for (const instruction_record &r : records) {
		u16 opcode = rom_word(r.address);
		u16 state = m_decode[opcode];
		u32 rx = (opcode >> 9) & 7, ry = opcode & 7;
		std::string address = hex(r.address);

		body = templates[state].body;
		replace_all(body, "@RXA@", address_register(rx));
		replace_all(body, "@RYA@", address_register(ry));
		replace_all(body, "@RX@", std::to_string(rx));
		replace_all(body, "@RY@", std::to_string(ry));
		replace_all(body, "@N@", address);
		replace_all(body, "@END@", "E" + address);
		replace_all(body, "@EXIT@", "X");

		text += "L" + address + ":\n";
		// The record's opcode too: the handlers take the register fields
		// from it, this block from the image, and a loaded state may hold a
		// word the image does not have there.
		text += "if(S->m_inst_state != ";
		put_dec(text, state);
		text += " || S->m_ird != ";
		put_dec(text, opcode);
		text += ") goto X;\n";
		size_t j = size_t(&r - records.data());
		if (lean[j].ok) {
			// The lean body's entry guard: the board's pages, nothing forced
			// or pending at the instruction's end, no trace, the prefetch as
			// the compiler saw it, and a budget no access can exhaust.
			text += "if(S->m_pages == PG && !S->m_next_state && !S->m_int_next_state && "
			        "!(S->m_sr & SR_T)";
			m68000_lean_fill fill{lean[j].slots, address, opcode, {}};
			const m68000_lean_template &t = *lean[j].t;
			for (u32 e = t.first_entry; e < t.first_entry + t.entry_count; e++) {
				const m68000_lean_item &item = m68000_lean_items[e];
				const char *field = m68000_lean_fields[item.field];
				// Every way into the block has tested the program counter and
				// the state already.
				if (!item.pending || !std::strcmp(field, "m_pc") ||
				    !std::strcmp(field, "m_inst_state"))
					continue;
				text += " && S->";
				text += field;
				text += " == ";
				fill.value(text, item.value);
			}
			text += " && S->m_icount > ";
			put_dec(text, u32(lean[j].t->max_cycles));
			text += ") goto F" + address + ";\n";
		}
		// Every way into a block (the execute loop's lookup of m_pc - 2, a
		// jump after the test of m_pc, the dispatcher) has m_pc at the
		// block's address + 2.
		text += "S->m_ipc = 0x" + address + "; S->m_irdi = ";
		put_dec(text, opcode);
		text += "; n++;\n{\n";
		text += body;
		text += "\n}\nE" + address + ":\n";
		// An instruction left mid-way (a yield, a redo, an address error)
		// left the module at once: here the substate is 0.
		text += "if(S->m_icount <= 0) goto X;\n";
		u32 next = r.address + r.flow.length;
		if (r.flow.falls_through && in_module(next)) {
			text += "if(S->m_pc == 0x";
			put_hex(text, next + 2);
			text += ") goto L";
			put_hex(text, next);
			text += ";\n";
		}
		for (s32 t = 0; t < r.flow.target_count; t++) {
			u32 target = r.flow.targets[t];
			if (!in_module(target))
				continue;
			text += "if(S->m_pc == 0x";
			put_hex(text, target + 2);
			text += ") goto L";
			put_hex(text, target);
			text += ";\n";
		}
		text += "goto D;\n";
		if (lean[j].ok)
			lean_body(lean_out, records, lean, j);
	}
	// The lean bodies together, after the exact ones, their cold code
	// after them: the code that runs most lies in one stretch.
	text += lean_out.hot;
	text += lean_out.cold;
	std::string locals;
	for (size_t t = 0; t < lean_out.locals.size(); t++)
		for (int k = 0; k < lean_out.locals[t].second; k++)
			locals += lean_out.locals[t].first + " V" + std::to_string(t) + "_" +
			          std::to_string(k) + ";\n";
	text.replace(text.find("@LOCALS@\n"), 9, locals);

	// An odd image size leaves its last byte without a table entry; the
	// bound covers whole words only.
	text += "D:\na = S->m_pc - 2;\nif(a < 0x";
	put_hex(text, m_rom_size & ~1u);
	text += " && MODS[a >> 1] == ME) goto *T[ENTS[a >> 1]];\nX:\nreturn copy_out(n);\n}\n"
	        "int m(R *p, int k)\n{\nP = p;\nreturn run(*p, k);\n}\n";
	return text;
}

void m68000_recompiler::lean_body(lean_text &out, const std::vector<instruction_record> &records,
                                  const std::vector<lean_block> &lean, size_t j) const
{
	const instruction_record &r = records[j];
	const m68000_lean_template &t = *lean[j].t;
	m68000_lean_fill fill{lean[j].slots, hex(r.address), rom_word(r.address), {}};

	// The locals: each gets the next free local of its type in the function.
	std::vector<int> taken; // by the index of its type in out.locals
	for (u32 l = t.first_local; l < t.first_local + t.local_count; l++) {
		const m68000_lean_local &local = m68000_lean_locals[l];
		const char *type = m68000_lean_types[local.type];
		auto it = std::find_if(
		        out.locals.begin(), out.locals.end(),
		        [type](const std::pair<std::string, int> &e) { return e.first == type; });
		if (it == out.locals.end())
			it = out.locals.insert(out.locals.end(), {type, 0});
		size_t index = size_t(it - out.locals.begin());
		taken.resize(std::max(taken.size(), index + 1), 0);
		int k = taken[index]++;
		if (fill.locals.size() <= local.number)
			fill.locals.resize(local.number + 1u);
		char name[32];
		std::snprintf(name, sizeof name, "V%zu_%d", index, k);
		fill.locals[local.number] = name;
		it->second = std::max(it->second, k + 1);
	}

	out.hot += "F" + fill.address + ":\n++n;\n";
	// Branches on module-time values, resolved here.
	std::vector<std::pair<bool, bool>> conds; // (enclosing active, condition)
	bool active = true, cold = false;
	std::vector<const m68000_lean_call *> calls; // calls deferred to the next end
	for (u32 i = t.first_piece; i < t.first_piece + t.piece_count; i++) {
		const m68000_lean_piece &p = m68000_lean_pieces[i];
		if (p.kind == LEAN_IF) {
			const m68000_lean_cond &c = m68000_lean_conds[p.arg];
			s64 v = 0;
			number_of({LEAN_SLOT_VALUE, c.slot, false}, fill.slots, v);
			conds.push_back({active, c.equal ? v == c.value : v != 0});
			active = active && conds.back().second;
		} else if (p.kind == LEAN_ELSE) {
			active = conds.back().first && !conds.back().second;
		} else if (p.kind == LEAN_FI) {
			active = conds.back().first;
			conds.pop_back();
		} else if (!active)
			continue;
		else if (p.kind == LEAN_COLD)
			cold = true;
		else if (p.kind == LEAN_CALL)
			calls.push_back(&m68000_lean_calls[p.arg]);
		else if (p.kind == LEAN_END) {
			lean_end(out, m68000_lean_ends[p.arg], calls, fill, records, lean, j);
			calls.clear();
		} else
			fill.piece(cold ? out.cold : out.hot, p);
	}
	// A body that ends in a jump to the body written right after it falls
	// through instead.
	if (j + 1 < records.size() && lean[j + 1].ok) {
		std::string jump = "goto F" + hex(records[j + 1].address) + ";\n";
		if (out.hot.size() >= jump.size() &&
		    out.hot.compare(out.hot.size() - jump.size(), jump.size(), jump) == 0)
			out.hot.resize(out.hot.size() - jump.size());
	}
}

// The text of a deferred call.
static void call_text(std::string &to, const m68000_lean_call &c, const m68000_lean_fill &fill)
{
	for (u32 i = c.first_piece; i < c.first_piece + c.piece_count; i++)
		fill.piece(to, m68000_lean_call_pieces[i]);
}

void m68000_recompiler::lean_end(lean_text &out, const m68000_lean_end &end,
                                 const std::vector<const m68000_lean_call *> &calls,
                                 const m68000_lean_fill &fill, const std::vector<instruction_record> &records,
                                 const std::vector<lean_block> &lean, size_t j) const
{
	const m68000_lean_item *items = m68000_lean_items + end.first_item;
	const m68000_lean_item *items_end = items + end.item_count;
	auto value_of = [&](const char *field, s64 &v) {
		for (const m68000_lean_item *i = items; i != items_end; i++)
			if (!std::strcmp(m68000_lean_fields[i->field], field))
				return number_of(i->value, fill.slots, v);
		return false;
	};
	auto store = [&fill](std::string &to, const m68000_lean_item &i) {
		to += "S->";
		to += m68000_lean_fields[i.field];
		to += " = ";
		fill.value(to, i.value);
		to += ";\n";
	};
	std::string &text = out.hot;
	// The cycles: counted in the budget test of a chained body, else alone.
	std::string count = "(S->m_icount -= " + std::to_string(end.cycles) + ")";
	// Where the next body is chained, the way for a budget that does not
	// cover it lies in the cold code.
	std::string fallback;

	// The next instruction: in this module, with a lean body whose entry
	// facts are the values this path leaves. Then only what that body may
	// look at before it writes it need be stored.
	s64 pc = 0;
	u32 next = 0;
	auto it = records.end();
	if (value_of("m_pc", pc) && pc >= 2) {
		next = u32(pc - 2);
		it = std::lower_bound(records.begin(), records.end(), next,
		                      [](const instruction_record &r, u32 a) { return r.address < a; });
	}
	if (it != records.end() && it->address == next && lean[size_t(it - records.begin())].ok) {
		const lean_block &n = lean[size_t(it - records.begin())];
		u64 kill = n.t->kill;
		bool facts = true;
		for (u32 e = n.t->first_entry; e < n.t->first_entry + n.t->entry_count; e++) {
			const m68000_lean_item &entry = m68000_lean_items[e];
			s64 want = 0, have = 0;
			if (entry.pending &&
			    !(number_of(entry.value, n.slots, want) &&
			      value_of(m68000_lean_fields[entry.field], have) && want == have))
				facts = false;
			kill |= u64(1) << entry.field;
		}
		if (facts) {
			fallback = "Y" + std::to_string(out.labels++);
			text += "if(" + count + " <= ";
			count.clear();
			put_dec(text, u32(n.t->max_cycles));
			text += ") goto " + fallback + ";\n";
			// A call whose results nothing looked at: not made where the
			// next body overwrites them all first.
			for (const m68000_lean_call *c : calls)
				if (c->writes & ~kill)
					call_text(text, *c, fill);
			for (const m68000_lean_item *i = items; i != items_end; i++)
				if (i->pending && !(kill >> i->field & 1))
					store(text, *i);
			text += "goto F" + hex(next) + ";\n";
		}
	}
	if (!count.empty())
		text += count + ";\n";
	std::string &rest = fallback.empty() ? text : out.cold;
	if (!fallback.empty())
		rest += fallback + ":\n";
	for (const m68000_lean_call *c : calls)
		call_text(rest, *c, fill);
	for (const m68000_lean_item *i = items; i != items_end; i++)
		if (i->pending)
			store(rest, *i);
	rest += "goto E" + fill.address + ";\n";
}

// The lean bodies of a module: each instruction's lean rendering pasted from
// the generated tables and filled in (its slots' values, its address, its
// locals' names), module-time branches resolved, and its ends chained to the
// next instruction's lean body where that body's entry facts hold.
#include <algorithm>
#include <cstring>

#include "recompiler/m68000_text.h"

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

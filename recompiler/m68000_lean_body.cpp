// The lean bodies of a module: each instruction's lean rendering pasted from
// the generated tables and filled in (its slots' values, its address, its
// locals' names), module-time branches resolved, and its ends chained to the
// next instruction's lean body where that body's entry facts hold. A
// conditional branch right after an operation whose flags it reads is
// written again after it, its condition from the operation's operands and the
// flags stored only on its ways out that need them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <string_view>

#include "recompiler/m68000_module_writer.h"

namespace
{

// The levels of a body's module-time branches as active_walk meets them:
// (enclosing active, condition) a level, the usual few in place.
class branch_levels
{
public:
	void push(bool enclosing, bool cond)
	{
		if (size < std::size(inline_levels))
			inline_levels[size] = {enclosing, cond};
		else
			more.push_back({enclosing, cond});
		size++;
	}
	const std::pair<bool, bool> &back() const
	{
		return size <= std::size(inline_levels) ? inline_levels[size - 1] : more.back();
	}
	void pop()
	{
		if (size-- > std::size(inline_levels))
			more.pop_back();
	}

private:
	std::pair<bool, bool> inline_levels[16];
	std::vector<std::pair<bool, bool>> more;
	size_t size = 0;
};

// Calls f(piece) for each of count pieces (the ith m68000_lean_pieces[at(i)])
// that the module-time branches among them (resolved with the block's slots)
// keep.
template <class At, class F> void active_walk(u32 count, At at, const m68000_lean_slots &slots, F f)
{
	branch_levels levels;
	bool active = true;
	for (u32 i = 0; i < count; i++) {
		const m68000_lean_piece &p = m68000_lean_pieces[at(i)];
		if (p.kind < LEAN_IF || p.kind > LEAN_FI) {
			if (active)
				f(p);
		} else if (p.kind == LEAN_IF) {
			const m68000_lean_cond &c = m68000_lean_conds[p.arg];
			s64 v = 0;
			number_of({LEAN_SLOT_VALUE, c.slot, false}, slots, v);
			bool cond = c.equal ? v == c.value : v != 0;
			levels.push(active, cond);
			active = active && cond;
		} else if (p.kind == LEAN_ELSE) {
			active = levels.back().first && !levels.back().second;
		} else {
			active = levels.back().first;
			levels.pop();
		}
	}
}

// Calls f(piece) for each piece of a body that its module-time branches
// (resolved with the block's slots) keep.
template <class F> void active_pieces(u32 first, u32 count, const m68000_lean_slots &slots, F f)
{
	active_walk(
	        count, [first](u32 i) { return first + i; }, slots, f);
}

// active_pieces over the pieces of count segments, one after another.
template <class F>
void active_segments(const m68000_lean_segment *segments, u32 count, const m68000_lean_slots &slots, F f)
{
	u32 total = 0;
	for (u32 n = 0; n < count; n++)
		total += segments[n].piece_count;
	// The walk asks for the pieces in order.
	const m68000_lean_segment *s = segments;
	u32 before = 0;
	active_walk(
	        total,
	        [s, before](u32 i) mutable {
		        while (i >= before + s->piece_count)
			        before += s++->piece_count;
		        return s->first_piece + (i - before);
	        },
	        slots, f);
}

// Whether a piece steers or marks a rendering's paths: what the looks at a
// body's ends before it is written need (its branches, ends, deferred
// calls, cold code, address).
bool control_piece(u8 kind)
{
	return (kind >= LEAN_IF && kind <= LEAN_END) || kind == LEAN_ADDRESS;
}

// Calls f(piece) for each control piece of a block's rendering (the eager
// one or the lazy) that its module-time branches keep. The control pieces
// of each rendering are listed once for the writer.
template <class F> void active_control(lean_scratch &scratch, const lean_block &b, bool eager, F f)
{
	const m68000_lean_template &t = *b.t;
	size_t key = 2 * size_t(&t - m68000_lean_templates) + eager;
	std::vector<u32> &place = scratch.control_place, &control = scratch.control;
	if (place.size() <= key)
		place.resize(2 * size_t(M68K_TEMPLATE_COUNT), 0);
	if (!place[key]) {
		u32 first = eager ? t.eager_first_piece : t.first_piece;
		u32 count = eager ? t.eager_piece_count : t.piece_count;
		size_t at = control.size();
		control.push_back(0);
		for (u32 i = first; i < first + count; i++)
			if (control_piece(m68000_lean_pieces[i].kind))
				control.push_back(i);
		control[at] = u32(control.size() - at - 1);
		place[key] = u32(at + 1);
	}
	const u32 at = place[key];
	active_walk(
	        control[at - 1], [&control, at](u32 i) { return control[at + i]; }, b.slots, f);
}

// The fields an end leaves (lean_end_fields), in the writer's scratch: kept
// only for the ends asked about (a module's few hundred of the thousands),
// found through a table of four bytes an end, as a writer's first module
// touches all it holds afresh.
const lean_end_fields &fields_of(lean_scratch &scratch, u32 end_number)
{
	std::vector<u32> &place = scratch.end_place;
	std::deque<lean_end_fields> &known = scratch.ends;
	if (place.size() <= end_number)
		place.resize(std::max<size_t>(end_number + 1, 2 * place.size()), 0);
	u32 &at = place[end_number];
	if (!at) {
		lean_end_fields &f = known.emplace_back();
		const m68000_lean_end &end = m68000_lean_ends[end_number];
		const m68000_lean_item *items = m68000_lean_items + end.first_item;
		for (u32 i = 0; i < end.item_count; i++) {
			u64 bit = u64(1) << items[i].field;
			if (!(f.seen & bit)) {
				f.seen |= bit;
				f.first[items[i].field] = u16(i);
			}
		}
		at = u32(known.size());
	}
	return known[at - 1];
}

// The next instruction of an end where its lean body may follow straight
// on: in the module, with a lean body whose entry facts are the values the
// end leaves. Then only what that body may look at before it writes it need
// be stored: kill, the fields it overwrites first (its entry facts among
// them); next, its record's index. Null where the end leaves the lean code.
// The end is one of block `block` (its slots); most go on to the block after
// it, which is looked at first.
const lean_block *find_chained_next(lean_scratch &scratch, u32 end_number, size_t block,
                                    const std::vector<instruction_record> &records,
                                    const std::vector<lean_block> &lean, size_t &next, u64 &kill)
{
	const m68000_lean_slots &slots = lean[block].slots;
	static const u32 pc_field = lean_field("m_pc");
	const m68000_lean_item *items = m68000_lean_items + m68000_lean_ends[end_number].first_item;
	const lean_end_fields &fields = fields_of(scratch, end_number);
	const u64 seen = fields.seen;
	const u16 *first = fields.first;
	s64 pc = 0;
	if (!(seen >> pc_field & 1) || !number_of(items[first[pc_field]].value, slots, pc) || pc < 2)
		return nullptr;
	u32 address = u32(pc - 2);
	if (block + 1 < records.size() && records[block + 1].address == address)
		next = block + 1;
	else {
		auto it = std::lower_bound(records.begin(), records.end(), address,
		                           [](const instruction_record &r, u32 a) { return r.address < a; });
		if (it == records.end() || it->address != address)
			return nullptr;
		next = size_t(it - records.begin());
	}
	if (!lean[next].ok)
		return nullptr;
	const lean_block &n = lean[next];
	kill = n.t->kill;
	for (u32 e = n.t->first_entry; e < n.t->first_entry + n.t->entry_count; e++) {
		const m68000_lean_item &entry = m68000_lean_items[e];
		s64 want = 0, left = 0;
		if (entry.pending &&
		    !(number_of(entry.value, n.slots, want) && (seen >> entry.field & 1) &&
		      number_of(items[first[entry.field]].value, slots, left) && left == want))
			return nullptr;
		kill |= u64(1) << entry.field;
	}
	return &n;
}

// find_chained_next of end number `end` of block `block`: one of the ends
// found as the block's budget was chosen (choose_budgets), else found now.
const lean_block *chained_next(lean_text &out, size_t block, u32 end,
                               const std::vector<instruction_record> &records,
                               const std::vector<lean_block> &lean, size_t &next, u64 &kill)
{
	lean_scratch &s = *out.scratch;
	if (block < s.chain_first.size()) {
		const lean_chain *c = s.chains.data() + s.chain_first[block];
		for (const lean_chain *last = c + s.chain_count[block]; c != last; c++)
			if (c->end == end) {
				next = c->next;
				kill = c->kill;
				return c->chained ? &lean[c->next] : nullptr;
			}
	}
	return find_chained_next(s, end, block, records, lean, next, kill);
}

// The most budget a way into a lean body may ask for: a slice's compiled
// part ends where the budget left no longer covers the next body's, and the
// handlers run the rest of the slice, so a larger budget costs more
// interpreted instructions at every slice's end than its untested ends save
// (on the busy game 32 saves about as many host instructions as 16, and 64
// costs more than it saves).
constexpr int max_budget = 32;

// Whether the end of block `block` that chains to block `next` goes on
// without a budget test (choose_budgets): forward only, and within
// max_budget, next's budget already final.
bool test_dropped(const std::vector<lean_block> &lean, size_t block, size_t next)
{
	const lean_block &b = lean[block];
	return next > block && lean_max_cycles(*b.t, b.slots) + lean[next].budget <= max_budget;
}

// The fields of the flags an instruction leaves (the ALU's outputs and the
// condition codes): the lazy rendering's deferred stores write them.
u64 flag_fields()
{
	static const u64 mask = [] {
		u64 m = 0;
		for (int f = 0; m68000_lean_fields[f]; f++)
			if (!std::strcmp(m68000_lean_fields[f], "m_isr") ||
			    !std::strcmp(m68000_lean_fields[f], "m_aluo") ||
			    !std::strncmp(m68000_lean_fields[f], "ccr_", 4))
				m |= u64(1) << f;
		return m;
	}();
	return mask;
}

// The field of the status register's X bit among the lean fields.
u64 x_flag_field()
{
	static const u64 bit = u64(1) << lean_field("ccr_x");
	return bit;
}

// Whether some end of a block's lazy rendering must store the flags it
// holds: an end that leaves the lean code, or one whose next body looks at
// them before it overwrites them. X alone does not count: its store is a
// line of its own, cheaper than the eager rendering's steps (an add before
// a compare, which writes all but X).
bool flags_needed(lean_text &out, const std::vector<instruction_record> &records,
                  const std::vector<lean_block> &lean, size_t block)
{
	bool needed = false;
	u64 deferred = 0; // the fields the calls deferred to the next end write
	active_control(*out.scratch, lean[block], false, [&](const m68000_lean_piece &p) {
		if (p.kind == LEAN_CALL)
			deferred |= m68000_lean_calls[p.arg].writes & flag_fields() & ~x_flag_field();
		else if (p.kind == LEAN_END) {
			size_t next = 0;
			u64 kill = 0;
			if (deferred && (!chained_next(out, block, p.arg, records, lean, next, kill) ||
			                 (deferred & ~kill)))
				needed = true;
			deferred = 0;
		}
	});
	return needed;
}

// The argument of a host function that takes its module-time values from
// the module's table of constants: where the next ones go, K+<offset>.
template <class Out> void table_argument(Out &to, const lean_text &out)
{
	to += "K+";
	put_dec(to, u32(out.consts.size()));
}

// Appends a piece other than text; a host function's module-time values go
// into the table, the call's argument pointing at them.
template <class Out>
__attribute__((noinline)) void put_filled_piece(Out &to, lean_text &out, const m68000_lean_piece &p,
                                                const m68000_lean_fill &fill)
{
	if (p.kind != LEAN_CONSTS) {
		fill.piece(to, p);
		return;
	}
	table_argument(to, out);
	for (u32 i = p.text; i < p.text + p.length; i++)
		out.consts.push_back(fill.slots.value[m68000_lean_consts[i]]);
}

// Appends a piece: text, about half the pieces, at once.
template <class Out>
inline void put_piece(Out &to, lean_text &out, const m68000_lean_piece &p, const m68000_lean_fill &fill)
{
	if (p.kind == LEAN_TEXT)
		to.append(m68000_lean_text + p.text, p.length);
	else
		put_filled_piece(to, out, p, fill);
}

// The text of a deferred call.
template <class Out>
void call_text(Out &to, lean_text &out, const m68000_lean_call &c, const m68000_lean_fill &fill)
{
	for (u32 i = c.first_piece; i < c.first_piece + c.piece_count; i++)
		put_piece(to, out, m68000_lean_call_pieces[i], fill);
}

// A shared sequence's offset into the table is a's low 20 bits; the count
// of instructions an exit before it gives back, its high 12 (count_runs).
constexpr u32 count_shift = 20;
constexpr u32 shared_offset_mask = (1u << count_shift) - 1;
constexpr u32 max_folded_count = (1u << (32 - count_shift)) - 1;

// A cold sequence (an exit, a budget fallback) with its offsets into the
// table made relative to the first, K+a+<n>; the jump to the block's end
// label (a fallback's) made the end label's own way on, the budget test and
// the dispatcher. Its last line, from `last` on, is its one jump, and no
// line before is a label. false where it cannot be shared: a jump elsewhere
// (a hand-over to the exact rendering).
bool shared_form(std::string_view seq, size_t last, std::string &norm, u32 &base)
{
	base = ~0u;
	std::string_view jump = seq.substr(last);
	size_t copied = 0;
	for (size_t k = seq.find("K+"); k < last; k = seq.find("K+", k + 2)) {
		if ((k && word_char(seq[k - 1])) || !digit(seq[k + 2]))
			continue;
		norm.append(seq.data() + copied, k - copied);
		u32 n = 0;
		for (k += 2; digit(seq[k]); k++)
			n = n * 10 + u32(seq[k] - '0');
		copied = k;
		if (base == ~0u)
			base = n;
		norm += "K+a";
		if (n != base) {
			norm += '+';
			put_dec(norm, n - base);
		}
	}
	norm.append(seq.data() + copied, last - copied);
	if (jump == "goto " M68K_LABEL_EXIT ";\n" || jump == "goto " M68K_LABEL_SLICE_END ";\n") {
		norm += jump;
		return true;
	}
	static constexpr std::string_view end_jump = "goto " M68K_LABEL_END;
	if (jump.compare(0, end_jump.size(), end_jump) || jump.size() < end_jump.size() + 3 ||
	    jump.find_first_not_of("0123456789ABCDEF", end_jump.size()) != jump.size() - 2 ||
	    jump.substr(jump.size() - 2) != ";\n")
		return false;
	// The block's end label goes on the same way: out of the module once
	// the budget is spent, else to the next instruction through the lean
	// bodies' dispatcher (the end label's compares are a quicker way to the
	// same blocks): a cold sequence is lean code.
	norm += "if(L.m_icount <= 0) goto " M68K_LABEL_EXIT ";\ngoto " M68K_LABEL_LEAN_DISPATCH ";\n";
	return true;
}

// The cold code a body wrote (from `from` on) with each sequence that
// another block wrote the same way (but for its offsets into the table and
// its end label) written once: the others set the local a to their first
// offset and jump to it (a is the dispatcher's, which sets it before it
// reads it). Exits and budget fallbacks are most of a module's cold code,
// and differ mostly in their module-time values alone.
void share_cold(lean_text &out, size_t from)
{
	// The body's cold text and a sequence's shared form, kept from one body
	// to the next.
	std::string &text = out.scratch->cold, &norm = out.scratch->norm;
	text.assign(out.cold.view().substr(from));
	out.cold.resize(from);
	// Every line of the text ends in a newline.
	auto next_line = [&text](size_t at) { return std::min(text.find('\n', at), text.size() - 1) + 1; };
	auto is_jump = [&text](size_t at) {
		return text[at] == 'g' && text.size() - at >= 5 && !std::memcmp(&text[at], "goto ", 5);
	};
	for (size_t at = 0; at < text.size();) {
		size_t eol = next_line(at), end = eol;
		// A sequence starts after a label and ends with its first jump; one
		// with a label inside is written as it is.
		bool label = eol >= 2 && text[eol - 2] == ':', inner_label = false;
		if (label)
			while (end < text.size() && !is_jump(end)) {
				end = next_line(end);
				inner_label = inner_label || text[end - 2] == ':';
			}
		size_t jump = end;
		end = end < text.size() ? next_line(end) : end;
		u32 base = 0;
		norm.clear();
		if (!label || inner_label || jump == text.size() ||
		    !shared_form(std::string_view(text).substr(eol, end - eol), jump - eol, norm, base) ||
		    (base != ~0u && base > shared_offset_mask)) {
			out.cold.append(std::string_view(text).substr(at, eol - at));
			at = eol;
			continue;
		}
		out.cold.append(std::string_view(text).substr(at, eol - at));
		if (base != ~0u) {
			out.cold += "a = ";
			put_dec(out.cold, base);
			out.cold += ";\n";
		}
		auto [it, fresh] = out.shared.try_emplace(norm, u32(out.shared.size()));
		out.cold += fresh ? M68K_LABEL_SHARED : "goto " M68K_LABEL_SHARED;
		put_dec(out.cold, it->second);
		if (fresh) {
			out.cold += ":\n";
			// The count an exit gives back rides in a's high bits
			// (count_runs).
			if (base != ~0u) {
				out.cold += "n -= a >> ";
				put_dec(out.cold, count_shift);
				out.cold += ",\na &= ";
				put_dec(out.cold, shared_offset_mask);
				out.cold += ";\n";
			}
			out.cold += norm;
		} else
			out.cold += ";\n";
		at = end;
	}
}

// The flag stores of a long compare, add or subtract carried into the
// conditional branch right after it: the branch takes its condition from the
// operation's operands, and the stores (their text, the fields they write)
// are made on the branch's ways out that need the flags, not before the
// branch.
struct carried_flags {
	std::string text;
	u64 writes = 0;
	// The store of X alone (an add or subtract), for a way out where the
	// next body overwrites every other field the stores write first; empty
	// where the operation leaves X.
	std::string x_text;
};

// Where an end chains to the block `block`, its body written right there
// (write) instead of a jump to it, the end's deferred calls left to it.
// block null: none.
struct body_copy {
	const lean_block *block = nullptr;
	std::function<void()> write;
};

// The ';' of the line last written where that line is one expression
// statement: the next line, where it is one too and follows at once, joins
// it with the comma operator ("a = b,\nc(d);"), which evaluates its operands
// in order with a sequence point between them; TinyCC saves its work of a
// statement for each join (it looks ahead one token at every statement that
// starts with a name, to tell a label, and allocates to push it back).
struct statement_join {
	const text_buf *text = nullptr;
	size_t at = 0;
	// Ends an expression statement's line.
	void end(text_buf &to)
	{
		text = &to;
		at = to.size();
		to += ";\n";
	}
	// Before an expression statement's line.
	void join(text_buf &to) const
	{
		if (text == &to && at + 2 == to.size())
			to.data()[at] = ',';
	}
	// A deferred call's text, joined where its first and last lines may be.
	void call(text_buf &to, lean_text &out, const m68000_lean_call &c, const m68000_lean_fill &fill)
	{
		if (c.first_joins)
			join(to);
		call_text(to, out, c, fill);
		if (c.last_joins) {
			text = &to;
			at = to.size() - 2;
		}
	}
};

// The end of a lean path, end number end_number of block `block` (with the
// calls deferred to it and the flag store carried into it): the cycles, the
// stores and the jump to the next block's lean body or to the block's exact
// end.
void lean_end(lean_text &out, size_t block, u32 end_number,
              const std::vector<const m68000_lean_call *> &calls, const carried_flags &carried,
              const m68000_lean_fill &fill, const std::vector<instruction_record> &records,
              const std::vector<lean_block> &lean, const body_copy &copy)
{
	const m68000_lean_end &end = m68000_lean_ends[end_number];
	const m68000_lean_item *items = m68000_lean_items + end.first_item;
	const m68000_lean_item *items_end = items + end.item_count;
	statement_join joins;
	auto store = [&fill, &joins](text_buf &to, const m68000_lean_item &i) {
		joins.join(to);
		to += "L.";
		to += m68000_lean_fields[i.field];
		to += " = ";
		fill.value(to, i.value);
		joins.end(to);
	};
	text_buf &text = out.hot;
	// The cycles: counted in the budget test of a chained body (against its
	// budget), else alone. Where the next body is chained, the way for a
	// budget that does not cover it (Y<fallback>) lies in the cold code; an
	// end whose block's budget covers the next body's (test_dropped) goes on
	// untested.
	int fallback = -1;
	size_t next = 0;
	u64 kill = 0;
	const lean_block *n = chained_next(out, block, end_number, records, lean, next, kill);
	bool tested = n && !test_dropped(lean, block, next);
	// The cycles alone: an expression statement TinyCC reads in fewer tokens
	// without parentheses (the same code).
	auto cycles = [&end, &joins](text_buf &to) {
		to += "L.m_icount -= ";
		put_dec(to, end.cycles);
		joins.end(to);
	};
	if (n && !tested)
		cycles(text);
	else if (n) {
		fallback = out.labels++;
		text += "if((L.m_icount -= ";
		put_dec(text, end.cycles);
		text += ") <= ";
		put_dec(text, u32(n->budget));
		text += ") goto " M68K_LABEL_FALLBACK;
		put_dec(text, u32(fallback));
		text += ";\n";
	}
	if (n) {
		// A call whose results nothing looked at: not made where the next
		// body overwrites them all first, nor here where the next body is
		// written right after and makes them on its own ways out.
		u64 needed = carried.writes & ~kill;
		if (needed == x_flag_field() && !carried.x_text.empty())
			text += carried.x_text;
		else if (needed)
			text += carried.text;
		for (const m68000_lean_call *c : calls)
			if (copy.block != n && (c->writes & ~kill))
				joins.call(text, out, *c, fill);
		for (const m68000_lean_item *i = items; i != items_end; i++)
			if (i->pending && !(kill >> i->field & 1))
				store(text, *i);
		if (copy.block == n)
			copy.write();
		else {
			text += "goto " M68K_LABEL_BODY;
			put_hex(text, records[next].address);
			text += ";\n";
			out.jumped[next]++;
		}
		if (!tested)
			return;
	} else
		cycles(text);
	text_buf &rest = fallback < 0 ? text : out.cold;
	if (fallback >= 0) {
		rest += M68K_LABEL_FALLBACK;
		put_dec(rest, u32(fallback));
		rest += ":\n";
	}
	rest += carried.text;
	for (const m68000_lean_call *c : calls)
		joins.call(rest, out, *c, fill);
	if (end.store != ~0u) {
		joins.join(rest);
		rest += "lean_f";
		put_dec(rest, end.store);
		rest += "(&L";
		// The module-time values through the table, the locals as arguments.
		if (end.table) {
			rest += ", ";
			table_argument(rest, out);
		}
		for (const m68000_lean_item *i = items; i != items_end; i++) {
			s64 v = 0;
			if (!i->pending)
				continue;
			if (end.table && number_of(i->value, fill.slots, v))
				out.consts.push_back(u32(v));
			else {
				rest += ", ";
				fill.value(rest, i->value);
			}
		}
		rest += ");\n";
	} else
		for (const m68000_lean_item *i = items; i != items_end; i++)
			if (i->pending)
				store(rest, *i);
	// A budget that does not cover a lean-only next body ends the slice's
	// compiled part there: that body's guard refuses the start for the same
	// budget, so the way through the end label, the dispatcher and the guard
	// would only reach the module's hand-over to the handlers. W goes there at
	// once (out of the module as at the end label where the budget is spent).
	if (fallback >= 0 && m68000_lean_reports[n->t - m68000_lean_templates].status == LEAN_FAST) {
		rest += "goto " M68K_LABEL_SLICE_END ";\n";
		out.slice_ends = true;
	} else {
		rest += "goto " M68K_LABEL_END;
		rest += fill.address;
		rest += ";\n";
	}
}

// Calls f(piece) for each piece of both renderings of a block (lazy and
// eager) that its module-time branches keep.
template <class F> void both_renderings(lean_scratch &scratch, const lean_block &b, F f)
{
	active_control(scratch, b, false, f);
	if (b.t->eager_piece_count)
		active_control(scratch, b, true, f);
}

// Names a rendering's locals: each gets the next free local of its type in
// the function; taken counts those of each type (by its index in out.locals)
// the block has given already.
void name_locals(lean_text &out, u32 first, u32 count, m68000_lean_fill &fill, std::vector<int> &taken)
{
	// The rendering's locals by number, and the types, made room for once.
	u32 numbers = u32(fill.locals.size());
	u8 types = 0;
	for (u32 l = first; l < first + count; l++) {
		numbers = std::max(numbers, m68000_lean_locals[l].number + 1u);
		types = std::max(types, u8(m68000_lean_locals[l].type + 1));
	}
	fill.locals.resize(numbers);
	if (out.local_type_index.size() < types)
		out.local_type_index.resize(types, -1);
	for (u32 l = first; l < first + count; l++) {
		const m68000_lean_local &local = m68000_lean_locals[l];
		// The type's place in the function's list of locals, by the type's
		// number.
		int &at = out.local_type_index[local.type];
		if (at < 0) {
			at = int(out.locals.size());
			out.locals.push_back({m68000_lean_types[local.type], 0});
		}
		size_t index = size_t(at);
		if (taken.size() <= index)
			taken.resize(index + 1, 0);
		int k = taken[index]++;
		fill.locals[local.number].set(u32(index), u32(k));
		int &most = out.locals[index].second;
		most = std::max(most, k + 1);
	}
}

// The text of the entry n of m68000_lean_calls.
std::string call_string(lean_text &out, u32 n, const m68000_lean_fill &fill)
{
	std::string to;
	call_text(to, out, m68000_lean_calls[n], fill);
	return to;
}

// Appends a form over a long operation's operands b and a (their texts).
void put_form(text_buf &to, const m68000_lean_form &f, const std::string &b, const std::string &a)
{
	for (u32 i = f.first_piece; i < f.first_piece + f.piece_count; i++) {
		const m68000_lean_piece &p = m68000_lean_form_pieces[i];
		if (p.kind == LEAN_OPERAND_B)
			to += b;
		else if (p.kind == LEAN_OPERAND_A)
			to += a;
		else
			to.append(m68000_lean_text + p.text, p.length);
	}
}

// Whether block k's lean body is worth writing a second time right after a
// long compare, add or subtract (block k - 1, its template t): a conditional
// branch with no label or cold code of its own, one of whose ends goes on to
// a body that overwrites every flag the operation's stores write (elsewhere
// the copy saves nothing and costs compile work).
bool branch_to_copy(lean_text &out, const m68000_lean_template &t,
                    const std::vector<instruction_record> &records, const std::vector<lean_block> &lean,
                    size_t k)
{
	if (k >= records.size() || !lean[k].ok || !lean[k].t->branch_cc)
		return false;
	u64 writes = m68000_lean_calls[t.compare + 2].writes;
	// An add or subtract's X is stored alone (a line of its own) on a way
	// out whose next body overwrites all the other fields first.
	u64 alone = t.operation == 2 ? 0 : x_flag_field();
	const lean_block &b = lean[k];
	bool ok = true, pays = false;
	active_control(*out.scratch, b, false, [&](const m68000_lean_piece &p) {
		ok = ok && p.kind != LEAN_ADDRESS && p.kind != LEAN_COLD;
		size_t next = 0;
		u64 kill = 0;
		if (p.kind == LEAN_END && chained_next(out, k, p.arg, records, lean, next, kill))
			pays = pays || !(writes & ~kill & ~alone);
	});
	return ok && pays;
}

// The droppable readers of block k's rendering (the eager one or the lazy)
// that the ends written leave out, bit n for its reader n: a pending latch
// whose field the next body overwrites first, a deferred call all of whose
// fields it does, at an end chained without a budget test (no cold way
// stores them all), and every reader whose end the block never reaches.
u32 readers_left_out(lean_text &out, size_t k, bool eager, const std::vector<instruction_record> &records,
                     const std::vector<lean_block> &lean)
{
	const lean_block &b = lean[k];
	const m68000_lean_template &t = *b.t;
	const m68000_lean_reader *readers =
	        m68000_lean_readers + (eager ? t.eager_first_reader : t.first_reader);
	const u32 count = eager ? t.eager_reader_count : t.reader_count;
	if (!count)
		return 0;
	u32 seen = 0, left_out = 0;
	std::vector<const m68000_lean_call *> &calls = out.scratch->calls;
	calls.clear();
	active_control(*out.scratch, b, eager, [&](const m68000_lean_piece &p) {
		if (p.kind == LEAN_CALL)
			calls.push_back(&m68000_lean_calls[p.arg]);
		if (p.kind != LEAN_END)
			return;
		size_t next = 0;
		u64 kill = 0;
		bool untested =
		        chained_next(out, k, p.arg, records, lean, next, kill) && test_dropped(lean, k, next);
		for (u32 n = 0; n < count; n++) {
			const m68000_lean_reader &r = readers[n];
			bool gone = false;
			if (r.end == p.arg)
				gone = kill >> m68000_lean_items[m68000_lean_ends[p.arg].first_item + r.item]
				                       .field &
				       1;
			else if (r.call == ~0u || std::find(calls.begin(), calls.end(),
			                                    &m68000_lean_calls[r.call]) == calls.end())
				continue;
			else
				gone = !(m68000_lean_calls[r.call].writes & ~kill);
			seen |= 1u << n;
			left_out |= u32(untested && gone) << n;
		}
		calls.clear();
	});
	return left_out | (~seen & ((1u << count) - 1));
}

// The pieces (segments of m68000_lean_pieces) and locals a block's body is
// written from.
struct body_rendering {
	body_rendering() = default;
	body_rendering(const body_rendering &) = delete; // segments may point at whole
	m68000_lean_segment whole{};
	const m68000_lean_segment *segments = &whole;
	u32 segment_count = 1, first_local = 0, local_count = 0;
	bool first_joins = false;
};

// Block k's rendering (the eager one or the lazy) as one segment, or, where
// its ends leave out some of its droppable readers (never where a branch is
// copied into the body: own), the rendering without the lines only they read.
void choose_rendering(body_rendering &r, lean_text &out, size_t k, bool eager, bool own,
                      const std::vector<instruction_record> &records, const std::vector<lean_block> &lean)
{
	const m68000_lean_template &t = *lean[k].t;
	r.whole = {eager ? t.eager_first_piece : t.first_piece, eager ? t.eager_piece_count : t.piece_count};
	r.first_local = eager ? t.eager_first_local : t.first_local;
	r.local_count = eager ? t.eager_local_count : t.local_count;
	r.first_joins = eager ? t.eager_first_joins : t.first_joins;
	if (u32 left_out = own ? 0 : readers_left_out(out, k, eager, records, lean)) {
		const m68000_lean_rendering &v =
		        m68000_lean_renderings[(eager ? t.eager_first_rendering : t.first_rendering) +
		                               left_out - 1];
		r.segments = m68000_lean_segments + v.first_segment;
		r.segment_count = v.segment_count;
		r.first_local = v.first_local;
		r.local_count = v.local_count;
		r.first_joins = v.first_joins;
	}
}

} // namespace

void m68000_module_writer::lean_body(size_t j)
{
	lean_text &out = lean_out;
	const std::vector<instruction_record> &records = *module_records;
	const instruction_record &r = records[j];
	const m68000_lean_template &t = *lean[j].t;
	m68000_lean_fill fill{lean[j].slots, hex(r.address), rom_word(r.address), {}};
	// A long compare (or add, subtract) followed by a conditional branch:
	// the branch is written again right after it, its condition from the
	// operation's operands, and the flags stored on the branch's ways out
	// that need them.
	body_copy copy;
	if (t.compare && branch_to_copy(out, t, records, lean, j + 1))
		copy.block = &lean[j + 1];
	// The lazy rendering, or the eager one where the flags are looked at.
	bool eager = !copy.block && t.eager_piece_count && flags_needed(out, records, lean, j);
	// A body with a branch copied into it pastes the operation's texts apart
	// from the body: it takes its own rendering.
	body_rendering rendering;
	choose_rendering(rendering, out, j, eager, copy.block != nullptr, records, lean);

	// Scratch kept from one body to the next: the names of the locals, the
	// locals given by the index of their type in out.locals, the calls
	// deferred to the next end.
	std::vector<local_name> &names = scratch.names;
	std::vector<int> &taken = scratch.taken;
	std::vector<const m68000_lean_call *> &calls = scratch.calls;
	fill.locals.swap(names);
	fill.locals.clear();
	taken.clear();
	calls.clear();
	name_locals(out, rendering.first_local, rendering.local_count, fill, taken);
	int ends = 0; // the ends written, the copy's among them
	if (copy.block)
		copy.write = [&, j] {
			const lean_block &b = lean[j + 1];
			m68000_lean_fill branch{
			        b.slots, hex(records[j + 1].address), rom_word(records[j + 1].address), {}};
			// Its locals apart from the compare's, which its ways out read.
			name_locals(out, b.t->first_local, b.t->local_count, branch, taken);
			out.hot += "++n;\n";
			std::string prefix = call_string(out, t.compare - 1, fill);
			if (!prefix.empty())
				out.hot += prefix + "\n";
			std::string b_text = call_string(out, t.compare, fill);
			std::string a_text = call_string(out, t.compare + 1, fill);
			// The flags stored from the operands by one call; X alone by a
			// line (X is the carry: of b - a, b below a; of b + a, a sum
			// below b).
			carried_flags flags{call_string(out, t.compare + 2, fill),
			                    m68000_lean_calls[t.compare + 2].writes,
			                    {}};
			if (t.operation != 2 && (flags.writes & x_flag_field())) {
				text_buf x;
				put_form(x, m68000_lean_carry_stores[t.operation], b_text, a_text);
				flags.x_text = x.view();
			}
			// The copied branch's calls deferred to its ends, apart from
			// those of the body it is written in.
			std::vector<const m68000_lean_call *> branch_calls;
			active_pieces(
			        b.t->first_piece, b.t->piece_count, b.slots, [&](const m68000_lean_piece &p) {
				        if (p.kind == LEAN_BRANCH_COND)
					        put_form(out.hot,
					                 m68000_lean_branch_forms
					                         [t.operation * m68000_lean_form_conditions +
					                          p.arg],
					                 b_text, a_text);
				        else if (p.kind == LEAN_CALL)
					        branch_calls.push_back(&m68000_lean_calls[p.arg]);
				        else if (p.kind == LEAN_END) {
					        ends++;
					        lean_end(out, j + 1, p.arg, branch_calls, flags, branch,
					                 records, lean, {});
					        branch_calls.clear();
				        } else
					        put_piece(out.hot, out, p, branch);
			        });
		};

	lean_text::body_mark mark;
	mark.address = r.address;
	mark.block = u32(j);
	mark.hot_at = out.hot.size();
	out.hot += M68K_LABEL_BODY;
	out.hot += fill.address;
	out.hot += rendering.first_joins ? ":\n++n,\n" : ":\n++n;\n";
	size_t cold_from = out.cold.size();
	mark.cold_from = cold_from;
	bool cold = false;
	active_segments(rendering.segments, rendering.segment_count, lean[j].slots,
	                [&](const m68000_lean_piece &p) {
		                switch (p.kind) {
		                case LEAN_COLD:
			                cold = true;
			                break;
		                case LEAN_CALL:
			                calls.push_back(&m68000_lean_calls[p.arg]);
			                break;
		                case LEAN_END:
			                ends++;
			                lean_end(out, j, p.arg, calls, {}, fill, records, lean, copy);
			                calls.clear();
			                break;
		                default:
			                put_piece(cold ? out.cold : out.hot, out, p, fill);
		                }
	                });
	share_cold(out, cold_from);
	mark.cold_to = out.cold.size();
	// A body that ends in a jump to the body written right after it falls
	// through instead.
	if (j + 1 < records.size() && lean[j + 1].ok) {
		text_buf &jump = scratch.jump;
		jump.clear();
		jump += "goto " M68K_LABEL_BODY;
		put_hex(jump, records[j + 1].address);
		jump += ";\n";
		if (out.hot.size() >= jump.size() &&
		    out.hot.view().substr(out.hot.size() - jump.size()) == jump.view()) {
			out.hot.resize(out.hot.size() - jump.size());
			out.jumped[j + 1]--;
			mark.through = ends == 1 && !copy.block;
		}
	}
	out.marks.push_back(mark);
	names.swap(fill.locals);
}

// The ends of both renderings count: a branch's lazy rendering is also
// written into the body before it (body_copy), whichever its own body is.
void choose_budgets(lean_text &out, const std::vector<instruction_record> &records,
                    std::vector<lean_block> &lean)
{
	lean_scratch &s = *out.scratch;
	s.chains.clear();
	s.chain_first.assign(records.size(), 0);
	s.chain_count.assign(records.size(), 0);
	for (size_t j = records.size(); j-- > 0;) {
		lean_block &b = lean[j];
		if (!b.ok)
			continue;
		int own = lean_max_cycles(*b.t, b.slots);
		b.budget = own;
		size_t first = s.chains.size();
		both_renderings(s, b, [&](const m68000_lean_piece &p) {
			if (p.kind != LEAN_END)
				return;
			size_t next = 0;
			u64 kill = 0;
			bool chained = find_chained_next(s, p.arg, j, records, lean, next, kill);
			s.chains.push_back({p.arg, chained, u32(next), kill});
			if (chained && test_dropped(lean, j, next))
				b.budget = std::max(b.budget, own + lean[next].budget);
		});
		s.chain_first[j] = u32(first);
		s.chain_count[j] = u32(s.chains.size() - first);
	}
}

namespace
{

// Whether the line of text at `at` is an exit's label: Y<n> (a budget
// fallback) or XL<n>_<address> (an exit of a body), the cold code's only
// labels besides the shared sequences' (C<n>), which other bodies reach too.
bool exit_label(std::string_view text, size_t at, size_t eol)
{
	static constexpr std::string_view fallback = M68K_LABEL_FALLBACK, body_exit = M68K_LABEL_BODY_EXIT;
	size_t k = at;
	bool is_exit = text.substr(at, body_exit.size()) == body_exit;
	if (is_exit)
		k += body_exit.size();
	else if (text.substr(at, fallback.size()) == fallback)
		k += fallback.size();
	else
		return false;
	size_t digits = k;
	while (k < eol && digit(text[k]))
		k++;
	if (k == digits)
		return false;
	if (is_exit) {
		if (k == eol || text[k] != '_')
			return false;
		for (k++; k < eol && std::isxdigit(u8(text[k])); k++)
			;
	}
	return k + 1 == eol && text[k] == ':';
}

// Where the line at `at` (before `to`) is "a = <offset>;" with an offset
// within shared_offset_mask: the offset, and the end of the line; else 0.
size_t folded_offset(std::string_view text, size_t at, size_t to, u32 &offset)
{
	if (at >= to || text.compare(at, 4, "a = "))
		return 0;
	size_t k = at + 4;
	u64 v = 0;
	size_t digits = k;
	while (k < to && digit(text[k]) && v <= shared_offset_mask)
		v = v * 10 + u32(text[k++] - '0');
	if (k == digits || v > shared_offset_mask || k + 1 >= to || text[k] != ';' || text[k + 1] != '\n')
		return 0;
	offset = u32(v);
	return k + 1;
}

template <class Out> void put_count(Out &to, const char *op, u32 n)
{
	to += "n ";
	to += op;
	to += ' ';
	put_dec(to, n);
	to += ";\n";
}

} // namespace

void count_runs(lean_text &out, const std::vector<u32> &by_name)
{
	std::vector<lean_text::body_mark> &marks = out.marks;
	if (marks.empty())
		return;
	// The runs: a body goes on into the next where its one end falls into
	// it and no jump names the next.
	std::vector<u32> place(marks.size()), length(marks.size());
	for (size_t i = 0; i < marks.size();) {
		size_t j = i;
		while (j + 1 < marks.size() && marks[j].through && j + 1 - i < 0xffff) {
			if (out.jumped[marks[j + 1].block])
				break;
			j++;
		}
		for (size_t k = i; k <= j; k++) {
			place[k] = u32(k - i);
			length[k] = u32(j - i + 1);
		}
		i = j + 1;
	}

	text_buf hot, cold;
	std::string stubs;
	hot.reserve(out.hot.size());
	cold.reserve(out.cold.size() + out.cold.size() / 8);
	size_t hot_done = 0, cold_done = 0;
	for (size_t i = 0; i < marks.size(); i++) {
		const lean_text::body_mark &m = marks[i];
		u32 rest = length[i] - place[i]; // this body and those after it in the run
		// The body's label and count: "F<address>:\n++n;\n" (or "++n,"
		// where it joins the body's first line).
		const size_t letters = sizeof(M68K_LABEL_BODY) - 1;
		size_t label_end = m.hot_at + letters + hex_digits(m.address) + 2;
		size_t count_end = label_end + 5;
		const char count_ends = out.hot.data()[count_end - 2];
		hot.append(out.hot, hot_done, m.hot_at - hot_done);
		if (!place[i]) {
			hot.append(out.hot, m.hot_at, label_end - m.hot_at);
			if (rest == 1)
				hot += "++n";
			else {
				hot += "n += ";
				put_dec(hot, rest);
			}
			hot += count_ends;
			hot += '\n';
		} else {
			// Reached by falling from the body before, or through the
			// module's table (its host function counts the rest); the ways
			// in by name take the label F<address> in the cold code, which
			// counts the rest of the run.
			marks[i].inside = true;
			marks[i].rest = u16(rest);
			std::string_view address =
			        out.hot.view().substr(m.hot_at + letters, label_end - m.hot_at - letters - 2);
			hot += M68K_LABEL_RUN_BODY;
			hot += address;
			hot += ":\n";
			if (std::binary_search(by_name.begin(), by_name.end(), m.address)) {
				stubs += M68K_LABEL_BODY;
				stubs += address;
				stubs += ":\n";
				if (rest == 1)
					stubs += "++n;\n";
				else
					put_count(stubs, "+=", rest);
				stubs += "goto " M68K_LABEL_RUN_BODY;
				stubs += address;
				stubs += ";\n";
			}
		}
		hot_done = count_end;
		// The exits of a body before the run's last give back the bodies
		// after it.
		if (rest > 1) {
			// The text up to each exit's label copied at once.
			for (size_t at = m.cold_from; at < m.cold_to;) {
				size_t eol = out.cold.find('\n', at);
				if (exit_label(out.cold, at, eol)) {
					cold.append(out.cold, cold_done, eol + 1 - cold_done);
					cold_done = eol + 1;
					// An exit into a shared sequence sets a to the
					// sequence's offset: the count rides in a's high
					// bits, one statement fewer (share_cold).
					u32 offset = 0;
					size_t next_eol = folded_offset(out.cold, eol + 1, m.cold_to, offset);
					if (next_eol && rest - 1 <= max_folded_count) {
						cold += "a = ";
						put_dec(cold, offset + ((rest - 1) << count_shift));
						cold += ";\n";
						at = cold_done = next_eol + 1;
						continue;
					}
					put_count(cold, "-=", rest - 1);
				}
				at = eol + 1;
			}
		}
	}
	hot.append(out.hot, hot_done, std::string::npos);
	cold.append(out.cold, cold_done, std::string::npos);
	out.hot = std::move(hot);
	cold += stubs;
	out.cold = std::move(cold);
}

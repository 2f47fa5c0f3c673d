// The locals of a lean body as the module writes it, tidied. The generator
// drops a template's dead locals, but some become dead, or read once, only
// at module time, when the chained next body has made a latch store
// unneeded: a register's low word read for a latch nobody stores, then
// sign-extended into another. TinyCC keeps every local in memory, so each
// such line costs a store and a load on every pass. The writer notes where
// it names each local (m68000_lean_fill::uses), so nothing here reads the
// text but the few lines it changes. A line the generator joined to the
// next with the comma operator ends in ','; where a dropped line ended a
// row, the line before it ends the row instead.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "recompiler/m68000_lean_tidy.h"
#include "recompiler/m68000_text.h"

namespace
{

// Whether a value calls a function (a name followed by its arguments; a
// cast is a parenthesis after a parenthesis) or assigns.
bool has_effect(std::string_view v)
{
	for (size_t i = 0; i < v.size(); i++) {
		char c = v[i];
		// Most characters are none of the four: their neighbours are looked
		// at only for these.
		if (c != '(' && c != '=' && c != '+' && c != '-')
			continue;
		char before = i ? v[i - 1] : ' ', after = i + 1 < v.size() ? v[i + 1] : ' ';
		if (c == '(' && word_char(before))
			return true;
		if (c == '=' && after != '=' && before != '=' && before != '!' && before != '<' &&
		    before != '>')
			return true;
		if ((c == '+' || c == '-') && after == c)
			return true;
	}
	return false;
}

// Whether a line is one statement, "target = value;" (or "target = value,"
// where the generator joined it to the next line), and where its " = " lies
// (npos: another line). A test's jump is no such line.
size_t one_assignment(std::string_view t)
{
	if (t.size() < 5 || (t.back() != ';' && t.back() != ',') || t.find(';') < t.size() - 1 ||
	    t.compare(0, 3, "if(") == 0)
		return std::string_view::npos;
	return t.find(" = ");
}

// One body's tidy: the two rewrites of its locals, then its hot text again.
class local_tidy
{
public:
	local_tidy(lean_text &out, const m68000_lean_fill &fill, const std::vector<lean_local_use> &uses,
	           size_t hot_from, tidy_scratch &scratch)
	    : out(out), fill(fill), uses(uses), hot_from(hot_from), by_local(scratch.by_local),
	      edits(scratch.edits), order(scratch.order), rest(scratch.rest), lines(scratch.lines),
	      line_text(scratch.line_text), hot(out.hot.view())
	{
		by_local.assign(fill.locals.size(), tidy_seen{});
		edits.clear();
		lines.clear();
		order.clear();
		for (const lean_local_use &u : uses) {
			tidy_seen &s = by_local[u.local];
			if (s.count < 2)
				s.at[s.count] = u.at;
			s.count++;
		}
	}
	void drop_unread();
	void fold_read_once();
	void rewrite();

private:
	u32 line_end(u32 at) const
	{
		const void *p = std::memchr(hot.data() + at, '\n', hot.size() - at);
		return p ? u32(static_cast<const char *>(p) - hot.data()) : u32(hot.size());
	}
	std::string_view text_of(const tidy_line_edit &e) const
	{
		return std::string_view(lines).substr(e.text_at, e.text_size);
	}
	tidy_line_edit *edit_of(u32 from)
	{
		for (tidy_line_edit &e : edits)
			if (e.from == from)
				return &e;
		return nullptr;
	}
	void drop(u32 from, u32 to)
	{
		if (tidy_line_edit *e = edit_of(from))
			e->dropped = true;
		else
			edits.push_back({from, to, true});
	}
	bool assignment(u32 local, u32 &from, u32 &to, std::string_view &value);
	void forget(u32 from, u32 to, u32 except);

	lean_text &out;
	const m68000_lean_fill &fill;
	const std::vector<lean_local_use> &uses;
	const size_t hot_from;
	std::vector<tidy_seen> &by_local;
	std::vector<tidy_line_edit> &edits;
	std::vector<u32> &order;
	std::string &rest, &lines, &line_text;
	std::string_view hot;
};

// The local's assignment where its first name in hot starts a line
// "V = value;" (its line's bounds; the value as the line reads now).
bool local_tidy::assignment(u32 local, u32 &from, u32 &to, std::string_view &value)
{
	u32 at = by_local[local].at[0];
	if (at == ~0u || at < hot_from || (at > hot_from && hot[at - 1] != '\n'))
		return false;
	from = at;
	to = line_end(at);
	std::string_view line = hot.substr(from, to - from);
	if (const tidy_line_edit *e = edit_of(from)) {
		if (e->dropped)
			return false;
		line = text_of(*e);
	}
	size_t name = fill.locals[local].size;
	if (one_assignment(line) != name)
		return false;
	value = line.substr(name + 3, line.size() - name - 4);
	return !has_effect(value);
}

// A dropped line's names of other locals are read no more.
void local_tidy::forget(u32 from, u32 to, u32 except)
{
	for (const lean_local_use &u : uses)
		if (u.at != ~0u && u.at >= from && u.at < to && u.local != except)
			by_local[u.local].count--;
}

// The assignments whose local nothing reads; one gone, those its value read
// may follow.
void local_tidy::drop_unread()
{
	for (bool more = true; more;) {
		more = false;
		for (u32 l = 0; l < by_local.size(); l++) {
			u32 from = 0, to = 0;
			std::string_view value;
			if (by_local[l].count != 1 || !assignment(l, from, to, value))
				continue;
			drop(from, to);
			forget(from, to, l);
			by_local[l].count = 0;
			more = true;
		}
	}
}

// A local read once, by the next line, which is one assignment and reads it
// in its value, is its value there, converted to its type: TinyCC keeps the
// value in a register instead of storing and loading it, and the line reads
// the value before it writes its target. In the text's order, so that a
// value written into the next line goes on with it.
void local_tidy::fold_read_once()
{
	for (u32 l = 0; l < by_local.size(); l++)
		if (by_local[l].count == 2 && by_local[l].at[1] != ~0u)
			order.push_back(l);
	std::sort(order.begin(), order.end(),
	          [this](u32 a, u32 b) { return by_local[a].at[0] < by_local[b].at[0]; });
	for (u32 l : order) {
		u32 from = 0, to = 0;
		std::string_view value;
		if (!assignment(l, from, to, value))
			continue;
		u32 use = by_local[l].at[1], next = to + 1;
		if (use < next || next >= hot.size())
			continue;
		u32 next_to = line_end(next);
		if (use >= next_to || edit_of(next))
			continue;
		std::string_view line = hot.substr(next, next_to - next);
		size_t eq = one_assignment(line);
		if (eq == std::string_view::npos || use - next < eq)
			continue;
		// Written apart first: the value may lie in lines (a line written
		// anew before), which the append may move.
		line_text.assign(line.substr(0, use - next));
		line_text += '(';
		line_text += out.locals[fill.locals[l].type].first;
		line_text += ')';
		bool word = std::all_of(value.begin(), value.end(), word_char);
		if (!word)
			line_text += '(';
		line_text += value;
		if (!word)
			line_text += ')';
		line_text += line.substr(use - next + fill.locals[l].size);
		drop(from, to);
		edits.push_back({next, next_to, false, u32(lines.size()), u32(line_text.size())});
		lines += line_text;
	}
}

// The hot text again from the first line changed.
void local_tidy::rewrite()
{
	if (edits.empty())
		return;
	std::sort(edits.begin(), edits.end(),
	          [](const tidy_line_edit &a, const tidy_line_edit &b) { return a.from < b.from; });
	rest.assign(hot.substr(edits.front().from));
	u32 base = edits.front().from, done = base;
	out.hot.resize(base);
	for (const tidy_line_edit &e : edits) {
		out.hot.append(rest.data() + (done - base), e.from - done);
		if (!e.dropped) {
			out.hot += text_of(e);
			out.hot += '\n';
		} else if (rest[e.to - 1 - base] == ';' && out.hot.size() >= 2 &&
		           out.hot.data()[out.hot.size() - 2] == ',')
			// The line before, joined to the dropped one, ends the row.
			out.hot.data()[out.hot.size() - 2] = ';';
		done = std::min(u32(base + rest.size()), e.to + 1);
	}
	out.hot.append(rest.data() + (done - base), base + rest.size() - done);
}

} // namespace

void tidy_lean_locals(lean_text &out, const m68000_lean_fill &fill, const std::vector<lean_local_use> &uses,
                      size_t hot_from, tidy_scratch &scratch)
{
	if (fill.locals.empty() || uses.empty())
		return;
	local_tidy tidy(out, fill, uses, hot_from, scratch);
	tidy.drop_unread();
	tidy.fold_read_once();
	tidy.rewrite();
}

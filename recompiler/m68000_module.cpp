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
#include <cctype>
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

// A value of an #END or #IF line: a number, or false for a local.
bool number_of(const std::string &text, s64 &v)
{
	std::string t = text;
	if (!t.empty() && t.front() == '(' && t.back() == ')')
		t = t.substr(1, t.size() - 2);
	if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-'))
		return false;
	char *end = nullptr;
	v = std::strtoll(t.c_str(), &end, 0);
	if (*end == 'u' || *end == 'U')
		end++;
	return *end == 0;
}

// The condition of an #IF line: "V" or "V == W".
bool condition_holds(const std::string &text)
{
	size_t eq = text.find(" == ");
	s64 a = 0, b = 0;
	if (eq == std::string::npos)
		return number_of(text, a) && a != 0;
	return number_of(text.substr(0, eq), a) && number_of(text.substr(eq + 4), b) && a == b;
}

// A line with the body's locals (v<n>) renamed to the function's.
std::string rename_locals(const std::string &line,
                          const std::vector<std::pair<std::string, std::string>> &names)
{
	if (names.empty())
		return line;
	std::string out;
	for (size_t i = 0; i < line.size();) {
		bool start = line[i] == 'v' &&
		             (i == 0 ||
		              !(std::isalnum(static_cast<unsigned char>(line[i - 1])) || line[i - 1] == '_'));
		size_t e = i + 1;
		while (start && e < line.size() && std::isdigit(static_cast<unsigned char>(line[e])))
			e++;
		if (start && e > i + 1 &&
		    (e == line.size() ||
		     !(std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_'))) {
			std::string token = line.substr(i, e - i);
			auto it = std::find_if(names.begin(), names.end(),
			                       [&token](const std::pair<std::string, std::string> &n) {
				                       return n.first == token;
			                       });
			out += it == names.end() ? token : it->second;
			i = e;
			continue;
		}
		out += line[i++];
	}
	return out;
}

// The declarations of the fused runs the module's lean bodies call.
std::string fused_declarations(const std::vector<lean_block> &lean)
{
	static const std::vector<std::string> lines = [] {
		std::vector<std::string> v;
		const char *p = m68000_lean_declarations;
		while (*p) {
			const char *nl = std::strchr(p, '\n');
			v.emplace_back(p, nl ? size_t(nl - p + 1) : std::strlen(p));
			p = nl ? nl + 1 : p + std::strlen(p);
		}
		return v;
	}();
	std::vector<bool> used(lines.size(), false);
	for (const lean_block &b : lean) {
		if (!b.ok)
			continue;
		for (const char *p = b.t->fused; (p = std::strstr(p, "lean_f")); p++) {
			size_t n = std::strtoul(p + 6, nullptr, 10);
			if (n < used.size())
				used[n] = true;
		}
	}
	std::string text;
	for (size_t n = 0; n < lines.size(); n++)
		if (used[n])
			text += lines[n];
	return text;
}

// A lean text with its placeholders filled: the slots' values, the block's
// labels, the address registers.
std::string lean_fill(const std::string &body, const m68000_lean_out &o, u32 a, u16 opcode)
{
	std::string address = hex(a);
	std::string sub;
	for (size_t i = 0; i < body.size();) {
		size_t close = body[i] == '@' ? body.find('@', i + 1) : std::string::npos;
		if (close == std::string::npos) {
			sub += body[i++];
			continue;
		}
		std::string token = body.substr(i + 1, close - i - 1);
		if (token.size() > 1 && token[0] == 'K' && std::isdigit(static_cast<unsigned char>(token[1])))
			sub += slot_text(o, std::atoi(token.c_str() + 1));
		else if (token == "N")
			sub += address;
		else if (token == "EXIT")
			sub += "X";
		else if (token == "END")
			sub += "E" + address;
		else if (token == "RXA")
			sub += address_register((opcode >> 9) & 7);
		else if (token == "RYA")
			sub += address_register(opcode & 7);
		else {
			sub += body[i++];
			continue;
		}
		i = close + 1;
	}
	return sub;
}

// The items "field=value" (a value the record does not hold yet) and
// "field:value" (one it holds) of an #END line or an entry list.
struct lean_item {
	std::string field, value;
	bool pending;
};

std::vector<lean_item> lean_items(const std::string &text)
{
	std::vector<lean_item> items;
	size_t at = 0;
	while (at < text.size()) {
		size_t next = text.find(' ', at);
		if (next == std::string::npos)
			next = text.size();
		std::string item = text.substr(at, next - at);
		at = next + 1;
		size_t sep = item.find_first_of("=:");
		if (sep != std::string::npos)
			items.push_back({item.substr(0, sep), item.substr(sep + 1), item[sep] == '='});
	}
	return items;
}

} // namespace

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
			if (!t.body)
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
			for (const lean_item &e :
			     lean_items(lean_fill(lean[j].t->entry, lean[j].slots, r.address, opcode)))
				// Every way into the block has tested the program counter and
				// the state already.
				if (e.pending && e.field != "m_pc" && e.field != "m_inst_state")
					text += " && S->" + e.field + " == " + e.value;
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
	std::string address = hex(r.address);
	std::string sub = lean_fill(lean[j].t->body, lean[j].slots, r.address, rom_word(r.address));

	out.hot += "F" + address + ":\n++n;\n";
	// #IF/#ELSE/#FI: branches on module-time values, resolved here.
	std::vector<std::pair<bool, bool>> conds; // (enclosing active, condition)
	bool active = true, cold = false;
	std::vector<std::string> calls;                         // #CALL lines before an #END
	std::vector<std::pair<std::string, std::string>> names; // the body's locals
	for (size_t at = 0; at < sub.size();) {
		size_t nl = sub.find('\n', at);
		if (nl == std::string::npos)
			nl = sub.size();
		std::string line = sub.substr(at, nl - at);
		at = nl + 1;
		if (line.compare(0, 8, "#LOCALS ") == 0) {
			// "name:type ...": each gets the next free local of its type.
			for (const lean_item &l : lean_items(line.substr(8))) {
				auto it = std::find_if(out.locals.begin(), out.locals.end(),
				                       [&l](const std::pair<std::string, int> &t) {
					                       return t.first == l.value;
				                       });
				if (it == out.locals.end())
					it = out.locals.insert(out.locals.end(), {l.value, 0});
				std::string global = "V";
				global += std::to_string(size_t(it - out.locals.begin()));
				global += '_';
				int k = 0;
				for (const auto &n : names)
					if (n.second.compare(0, global.size(), global) == 0)
						k++;
				names.push_back({l.field, global + std::to_string(k)});
				it->second = std::max(it->second, k + 1);
			}
			continue;
		}
		line = rename_locals(line, names);
		if (line.compare(0, 4, "#IF ") == 0) {
			conds.push_back({active, condition_holds(line.substr(4))});
			active = active && conds.back().second;
		} else if (line == "#ELSE") {
			active = conds.back().first && !conds.back().second;
		} else if (line == "#FI") {
			active = conds.back().first;
			conds.pop_back();
		} else if (!active)
			continue;
		else if (line == "#COLD")
			cold = true;
		else if (line.compare(0, 6, "#CALL ") == 0)
			calls.push_back(line.substr(6));
		else if (line.compare(0, 5, "#END ") == 0) {
			lean_end(out, line.substr(5), calls, records, lean, j);
			calls.clear();
		} else {
			std::string &to = cold ? out.cold : out.hot;
			to += line;
			to += '\n';
		}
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

void m68000_recompiler::lean_end(lean_text &out, const std::string &line,
                                 const std::vector<std::string> &calls,
                                 const std::vector<instruction_record> &records,
                                 const std::vector<lean_block> &lean, size_t j) const
{
	// "CYCLES field=value field:value ...".
	size_t sp = line.find(' ');
	std::string cycles = line.substr(0, sp);
	std::vector<lean_item> items = lean_items(sp == std::string::npos ? "" : line.substr(sp + 1));
	auto value_of = [&items](const char *field, s64 &v) {
		for (const lean_item &i : items)
			if (i.field == field)
				return number_of(i.value, v);
		return false;
	};
	std::string &text = out.hot;
	// The cycles: counted in the budget test of a chained body, else alone.
	std::string count = "(S->m_icount -= " + cycles + ")";
	// Where the next body is chained, the way for a budget that does not
	// cover it lies in the cold code.
	std::string fallback;

	// The next instruction: in this module, with a lean body whose entry
	// facts are the values this path leaves. Then only what that body may
	// look at before it writes it need be stored.
	const std::string address = hex(records[j].address);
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
		std::vector<lean_item> entry =
		        lean_items(lean_fill(n.t->entry, n.slots, next, rom_word(next)));
		std::string kill = std::string(" ") + n.t->kill + " ";
		bool facts = true;
		for (const lean_item &e : entry) {
			s64 want = 0, have = 0;
			if (e.pending &&
			    !(number_of(e.value, want) && value_of(e.field.c_str(), have) && want == have))
				facts = false;
			kill += e.field + " ";
		}
		if (facts) {
			fallback = "Y" + std::to_string(out.labels++);
			text += "if(" + count + " <= ";
			count.clear();
			put_dec(text, u32(n.t->max_cycles));
			text += ") goto " + fallback + ";\n";
			// A helper call whose results nothing looked at ("FIELDS TEXT"):
			// not made where the next body overwrites them all first.
			for (const std::string &c : calls) {
				size_t sp = c.find(' ');
				std::string fields = c.substr(0, sp) + ",";
				bool dead = true;
				for (size_t at = 0, comma;
				     (comma = fields.find(',', at)) != std::string::npos; at = comma + 1) {
					std::string word = " ";
					word.append(fields, at, comma - at);
					word += ' ';
					if (kill.find(word) == std::string::npos)
						dead = false;
				}
				if (!dead)
					text += c.substr(sp + 1) + "\n";
			}
			for (const lean_item &i : items)
				if (i.pending && kill.find(" " + i.field + " ") == std::string::npos)
					text += "S->" + i.field + " = " + i.value + ";\n";
			text += "goto F" + hex(next) + ";\n";
		}
	}
	if (!count.empty())
		text += count + ";\n";
	std::string &rest = fallback.empty() ? text : out.cold;
	if (!fallback.empty())
		rest += fallback + ":\n";
	for (const std::string &c : calls)
		rest += c.substr(c.find(' ') + 1) + "\n";
	for (const lean_item &i : items)
		if (i.pending)
			rest += "S->" + i.field + " = " + i.value + ";\n";
	rest += "goto E" + address + ";\n";
}

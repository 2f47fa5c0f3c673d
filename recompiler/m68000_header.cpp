// The header of a module's text, chosen by what the module calls.
#include "recompiler/m68000_header.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "recompiler/m68000_templates.h"

namespace
{

// Character classes of the scan: a character of a name, a blank.
enum : u8 { OTHER, NAME, BLANK };
struct char_classes {
	u8 of[256] = {};
	char_classes()
	{
		for (int c = 0; c < 256; c++)
			if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
			    c == '_')
				of[c] = NAME;
			else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
				of[c] = BLANK;
	}
};

// The items by name: an open-addressed table of their indexes, built once,
// behind a filter on the first character and the length together that turns
// most words away at once (keywords, the module's own functions).
class item_names
{
public:
	item_names()
	{
		std::fill(std::begin(m_slots), std::end(m_slots), empty);
		for (u32 n = 0; m68000_header_items[n].name; n++) {
			std::string_view name = m68000_header_items[n].name;
			m_length[n] = u8(name.size());
			m_lengths[u8(name[0])] |= length_bit(name);
			u32 at = slot(name);
			while (m_slots[at] != empty)
				at = (at + 1) & (size - 1);
			m_slots[at] = u16(n);
		}
	}
	// The index of the item of that name, or -1.
	int find(std::string_view name) const
	{
		if (!(m_lengths[u8(name[0])] & length_bit(name)))
			return -1;
		for (u32 at = slot(name); m_slots[at] != empty; at = (at + 1) & (size - 1)) {
			u16 n = m_slots[at];
			if (m_length[n] == name.size() &&
			    !std::memcmp(name.data(), m68000_header_items[n].name, name.size()))
				return n;
		}
		return -1;
	}

private:
	static constexpr u32 size = 1024; // several times the items (about 130), a power of two
	static constexpr u16 empty = 0xffff;
	static u32 slot(std::string_view name)
	{
		u32 h = u32(name.size());
		for (char c : name)
			h = h * 31 + u8(c);
		return (h ^ (h >> 10)) & (size - 1);
	}
	u16 m_slots[size];
	u8 m_length[size] = {};
	// By first character, bit n: a name of n characters (63: of 63 or more).
	u64 m_lengths[256] = {};
	static u64 length_bit(std::string_view name) { return u64(1) << std::min<size_t>(name.size(), 63); }
};

const item_names &names()
{
	static const item_names table;
	return table;
}

} // namespace

int m68000_header_item_index(std::string_view name)
{
	return name.empty() ? -1 : names().find(name);
}

std::string m68000_module_header(std::string_view body, std::vector<bool> *taken)
{
	return m68000_module_header(&body, 1, taken);
}

std::string m68000_module_header(const std::string_view *parts, size_t part_count, std::vector<bool> *taken)
{
	const item_names &table = names();
	static const char_classes classes;
	const u8 *of = classes.of;
	static const size_t count = [] {
		size_t n = 0;
		while (m68000_header_items[n].name)
			n++;
		return n;
	}();
	std::vector<bool> wanted(count, false);
	// Every item the text calls stands before an opening parenthesis, maybe
	// after blanks; a name after '.' or "->" is a field's.
	for (size_t part = 0; part < part_count; part++) {
		const char *begin = parts[part].data(), *end = begin + parts[part].size();
		for (const char *p = begin;
		     p != end && (p = static_cast<const char *>(std::memchr(p, '(', size_t(end - p)))); p++) {
			const char *last = p;
			while (last > begin && of[u8(last[-1])] == BLANK)
				last--;
			const char *first = last;
			while (first > begin && of[u8(first[-1])] == NAME)
				first--;
			if (first == last || (first > begin && (first[-1] == '.' || first[-1] == '>')))
				continue;
			int n = table.find(std::string_view(first, size_t(last - first)));
			if (n < 0 || wanted[size_t(n)])
				continue;
			const m68000_header_item &item = m68000_header_items[n];
			for (u32 k = 0; k < item.need_count; k++)
				wanted[m68000_header_needs[item.first_need + k]] = true;
		}
	}
	std::string text = m68000_header_always;
	for (size_t n = 0; n < count; n++)
		if (wanted[n])
			text += m68000_header_items[n].text;
	if (taken)
		*taken = std::move(wanted);
	return text;
}

std::string m68000_fused_declarations(const std::vector<u32> &fused)
{
	// A run's declaration, "void lean_f1(R*,u32);\n", split into its return
	// type, its name and its parameters; the runs sorted by signature (in
	// their given order within one), so that each signature's runs lie
	// together.
	struct split {
		std::string_view whole, ret, name, params;
	};
	std::vector<split> runs;
	runs.reserve(fused.size());
	for (u32 n : fused) {
		std::string_view d = m68000_lean_declarations[n];
		size_t name = d.find(' '), open = d.find('(', name);
		runs.push_back({d, d.substr(0, name), d.substr(name + 1, open - name - 1),
		                d.substr(open, d.rfind(')') + 1 - open)});
	}
	auto signature = [](const split &s) { return std::pair(s.params, s.ret); };
	std::stable_sort(runs.begin(), runs.end(),
	                 [&](const split &a, const split &b) { return signature(a) < signature(b); });
	std::string text;
	size_t types = 0;
	for (size_t i = 0, end; i < runs.size(); i = end) {
		const split &f = runs[i];
		for (end = i + 1; end < runs.size() && signature(runs[end]) == signature(f); end++) {
		}
		if (end == i + 1) {
			text += f.whole;
			continue;
		}
		std::string type = "lean_t" + std::to_string(types++);
		text.append("typedef ").append(f.ret).append(" ").append(type).append(f.params);
		text += ";\n" + type;
		for (size_t k = i; k < end; k++)
			text.append(k == i ? " " : ", ").append(runs[k].name);
		text += ";\n";
	}
	return text;
}

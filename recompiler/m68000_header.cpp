// The header of a module's text, chosen by what the module calls.
#include "recompiler/m68000_header.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{

bool identifier_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The items by name: an open-addressed table of their indexes, built once.
class item_names
{
public:
	item_names()
	{
		std::fill(std::begin(m_slots), std::end(m_slots), empty);
		for (u32 n = 0; m68000_header_items[n].name; n++) {
			std::string_view name = m68000_header_items[n].name;
			u32 at = slot(name);
			while (m_slots[at] != empty)
				at = (at + 1) & (size - 1);
			m_slots[at] = u16(n);
		}
	}
	// The index of the item of that name, or -1.
	int find(std::string_view name) const
	{
		for (u32 at = slot(name); m_slots[at] != empty; at = (at + 1) & (size - 1))
			if (name == m68000_header_items[m_slots[at]].name)
				return m_slots[at];
		return -1;
	}

private:
	static constexpr u32 size = 1024; // several times the items, a power of two
	static constexpr u16 empty = 0xffff;
	static u32 slot(std::string_view name)
	{
		u32 h = u32(name.size());
		for (char c : name)
			h = h * 31 + u8(c);
		return (h ^ (h >> 10)) & (size - 1);
	}
	u16 m_slots[size];
};

} // namespace

std::string m68000_module_header(std::string_view body)
{
	static const item_names names;
	static const size_t count = [] {
		size_t n = 0;
		while (m68000_header_items[n].name)
			n++;
		return n;
	}();
	std::vector<bool> wanted(count, false);
	// Every item the text calls stands before an opening parenthesis, maybe
	// after blanks; a name after '.' or "->" is a field.
	const char *begin = body.data(), *end = begin + body.size();
	for (const char *p = begin; (p = static_cast<const char *>(std::memchr(p, '(', size_t(end - p))));
	     p++) {
		const char *last = p;
		while (last > begin && (last[-1] == ' ' || last[-1] == '\t'))
			last--;
		const char *first = last;
		while (first > begin && identifier_char(first[-1]))
			first--;
		if (first == last || (first > begin && (first[-1] == '.' || first[-1] == '>')))
			continue;
		int n = names.find(std::string_view(first, size_t(last - first)));
		if (n < 0 || wanted[size_t(n)])
			continue;
		const m68000_header_item &item = m68000_header_items[n];
		for (u32 k = 0; k < item.need_count; k++)
			wanted[m68000_header_needs[item.first_need + k]] = true;
	}
	std::string text = m68000_header_always;
	for (size_t n = 0; n < count; n++)
		if (wanted[n])
			text += m68000_header_items[n].text;
	return text;
}

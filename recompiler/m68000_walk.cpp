// The walk: the instructions reachable from a list of entry addresses,
// following each instruction's length and fixed targets through the image,
// up to the bound of one module.
#include <algorithm>
#include <cstring>

#include "recompiler/m68000_recompiler.h"

std::vector<instruction_record> m68000_recompiler::discover(const std::vector<u32> &entries,
                                                            const m68000_template *templates, bool *cut) const
{
	std::vector<instruction_record> records;
	std::vector<u8> visited(m_mods.size(), 0);
	std::vector<u32> work;
	for (u32 e : entries)
		if (!(e & 1) && e < m_rom_size && e / 2 < m_mods.size() && !m_mods[e / 2])
			work.push_back(e);

	// Each record costs the compile about its template's text and a fixed
	// part (its block's lines, its lean body); an image of data that decodes
	// as instructions would otherwise become one module of a million.
	size_t template_bytes = 0;
	bool full = false;
	while (!work.empty() && !full) {
		u32 w = work.back();
		work.pop_back();
		if (!(w + 1 < m_rom_size))
			continue;
		for (;;) {
			if (visited[w / 2] || m_mods[w / 2])
				break;
			u16 opcode = rom_word(w);
			u16 state = m_decode[opcode];
			if (state >= M68K_TEMPLATE_COUNT || !templates[state].body)
				break;
			if (records.size() >= max_module_instructions ||
			    template_bytes >= max_module_template_bytes) {
				full = true;
				break;
			}
			u16 ext[4];
			for (u32 i = 0; i < 4; i++)
				ext[i] = w + 2 * i + 3 < m_rom_size ? rom_word(w + 2 + 2 * i) : 0;
			flow_info flow = state_flow(state, w, opcode, ext);
			// An instruction may end exactly at the end of the image.
			if (flow.length == 0 || w + flow.length > m_rom_size)
				break;
			visited[w / 2] = 1;
			records.push_back({w, flow});
			template_bytes += std::strlen(templates[state].body);
			for (s32 t = 0; t < flow.target_count; t++)
				if (flow.targets[t] < m_rom_size && !(flow.targets[t] & 1))
					work.push_back(flow.targets[t]);
			if (!(flow.falls_through && w + flow.length + 1 < m_rom_size))
				break;
			w += flow.length;
		}
	}
	if (cut)
		*cut = full;
	std::sort(records.begin(), records.end(),
	          [](const instruction_record &a, const instruction_record &b) {
		          return a.address < b.address;
	          });
	return records;
}

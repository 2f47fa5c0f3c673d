// The walk: the instructions reachable from a list of entry addresses,
// following each instruction's length and fixed targets through the image.
#include <algorithm>

#include "recompiler/m68000_recompiler.h"

std::vector<instruction_record> m68000_recompiler::discover(const std::vector<u32> &entries,
                                                            const m68000_template *templates) const
{
	std::vector<instruction_record> records;
	std::vector<u8> visited(m_mods.size(), 0);
	std::vector<u32> work;
	for (u32 e : entries)
		if (!(e & 1) && e < m_rom_size && e / 2 < m_mods.size() && !m_mods[e / 2])
			work.push_back(e);

	while (!work.empty()) {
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
			u16 ext[4];
			for (u32 i = 0; i < 4; i++)
				ext[i] = w + 2 * i + 3 < m_rom_size ? rom_word(w + 2 + 2 * i) : 0;
			flow_info flow = decode_flow(w, opcode, ext);
			// An instruction may end exactly at the end of the image.
			if (flow.length == 0 || w + flow.length > m_rom_size)
				break;
			visited[w / 2] = 1;
			records.push_back({w, flow});
			for (s32 t = 0; t < flow.target_count; t++)
				if (flow.targets[t] < m_rom_size && !(flow.targets[t] & 1))
					work.push_back(flow.targets[t]);
			if (!(flow.falls_through && w + flow.length + 1 < m_rom_size))
				break;
			w += flow.length;
		}
	}
	std::sort(records.begin(), records.end(),
	          [](const instruction_record &a, const instruction_record &b) {
		          return a.address < b.address;
	          });
	return records;
}

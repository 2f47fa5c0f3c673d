// The walk: the instructions reachable from a list of entry addresses,
// following each instruction's length and fixed targets through the image,
// up to the bound of one module.
//
// Compiled programs reach much of their code through registers: a routine's
// address loaded with LEA, PEA or MOVE.L # and called through the register
// (a comparison function handed to a sort, a helper kept in an address
// register across a loop), the cases of a switch through a table of offsets
// after a JMP (2,PC,Xn), and routines through a table of their addresses
// whose own address the program takes. The walk takes those addresses too, once
// everything reachable by fixed targets is taken, where the code at the
// address looks like code (plausible_code): an address that is data would
// otherwise compile as instructions that never run. An address taken
// wrongly costs compile work only: compiled code is entered only where the
// program counter is, and the code at an address is the same however the
// walk came to it.
#include <algorithm>
#include <cstring>

#include "recompiler/m68000_recompiler.h"

namespace
{

// The instructions a straight run from a taken address may decode before it
// must end (a branch, jump or return) or reach code already walked: data
// that decodes as instructions runs into a word that is none long before.
constexpr int max_plausible_run = 256;
// A switch table has at most this many entries.
constexpr u32 max_table_entries = 1024;
// A walk tries at most this many taken addresses (each costs up to a
// plausible run's decoding): an image of data full of what looks like
// switch tables costs no more than a module's worth.
constexpr size_t max_taken = 16 * 1024;
// The walk's marks of a halfword: the start of an instruction walked, and
// a word that is no instruction's start (inside one walked, or a switch
// table): a taken address there, or a run from one that comes there, is
// not code the program runs.
constexpr u8 walked_start = 1;
constexpr u8 not_a_start = 2;
// A taken address already tried, as code and as a table of addresses.
constexpr u8 taken_tried = 4;
// One of the walk's entries: taken whatever the bound's counts say.
constexpr u8 walk_entry = 8;
// A start the device does not count, 2-10 bytes past an instruction the walk
// takes as run: the next of its straight run (a conditional branch's
// fall-through included: the branch not taken runs on into it), or a short
// forward branch's target. Taken as run too.
constexpr u8 run_follows = 16;
// A table of code addresses (routines called through it) has at most this
// many entries.
constexpr u32 max_address_table_entries = 256;
// The 68000's exception vectors, 256 of them.
constexpr u32 vector_table_bytes = 0x400;
constexpr u16 stop_opcode = 0x4e72;
// ORI.B #imm,D0, what zeros and small numbers decode as (zero fill, tables
// of offsets, exception vectors): no compiler's code in practice.
constexpr u16 small_number_opcode = 0x0000;

} // namespace

bool m68000_recompiler::take_address(u32 a, std::vector<u32> &taken) const
{
	if ((a & 1) || a < 4 * seeded_vectors || !(a + 1 < m_rom_size))
		return false;
	if (taken.size() < max_taken)
		taken.push_back(a);
	return true;
}

void m68000_recompiler::note_taken_addresses(u32 address, u16 opcode, const u16 ext[4],
                                             std::vector<u32> &taken, std::vector<u8> &marks) const
{
	auto take = [&](u32 a) { take_address(a & 0xffffff, taken); };
	// The effective address of LEA <ea>,An and PEA <ea> in the forms that
	// name a fixed address: (xxx).W, (xxx).L and (d16,PC).
	if ((opcode & 0xf1f8) == 0x41f8 || (opcode & 0xfff8) == 0x4878) {
		switch (opcode & 7) {
		case 0:
			take(u32(s32(s16(ext[0]))));
			return;
		case 1:
			take(u32(ext[0]) << 16 | ext[1]);
			return;
		case 2:
			take(address + 2 + u32(s32(s16(ext[0]))));
			return;
		default:
			return;
		}
	}
	// MOVE.L #imm,<ea> and MOVEA.L #imm,An.
	if ((opcode & 0xf03f) == 0x203c) {
		take(u32(ext[0]) << 16 | ext[1]);
		return;
	}
	// JMP (2,PC,Xn): a switch whose table of 16-bit offsets, from the
	// table's start, follows the jump. The cases' code follows the table,
	// so the table ends before the nearest case after it; it ends too at
	// an entry that cannot be a case (odd, or outside the image).
	if (opcode == 0x4efb && (ext[0] & 0x1ff) == 2) {
		const u32 base = address + 4;
		u32 end = m_rom_size;
		for (u32 k = 0; k < max_table_entries && base + 2 * k + 2 <= end; k++) {
			u32 target = base + u32(s32(s16(rom_word(base + 2 * k))));
			target &= 0xffffff;
			if ((target & 1) || !(target + 1 < m_rom_size))
				return;
			marks[(base + 2 * k) / 2] |= not_a_start;
			take(target);
			if (target > base)
				end = std::min(end, target);
		}
	}
}

void m68000_recompiler::note_address_table(u32 address, std::vector<u32> &taken) const
{
	// The exception vectors are a table of addresses too: the walk takes
	// only those it seeds the first module with.
	if (address < vector_table_bytes)
		return;
	for (u32 k = 0; k < max_address_table_entries && address + 4 * k + 4 <= m_rom_size; k++) {
		u32 a = address + 4 * k;
		if (!take_address(u32(rom_word(a)) << 16 | rom_word(a + 2), taken))
			return;
	}
}

bool m68000_recompiler::decode_at(u32 address, const m68000_template *templates, walked_instruction &d) const
{
	d.opcode = rom_word(address);
	d.state = m_decode[d.opcode];
	if (d.state >= M68K_TEMPLATE_COUNT || !templates[d.state].body)
		return false;
	for (u32 i = 0; i < 4; i++)
		d.ext[i] = address + 2 * i + 3 < m_rom_size ? rom_word(address + 2 + 2 * i) : 0;
	d.flow = state_flow(d.state, address, d.opcode, d.ext);
	// An instruction may end exactly at the end of the image.
	return d.flow.length != 0 && address + d.flow.length <= m_rom_size;
}

bool m68000_recompiler::plausible_code(u32 address, const std::vector<u8> &marks,
                                       const m68000_template *templates) const
{
	u32 w = address;
	for (int i = 0; i < max_plausible_run; i++) {
		if ((w & 1) || !(w + 1 < m_rom_size))
			return false;
		if ((marks[w / 2] & walked_start) || m_mods[w / 2])
			return true;
		walked_instruction d;
		if ((marks[w / 2] & not_a_start) || !decode_at(w, templates, d) ||
		    d.opcode == small_number_opcode)
			return false;
		if (!d.flow.falls_through)
			return true;
		w += d.flow.length;
	}
	return false;
}

u32 m68000_recompiler::fall_in_start(u32 address, const m68000_template *templates) const
{
	if ((address & 1) || address >= m_rom_size)
		return 0;
	// The farthest: a start on the way may be counted too (the first of a
	// timeslice is, wherever it falls).
	u32 found = 0;
	for (u32 back = 2; back <= max_fall_in && back <= address; back += 2) {
		u32 b = address - back;
		u8 h = m_heat[b / 2];
		if (!h)
			continue;
		if (h == 255 || m_mods[b / 2])
			break;
		u32 w = b;
		walked_instruction d;
		while (w < address && decode_at(w, templates, d) && d.flow.falls_through)
			w += d.flow.length;
		if (w == address)
			found = b;
	}
	return found;
}

std::vector<instruction_record> m68000_recompiler::discover(const std::vector<u32> &entries,
                                                            const m68000_template *templates, bool *cut,
                                                            const walk_bound *bound_or_null,
                                                            size_t *template_bytes_out) const
{
	const walk_bound bound = bound_or_null ? *bound_or_null : module_bound();
	std::vector<instruction_record> records;
	std::vector<u8> marks(m_mods.size(), 0);
	std::vector<u32> work;
	for (u32 e : entries)
		if (!(e & 1) && e < m_rom_size && e / 2 < m_mods.size() && !m_mods[e / 2]) {
			work.push_back(e);
			marks[e / 2] |= walk_entry;
		}
	// Addresses the walked code takes (note_taken_addresses), in the order
	// found; walked once the fixed targets are exhausted.
	std::vector<u32> taken;
	size_t next_taken = 0;

	// Each record costs the compile about its template's text and a fixed
	// part (its block's lines, its lean body); an image of data that decodes
	// as instructions would otherwise become one module of a million.
	size_t template_bytes = 0;
	bool full = false;
	while (!full) {
		if (work.empty()) {
			if (next_taken == taken.size())
				break;
			u32 t = taken[next_taken++];
			if ((marks[t / 2] & ~run_follows) || m_mods[t / 2])
				continue;
			if (plausible_code(t, marks, templates)) {
				work.push_back(t);
				continue;
			}
			// Not code: perhaps a table of the addresses of routines
			// called through it (a state machine's handlers).
			marks[t / 2] |= taken_tried;
			note_address_table(t, taken);
			continue;
		}
		u32 w = work.back();
		work.pop_back();
		if (!(w + 1 < m_rom_size))
			continue;
		for (;;) {
			if ((marks[w / 2] & walked_start) || m_mods[w / 2])
				break;
			// With counts, an instruction that has not run on the handlers
			// since its count last fell to 0 ends the run. Only the starts
			// of blocks are counted: what follows a counted start in its
			// straight run has run too.
			if (bound.run_only && !bound.run_only[w / 2] &&
			    !(marks[w / 2] & (walk_entry | run_follows)))
				break;
			walked_instruction d;
			if (!decode_at(w, templates, d))
				break;
			if (!records.empty() && (records.size() >= bound.instructions ||
			                         template_bytes >= bound.template_bytes)) {
				full = true;
				break;
			}
			const flow_info &flow = d.flow;
			marks[w / 2] |= walked_start;
			for (u32 i = 2; i < flow.length; i += 2)
				marks[(w + i) / 2] |= not_a_start;
			records.push_back({w, flow});
			template_bytes += std::strlen(templates[d.state].body);
			if (flow.falls_through && w + flow.length + 1 < m_rom_size)
				marks[(w + flow.length) / 2] |= run_follows;
			for (s32 t = 0; t < flow.target_count; t++)
				if (flow.targets[t] < m_rom_size && !(flow.targets[t] & 1)) {
					if (m68000_straight_run_start(flow.targets[t], w))
						marks[flow.targets[t] / 2] |= run_follows;
					work.push_back(flow.targets[t]);
				}
			note_taken_addresses(w, d.opcode, d.ext, taken, marks);
			// A STOP waits for an interrupt, whose return comes back to
			// the next instruction.
			if (d.opcode == stop_opcode && w + flow.length + 1 < m_rom_size)
				work.push_back(w + flow.length);
			if (!(flow.falls_through && w + flow.length + 1 < m_rom_size))
				break;
			w += flow.length;
		}
	}
	if (cut)
		*cut = full;
	if (template_bytes_out)
		*template_bytes_out = template_bytes;
	std::sort(records.begin(), records.end(),
	          [](const instruction_record &a, const instruction_record &b) {
		          return a.address < b.address;
	          });
	return records;
}

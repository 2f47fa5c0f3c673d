// The recompiler's record: binding to a program image, the two compile
// operations the board calls, and the lookup hook the execute loop calls at
// every instruction start outside compiled code.
#include "recompiler/m68000_recompiler.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <functional>
#include <memory>

#include <libtcc.h>
#include <sys/mman.h>

#include "recompiler/m68000_module_writer.h"

m68000_recompiler::m68000_recompiler() : m_writer(std::make_unique<m68000_module_writer>()) {}

m68000_recompiler::~m68000_recompiler()
{
	delete_modules();
}

void m68000_recompiler::delete_modules()
{
	m_free_modules.clear();
	for (recompiled_module &module : m_modules)
		release_module(module);
	m_modules.clear();
}

void m68000_recompiler::release_module(recompiled_module &module)
{
	if (module.state)
		tcc_delete(module.state);
	if (module.code)
		munmap(module.code, module.code_bytes);
	module = recompiled_module{};
}

void m68000_recompiler::init(const u16 *rom, u32 size, const u16 *decode)
{
	delete_modules();
	m_pending.clear();
	m_carried.clear();
	m_rom = rom;
	m_rom_size = size;
	m_lean_pages = nullptr;
	m_decode = decode;
	m_compiled_insns = 0;
	m_compile_ms = 0;
	m_replaced_modules = 0;
	m_dumped = 0;
	m_exit[0] = m_exit[1] = 0;
	for (module_link &l : m_links)
		l = module_link{};
	m_free_modules.clear();
	// Sized here and never again until the next init: every module holds
	// pointers into m_mods and m_ents.
	size_t halfwords = size / 2;
	m_mods.assign(halfwords, 0);
	m_ents.assign(halfwords, 0);
	m_failed.assign(halfwords, 0);
	m_asks.assign(halfwords, 0);
	m_heat.assign(halfwords, 0);
	m_window_frames = 0;
	m_fast = {m_heat.data(), u32(halfwords), 0};
	set_fast_below();
	m_chain.assign(max_modules + 1, nullptr);
	m_pending.reserve(max_pending);
}

size_t m68000_recompiler::live_modules() const
{
	return size_t(std::count_if(m_modules.begin(), m_modules.end(),
	                            [](const recompiled_module &m) { return m.entry != nullptr; }));
}

size_t m68000_recompiler::live_instructions() const
{
	size_t n = 0;
	for (const recompiled_module &m : m_modules)
		if (m.entry)
			n += m.records.size();
	return n;
}

bool m68000_recompiler::compile_initial(const std::vector<u32> &seeds, std::string &error,
                                        const m68000_template *templates)
{
	using clock = std::chrono::steady_clock;
	auto start = clock::now();
	std::vector<u32> list = seeds;
	auto word = [this](u32 address) -> u32 { return address + 2 <= m_rom_size ? rom_word(address) : 0; };
	// Vector 0 is the initial stack pointer, not code.
	for (u32 n = 1; n < seeded_vectors; n++) {
		u32 vector = (word(4 * n) << 16) | word(4 * n + 2);
		u32 address = vector & 0xffffff;
		if (address < m_rom_size && !(vector & 1))
			list.push_back(address);
	}
	// With a heat gate, a program that one module holds is compiled whole
	// now (its code fits the host's caches); a larger one as its code is
	// seen to run often.
	if (m_gate.entries) {
		bool cut = false;
		discover(list, templates, &cut);
		return cut || compile_module(list, error, templates);
	}
	// Modules of the full bound while the next, expected to take as long
	// as the last, ends within the power-on time.
	for (;;) {
		auto begun = clock::now();
		bool cut = false;
		if (!compile_module(list, error, templates, &cut))
			return false;
		if (!cut)
			return true;
		list.erase(std::remove_if(list.begin(), list.end(),
		                          [&](u32 a) { return !uncompiled_code(a, templates); }),
		           list.end());
		auto now = clock::now();
		double spent = std::chrono::duration<double, std::milli>(now - start).count();
		double last = std::chrono::duration<double, std::milli>(now - begun).count();
		if (list.empty() || spent + last > m_pace.power_on_ms)
			break;
	}
	// The seeds left wait for the compiles after the frames, after the
	// addresses the program is seen to run.
	for (size_t i = 0; i < list.size() && i < max_carried; i++)
		m_carried.push_back({list[i], 0});
	return true;
}

bool m68000_recompiler::uncompiled_code(u32 address, const m68000_template *templates) const
{
	walked_instruction d;
	return !(address & 1) && address < (m_rom_size & ~1u) && !m_mods[address / 2] &&
	       decode_at(address, templates, d);
}

std::vector<m68000_recompiler::carried_address> m68000_recompiler::pending_by_heat()
{
	// Each address once, in the order first met (the carried ones first),
	// its asks summed in m_asks by halfword.
	std::vector<carried_address> list;
	list.reserve(m_carried.size() + m_pending.size());
	auto ask = [&](u32 a, u32 asks) {
		// lookup_block queues only even addresses inside the image; anything
		// else in the list could not be compiled or flagged.
		if ((a & 1) || a >= (m_rom_size & ~1u) || m_mods[a / 2] || m_failed[a / 2])
			return;
		if (!m_asks[a / 2]++)
			list.push_back({a, 0});
		m_asks[a / 2] += asks;
	};
	for (const carried_address &c : m_carried)
		ask(c.address, c.asks);
	for (u32 a : m_pending)
		ask(a, 1);
	m_carried.clear();
	m_pending.clear();
	for (carried_address &c : list) {
		c.asks = m_asks[c.address / 2] - 1;
		m_asks[c.address / 2] = 0;
	}
	std::stable_sort(list.begin(), list.end(),
	                 [](const carried_address &x, const carried_address &y) { return x.asks > y.asks; });
	return list;
}

bool m68000_recompiler::compile_pending(std::string &error, const m68000_template *templates)
{
	std::vector<carried_address> list = pending_by_heat();
	if (list.empty()) {
		// A merge only where nothing else was compiled: a frame's compile
		// stays within the bound of one module.
		if (const module_link *l = hottest_link())
			return merge_modules(merge_group(*l), error, templates);
		return true;
	}
	// The walk takes the last entry first: the hottest last. With a heat
	// gate, the device looks up only the starts of blocks, so a loop whose
	// first instruction is queued but entered from the code before it would
	// start its every run on the handlers: the counted start that runs into
	// it is walked just before it.
	std::vector<u32> entries;
	entries.reserve(2 * list.size());
	for (auto it = list.rbegin(); it != list.rend(); ++it) {
		entries.push_back(it->address);
		if (u32 b = m_gate.entries ? fall_in_start(it->address, templates) : 0)
			entries.push_back(b);
	}
	bool cut = false;
	walk_bound bound = frame_bound();
	if (m_gate.entries)
		bound.run_only = m_heat.data();
	if (!compile_module(entries, error, templates, &cut, &bound))
		return false;
	// What cannot be compiled is never queued again. After a walk cut
	// short at the bound an address may merely not have been reached: the
	// hottest are carried to the next compile, in their order; the others
	// are queued again when they run.
	for (const carried_address &c : list) {
		if (cut && m_carried.size() == max_carried)
			break;
		if (m_mods[c.address / 2])
			continue;
		if (!uncompiled_code(c.address, templates))
			m_failed[c.address / 2] = 1;
		else if (cut)
			m_carried.push_back(c);
	}
	return true;
}

m68000_recompiler::walk_bound m68000_recompiler::frame_bound() const
{
	walk_bound bound = module_bound();
	// Aimed below the budget: the same compile's time varies by a fifth
	// from one run to the next on a busy machine.
	double kb = (frame_aim * m_pace.frame_ms - m_pace.module_ms) / m_pace.ms_per_template_kb;
	if (!(kb > 0))
		kb = 0;
	bound.template_bytes = size_t(std::min(kb * 1024, double(max_module_template_bytes)));
	return bound;
}

double m68000_recompiler::expected_ms(size_t template_bytes) const
{
	return m_pace.module_ms + double(template_bytes) / 1024 * m_pace.ms_per_template_kb;
}

void m68000_recompiler::note_compile_time(size_t template_bytes, double ms)
{
	// Small modules tell the fixed part of a compile, not its pace.
	if (!m_pace.learn || template_bytes < min_learnt_template_bytes)
		return;
	double sample = std::max(ms - m_pace.module_ms, 0.0) / (double(template_bytes) / 1024);
	// Quicker to learn a slower pace than a faster one: a compile that
	// takes longer than expected costs a frame.
	double weight = sample > m_pace.ms_per_template_kb ? 0.5 : 0.125;
	m_pace.ms_per_template_kb += weight * (sample - m_pace.ms_per_template_kb);
}

void m68000_recompiler::frame_done()
{
	if (!m_gate.entries || ++m_window_frames < m_gate.window_frames)
		return;
	m_window_frames = 0;
	// The 255 of a compiled start stays: a count halved below the gate's
	// would keep the lookup's fast path from its module. Counts of code not
	// compiled stop at most_heat, so 255 is a compiled start's alone and the
	// pass reads the counts only. (One pass over bytes, which the compiler
	// vectorises.)
	u8 *heat = m_heat.data();
	for (size_t i = 0, n = m_heat.size(); i < n; i++)
		heat[i] = heat[i] == 255 ? u8(255) : u8(heat[i] >> 1);
}

void m68000_recompiler::forget_address(u32 address)
{
	size_t i = address / 2;
	if (i < m_mods.size())
		m_mods[i] = 0, m_ents[i] = 0, m_failed[i] = 0, m_heat[i] = 0;
}

size_t m68000_recompiler::link_index(u32 key)
{
	return (key * link_hash) >> 24 & (link_slots - 1);
}

void m68000_recompiler::note_link(u32 from, u32 to)
{
	u32 key = from << 16 | to;
	module_link &l = m_links[link_index(key)];
	if (l.key != key)
		l = module_link{key, 0};
	l.count++;
}

// Next to note_link, which it counts with (inlined here).
void *m68000_recompiler::leave(const m68k_regs *s, m68000_dispatch *d, void *const *t, m68k_regs *device,
                               int depth)
{
	m68000_recompiler &r = *d->owner;
	u32 a = s->m_pc - 2;
	u32 b = a < d->bound ? d->mods[a >> 1] : 0;
	if (b && depth < max_chain_depth && r.m_chain[b]) {
		// Counted as the lookup counts a jump between modules.
		r.note_link(d->me, b);
		auto callee = reinterpret_cast<int (*)(m68k_regs, int, m68k_regs *, int)>(r.m_chain[b]);
		d->chained = callee(*s, int(d->ents[a >> 1]), device, depth + 1);
		return t[d->blocks + 3];
	}
	r.note_exit(a, d->me);
	return t[d->blocks + 1];
}

bool m68000_recompiler::merge_pays(u64 jumps, size_t instructions) const
{
	return jumps >= m_merge.min_jumps + u64(m_merge.jumps_per_instruction) * instructions;
}

bool m68000_recompiler::merged_fits(size_t instructions, size_t text_bytes, size_t template_bytes) const
{
	return instructions <= max_module_instructions && text_bytes <= max_merged_text_bytes &&
	       expected_ms(template_bytes) <= m_pace.frame_ms;
}

const m68000_recompiler::module_link *m68000_recompiler::hottest_link() const
{
	const module_link *best = nullptr;
	u64 best_count = 0;
	for (const module_link &l : m_links) {
		u32 from = l.key >> 16, to = l.key & 0xffff;
		if (!l.count || from == to || from > m_modules.size() || to > m_modules.size())
			continue;
		const recompiled_module &a = m_modules[from - 1], &b = m_modules[to - 1];
		u32 back_key = to << 16 | from;
		const module_link &back = m_links[link_index(back_key)];
		u64 count = u64(l.count) + (back.key == back_key ? back.count : 0);
		size_t n = a.records.size() + b.records.size();
		if (!a.entry || !b.entry ||
		    !merged_fits(n, a.text_bytes + b.text_bytes, a.template_bytes + b.template_bytes) ||
		    !merge_pays(count, n))
			continue;
		if (!best || count > best_count) {
			best = &l;
			best_count = count;
		}
	}
	return best;
}

std::vector<u32> m68000_recompiler::merge_group(const module_link &hot) const
{
	std::vector<u32> group = {hot.key >> 16, hot.key & 0xffff};
	auto in_group = [&group](u32 m) { return std::find(group.begin(), group.end(), m) != group.end(); };
	// The jumps between each other module and the pair, both ways.
	std::vector<std::pair<u64, u32>> jumps;
	for (const module_link &l : m_links) {
		u32 from = l.key >> 16, to = l.key & 0xffff;
		if (!l.count || in_group(from) == in_group(to))
			continue;
		u32 other = in_group(from) ? to : from;
		if (other > m_modules.size() || !m_modules[other - 1].entry)
			continue;
		auto it = std::find_if(jumps.begin(), jumps.end(),
		                       [other](const std::pair<u64, u32> &j) { return j.second == other; });
		if (it == jumps.end())
			jumps.push_back({l.count, other});
		else
			it->first += l.count;
	}
	std::sort(jumps.begin(), jumps.end(), std::greater<>());
	size_t n = 0, bytes = 0, template_bytes = 0;
	for (u32 m : group) {
		n += m_modules[m - 1].records.size();
		bytes += m_modules[m - 1].text_bytes;
		template_bytes += m_modules[m - 1].template_bytes;
	}
	// A module joins where its own jumps to and from the pair pay for
	// compiling its instructions too, while the merged module stays within
	// its bound.
	for (const auto &[count, other] : jumps) {
		const recompiled_module &m = m_modules[other - 1];
		if (!merge_pays(count, m.records.size()) ||
		    !merged_fits(n + m.records.size(), bytes + m.text_bytes,
		                 template_bytes + m.template_bytes))
			continue;
		group.push_back(other);
		n += m.records.size();
		bytes += m.text_bytes;
		template_bytes += m.template_bytes;
	}
	return group;
}

bool m68000_recompiler::merge_due() const
{
	return hottest_link() != nullptr;
}

m68000_module_entry m68000_recompiler::lookup_block(void *ctx, u32 pc, int *k)
{
	m68000_recompiler *r = static_cast<m68000_recompiler *>(ctx);
	// The fast path (the device takes it itself where given start_counts):
	// a start outside the image (the whole opcode word must lie in it: for
	// an even image size that is simply pc < m_rom_size), or of code not
	// compiled, counted while its count stays below the gate's. A count
	// that reaches it (and is queued), most_heat or 255 (saturated, or
	// compiled), a module's exit to weigh or no gate take the slow one, out
	// of line.
	if (m68000_only_counted(r->m_fast, pc))
		return nullptr;
	return r->find_block(pc, k);
}

__attribute__((noinline)) m68000_module_entry m68000_recompiler::find_block(u32 pc, int *k)
{
	u32 i = pc >> 1;
	u16 module = m_mods[i];
	// A module that left for pc just before: a jump between modules.
	if (u32 from = m_exit[1]) {
		if (module && from != module && m_exit[0] == pc)
			note_link(from, module);
		drop_exit();
	}
	if (module) {
		*k = int(m_ents[i]);
		return m_modules[module - 1].entry;
	}
	// With a heat gate, queued once the count reaches the gate's; the count
	// of code that runs on the handlers saturates at most_heat and stays.
	if (m_gate.entries) {
		u8 &h = m_heat[i];
		if (h >= most_heat || ++h != m_gate.entries)
			return nullptr;
	}
	return queue(pc);
}

__attribute__((noinline)) m68000_module_entry m68000_recompiler::queue(u32 pc)
{
	if (!m_failed[pc >> 1] && m_pending.size() < max_pending)
		m_pending.push_back(pc);
	return nullptr;
}

// Module text declares the page table in C and indexes it as (a >> 12) & 0xfff.
static_assert(m68000_pages::shift == 12 && m68000_pages::count == 4096,
              "the module header's page table assumes 4 KB pages");

void m68000_recompiler::set_pages(const m68000_pages *pages)
{
	m_lean_pages = nullptr;
	if (!pages || !m_rom || m_rom_size < 2)
		return;
	for (u32 p = 0; p << m68000_pages::shift < m_rom_size && p < m68000_pages::count; p++)
		if (pages->read[p] != m_rom + p * m68000_pages::words_per_page || pages->write[p])
			return;
	m_lean_pages = pages;
}

// The parts of the test machine that do not depend on the board: the bus
// log and the watcher around the lookup hook.
#include "tools/m68k_fuzz/test_machine.h"

#include <cstdio>

namespace fuzz
{

void bus_log::add(const bus_event &e)
{
	for (u64 v : {u64(e.address), u64(e.data) << 16 | e.mask, u64(e.write) << 8 | e.redo, e.cycle,
	              u64(u32(e.icount_after))}) {
		hash ^= v;
		hash *= 0x100000001b3ull;
		hash ^= hash >> 29;
	}
	last[count % kept] = e;
	count++;
}

std::string bus_log::describe() const
{
	std::string s;
	u64 first = count > kept ? count - kept : 0;
	for (u64 i = first; i < count; i++) {
		const bus_event &e = last[i % kept];
		char line[160];
		std::snprintf(line, sizeof line,
		              "\n    #%llu cycle %llu %s %06x mask %04x data %04x%s icount %d",
		              (unsigned long long)i, (unsigned long long)e.cycle, e.write ? "write" : "read ",
		              e.address, e.mask, e.data, e.redo ? " redo" : "", e.icount_after);
		s += line;
	}
	return s.empty() ? " (none)" : s;
}

namespace
{
// The module the watcher hands out, and its machine: the execute loop calls
// the entry right after the lookup, on the same thread.
thread_local m68000_module_entry t_entry;
thread_local test_machine *t_machine;
} // namespace

void test_machine::watch(std::vector<u64> *states, std::vector<u64> *addresses)
{
	m68000_cpu &c = cpu();
	if (c.m_block_lookup != &test_machine::lookup) {
		real_lookup_ = c.m_block_lookup;
		real_ctx_ = c.m_block_lookup_ctx;
		real_counts_ = c.m_block_counts;
	}
	states_ = states;
	addresses_ = addresses;
	// The watcher sees every start: the device counts none itself.
	c.m_block_lookup = &test_machine::lookup;
	c.m_block_lookup_ctx = this;
	c.m_block_counts = nullptr;
}

m68000_module_entry test_machine::lookup(void *ctx, u32 pc, int *k)
{
	test_machine *m = static_cast<test_machine *>(ctx);
	if (m->states_)
		(*m->states_)[m->cpu().m_inst_state]++;
	if (m->addresses_ && pc / 2 < m->addresses_->size())
		(*m->addresses_)[pc / 2]++;
	if (!m->real_lookup_)
		return nullptr;
	m68000_module_entry e = m->real_lookup_(m->real_ctx_, pc, k);
	if (!e)
		return nullptr;
	t_entry = e;
	t_machine = m;
	return &test_machine::entry;
}

int test_machine::entry(m68k_regs *regs, int k)
{
	test_machine *m = t_machine;
	int n = t_entry(regs, k);
	if (regs->m_inst_substate) {
		m->module_yields++;
		m->yielded_in_module = true;
	}
	return n;
}

} // namespace fuzz

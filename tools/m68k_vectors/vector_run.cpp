#include "tools/m68k_vectors/vector_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "cpu68k/m68000_cpu.h"
#include "recompiler/m68000_recompiler.h"

namespace m68k_vectors
{

namespace
{

// Instruction starts a test may contain: the instruction, and the exception
// state (illegal, privilege, line A/F) it may select without an instruction
// end. A further start is the next instruction or a state that never ends.
constexpr int MAX_STARTS = 2;

// Partial handler calls allowed when finishing an instruction after the
// budget: each call makes at most one access, so this is far beyond any
// instruction; it only bounds a handler that makes no progress.
constexpr int MAX_FINISH_CALLS = 1000;

// Function code of an access made inside compiled code. A module keeps the
// access kind and the status register in its own copy of the record, which
// the bus does not see, so the function code of such an access is unknown
// here and not compared (a write cut off by an address error is made by the
// device's handler, whose function code is known).
constexpr u8 FC_IN_MODULE = 0xFF;

// The recompiler's program image for compiled runs: the whole 24-bit space,
// the test's words and 0 elsewhere, as the test's memory reads. Under the
// fast rendering's pages the device reads it too.
constexpr u32 IMAGE_BYTES = 0x1000000;
// Compiled modules kept before the recompiler starts over.
constexpr size_t MODULES_KEPT = 256;

std::string hex(u64 v, int digits)
{
	char buf[24];
	std::snprintf(buf, sizeof buf, "0x%0*llX", digits, (unsigned long long)v);
	return buf;
}

const char *lanes(bool upper, bool lower)
{
	if (upper && lower)
		return "word";
	if (upper)
		return "upper byte";
	if (lower)
		return "lower byte";
	return "no lanes";
}

std::string describe(bool write, u32 address, bool upper, bool lower, const std::string &data, u32 fc,
                     s64 time, bool address_error = false)
{
	return std::string(write ? "write " : "read ") + hex(address, 6) + " " + lanes(upper, lower) + " " +
	       data +
	       (fc == FC_IN_MODULE ? std::string(" from compiled code") : " fc " + std::to_string(fc)) +
	       " at cycle " + std::to_string(time) + (address_error ? " (address error)" : "");
}

// What the previous instruction's last access, the fetch of the word now in
// irc, leaves in the access kind latch: a program read.
constexpr u16 PREFETCH_SSW = SSW_PROGRAM | SSW_R;

// The fast rendering of a state, or null.
const m68000_lean_template *lean_rendering(u16 state)
{
	return state < M68K_TEMPLATE_COUNT && m68000_lean_templates[state].piece_count
	               ? &m68000_lean_templates[state]
	               : nullptr;
}

// Makes a module count the entries of its lean body at address: the label
// that the entry guard jumps to gets an increment of *counter, a host
// variable, so the board's modules carry nothing of it. The counter's
// address is a static of the module: this TinyCC truncates a store to a
// constant 64-bit address. False when the text has no lean body there.
bool count_lean_entries(std::string &text, u32 address, const unsigned *counter)
{
	char label[24];
	std::snprintf(label, sizeof label, "\nF%X:\n", address);
	size_t at = text.find(label);
	if (at == std::string::npos)
		return false;
	text.insert(at + std::strlen(label), "++*lean_entries;\n");
	char pointer[80];
	std::snprintf(pointer, sizeof pointer, "static unsigned *lean_entries = (unsigned *)0x%llXull;\n",
	              (unsigned long long)reinterpret_cast<uintptr_t>(counter));
	text.insert(0, pointer);
	return true;
}

} // namespace

std::string state_name(u16 state)
{
	if (state >= u32(M68K_STATE_COUNT))
		return "state " + std::to_string(state) + " (out of range)";
	const char *name = m68000_state_infos[state].name;
	return "state " + std::to_string(state) + (name && *name ? std::string(" ") + name : "");
}

const char *no_fast_rendering(u16 state)
{
	if (lean_rendering(state))
		return nullptr;
	// The generator's report says why a state has none.
	static std::vector<std::string> texts(M68K_TEMPLATE_COUNT);
	if (state >= M68K_TEMPLATE_COUNT || !m68000_lean_reports[state].reason)
		return "no fast rendering";
	std::string &text = texts[state];
	if (text.empty())
		text = std::string("no fast rendering: ") + m68000_lean_reports[state].reason;
	return text.c_str();
}

struct vector_runner::machine {
	// One bus access as the device made it, or a word write at an odd
	// address that it cut off (aborted): the bus never sees that one, the
	// device tells the trace of it.
	struct bus_access {
		bool write;
		bool aborted;
		u32 address; // as the bus saw it: even, 24 bits, bit 24 for CPU space
		u16 mask;    // byte lanes
		u16 data;    // the active lanes only
		u8 fc;
		s64 time;   // start cycle, counted from the start of the test
		s64 thrown; // cycles the redo requests had taken off the budget by then
	};

	// Where the test's memory lives for the device and the bus.
	enum class memory_kind {
		bus,        // the map below, every access on the bus
		test_pages, // the plain-page pass: every 4 KB page that holds a word
		            // of the test is a plain-memory page, and those pages,
		            // not the map, hold the words of their addresses
		image       // the fast rendering's pass: the recompiler's image,
		            // read through read-only pages, written by the bus
	};

	m68000_cpu cpu;
	memory_kind where = memory_kind::bus;
	std::unordered_map<u32, u16> memory; // keyed by even 24-bit address
	std::unique_ptr<m68000_pages> pages;
	std::unordered_map<u32, std::vector<u16>> page_words; // keyed by page number
	std::vector<bus_access> log;
	s64 time_base = 0;           // budgets of the earlier calls plus this call's budget
	bool redo = false;           // ask once for every access to be made again
	size_t redone_at = SIZE_MAX; // log length when the last redo was asked
	s64 thrown = 0;              // cycles those requests took off the budget
	bool write_refused = false;  // the last access attempted was a refused write
	int starts = 0;              // instruction starts seen by the lookup hook
	std::string stopped;         // what the hook stopped, if anything
	// The budget ends right after this bus access (its index in the log).
	size_t cut_at = SIZE_MAX;
	// The budget goes beyond the test: the next instruction start ends the
	// run, and the budget left then is not spent.
	bool stop_at_next_start = false;
	s64 unspent = 0;

	// Compiled runs.
	bool compiled = false;
	bool in_module = false;               // the device is running a module's code
	m68000_module_entry module = nullptr; // what the recompiler served
	int entered = 0;                      // instructions modules started in this run
	std::unique_ptr<m68000_recompiler> recompiler;
	std::vector<u16> image;       // the recompiler's program image
	std::vector<u32> image_words; // addresses this test put into it
	// Words of the image the bus wrote in this run, with their old values.
	std::vector<std::pair<u32, u16>> image_undo;
	std::unique_ptr<m68000_pages> image_pages; // every page reads the image
	bool compilable = false;                   // the test's state has a template body
	instruction_record record;                 // the test's instruction, as the walk finds it
	std::string compile_error;
	unsigned lean_entries = 0; // bumped by the module's lean body
	static machine *running;   // for module_entry, which gets no context

	// Start cycle of an access made now: the bus call comes before the
	// access's cycles are counted.
	s64 now() const { return time_base - cpu.m_icount; }

	u8 function_code() const
	{
		u32 space = cpu.m_base_ssw & 3;
		if (space == SSW_CPU)
			return 7;
		return u8(((cpu.m_sr & SR_S) ? 4 : 0) | space);
	}

	// In redo mode the first attempt of each access is refused: the budget
	// ends (a positive count goes to 0, those cycles are lost) and the device
	// must make the same access again after its yield.
	bool refuse_first_attempt(bool write)
	{
		write_refused = false;
		if (!redo || redone_at == log.size())
			return false;
		redone_at = log.size();
		write_refused = write;
		if (cpu.m_icount > 0) {
			thrown += cpu.m_icount;
			cpu.m_icount = 0;
		}
		cpu.m_access_to_be_redone = 1;
		return true;
	}

	// A read-modify-write (TAS) whose write must be redone starts again at
	// its read: read, internal step and write are all made once more. So a
	// read that comes right after a refused write, of the byte read just
	// before that write, is that restart: the earlier read leaves the log and
	// the cycles since it count as taken by the redo, so that the accesses
	// compare with the test's one read and one write. The read made again is
	// not refused, and neither is the write after it.
	bool restart_of_rmw(u32 address, u16 mask, s64 time)
	{
		if (!write_refused)
			return false;
		write_refused = false;
		if (log.empty() || log.back().write || log.back().address != address ||
		    log.back().mask != mask)
			return false;
		thrown = time - (log.back().time - log.back().thrown);
		log.pop_back();
		return true;
	}

	u8 fc() const { return in_module ? FC_IN_MODULE : function_code(); }

	// The word of a plain page at address, or null.
	u16 *page_word(u32 address)
	{
		if (where != memory_kind::test_pages)
			return nullptr;
		auto it = page_words.find(m68000_pages::page_of(address));
		if (it == page_words.end())
			return nullptr;
		return &it->second[m68000_pages::word_in_page(address)];
	}

	u16 peek(u32 address) const
	{
		if (where == memory_kind::image)
			return image[(address & 0xFFFFFF) >> 1];
		if (where == memory_kind::test_pages) {
			auto p = page_words.find(m68000_pages::page_of(address));
			if (p != page_words.end())
				return p->second[m68000_pages::word_in_page(address)];
		}
		auto it = memory.find(address & 0xFFFFFE);
		return it == memory.end() ? 0 : it->second;
	}

	void poke(u32 address, u16 value)
	{
		if (where == memory_kind::image) {
			u16 &w = image[(address & 0xFFFFFF) >> 1];
			image_undo.push_back({address & 0xFFFFFE, w});
			w = value;
		} else if (u16 *w = page_word(address))
			*w = value;
		else
			memory[address & 0xFFFFFE] = value;
	}

	// The budget of this call ends right after the access starting now: its
	// cycles are counted after the bus call.
	void cut_after_access()
	{
		if (log.size() - 1 != cut_at)
			return;
		s32 beyond = cpu.m_icount - 4;
		if (beyond > 0) {
			cpu.m_icount -= beyond;
			time_base -= beyond;
		}
	}

	static u16 read16(void *ctx, u32 address, u16 mask)
	{
		machine &m = *static_cast<machine *>(ctx);
		s64 time = m.now();
		if (!m.restart_of_rmw(address, mask, time) && m.refuse_first_attempt(false))
			return 0;
		u16 value = m.peek(address);
		m.log.push_back({false, false, address, mask, u16(value & mask), m.fc(), time, m.thrown});
		m.cut_after_access();
		return value;
	}

	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		machine &m = *static_cast<machine *>(ctx);
		s64 time = m.now();
		if (m.refuse_first_attempt(true))
			return;
		u16 old = m.peek(address);
		m.poke(address, u16((old & ~mask) | (data & mask)));
		m.log.push_back({true, false, address, mask, u16(data & mask), m.fc(), time, m.thrown});
		m.cut_after_access();
	}

	// A write cut off by an address error: it takes its cycles like any
	// access, so a cut after it ends the budget there; the bus never saw it,
	// so it cannot ask for it again.
	static void write_aborted16(void *ctx, u32 address, u16 data, u16 mask)
	{
		machine &m = *static_cast<machine *>(ctx);
		m.write_refused = false;
		m.log.push_back({true, true, address, mask, u16(data & mask), m.fc(), m.now(), m.thrown});
		m.cut_after_access();
	}

	// The lookup hook sees every instruction start. Beyond the starts a test
	// may hold, it hands back an entry that ends the budget, so that a state
	// that never ends (or the next instruction) cannot run on.
	static int stop_entry(m68k_regs *regs, int)
	{
		running->unspent += regs->m_icount;
		regs->m_icount = 0;
		return 1;
	}

	static m68000_module_entry lookup(void *ctx, u32 pc, int *k)
	{
		machine &m = *static_cast<machine *>(ctx);
		running = &m;
		if (m.stop_at_next_start && m.starts == 1)
			return stop_entry;
		if (++m.starts <= MAX_STARTS) {
			// In a compiled run the test's instruction is served by the
			// recompiler; an exception state it selects has no template.
			if (m.compiled && m.starts == 1) {
				m.module = m68000_recompiler::lookup_block(m.recompiler.get(), pc, k);
				if (m.module)
					return module_entry;
			}
			return nullptr;
		}
		if (m.stopped.empty())
			m.stopped = "start of " + state_name(m.cpu.m_inst_state) + " at pc " + hex(pc, 6) +
			            ", cycle " + std::to_string(m.now() - m.thrown);
		return stop_entry;
	}

	// Stands between the execute loop and the module to know which accesses
	// compiled code makes and how many instructions it started.
	static int module_entry(m68k_regs *regs, int k)
	{
		machine &m = *running;
		m.in_module = true;
		int n = m.module(regs, k);
		m.in_module = false;
		m.entered += n < 0 ? ~n : n;
		return n;
	}

	void execute(s64 given_before, s32 budget)
	{
		time_base = given_before + budget;
		cpu.m_icount = budget;
		cpu.execute();
	}

	// Which of the test's accesses compare with the bus log: all, those the
	// bus saw (all writes; reads but those a page took), or only the writes
	// an address error cut off, which no page takes (plain pages take all
	// the others).
	enum class compared { all, seen, aborted };

	void setup(const vector_test &t, memory_kind kind = memory_kind::bus);
	void prepare_module(const vector_test &t);
	s64 drive(const vector_test &t, run_mode mode);
	s64 drive_cut(const vector_test &t, s64 first);
	s64 drive_budget(s64 budget);
	s64 finish(s64 given);
	void compare(const vector_test &t, s64 consumed, test_outcome &out,
	             compared accesses = compared::all) const;
	void compare_accesses(const vector_test &t, test_outcome &out, compared accesses) const;
	void check_module(test_outcome &out, bool may_hand_over = false) const;
	void compile_record();
	std::string fast_refusal(const vector_test &t) const;
	void run_fast(const vector_test &t, test_outcome &out);
};

vector_runner::machine *vector_runner::machine::running = nullptr;

void vector_runner::machine::setup(const vector_test &t, memory_kind kind)
{
	cpu.m_bus = {read16, write16, this, write_aborted16};
	cpu.m_pages = nullptr;
	cpu.start();
	cpu.m_block_lookup = lookup;
	cpu.m_block_lookup_ctx = this;

	// The image as the test starts: undo the last run's writes, newest first.
	for (auto it = image_undo.rbegin(); it != image_undo.rend(); ++it)
		image[it->first >> 1] = it->second;
	image_undo.clear();
	where = kind;
	memory.clear();
	for (const memory_word &w : t.initial.memory)
		memory[w.address & 0xFFFFFE] = w.value;
	page_words.clear();
	if (kind == memory_kind::image)
		cpu.m_pages = image_pages.get();
	if (kind == memory_kind::test_pages) {
		if (!pages)
			pages = std::make_unique<m68000_pages>();
		*pages = {};
		for (const memory_word &w : t.initial.memory) {
			u32 p = m68000_pages::page_of(w.address);
			if (page_words.count(p))
				continue;
			std::vector<u16> &words = page_words[p];
			words.assign(m68000_pages::words_per_page, 0);
			for (const memory_word &v : t.initial.memory)
				if (m68000_pages::page_of(v.address) == p)
					words[m68000_pages::word_in_page(v.address)] = v.value;
			pages->read[p] = words.data();
			pages->write[p] = words.data();
		}
		cpu.m_pages = pages.get();
	}
	log.clear();
	time_base = 0;
	redo = false;
	redone_at = SIZE_MAX;
	thrown = 0;
	write_refused = false;
	starts = 0;
	stopped.clear();
	cut_at = SIZE_MAX;
	stop_at_next_start = false;
	unspent = 0;
	in_module = false;
	module = nullptr;
	entered = 0;
	lean_entries = 0;

	// An instruction boundary whose previous instruction armed no trace.
	const vector_state &s = t.initial;
	for (int i = 0; i < 8; i++)
		cpu.m_da[i] = s.d[i];
	for (int i = 0; i < 7; i++)
		cpu.m_da[8 + i] = s.a[i];
	cpu.m_da[15] = s.usp;
	cpu.m_da[16] = s.ssp;
	cpu.m_sr = u16(s.sr);
	cpu.m_sp = (cpu.m_sr & SR_S) ? 16 : 15;
	cpu.m_au = s.pc;
	cpu.m_pc = s.pc - 2;
	// The latches the fetch of the word in irc leaves: its address, its
	// kind and the word on the data bus.
	cpu.m_aob = cpu.m_pc;
	cpu.m_base_ssw = PREFETCH_SSW;
	cpu.m_ir = cpu.m_ird = cpu.m_irdi = u16(s.prefetch[0]);
	cpu.m_irc = cpu.m_dbin = cpu.m_edb = u16(s.prefetch[1]);
	set_ftu_const(&cpu);
	cpu.m_inst_state = cpu.m_decode_table[cpu.m_ird];
	cpu.m_inst_substate = 0;
	cpu.m_next_state = 0;
	cpu.m_icount = 0;
	cpu.m_count_before_instruction_step = 0;
}

// Runs the test's budget in the mode's slices and returns the cycles the
// device spent, the cycles lost to redo requests not counted.
s64 vector_runner::machine::drive(const vector_test &t, run_mode mode)
{
	s64 given = 0;
	if (mode == run_mode::straight) {
		execute(0, s32(t.cycles));
		given = t.cycles;
	} else {
		redo = mode == run_mode::redo;
		// Every redo request may lose cycles; they are given on top, so the
		// device still gets the test's cycles of work.
		while (given < s64(t.cycles) + thrown) {
			execute(given, 1);
			given++;
		}
		redo = false;
	}
	return finish(given);
}

// The first budget ends right after the access that ends at cycle first,
// the second gives the rest of the test's cycles.
s64 vector_runner::machine::drive_cut(const vector_test &t, s64 first)
{
	execute(0, s32(first));
	if (s64(t.cycles) > first)
		execute(first, s32(s64(t.cycles) - first));
	return finish(std::max(first, s64(t.cycles)));
}

// The whole budget in one call, or in two where the bus cut the first short.
s64 vector_runner::machine::drive_budget(s64 budget)
{
	execute(0, s32(budget));
	if (time_base < budget)
		execute(time_base, s32(budget - time_base));
	return finish(budget);
}

s64 vector_runner::machine::finish(s64 given)
{
	// An instruction whose last access ends the budget yields there and
	// makes its closing step, which costs nothing, at the next call. Let it
	// finish on an empty budget: a correct instruction makes no further
	// access here, and any it does make shows in the log and the cycles.
	time_base = given;
	cpu.m_icount = -cpu.m_count_before_instruction_step;
	cpu.m_count_before_instruction_step = 0;
	for (int i = 0; i < MAX_FINISH_CALLS && cpu.m_inst_substate != 0; i++) {
		if (cpu.m_inst_state >= M68K_STATE_COUNT)
			break;
		cpu.call_handler(m68000_partial_handlers);
	}
	return given - cpu.m_icount - thrown - unspent;
}

// Bus accesses, in order, with their start cycles (unless pages took some of
// them off the bus: all but the aborted writes for plain pages; under
// read-only pages the reads compiled code makes, and the bus sees a read
// only at its start cycle).
void vector_runner::machine::compare_accesses(const vector_test &t, test_outcome &out,
                                              compared accesses) const
{
	auto add = [&](std::string field, std::string expected, std::string got) {
		out.mismatches.push_back({std::move(field), std::move(expected), std::move(got)});
	};
	std::vector<const bus_access *> seen;
	for (const bus_access &a : log)
		if (accesses != compared::aborted || a.aborted)
			seen.push_back(&a);
	// A mismatch names the access by its place among the test's accesses.
	size_t next = 0, index = 0;
	s64 start = 0;
	for (const vector_transaction &x : t.transactions) {
		bool read = x.kind == TK_READ || x.kind == TK_READ_ADDRESS_ERROR;
		bool aborted = x.kind == TK_WRITE_ADDRESS_ERROR;
		if (x.kind != TK_IDLE)
			index++;
		if (x.kind == TK_IDLE || (accesses == compared::aborted && !aborted) ||
		    (accesses == compared::seen && read &&
		     (next >= seen.size() || seen[next]->time - seen[next]->thrown != start))) {
			start += x.cycles;
			continue;
		}
		std::string field = "bus access " + std::to_string(index - 1);
		bool write = x.kind == TK_WRITE || aborted;
		// A word access at an odd address ends in an address error. A read
		// is still driven at the even word below, which the vector gives; its
		// data was never on the bus, so it is not compared. A write is cut
		// off before the bus: the device tells the trace of it, with the
		// even word below and the data it would have driven.
		bool data_known = x.kind != TK_READ_ADDRESS_ERROR;
		std::string want_data = data_known ? hex(x.data & 0xFFFF, 4) : "----";
		std::string want = describe(write, x.address, x.uds, x.lds, want_data, x.fc, start,
		                            x.kind == TK_READ_ADDRESS_ERROR || aborted);
		start += x.cycles;
		if (x.kind == TK_READ_MODIFY_WRITE) {
			add(field, want + " (read-modify-write)", "not supported by this runner");
			next++;
			continue;
		}
		if (next >= seen.size()) {
			add(field, want, "no access");
			next++;
			continue;
		}
		const bus_access &a = *seen[next++];
		bool upper = (a.mask & 0xFF00) != 0, lower = (a.mask & 0x00FF) != 0;
		s64 time = a.time - a.thrown;
		bool same = a.write == write && a.aborted == aborted && a.address == x.address &&
		            upper == (x.uds != 0) && lower == (x.lds != 0) &&
		            (!data_known || a.data == x.data) && (a.fc == FC_IN_MODULE || a.fc == x.fc) &&
		            time == start - s64(x.cycles);
		if (!same)
			add(field, want,
			    describe(a.write, a.address, upper, lower, data_known ? hex(a.data, 4) : "----",
			             a.fc, time, a.aborted));
	}
	for (; next < seen.size(); next++) {
		const bus_access &a = *seen[next];
		add("bus access " + std::to_string(index++), "no access",
		    describe(a.write, a.address, (a.mask & 0xFF00) != 0, (a.mask & 0x00FF) != 0,
		             hex(a.data, 4), a.fc, a.time - a.thrown, a.aborted));
	}
}

void vector_runner::machine::compare(const vector_test &t, s64 consumed, test_outcome &out,
                                     compared accesses) const
{
	auto add = [&](std::string field, std::string expected, std::string got) {
		out.mismatches.push_back({std::move(field), std::move(expected), std::move(got)});
	};
	compare_accesses(t, out, accesses);

	// Registers. A7 is whichever of USP and SSP the final S bit selects; both
	// are compared in their own slots.
	const vector_state &f = t.final_state;
	static const char *const names[17] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6",  "d7", "a0",
	                                      "a1", "a2", "a3", "a4", "a5", "a6", "usp", "ssp"};
	u32 want_regs[17];
	for (int i = 0; i < 8; i++)
		want_regs[i] = f.d[i];
	for (int i = 0; i < 7; i++)
		want_regs[8 + i] = f.a[i];
	want_regs[15] = f.usp;
	want_regs[16] = f.ssp;
	for (int i = 0; i < 17; i++)
		if (cpu.m_da[i] != want_regs[i])
			add(names[i], hex(want_regs[i], 8), hex(cpu.m_da[i], 8));
	if (cpu.m_sr != f.sr)
		add("sr", hex(f.sr, 4), hex(cpu.m_sr, 4));
	u32 want_sp = (f.sr & SR_S) ? 16 : 15;
	if (cpu.m_sp != want_sp)
		add("active stack pointer index", std::to_string(want_sp), std::to_string(cpu.m_sp));

	// The next instruction boundary: address unit, prefetch counter and the
	// two prefetched words.
	if (cpu.m_au != f.pc)
		add("pc", hex(f.pc, 8), hex(cpu.m_au, 8));
	// A STOP that waits is the exception: each pass moves m_pc past the
	// immediate and m_au back to the next instruction, so there m_pc is the
	// address unit + 2. Only a tested STOP can be waiting, and then the
	// boundary has not moved; a STOP that merely follows the tested
	// instruction has been selected but not started.
	u32 tested = cpu.m_decode_table[u16(t.initial.prefetch[0])];
	bool stop_waits = tested == cpu.m_inst_state && cpu.m_inst_substate == 0 &&
	                  std::string(m68000_state_infos[tested].name) == "stop_i16u" && f.pc == t.initial.pc;
	if (stop_waits && cpu.m_pc != f.pc + 2)
		add("prefetch pc of a waiting STOP (pc + 2)", hex(f.pc + 2, 8), hex(cpu.m_pc, 8));
	if (!stop_waits && cpu.m_pc != f.pc - 2)
		add("prefetch pc (pc - 2)", hex(f.pc - 2, 8), hex(cpu.m_pc, 8));
	if (cpu.m_ird != (f.prefetch[0] & 0xFFFF))
		add("ird (prefetch 0)", hex(f.prefetch[0], 4), hex(cpu.m_ird, 4));
	if (cpu.m_irc != (f.prefetch[1] & 0xFFFF))
		add("irc (prefetch 1)", hex(f.prefetch[1], 4), hex(cpu.m_irc, 4));

	for (const memory_word &w : f.memory) {
		u16 got = peek(w.address);
		if (got != w.value)
			add("memory " + hex(w.address, 6), hex(w.value, 4), hex(got, 4));
	}

	// Timing: exactly the test's cycles, and the instruction over.
	if (consumed != s64(t.cycles))
		add("cycles", std::to_string(t.cycles), std::to_string(consumed));
	if (cpu.m_inst_substate != 0)
		add("instruction end", "at an instruction boundary",
		    state_name(cpu.m_inst_state) + " resuming at substate " +
		            std::to_string(cpu.m_inst_substate));
	if (!stopped.empty())
		add("instruction starts", "at most " + std::to_string(MAX_STARTS), stopped);
}

// Puts the test's words into the recompiler's image and compiles the test's
// instruction alone as a module, with its lean body where its state has one
// (the recompiler is bound to the image's read-only pages). Alone, so that
// no instruction after it runs inside the module: the fast rendering's runs
// give a budget beyond the test's. The words of the previous test, and what
// was compiled from them, are taken out first.
void vector_runner::machine::prepare_module(const vector_test &t)
{
	if (image.empty()) {
		image.assign(IMAGE_BYTES / 2, 0);
		image_pages = std::make_unique<m68000_pages>();
		*image_pages = {};
		for (u32 p = 0; p < m68000_pages::count; p++)
			image_pages->read[p] = image.data() + p * m68000_pages::words_per_page;
	}
	if (!recompiler)
		recompiler = std::make_unique<m68000_recompiler>();
	m68000_recompiler &rc = *recompiler;
	for (u32 a : image_words) {
		image[a / 2] = 0;
		rc.forget_address(a);
	}
	image_words.clear();
	if (rc.mods().empty() || rc.modules().size() >= MODULES_KEPT)
		rc.init(image.data(), IMAGE_BYTES, cpu.m_decode_table);
	// The exact rendering for the runs on the test's bus: without pages.
	rc.set_pages(nullptr);
	rc.clear_pending();

	auto put = [&](u32 address, u16 value) {
		address &= 0xFFFFFE;
		image[address / 2] = value;
		image_words.push_back(address);
	};
	for (const memory_word &w : t.initial.memory)
		put(w.address, w.value);
	// The opcode and the word after it were fetched before the test began;
	// the memory list need not hold them.
	u32 at = (t.initial.pc - 4) & 0xFFFFFF;
	put(at, u16(t.initial.prefetch[0]));
	put(at + 2, u16(t.initial.prefetch[1]));

	u16 opcode = image[at / 2];
	compilable = m68000_templates[cpu.m_decode_table[opcode]].body != nullptr;
	compile_error.clear();
	if (!compilable)
		return;
	// The walk's one step: the instruction's length and fixed targets.
	u16 ext[4];
	for (u32 i = 0; i < 4; i++)
		ext[i] = image[((at + 2 + 2 * i) & 0xFFFFFF) / 2];
	record = {at, state_flow(cpu.m_decode_table[opcode], at, opcode, ext)};
	if (record.flow.length == 0 || at + record.flow.length > IMAGE_BYTES) {
		compile_error = "no instruction the walk would compile";
		return;
	}
	compile_record();
}

// Compiles the test's instruction alone, with the recompiler's pages as they
// are set (a module compiled later serves the address from then on).
void vector_runner::machine::compile_record()
{
	m68000_recompiler &rc = *recompiler;
	std::vector<instruction_record> records{record};
	written_module made = rc.module_text(records, m68000_templates);
	// The texts written out in the order compiled, as the recompiler's own
	// compiles write theirs (PGM_RECOMP_DUMP), to compare two builds.
	if (const char *folder = std::getenv("PGM_RECOMP_DUMP"); folder && *folder) {
		static u32 written = 0;
		std::string path = std::string(folder) + "/vector" + std::to_string(written++) + ".c";
		if (FILE *f = std::fopen(path.c_str(), "wb")) {
			std::fwrite(made.text.data(), 1, made.text.size(), f);
			std::fclose(f);
		}
	}
	if (rc.lean_pages() && lean_rendering(cpu.m_decode_table[image[record.address / 2]]))
		count_lean_entries(made.text, record.address, &lean_entries);
	if (!rc.install_module(std::move(made), records, compile_error) && compile_error.empty())
		compile_error = "failed without a message";
}

// A state with a template must have run in a module; one without must not.
// Where the module holds the lean body alone (may_hand_over), a start its
// guard refuses runs on the handlers: the module is served, nothing entered.
void vector_runner::machine::check_module(test_outcome &out, bool may_hand_over) const
{
	if (compilable && entered == 0 && !(may_hand_over && module))
		out.mismatches.push_back(
		        {"compiled module", "entered",
		         compile_error.empty() ? "not entered" : "compile failed: " + compile_error});
	if (!compilable && module)
		out.mismatches.push_back({"compiled module", "none (the state has no template)", "entered"});
}

// Why the test is not to enter the fast rendering (empty: it is). The
// budget it then runs with is its own, and the guard must refuse it.
std::string vector_runner::machine::fast_refusal(const vector_test &t) const
{
	u16 state = cpu.m_decode_table[u16(t.initial.prefetch[0])];
	if (const char *why = no_fast_rendering(state))
		return why;
	const m68000_lean_template &lean = *lean_rendering(state);
	u32 at = (t.initial.pc - 4) & 0xFFFFFF;
	m68000_lean_in in{at,
	                  u16(t.initial.prefetch[0]),
	                  u32(t.initial.prefetch[0] >> 9) & 7,
	                  u32(t.initial.prefetch[0]) & 7,
	                  image.data(),
	                  IMAGE_BYTES,
	                  cpu.m_decode_table,
	                  true};
	m68000_lean_out slots;
	if (!lean.slots(in, slots) || slots.count > m68000_lean_out::max_slots)
		return "no fast rendering of its words";
	if (t.initial.sr & SR_T)
		return "guard refused: trace set";
	// An instruction that ends on its own address would start again inside
	// its module, where nothing but the budget ends it: it keeps the test's
	// budget, which the guard refuses.
	if (((t.final_state.pc - 4) & 0xFFFFFF) == at)
		return "guard refused: budget (it ends on its own address)";
	return {};
}

// The runs under the fast rendering's pages: whole, then with the budget cut
// after each access the bus saw in the whole run.
void vector_runner::machine::run_fast(const vector_test &t, test_outcome &out)
{
	out.fast.refused = fast_refusal(t);
	bool admitted = out.fast.refused.empty();
	u16 state = out.state;
	// A budget above the highest cycle count of the lean paths passes the
	// guard's budget test; the next instruction start ends the run.
	s64 budget = t.cycles;
	if (admitted)
		budget = std::max<s64>(budget, lean_rendering(state)->max_cycles + 1);

	// The module of the fast runs: the lean body, with the exact one only
	// where the lean rendering may hand over to it or has none.
	m68000_recompiler &rc = *recompiler;
	if (compilable && compile_error.empty()) {
		rc.set_pages(image_pages.get());
		compile_record();
		rc.set_pages(nullptr);
	}
	size_t seen = 0;
	for (size_t cut = SIZE_MAX; cut == SIZE_MAX || cut < seen; cut++) {
		setup(t, memory_kind::image);
		cut_at = cut;
		stop_at_next_start = admitted;
		s64 consumed = drive_budget(budget);
		if (cut == SIZE_MAX)
			seen = log.size();
		size_t before = out.mismatches.size();
		compare(t, consumed, out, compared::seen);
		check_module(out, true);
		if (admitted && !lean_entries)
			out.mismatches.push_back({"entry", "entered", "not entered"});
		if (!admitted && lean_entries)
			out.mismatches.push_back({"entry", "refused (" + out.fast.refused + ")", "entered"});
		std::string where = "fast rendering of " + state_name(state) + ": ";
		if (cut != SIZE_MAX)
			where += "budget cut after bus access " + std::to_string(cut) + ": ";
		for (size_t i = before; i < out.mismatches.size(); i++)
			out.mismatches[i].field = where + out.mismatches[i].field;
		if (!out.passed())
			return;
		out.fast.entered = lean_entries != 0;
	}
}

vector_runner::vector_runner() : m_machine(std::make_unique<machine>()) {}

vector_runner::~vector_runner() = default;

test_outcome vector_runner::run(const vector_test &test, run_mode mode, bool compiled)
{
	machine &m = *m_machine;
	m.compiled = compiled;
	m.setup(test);
	if (compiled)
		m.prepare_module(test);
	s64 consumed = m.drive(test, mode);
	test_outcome out;
	out.state = m.cpu.m_decode_table[u16(test.initial.prefetch[0])];
	m.compare(test, consumed, out);
	if (!compiled)
		return out;
	m.check_module(out);

	// Once more for every access, the first budget ending right after it.
	s64 start = 0;
	size_t k = 0;
	for (const vector_transaction &x : test.transactions) {
		start += x.cycles;
		if (x.kind == TK_IDLE || !out.passed())
			continue;
		m.setup(test);
		consumed = m.drive_cut(test, start);
		m.compare(test, consumed, out);
		m.check_module(out);
		for (mismatch &e : out.mismatches)
			e.field = "budget cut after access " + std::to_string(k) + ": " + e.field;
		k++;
	}

	// Once more with the test's memory as plain pages, the whole budget at
	// once: the module reads and writes them itself, so the accesses are not
	// seen but for the writes an address error cut off; registers, memory
	// and cycles must still come out the same.
	if (out.passed()) {
		m.setup(test, machine::memory_kind::test_pages);
		consumed = m.drive(test, run_mode::straight);
		m.compare(test, consumed, out, machine::compared::aborted);
		m.check_module(out);
		for (mismatch &e : out.mismatches)
			e.field = "plain pages: " + e.field;
	}
	if (out.passed())
		m.run_fast(test, out);
	return out;
}

} // namespace m68k_vectors

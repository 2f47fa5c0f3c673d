// The 68000 recompiler: turns the program image into C modules, one labelled
// block per instruction pasted from the handler states' templates, compiles
// them in memory with TinyCC and serves their entry points to the execute
// loop through the device's block-lookup hook.
//
// Nothing is compiled while the emulated program runs. The board compiles
// modules from known entry addresses and the exception vectors at power-on;
// during a frame the lookup hook queues the addresses that have no code yet,
// and the board compiles one more module from them after the frame, as much
// as fits a frame's compile time, the most often queued first.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cpu68k/m68000_cpu.h"
#include "cpu68k/m68000_pages.h"
#include "recompiler/m68000_templates.h"

struct TCCState;

// What the walk needs to know of one instruction beyond its handler state.
struct flow_info {
	u32 length = 0;          // bytes, 2 to 10; 0 = cannot be compiled, ends the walk
	u8 falls_through = 1;    // execution may continue at address + length
	s32 target_count = 0;    // valid entries in targets (0 or 1)
	u32 targets[2] = {0, 0}; // fixed jump destinations, 24-bit
};

// Length, fall-through and fixed target of the instruction at address whose
// opcode is opcode and whose handler state is state, from the generated
// state flows; ext holds the four words after the opcode (0 past the
// image). Length 0 for a state with no instruction behind it.
flow_info state_flow(u16 state, u32 address, u16 opcode, const u16 ext[4]);

// One instruction found by the walk of compile_module.
struct instruction_record {
	u32 address = 0;
	flow_info flow;
};

// The lean rendering of one instruction of a module: its state's template
// and the module-time values of its slots.
struct m68000_lean_fill;

struct lean_block {
	bool ok = false;
	const m68000_lean_template *t = nullptr;
	m68000_lean_slots slots;
	// The budget its body needs at the way in (choose_budgets): its own
	// highest cycle total, or more where ends of its body go on without a
	// budget test of their own.
	int budget = 0;
};

// A growing text of a module as it is written: appends of a few characters
// at a time, inline (the standard string's are calls into the library, and
// a module's text is half a million of them).
class text_buf
{
public:
	text_buf() = default;
	text_buf(const text_buf &) = delete;
	text_buf &operator=(const text_buf &) = delete;
	text_buf(text_buf &&o) noexcept : p_(o.p_), size_(o.size_), cap_(o.cap_)
	{
		o.p_ = nullptr;
		o.size_ = o.cap_ = 0;
	}
	text_buf &operator=(text_buf &&o) noexcept
	{
		std::swap(p_, o.p_);
		std::swap(size_, o.size_);
		std::swap(cap_, o.cap_);
		return *this;
	}
	~text_buf() { delete[] p_; }

	__attribute__((always_inline)) void append(const char *s, size_t n)
	{
		if (cap_ - size_ < n)
			grow(n);
		char *d = p_ + size_;
		size_ += n;
		// Small copies by overlapping moves of fixed width: no call, no loop.
		if (n >= 8 && n <= 16) {
			std::memcpy(d, s, 8);
			std::memcpy(d + n - 8, s + n - 8, 8);
		} else if (n >= 4 && n < 8) {
			std::memcpy(d, s, 4);
			std::memcpy(d + n - 4, s + n - 4, 4);
		} else if (n > 16)
			std::memcpy(d, s, n);
		else
			for (size_t i = 0; i < n; i++)
				d[i] = s[i];
	}
	void append(std::string_view v) { append(v.data(), v.size()); }
	// Room for n characters at the end, for the caller to write.
	__attribute__((always_inline)) char *extend(size_t n)
	{
		if (cap_ - size_ < n)
			grow(n);
		char *d = p_ + size_;
		size_ += n;
		return d;
	}
	void append(const text_buf &t, size_t from, size_t n)
	{
		append(t.p_ + from, std::min(n, t.size_ - from));
	}
	__attribute__((always_inline)) text_buf &operator+=(std::string_view v)
	{
		append(v.data(), v.size());
		return *this;
	}
	text_buf &operator+=(char c)
	{
		if (cap_ == size_)
			grow(1);
		p_[size_++] = c;
		return *this;
	}
	size_t size() const { return size_; }
	bool empty() const { return size_ == 0; }
	const char *data() const { return p_; }
	char *data() { return p_; }
	char back() const { return p_[size_ - 1]; }
	void resize(size_t n) { size_ = std::min(n, size_); }
	void clear() { size_ = 0; }
	void reserve(size_t n)
	{
		if (n > cap_)
			grow(n - size_);
	}
	std::string_view view() const { return std::string_view(p_ ? p_ : "", size_); }
	operator std::string_view() const { return view(); }
	size_t find(std::string_view what, size_t from = 0) const { return view().find(what, from); }
	size_t find(char c, size_t from = 0) const { return view().find(c, from); }

private:
	__attribute__((noinline)) void grow(size_t more)
	{
		size_t cap = std::max(cap_ * 2, std::max(size_ + more, size_t(4096)));
		char *p = new char[cap];
		if (size_)
			std::memcpy(p, p_, size_);
		delete[] p_;
		p_ = p;
		cap_ = cap;
	}
	char *p_ = nullptr;
	size_t size_ = 0, cap_ = 0;
};

struct lean_scratch;

// The lean bodies of a module as they are written: the code the chained
// paths run, the cold code (exits to the handlers, ends where the budget does
// not cover the next body), and the locals of the whole function by type.
struct lean_text {
	text_buf hot, cold;
	std::vector<std::pair<std::string, int>> locals; // (C type, count)
	std::vector<int> local_type_index;               // by the type's number: its place in locals, or -1
	int labels = 0;
	// Whether a budget fallback goes to W, the module's way from a slice's
	// last compiled instruction to the handlers.
	bool slice_ends = false;
	// The module's table of constants: the module-time values its calls of
	// host functions take from it (K+<offset>) instead of as arguments.
	std::vector<u32> consts;
	// The cold sequences written once and shared (their text, with their
	// offsets into the table relative to the local a, and their label's
	// number, C<n>).
	std::unordered_map<std::string, u32> shared;
	// Each lean body as written, for the count of instructions (count_runs):
	// its address, where its label and count lie in hot, the stretch of cold
	// its exits wrote, and whether its one end falls into the body written
	// after it.
	struct body_mark {
		u32 address = 0, block = 0; // the block's address and index
		size_t hot_at = 0;
		size_t cold_from = 0, cold_to = 0;
		bool through = false;
		// Set by count_runs: the body lies in the middle of a run, its label
		// in hot G<address>, and rest, the instructions of the run from it on.
		bool inside = false;
		u16 rest = 0;
	};
	std::vector<body_mark> marks;
	// The number of jumps of hot code that name each block's body
	// (F<address>), by the block's index.
	std::vector<u32> jumped;
	// The writer's scratch, kept from one body and one module to the next.
	lean_scratch *scratch = nullptr;
};

// Counts the module's instructions a straight run at a time. Each lean body
// starts with its own count (++n); where bodies fall one into the next
// (each with one end, the next named by no jump), the first counts the whole
// run instead and the exits of the others give back the instructions of the
// run that they do not reach. A start in the middle of a run through the
// module's table goes to the body's label in hot, G<address>, and the host
// function that let it in counts the rest of the run (the mark's rest); the
// bodies of by_name, whose label F<address> the module's text names (a
// guard's way in), have that label in the cold code, where it counts the rest
// and goes on at the body. The count of instructions run stays what it was at
// every way out.
void count_runs(lean_text &out, const std::vector<u32> &by_name);

// Each lean block's budget (lean_block::budget), from the last block to the
// first. An end that goes on to a lean body further on in the module keeps
// no budget test where the block's budget covers its body and the next
// one's budget after it, and that budget stays small (a slice's last
// instructions then go to the handlers): no lean body reaches the bus or
// changes the budget but by its own cycles, so at the end the budget left
// is at least the way-in budget less the body's highest total. A way back
// (a loop) always keeps its test.
void choose_budgets(lean_text &out, const std::vector<instruction_record> &records,
                    std::vector<lean_block> &lean);

// A lean body's entry guard as data, checked by a host function
// (m68000_lean_entry) instead of a chain of compares in the module's text:
// the board's pages, nothing forced or pending at the instruction's end, no
// trace, the instruction's state and opcode, the latches the lean rendering
// folded (those of mask, by the bits below), a budget above min_icount.
//
// seal() turns the terms into what m68000_lean_entry compares: the record's
// words that hold them, read eight bytes at a time (the state with the
// forced state after it; the latches from m_dbin to m_irc and from m_irc to
// m_ftu), each with the value it must hold and the bits that matter. It is
// called once the terms are set, and again after any of them changes.
struct m68000_guard {
	enum : u16 { IR = 1, IRC = 2, DBIN = 4, EDB = 8, FTU = 16, AU = 32 };
	const m68000_pages *pages;
	u32 au;
	s32 min_icount;
	u16 state, ird, ir, irc, dbin, edb, ftu, mask;
	u64 run_want, low_want, low_mask, high_want, high_mask;
	u32 au_mask;
	// The block is entered at its exact label, whose text checks the record
	// itself: m68000_block_start lets every start of it through.
	bool exact;
	// The instructions a start through the module's table counts before
	// the block's body: the rest of the straight run the block lies in the
	// middle of (count_runs), whose first body counts the run; 0 for a block
	// that counts itself.
	u16 rest;
	void seal();
};

// The constant set_ftu_const leaves in m_ftu for an opcode, as a constant
// expression: modules look it up in a table of every opcode's instead of
// running the helper's switch. The same cases as the helper (a test compares
// the two over every opcode): the quick value of ADDQ/SUBQ and the shifts by
// an immediate count (the field 0 meaning 8), MOVEQ's and the branches'
// sign-extended byte, and a constant for the lines 4, 8 and C.
constexpr u16 m68000_ftu_constant(u16 ird)
{
	switch (ird >> 12) {
	case 0x4:
		return 0x80;
	case 0x5:
	case 0xE:
		return u16((((ird >> 9) - 1) & 7) + 1);
	case 0x6:
	case 0x7:
		return u16(s16(s8(u8(ird))));
	case 0x8:
	case 0xC:
		return 0xF;
	default:
		return 0;
	}
}

// Whether the record may enter the lean body of guard g[j].
extern "C" int m68000_lean_entry(const m68k_regs *s, const m68000_guard *g, int j);
// Whether a start of block j that the module's table sends to the block's
// label (the way in from the execute loop or another module, the
// dispatcher) goes there: always for a block entered at its exact label,
// else where the record may enter its lean body; where it goes there, the
// module's count of instructions n takes the rest of the block's run.
extern "C" int m68000_block_start(const m68k_regs *s, const m68000_guard *g, int j, int *n);

class m68000_recompiler;

// What a module's dispatcher goes on with (m68000_recompiler::next_block):
// the recompiler's tables of blocks by address (module numbers and block
// indexes, of the words below bound) and the recompiler itself, the module's
// number, its guards (none without lean bodies) and the count of its blocks,
// after which its table of labels holds H (a start refused, handed to the
// handlers), X (out of the module), Z (the way to another module) and R
// (back from another module's block function, whose result chained holds).
struct m68000_dispatch {
	int chained;
	u16 me;
	u32 blocks;
	u32 bound;
	const u16 *mods;
	const u32 *ents;
	const m68000_guard *guards;
	m68000_recompiler *owner;
};

// A compiled module: its code and static data, in memory of the
// recompiler's own (the compiler's state deleted once the code is placed)
// or, with a TinyCC that cannot place code in given memory, in the
// compiler's state, kept as long as the module.
struct recompiled_module {
	TCCState *state = nullptr;           // null when the code has memory of its own
	m68000_module_entry entry = nullptr; // the module's function m; null once merged into another
	void *code = nullptr;                // that memory (mapped), or null
	size_t code_bytes = 0;
	std::vector<m68000_guard> guards;          // its lean bodies' entry guards
	std::vector<u32> consts;                   // its table of constants (lean_text)
	std::vector<instruction_record> records;   // its instructions, by address
	size_t text_bytes = 0;                     // the length of its text
	std::shared_ptr<m68000_dispatch> dispatch; // its dispatcher's own data
	size_t template_bytes = 0;                 // its instructions' templates (the compile's measure)
};

// A module's text as the writer made it, with what its install needs: the
// entry guards of its lean bodies, which its blocks index; its table of
// constants (lean_text::consts); the fused runs it declares
// (m68000_lean_fused_symbols' numbers) and the host functions its header
// declares (m68000_module_symbols' numbers), the only ones TinyCC is given.
// No symbols: a text of another writer, given them all.
struct written_module {
	written_module() = default;
	// A text alone: another writer's, its symbols not known.
	written_module(std::string t) : text(std::move(t)) {}
	std::string text;
	std::vector<m68000_guard> guards;
	std::vector<u32> consts;
	std::vector<u32> fused;
	std::optional<std::vector<u32>> symbols;
};

class m68000_module_writer;

class m68000_recompiler
{
public:
	// Modules are numbered by 16-bit entries of m_mods.
	static constexpr size_t max_modules = 65000;
	// Addresses queued by lookup_block between two compiles.
	static constexpr size_t max_pending = 4096;
	// Addresses carried from one compile to the next (carried), at most.
	static constexpr size_t max_carried = 1024;
	// The exception vectors whose addresses seed the first module (after the
	// initial stack pointer): the first 256 bytes of the image are vectors,
	// never code the walk takes from a number in the program.
	static constexpr u32 seeded_vectors = 64;
	// Compiler messages are collected up to this many characters.
	static constexpr size_t max_message_text = 2000;
	// The most one compile takes: the walk stops once its module holds
	// this many instructions, or their templates this many bytes (a
	// module's text is about half its templates). A compile takes some
	// 10 microseconds an instruction, a few tenths of a millisecond more a
	// module. What lies past the bound is compiled later, when the program
	// reaches it. The compile after a frame is bounded tighter, by time
	// (compile_pace).
	static constexpr size_t max_module_instructions = 4096;
	static constexpr size_t max_module_template_bytes = 3 * 1024 * 1024;
	// A module made of two others (merge_due) is bounded by the same work:
	// the walk's bound in instructions, and the text the walk's bound in
	// template bytes stands for.
	static constexpr size_t max_merged_text_bytes = 4 * max_module_template_bytes;

	// How much is compiled when. After a frame one module, sized so that
	// its compile (walk, text, TinyCC) is expected to take at most
	// frame_ms: module_ms for the module, ms_per_template_kb for each KB of
	// its instructions' templates (learnt from every compile when learn is
	// set); a merge whose expected time exceeds it is not made. The power-on
	// compile makes modules of the full bound while the next is expected to
	// end within power_on_ms; the seeds left are compiled after the frames.
	// The defaults lean to the slow side (a module's fixed work measures
	// some 0.6 ms here): the first compiles after frames, before one large
	// enough to learn from, then stay within frame_ms, where a module that
	// fills the bound (after a few frames' queue) would otherwise overrun it.
	struct compile_pace {
		double frame_ms = 4.0;
		double power_on_ms = 400.0;
		double module_ms = 0.7;
		double ms_per_template_kb = 0.025;
		bool learn = true;
	};
	void set_compile_pace(const compile_pace &pace) { m_pace = pace; }
	// The folder each compile writes its module text into (module<N>.c):
	// this one where set, else the environment's PGM_RECOMP_DUMP, if any.
	void set_dump_folder(std::string folder) { m_dump_folder = std::move(folder); }
	// What is worth compiling. Compiled code pays where it runs again
	// soon, from the host's caches: code run about once a frame costs more
	// compiled (its x86 code, some 50 times the size of the 68000 code,
	// fetched from far memory every time) than on the handlers, which stay
	// in cache whatever the program's size. With entries set, lookup_block
	// counts every start it is asked about and finds no module for (up to
	// most_heat; the board's device asks at the starts of blocks only) and
	// queues the address only when its count reaches entries; the counts
	// are halved every window_frames frames (frame_done), so code is
	// compiled where it ran entries times within about a window. The walk
	// after a frame then takes only instructions that ran since their count
	// last fell to 0 (the entries aside), with the straight run after each
	// and the one that falls into an entry (fall_in_start), and the
	// power-on compile compiles the program only where one module holds all
	// it reaches (a small program, whose compiled code fits the caches,
	// compiled whole at once), and keeps no seeds for later. With entries 0
	// every start not compiled is queued.
	struct heat_gate {
		u8 entries = 0;
		u32 window_frames = 8;
	};
	// The highest count of a start not compiled: 255 marks a compiled one.
	static constexpr u8 most_heat = 254;
	// How far before an address queued the walk after a frame looks for the
	// start of the straight run that falls into it (fall_in_start).
	static constexpr u32 max_fall_in = 64;
	// A gate's entries above most_heat are most_heat.
	void set_heat_gate(const heat_gate &gate)
	{
		m_gate = gate;
		m_gate.entries = std::min(gate.entries, most_heat);
		set_fast_below();
	}
	const heat_gate &gate() const { return m_gate; }
	bool gated() const { return m_gate.entries != 0; }
	// The end of a frame: the counts of heat_gate halved at the end of
	// every window.
	void frame_done();
	// heat_gate's count of the instruction start at address; 255 where a
	// module holds it (the lookup looks for a module only at counts of the
	// gate's and above).
	u8 heat(u32 address) const { return address / 2 < m_heat.size() ? m_heat[address / 2] : 0; }
	// The share of frame_ms a module after a frame is sized for.
	static constexpr double frame_aim = 0.65;
	// The least template bytes of a compile that compile_pace learns from.
	static constexpr size_t min_learnt_template_bytes = 32 * 1024;
	const compile_pace &pace() const { return m_pace; }
	// A walk's bound: at most this many instructions and template bytes
	// (the first instruction is always taken); with run_only, only
	// instructions whose count there is not 0 (heat_gate), besides the
	// entries.
	struct walk_bound {
		size_t instructions;
		size_t template_bytes;
		const u8 *run_only = nullptr;
	};
	static constexpr walk_bound module_bound()
	{
		return {max_module_instructions, max_module_template_bytes};
	}
	// The bound of the module compiled after a frame (compile_pace).
	walk_bound frame_bound() const;
	// The time compile_pace expects a module of that many template bytes to take.
	double expected_ms(size_t template_bytes) const;

	m68000_recompiler();
	~m68000_recompiler();
	m68000_recompiler(const m68000_recompiler &) = delete;
	m68000_recompiler &operator=(const m68000_recompiler &) = delete;

	// Deletes every module and binds the recompiler to a program image of
	// size bytes (word i is the word at address 2i) and a decode table.
	void init(const u16 *rom, u32 size, const u16 *decode);
	// The plain-memory pages the device will run with. When every page of
	// the image reads the image itself and takes no write, modules get the
	// lean rendering of their instructions (the image's words folded into
	// them), entered only while the device has these pages; otherwise, or
	// with null, the exact rendering alone.
	void set_pages(const m68000_pages *pages);
	// Compiles the seeds and the code reached from exception vectors 1-63:
	// in modules of the full bound while compile_pace's power-on time
	// lasts, the seeds left carried; with a heat gate, as one module where
	// one holds it all, else nothing. On failure returns false with the
	// message in error.
	// The template table of every compile is a parameter so that tests can
	// stand in their own bodies.
	bool compile_initial(const std::vector<u32> &seeds, std::string &error,
	                     const m68000_template *templates = m68000_templates);
	// Compiles one module from the addresses queued since the last compile
	// and those an earlier compile left (carried), the most often queued
	// first, within frame_bound; what the bound leaves is carried to the
	// next. With none, merges the modules that jump into each other most,
	// where that pays and fits the frame's time (merge_due).
	bool compile_pending(std::string &error, const m68000_template *templates = m68000_templates);
	// Whether compile_pending has work even with nothing queued: two modules
	// jump into each other often enough to be compiled again as one.
	bool merge_due() const;
	// Whether compile_pending has anything to do.
	bool compile_due() const { return !m_pending.empty() || !m_carried.empty() || merge_due(); }
	// The budget below which the device had better not look up compiled
	// code (m68000_cpu::m_block_min_budget): with lean bodies, one whose
	// guard the budget cannot pass is handed back at once, and a module run
	// of a few instructions costs more than the handlers: besides the entry
	// and exit, the slice's last instructions run on the handlers, and the
	// two codes then share the instruction cache. Slices of 64 cycles ran
	// at 0.93 of the handlers' speed with 24 here, at 1.0 with 64. Without
	// lean bodies every block has its exact body, worth entering at any
	// budget.
	s32 min_entry_budget() const { return m_lean_pages ? lean_entry_budget : 0; }
	static constexpr s32 lean_entry_budget = 64;
	// The device's block-lookup hook; ctx is the recompiler. The device
	// given start_counts as well counts the starts lookup_block would only
	// count itself, without the call, and asks only at the starts of blocks
	// (not at the next instruction of a straight run).
	static m68000_module_entry lookup_block(void *ctx, u32 pc, int *k);
	const m68000_start_counts &start_counts() const { return m_fast; }
	// A module's dispatcher D, for the record copy s of a module whose
	// table of labels is t: the label of the block at the program counter
	// where the module holds it (its start through m68000_block_start: H
	// where that refuses it), else Z.
	// A block's label adds the rest of its run to the count n, as
	// m68000_block_start does.
	static void *next_block(const m68k_regs *s, const m68000_dispatch *d, void *const *t, int *n);
	// The dispatcher J of the lean bodies' ends: as next_block, but the
	// start tested on the block's own terms and the budget only (the lean
	// code keeps the machine-wide terms of the guard that let it in).
	static void *next_lean_block(const m68k_regs *s, const m68000_dispatch *d, void *const *t, int *n);
	// The dispatcher's way out at Z (device, the device record; depth, how
	// many block functions call each other): where another module holds the
	// address and the chain is short enough (max_chain_depth), that module's
	// block function called with a copy of s (the callee writes the record
	// back; its result in d->chained, the label R); else the exit X, the
	// address noted for lookup_block as a jump between modules.
	static void *leave(const m68k_regs *s, m68000_dispatch *d, void *const *t, m68k_regs *device,
	                   int depth);

	// Walks the program from the entry addresses and compiles what it finds
	// as one module. True with no module when nothing is compilable. cut,
	// when given, tells whether the walk stopped at the bound of a module.
	// The time of the whole compile (walk, text, TinyCC) is added to
	// m_compile_ms when it succeeds.
	// The walk takes the entries last first.
	bool compile_module(const std::vector<u32> &entries, std::string &error,
	                    const m68000_template *templates = m68000_templates, bool *cut = nullptr,
	                    const walk_bound *bound = nullptr);
	// The walk alone: the records of the instructions reachable from the
	// entries (the last taken first), sorted by address, within the bound
	// (null: module_bound; cut, when given, tells whether the bound stopped it; template_bytes
	// gets the records' template bytes).
	std::vector<instruction_record> discover(const std::vector<u32> &entries,
	                                         const m68000_template *templates, bool *cut = nullptr,
	                                         const walk_bound *bound = nullptr,
	                                         size_t *template_bytes = nullptr) const;
	// The C text of a module holding the records (its number reaches it
	// through its table of variables, setup_vars, when it is installed),
	// written by the recompiler's one writer.
	written_module module_text(const std::vector<instruction_record> &records,
	                           const m68000_template *templates);
	// Compiles a module text in memory and installs it for the records
	// under the next number (a merged module's, freed, first; its time is
	// compile_module's).
	bool install_module(written_module made, const std::vector<instruction_record> &records,
	                    std::string &error);

	// The rule of merges: two modules are compiled again as one once the
	// jumps between them (both ways) reach min_jumps + jumps_per_instruction
	// times the merged module's instructions, the cost of compiling them
	// again: a jump between modules (a chained call with its guard and
	// record copy, or a return to the execute loop) costs some 40-60 ns,
	// compiling an instruction some 15 us. The jumps are counted since the
	// two modules were made; the tests lower these to merge at once.
	struct merge_rule {
		u32 min_jumps = 4096;
		u32 jumps_per_instruction = 256;
	};
	void set_merge_rule(const merge_rule &rule) { m_merge = rule; }

	// The modules by number - 1, in the order made (a module merged into
	// another keeps its place, empty, until its number is given again).
	const std::vector<recompiled_module> &modules() const { return m_modules; }
	// By halfword of the image: the number of the module holding the
	// instruction that starts there (0: none), its block's index there, and
	// 1 where a compile from there found nothing (never queued again).
	// Sized at init and never again until the next: modules point into them.
	const std::vector<u16> &mods() const { return m_mods; }
	const std::vector<u32> &ents() const { return m_ents; }
	const std::vector<u8> &failed() const { return m_failed; }
	// The addresses lookup_block queued since the last compile, in the
	// order met.
	const std::vector<u32> &pending() const { return m_pending; }
	void clear_pending() { m_pending.clear(); }
	// Addresses a compile bounded in time left, with how often they were
	// queued, the most first: the next compile's first entries.
	struct carried_address {
		u32 address;
		u32 asks;
	};
	const std::vector<carried_address> &carried() const { return m_carried; }
	// The image changed at address: the tables no longer send it to its
	// module, and it may be queued and compiled again.
	void forget_address(u32 address);
	// The validated pages of set_pages, or null.
	const m68000_pages *lean_pages() const { return m_lean_pages; }

	// Statistics since the last init: every instruction compiled and the
	// time of every compile, those compiled again by merges too.
	u32 m_compiled_insns = 0;
	double m_compile_ms = 0;
	// The modules compiled again as one by merges (their numbers free).
	u32 m_replaced_modules = 0;
	// The module texts dumped since init (PGM_RECOMP_DUMP): the next one's
	// file is module<m_dumped>.c.
	u32 m_dumped = 0;
	std::string m_dump_folder;
	// The modules that run (none replaced by a merge) and the instructions
	// they hold.
	size_t live_modules() const;
	size_t live_instructions() const;

private:
	// Lets a test fill the module list to its bound.
	friend struct recompiler_test_access;
	// The image and its decode table (init).
	const u16 *m_rom = nullptr;
	u32 m_rom_size = 0;
	const u16 *m_decode = nullptr;
	const m68000_pages *m_lean_pages = nullptr;
	std::vector<u16> m_mods;
	std::vector<u32> m_ents;
	std::vector<u8> m_failed;
	std::vector<recompiled_module> m_modules;
	// Numbers of merged modules, free for later ones.
	std::vector<u16> m_free_modules;
	std::vector<u32> m_pending;
	std::vector<carried_address> m_carried;
	// pending_by_heat's count of each halfword's asks, 0 between compiles.
	std::vector<u32> m_asks;
	compile_pace m_pace;
	// heat_gate's counts by halfword of the image (255 where compiled), and
	// the frames since the last halving.
	heat_gate m_gate;
	std::vector<u8> m_heat;
	u32 m_window_frames = 0;
	// What lookup_block's fast path reads: the counts, their number, and
	// the count below which a start is only counted (one below the gate's,
	// so that the fast path never queues; 0, every start to the slow path,
	// without a gate or while a module's exit waits to be weighed as a
	// jump between modules).
	m68000_start_counts m_fast;
	void set_fast_below() { m_fast.below = m_gate.entries && !m_exit[1] ? u8(m_gate.entries - 1) : 0; }

	// Jumps between modules. A module that leaves through its dispatcher for
	// an address it does not hold writes {that address, its number} here;
	// lookup_block, asked next for that address and finding it in another
	// module, counts a jump from the one to the other. When the jumps
	// between two modules outweigh the cost of compiling their instructions
	// again (m_merge), the two are compiled as one module, which replaces
	// both (with any other module whose jumps to and from them pay for its
	// own instructions): the jumps become direct ones inside it. The counts
	// live in a small table (a jump whose slot another pair holds takes the
	// slot over).
	u32 m_exit[2] = {0, 0};
	struct module_link {
		u32 key = 0; // from << 16 | to
		u32 count = 0;
	};
	static constexpr size_t link_slots = 256;
	static constexpr u32 link_hash = 2654435761u;
	module_link m_links[link_slots];
	merge_rule m_merge;
	// Each module's function mc by its number (null for none): a module's
	// dispatcher calls the module of an address it does not hold directly,
	// without going back to the execute loop, at most max_chain_depth calls
	// deep (each holds a frame with its copy of the record until the last
	// returns).
	std::vector<void *> m_chain;
	static constexpr int max_chain_depth = 16;

	// An instruction as the walk decodes it.
	struct walked_instruction {
		u16 opcode, state;
		u16 ext[4]; // the words after the opcode (0 past the image)
		flow_info flow;
	};
	// Decodes the instruction at address; false where it cannot be compiled
	// (its state has no template body, or it does not lie wholly in the
	// image).
	bool decode_at(u32 address, const m68000_template *templates, walked_instruction &d) const;
	// Adds a to taken where it can be code a program takes the address of
	// (even, in the image, past the vectors); false where it cannot.
	bool take_address(u32 a, std::vector<u32> &taken) const;
	// The addresses in the table of 32-bit words at address, up to the
	// first that cannot be code, added to taken.
	void note_address_table(u32 address, std::vector<u32> &taken) const;
	// The code addresses the instruction at address takes (LEA, PEA and
	// MOVE.L # of an address in the image, a switch table's cases after a
	// JMP (2,PC,Xn)), added to taken for the walk to try; a switch table's
	// words are marked in the walk's marks as no instruction's start.
	void note_taken_addresses(u32 address, u16 opcode, const u16 ext[4], std::vector<u32> &taken,
	                          std::vector<u8> &marks) const;
	// Whether the straight run from address decodes as instructions up to a
	// branch, jump or return, or up to code already walked or compiled,
	// within a bound, nowhere runs into the inside of an instruction walked
	// or a switch table (the walk's marks), and meets no zero opcode word.
	bool plausible_code(u32 address, const std::vector<u8> &marks,
	                    const m68000_template *templates) const;
	// The farthest counted start (heat_gate) whose straight run falls into
	// address (the first instruction of a loop entered from the code before
	// it), at most max_fall_in bytes before it and after any compiled one;
	// 0 where none.
	u32 fall_in_start(u32 address, const m68000_template *templates) const;
	void delete_modules();
	// Frees a module's code and compiler state and leaves it empty.
	static void release_module(recompiled_module &module);
	static size_t link_index(u32 key);
	// lookup_block's parts past its fast path: the jump between modules
	// after a module's exit counted, then the module at pc, or the miss
	// counted (and queued for the next compile unless it failed before).
	m68000_module_entry find_block(u32 pc, int *k);
	m68000_module_entry queue(u32 pc);
	// A module's exit noted (leave) or dropped: the next lookup takes the
	// slow path, which counts it, or the fast path again.
	void note_exit(u32 pc, u32 from)
	{
		m_exit[0] = pc, m_exit[1] = from;
		m_fast.below = 0;
	}
	void drop_exit()
	{
		m_exit[1] = 0;
		set_fast_below();
	}
	void note_link(u32 from, u32 to);
	// Whether that many jumps pay for compiling that many instructions again
	// (m_merge).
	bool merge_pays(u64 jumps, size_t instructions) const;
	// Whether a merged module of that size stays within the bound of one
	// and within the frame's time.
	bool merged_fits(size_t instructions, size_t text_bytes, size_t template_bytes) const;
	// The entries of the next compile after a frame: the queued and the
	// carried addresses, once each, the most often queued first (of as many,
	// the first queued), without those compiled or out of the image.
	std::vector<carried_address> pending_by_heat();
	// Whether address holds code not compiled yet (in the image, even, and
	// an instruction the walk can compile).
	bool uncompiled_code(u32 address, const m68000_template *templates) const;
	// Learns compile_pace's cost of a template byte from a compile.
	void note_compile_time(size_t template_bytes, double ms);

	// The link merge_due finds worth a merge, or null.
	const module_link *hottest_link() const;
	// The modules to merge for the link hot: its two, and the others whose
	// jumps to and from them pay for compiling them in too.
	std::vector<u32> merge_group(const module_link &hot) const;
	// Compiles the instructions of the modules of group as one module that
	// replaces them.
	bool merge_modules(const std::vector<u32> &group, std::string &error,
	                   const m68000_template *templates);
	// Writes the records' module text, dumps it, compiles and installs it
	// (template_bytes, the records' templates, kept with the module).
	bool build_module(const std::vector<instruction_record> &records, std::string &error,
	                  const m68000_template *templates, size_t template_bytes);
	// The number the next module installed gets.
	u32 next_module_number() const;
	u16 rom_word(u32 address) const { return m_rom[address >> 1]; }
	// The writer of every module's text, its buffers kept between modules.
	std::unique_ptr<m68000_module_writer> m_writer;
};

// The diagnostics callback given to TinyCC: appends msg and a newline to the
// std::string at opaque while it holds fewer than 2000 characters.
void collect_compiler_error(void *opaque, const char *msg);

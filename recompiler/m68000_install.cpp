// Compilation of a module's text in memory with TinyCC and its installation
// for the lookup hook.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <libtcc.h>
#include <sys/mman.h>

#include "recompiler/m68000_recompiler.h"

namespace
{

// Where a module's code runs from. With the TinyCC in use, whose relocation
// takes a destination, the code and static data are copied into memory
// mapped for them and the compiler's state (a quarter megabyte even for
// the smallest module) is deleted as soon as the module's setup has run; a
// TinyCC whose relocation takes only the state keeps the code in the state,
// which then lives as long as the module. This is the only place where the
// two differ.
struct placed_code {
	void *code = nullptr;
	size_t bytes = 0;
	bool keep_state = false; // the code lives in the compiler's state
};

void free_code(const placed_code &p)
{
	if (p.code)
		munmap(p.code, p.bytes);
}

// The whole-record copies (the record passed by value, copy_out) compile to
// calls of memmove here, and the module links against nothing, so the
// host's memmove is given to it, with the helper and access functions the
// module calls (compiled into the host, optimised: TinyCC's own copies would
// run several times slower).
// Symbols cost TinyCC about a thousand host instructions each: given only
// the host functions the header declares where that is known (symbols).
int relocate_in_memory(TCCState *state, placed_code &out, const std::vector<u32> &fused,
                       const std::vector<u32> *symbols, const u32 *consts)
{
	// The lean bodies' table of constants (none: a word nothing reads).
	static const u32 no_consts[1] = {};
	tcc_add_symbol(state, "K", consts ? consts : no_consts);
	tcc_add_symbol(state, "memmove", reinterpret_cast<const void *>(&::memmove));
	tcc_add_symbol(state, "m68000_lean_entry", reinterpret_cast<const void *>(&m68000_lean_entry));
	tcc_add_symbol(state, "m68000_block_start", reinterpret_cast<const void *>(&m68000_block_start));
	tcc_add_symbol(state, "m68000_next_block",
	               reinterpret_cast<const void *>(&m68000_recompiler::next_block));
	tcc_add_symbol(state, "m68000_next_lean_block",
	               reinterpret_cast<const void *>(&m68000_recompiler::next_lean_block));
	tcc_add_symbol(state, "m68000_leave", reinterpret_cast<const void *>(&m68000_recompiler::leave));
	if (symbols)
		for (u32 n : *symbols)
			tcc_add_symbol(state, m68000_module_symbols[n].name,
			               m68000_module_symbols[n].address);
	else
		for (const m68000_module_symbol *s = m68000_module_symbols; s->name; s++)
			tcc_add_symbol(state, s->name, s->address);
	for (u32 n : fused)
		tcc_add_symbol(state, m68000_lean_fused_symbols[n].name,
		               m68000_lean_fused_symbols[n].address);
#ifdef TCC_RELOCATE_AUTO
	int size = tcc_relocate(state, nullptr);
	if (size <= 0)
		return -1;
	// Its pages made present at once: the relocation writes every one of
	// them, and a fault for each cost more than the mapping.
	void *memory = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
	                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
	if (memory == MAP_FAILED)
		return -1;
	out = {memory, size_t(size), false};
	// The relocation makes the pages of the code executable.
	if (tcc_relocate(state, memory) < 0) {
		free_code(out);
		out = {};
		return -1;
	}
	return 0;
#else
	out = {nullptr, 0, true};
	return tcc_relocate(state);
#endif
}

// The table of every opcode's constant is made when the host is compiled:
// filled at the first install, it cost as much as compiling a small module.
constexpr std::array<u16, 0x10000> ftu_table = [] {
	std::array<u16, 0x10000> t{};
	for (u32 op = 0; op < 0x10000; op++)
		t[op] = m68000_ftu_constant(u16(op));
	return t;
}();

} // namespace

// This TinyCC keeps the labels of the function being compiled in two global
// lists and leaves them behind when an error cuts a function short; the next
// compile in the process then trips over them (a "label used but not
// defined" error for a label of the failed text, or a crash). Emptying the
// lists after a failure gives the next compile a clean start. The symbols
// are weak so that a TinyCC that keeps them per state still links.
extern "C" {
extern void *global_label_stack __attribute__((weak));
extern void *local_label_stack __attribute__((weak));
}

namespace
{

void forget_failed_compile()
{
	if (&global_label_stack)
		global_label_stack = nullptr;
	if (&local_label_stack)
		local_label_stack = nullptr;
}

} // namespace

void collect_compiler_error(void *opaque, const char *msg)
{
	std::string &text = *static_cast<std::string *>(opaque);
	if (text.size() >= m68000_recompiler::max_message_text)
		return;
	text += msg;
	text += '\n';
}

bool m68000_recompiler::compile_module(const std::vector<u32> &entries, std::string &error,
                                       const m68000_template *templates, bool *cut, const walk_bound *bound)
{
	if (m_modules.size() >= max_modules && m_free_modules.empty()) {
		error = "too many modules";
		return false;
	}
	// The walk is part of the compile's time: build_module adds the rest.
	auto start = std::chrono::steady_clock::now();
	size_t template_bytes = 0;
	std::vector<instruction_record> records = discover(entries, templates, cut, bound, &template_bytes);
	auto walked = std::chrono::steady_clock::now();
	if (records.empty()) {
		m_compile_ms += std::chrono::duration<double, std::milli>(walked - start).count();
		return true;
	}
	if (!build_module(records, error, templates, template_bytes))
		return false;
	auto end = std::chrono::steady_clock::now();
	m_compile_ms += std::chrono::duration<double, std::milli>(walked - start).count();
	note_compile_time(template_bytes, std::chrono::duration<double, std::milli>(end - start).count());
	return true;
}

bool m68000_recompiler::build_module(const std::vector<instruction_record> &records, std::string &error,
                                     const m68000_template *templates, size_t template_bytes)
{
	using clock = std::chrono::steady_clock;
	auto start = clock::now();
	written_module made = module_text(records, templates);
	const std::string &text = made.text;

	// Written before compiling, so that a module that fails is there too;
	// numbered by the compile, as module numbers are used again.
	const char *folder = m_dump_folder.empty() ? std::getenv("PGM_RECOMP_DUMP") : m_dump_folder.c_str();
	if (folder && *folder) { // empty: none, as when unset
		std::string path = std::string(folder) + "/module" + std::to_string(m_dumped++) + ".c";
		if (FILE *f = std::fopen(path.c_str(), "wb")) {
			std::fwrite(text.data(), 1, text.size(), f);
			std::fclose(f);
		}
	}
	u32 me = next_module_number();
	if (!install_module(std::move(made), records, error))
		return false;
	m_modules[me - 1].template_bytes = template_bytes;
	auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count();
	m_compile_ms += double(ns) / 1000000.0;
	return true;
}

u32 m68000_recompiler::next_module_number() const
{
	return m_free_modules.empty() ? u32(m_modules.size()) + 1 : m_free_modules.back();
}

bool m68000_recompiler::install_module(written_module made, const std::vector<instruction_record> &records,
                                       std::string &error)
{
	if (m_modules.size() >= max_modules && m_free_modules.empty()) {
		error = "too many modules";
		return false;
	}
	u32 me = next_module_number();

	TCCState *state = tcc_new();
	if (!state) {
		error = "TinyCC could not start";
		return false;
	}
	std::string messages;
	tcc_set_error_func(state, &messages, collect_compiler_error);
	tcc_set_options(state, "-nostdlib -nostdinc");
	tcc_set_output_type(state, TCC_OUTPUT_MEMORY);
	// The fused runs and host functions the text declares (none known for a
	// text of another writer: given every host function).
	placed_code code;
	if (tcc_compile_string(state, made.text.c_str()) < 0 ||
	    relocate_in_memory(state, code, made.fused, made.symbols ? &*made.symbols : nullptr,
	                       made.consts.empty() ? nullptr : made.consts.data()) < 0) {
		error = "TinyCC: " + messages;
		tcc_delete(state);
		forget_failed_compile();
		return false;
	}
	// The module's variables, by the table of their addresses it exports:
	// the opcode constants, the page table, its dispatcher's data, and (a
	// module with lean bodies) its guards. Stores through a table cost
	// TinyCC less than functions setting them. Its constants (K) are a
	// symbol given at the relocation: an argument K+n is an address the
	// code holds, not a pointer it loads and adds to.
	auto entry = reinterpret_cast<m68000_module_entry>(tcc_get_symbol(state, "m"));
	void *chain = tcc_get_symbol(state, "mc");
	auto vars = static_cast<void *const *>(tcc_get_symbol(state, "setup_vars"));
	if (!entry || !chain || !vars) {
		error = "TinyCC: no entry symbol";
		tcc_delete(state);
		free_code(code);
		return false;
	}
	*static_cast<const u16 **>(vars[0]) = ftu_table.data();
	*static_cast<const m68000_pages **>(vars[1]) = m_lean_pages;
	// The guards and constants of the text: the module keeps them, at
	// addresses that move with it.
	std::vector<m68000_guard> guards = std::move(made.guards);
	std::vector<u32> consts = std::move(made.consts);
	// An odd image size leaves its last byte without a table entry: the
	// dispatcher's bound covers whole words only.
	auto dispatch = std::make_shared<m68000_dispatch>(
	        m68000_dispatch{0, u16(me), u32(records.size()), m_rom_size & ~1u, m_mods.data(),
	                        m_ents.data(), guards.empty() ? nullptr : guards.data(), this});
	*static_cast<m68000_dispatch **>(vars[2]) = dispatch.get();
	if (vars[3])
		*static_cast<const void **>(vars[3]) = guards.data();
	if (!code.keep_state) {
		tcc_delete(state);
		state = nullptr;
	}

	recompiled_module module{state,
	                         entry,
	                         code.code,
	                         code.bytes,
	                         std::move(guards),
	                         std::move(consts),
	                         records,
	                         made.text.size(),
	                         std::move(dispatch)};
	if (me > m_modules.size())
		m_modules.push_back(std::move(module));
	else {
		m_modules[me - 1] = std::move(module);
		m_free_modules.pop_back();
	}
	for (size_t j = 0; j < records.size(); j++) {
		u32 i = records[j].address / 2;
		if (i >= m_mods.size())
			continue;
		m_mods[i] = u16(me);
		m_ents[i] = u32(j);
		m_heat[i] = 255;
	}
	if (me < m_chain.size())
		m_chain[me] = chain;
	m_compiled_insns += u32(records.size());
	return true;
}

bool m68000_recompiler::merge_modules(const std::vector<u32> &group, std::string &error,
                                      const m68000_template *templates)
{
	std::vector<instruction_record> records;
	for (u32 m : group)
		records.insert(records.end(), m_modules[m - 1].records.begin(),
		               m_modules[m - 1].records.end());
	std::sort(records.begin(), records.end(),
	          [](const instruction_record &x, const instruction_record &y) {
		          return x.address < y.address;
	          });
	size_t template_bytes = 0;
	for (u32 m : group)
		template_bytes += m_modules[m - 1].template_bytes;
	auto start = std::chrono::steady_clock::now();
	if (!build_module(records, error, templates, template_bytes))
		return false;
	note_compile_time(
	        template_bytes,
	        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
	// Nothing runs them any more: every address they held is the new
	// module's, and no module is running between frames.
	for (u32 old : group) {
		release_module(m_modules[old - 1]);
		if (old < m_chain.size())
			m_chain[old] = nullptr;
		m_free_modules.push_back(u16(old));
	}
	m_replaced_modules += u32(group.size());
	std::sort(m_free_modules.begin(), m_free_modules.end(), std::greater<u16>());
	drop_exit();
	auto merged = [&group](u32 m) { return std::find(group.begin(), group.end(), m) != group.end(); };
	for (module_link &l : m_links)
		if (merged(l.key >> 16) || merged(l.key & 0xffff))
			l = module_link{};
	return true;
}

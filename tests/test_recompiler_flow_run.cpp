// Instruction-flow decoding checked against the interpreter. Every opcode
// that has a template runs once per variant (registers, extension words and
// condition codes) from one machine state, and where the next instruction
// starts is compared with what the walk's flow says of the opcode:
// - a straight-line instruction continues at its address + length;
// - a taken branch or a fixed jump starts its target;
// - a call (BSR, JSR) starts its callee with address + length on the stack;
// - a trap of the instruction's own (TRAP, TRAPV, CHK, division by zero)
//   stacks address + length as the return address;
// - a STOP that waits resumes, once woken, at address + length.
// A computed jump (JMP (An), RTS, RTE, RTR) leaves for an address
// the walk's flow cannot know, and an exception the instruction did not ask for
// (address error, privilege violation, trace) for a vector: there nothing is
// compared but that the walk's flow does not claim a fixed target or a
// continuation at address + length that never happens.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recompiler/m68000_recompiler.h"

namespace
{

// 64 KB of RAM repeated through the 24-bit address space.
constexpr u32 RAM_MASK = 0xffff;
constexpr u32 CODE = 0x6000;
// Exception vector n leads to HANDLERS + 4n; no variant's own jump or branch
// lands in that range.
constexpr u32 HANDLERS = 0xf000;
constexpr u16 FILL = 0x0010;
constexpr u32 SSP = 0xa000, USP = 0xb000;
constexpr s32 BUDGET = 4000;

struct variant {
	u16 sr;
	u32 d;      // every data register
	u16 ext[4]; // the words after the opcode
};

// The condition codes 0, XNZVC, N, V and Z give every Bcc and DBcc condition
// both outcomes: the data registers' low word is not zero where a DBcc
// condition fails, so that it branches, and zero in the last variant, so that
// DBF falls through there (and DIVU Dn,Dn traps). V makes TRAPV trap, 0xFFF0
// makes CHK #imm trap, and the extension words with bit 15 set T for the SR
// loads (a trace follows). The privileged instructions trap in user mode.
const variant variants[] = {
        {0x2700, 0x00100010, {0x2010, 0x0408, 0x0100, 0x0200}},
        {0x271f, 0x00040008, {0xfff0, 0x8010, 0x0010, 0x0000}},
        {0x2708, 0x80000002, {0x0006, 0x7ffe, 0x2000, 0x0004}},
        {0x2702, 0x00007ffe, {0x8000, 0x0000, 0x0000, 0x0100}},
        {0x0704, 0xffff0000, {0x0200, 0x0002, 0x4000, 0x0008}}, // user mode
};

struct machine {
	std::unique_ptr<m68000_cpu> cpu_storage = std::make_unique<m68000_cpu>();
	m68000_cpu &cpu = *cpu_storage;
	std::vector<u16> ram = std::vector<u16>((RAM_MASK + 1) / 2, FILL);
	std::vector<std::pair<u32, u16>> undo; // words written, with their old values
	m68k_regs base;
	int starts = 0;
	u32 next = 0;
	bool continuing = false; // the next start is the same instruction again

	machine()
	{
		for (u32 v = 0; v < 256; v++)
			poke32(4 * v, HANDLERS + 4 * v);
		cpu.m_bus = {&read16, &write16, this};
		cpu.start();
		cpu.m_block_lookup = &lookup;
		cpu.m_block_lookup_ctx = this;
		base = cpu;
		undo.clear();
	}

	u16 peek16(u32 a) const { return ram[(a & RAM_MASK) >> 1]; }
	u32 peek32(u32 a) const { return u32(peek16(a)) << 16 | peek16(a + 2); }
	void poke16(u32 a, u16 v)
	{
		u16 &w = ram[(a & RAM_MASK) >> 1];
		undo.push_back({a, w});
		w = v;
	}
	void poke32(u32 a, u32 v)
	{
		poke16(a, u16(v >> 16));
		poke16(a + 2, u16(v));
	}

	static u16 read16(void *ctx, u32 address, u16)
	{
		return static_cast<machine *>(ctx)->peek16(address);
	}
	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		machine &m = *static_cast<machine *>(ctx);
		m.poke16(address, u16((m.peek16(address) & ~mask) | (data & mask)));
	}

	static int stop_entry(m68k_regs *regs, int)
	{
		regs->m_icount = 0;
		return 1;
	}

	// The tested instruction is interpreted; the start after it ends the run.
	// A privilege violation starts like an instruction, at the opcode that
	// raised it, and is interpreted too.
	static m68000_module_entry lookup(void *ctx, u32 pc, int *)
	{
		machine &m = *static_cast<machine *>(ctx);
		if ((m.cpu.m_inst_state == S_PRIVILEDGE && pc == CODE) || m.starts++ == 0)
			return nullptr;
		m.next = pc & 0xffffff;
		m.continuing = m.cpu.m_ird != m.peek16(pc);
		return stop_entry;
	}

	// Runs the opcode at CODE once; false when it did not reach another
	// instruction start within the budget.
	bool run(u16 opcode, const variant &v)
	{
		for (auto it = undo.rbegin(); it != undo.rend(); ++it)
			ram[(it->first & RAM_MASK) >> 1] = it->second;
		undo.clear();
		poke16(CODE, opcode);
		for (int i = 0; i < 4; i++)
			poke16(CODE + 2 + 2 * i, v.ext[i]);

		static_cast<m68k_regs &>(cpu) = base;
		for (int i = 0; i < 8; i++)
			cpu.m_da[i] = v.d;
		for (int i = 0; i < 7; i++)
			cpu.m_da[8 + i] = 0x8000 + 0x200 * i;
		cpu.m_da[15] = USP;
		cpu.m_da[16] = SSP;
		cpu.m_sr = v.sr;
		update_user_super(&cpu);
		cpu.m_au = CODE + 4;
		cpu.m_pc = CODE + 2;
		cpu.m_aob = cpu.m_pc;
		cpu.m_ir = cpu.m_ird = cpu.m_irdi = opcode;
		cpu.m_irc = cpu.m_dbin = v.ext[0];
		set_ftu_const(&cpu);
		cpu.m_inst_state = cpu.m_decode_table[opcode];
		starts = 0;
		cpu.m_icount = BUDGET;
		cpu.execute();
		// STOP waits in passes that are no instruction start, and the loop
		// looks none of them up: with nothing due it still waits, to go on
		// at the instruction after it.
		if (starts == 1 && cpu.m_ird == 0x4e72 && cpu.m_pc == cpu.m_au + 2) {
			next = (cpu.m_pc - 2) & 0xffffff;
			continuing = true;
			return true;
		}
		return starts == 2;
	}
};

// Vectors of the exceptions an instruction raises itself, after which it is
// resumed at the next instruction: division by zero, CHK, TRAPV, TRAP #n.
bool own_trap(u32 vector)
{
	return (vector >= 5 && vector <= 7) || (vector >= 32 && vector <= 47);
}

// What the runs of one opcode showed, for the checks over all its variants.
struct coverage {
	bool straight = false;    // continued at address + length, or returned there
	bool exception = false;   // some run left for a vector
	bool even_target = false; // the walk's flow gave an even target in some run
	bool target = false;      // some run started that target
};

std::string hex(u32 v)
{
	std::ostringstream s;
	s << "0x" << std::hex << v;
	return s.str();
}

// Compares one run with the walk's flow; returns what is wrong, or "".
std::string check_run(const machine &m, u32 sp_before, const flow_info &f, coverage &c)
{
	const u32 a = CODE, next = m.next, after = (a + f.length) & 0xffffff;
	if (f.length == 0)
		return "the walk's flow gives no length";
	if (next >= HANDLERS && next < HANDLERS + 0x400 && !(next & 3)) {
		c.exception = true;
		u32 vector = (next - HANDLERS) / 4;
		u32 stacked = m.peek32(m.cpu.m_da[16] + 2) & 0xffffff;
		if (own_trap(vector) && stacked != after)
			return "trap " + std::to_string(vector) + " stacked " + hex(stacked) + ", not " +
			       hex(after);
		return "";
	}
	if (f.target_count && !(f.targets[0] & 1))
		c.even_target = true;
	bool at_target = f.target_count && next == f.targets[0];
	c.target |= at_target;
	if (m.continuing) {
		c.straight = true;
		return next == after ? "" : "waits to resume at " + hex(next) + ", not " + hex(after);
	}
	if (next == after && !at_target) {
		c.straight = true;
		return f.falls_through ? ""
		                       : "continued at " + hex(next) + ", which the walk's flow rules out";
	}
	if (!f.falls_through)
		return !f.target_count || at_target ? "" : "jumped to " + hex(next) + ", not the target";
	// Left the straight line without an exception: a call or a taken branch.
	u32 sp = m.cpu.m_da[m.cpu.m_sp];
	if (sp == sp_before - 4) {
		u32 ret = m.peek32(sp) & 0xffffff;
		c.straight |= ret == after;
		return ret == after ? "" : "call returns to " + hex(ret) + ", not " + hex(after);
	}
	return at_target ? "" : "went to " + hex(next) + ", neither " + hex(after) + " nor a target";
}

std::string check_coverage(const flow_info &f, const coverage &c)
{
	if (f.falls_through && !c.straight && !c.exception)
		return "never continued at address + length, which the walk's flow claims";
	if (c.even_target && !c.target)
		return "never went to the target the walk's flow gives";
	return "";
}

TEST(RecompilerFlowRun, EveryOpcodeWithATemplateMovesAsItsStateFlowSays)
{
	machine m;
	struct failure {
		int opcodes = 0;
		std::string example;
	};
	std::map<int, failure> by_state;
	auto fail = [&](u16 opcode, int state, const char *variant, const std::string &what) {
		failure &f = by_state[state];
		if (f.opcodes++ == 0)
			f.example = hex(opcode) + variant + ": " + what;
	};

	int tested = 0;
	for (u32 op = 0; op < 0x10000; op++) {
		u16 opcode = u16(op);
		int state = m.cpu.m_decode_table[opcode];
		if (!m68000_templates[state].body)
			continue;
		tested++;
		coverage c;
		flow_info f;
		bool failed = false;
		for (size_t v = 0; v < std::size(variants) && !failed; v++) {
			std::string variant = " (variant " + std::to_string(v) + ")";
			f = state_flow(u16(state), CODE, opcode, variants[v].ext);
			u32 sp_before = (variants[v].sr & SR_S) ? SSP : USP;
			if (!m.run(opcode, variants[v])) {
				fail(opcode, state, variant.c_str(), "no next instruction start");
				failed = true;
			} else if (std::string e = check_run(m, sp_before, f, c); !e.empty()) {
				fail(opcode, state, variant.c_str(), e);
				failed = true;
			}
		}
		if (!failed)
			if (std::string e = check_coverage(f, c); !e.empty())
				fail(opcode, state, "", e);
	}

	// Guards against a loop that found no template at all.
	EXPECT_GT(tested, 40000);
	for (const auto &[state, f] : by_state)
		ADD_FAILURE() << m68000_state_infos[state].name << ": " << f.opcodes << " opcodes, first "
		              << f.example;
}

} // namespace

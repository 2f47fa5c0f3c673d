// A 68000 device on a flat bus that logs every access, for unit tests. The
// 1 MB of RAM repeats through the 24-bit address space.
#pragma once
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "cpu68k/cpu_slot.h"
#include "cpu68k/m68000_cpu.h"

struct bus_access {
	bool write;
	u32 address; // as the bus saw it (bit 24 for CPU space)
	u16 data;
	u16 mask;
	u16 ssw; // the CPU's m_base_ssw at the access
	bool operator==(const bus_access &) const = default;
};

inline bool same_record(const m68k_regs &a, const m68k_regs &b);

// The substates of a run cut at every access once each access is also
// redone: the first number of each pair, then the second. Such runs are
// made by tests/every_way.h.
inline std::vector<int> with_redos(const std::vector<int> &substates)
{
	std::vector<int> r;
	for (int s : substates) {
		r.push_back(s - 1);
		r.push_back(s);
	}
	return r;
}

struct cpu_fixture {
	std::unique_ptr<m68000_cpu> cpu_storage = std::make_unique<m68000_cpu>();
	m68000_cpu &cpu = *cpu_storage;
	static constexpr u32 RAM_MASK = 0xfffff;
	std::vector<u8> ram = std::vector<u8>(RAM_MASK + 1);
	std::vector<bus_access> log;
	cpu_slot slot;
	// Called before each access; returning true asks for the access to be
	// redone (the budget ends and nothing is read or written).
	std::function<bool(const bus_access &)> redo;
	int acks = 0;

	cpu_fixture()
	{
		cpu.m_bus = {&read16, &write16, this};
		slot.icount = &cpu.m_icount;
		slot.ctx = this;
		slot.set_input = [](void *ctx, int line, int state) {
			static_cast<cpu_fixture *>(ctx)->cpu.set_input(line, state);
		};
		cpu.m_cpu_slot = &slot;
		cpu.start();
	}

	static u16 read16(void *ctx, u32 address, u16 mask)
	{
		auto *f = static_cast<cpu_fixture *>(ctx);
		bus_access a{false, address, 0, mask, f->cpu.m_base_ssw};
		if (f->ask_redo(a))
			return 0;
		u16 value;
		if (address & 0x1000000) {
			// Interrupt acknowledge: the autovector of the level.
			f->acks++;
			value = u16(0x18 | ((address & 0xffffff) - 0xfffff0) >> 1);
		} else {
			value = u16(f->ram[address & RAM_MASK & ~1u] << 8 |
			            f->ram[(address & RAM_MASK & ~1u) + 1]);
		}
		a.data = value;
		f->log.push_back(a);
		return value;
	}

	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		auto *f = static_cast<cpu_fixture *>(ctx);
		bus_access a{true, address, data, mask, f->cpu.m_base_ssw};
		if (f->ask_redo(a))
			return;
		if (mask & 0xff00)
			f->ram[address & RAM_MASK & ~1u] = u8(data >> 8);
		if (mask & 0x00ff)
			f->ram[(address & RAM_MASK & ~1u) + 1] = u8(data);
		f->log.push_back(a);
	}

	bool ask_redo(const bus_access &a)
	{
		if (!redo || !redo(a))
			return false;
		if (cpu.m_icount > 0)
			cpu.m_icount = 0;
		cpu.m_access_to_be_redone = 1;
		return true;
	}

	void poke16(u32 address, u16 value)
	{
		ram[address & RAM_MASK] = u8(value >> 8);
		ram[(address + 1) & RAM_MASK] = u8(value);
	}
	void poke32(u32 address, u32 value)
	{
		poke16(address, u16(value >> 16));
		poke16(address + 2, u16(value));
	}
	u16 peek16(u32 address) const
	{
		return u16(ram[address & RAM_MASK] << 8 | ram[(address + 1) & RAM_MASK]);
	}
	u32 peek32(u32 address) const { return u32(peek16(address)) << 16 | peek16(address + 2); }
	void load(u32 address, std::initializer_list<u16> words)
	{
		for (u16 w : words) {
			poke16(address, w);
			address += 2;
		}
	}

	// Reset through the vectors at 0: supervisor mode, mask 7, the first
	// instruction at pc decoded and ready. The log starts empty afterwards.
	void boot(u32 ssp, u32 pc)
	{
		poke32(0, ssp);
		poke32(4, pc);
		cpu.reset();
		cpu.m_icount = 1000;
		call(m68000_full_handlers);
		cpu.m_icount = 0;
		log.clear();
	}

	// Boots into `program` at `code`, followed by NOPs.
	void boot_program(u32 ssp, u32 code, const std::vector<u16> &program)
	{
		for (u32 a = code; a < code + 0x40; a += 2)
			poke16(a, 0x4E71);
		u32 a = code;
		for (u16 w : program) {
			poke16(a, w);
			a += 2;
		}
		boot(ssp, code);
	}

	// Every exception vector at `handler`, where NOPs wait.
	void vectors_to(u32 handler)
	{
		for (u32 a = handler; a < handler + 0x40; a += 2)
			poke16(a, 0x4E71);
		for (u32 vector = 8; vector < 0x400; vector += 4)
			poke32(vector, handler);
	}

	// The same, with NOPs at `handler`, where every exception vector points.
	void boot_program(u32 ssp, u32 code, u32 handler, const std::vector<u16> &program)
	{
		vectors_to(handler);
		boot_program(ssp, code, program);
	}

	// Writes the status register between instructions, with the stack
	// pointer choice and the interrupt state that follow from it.
	void set_sr(u16 sr)
	{
		cpu.m_sr = sr;
		update_user_super(&cpu);
		update_interrupt(&cpu);
	}

	// One handler call with an ample budget, outside the execute loop: an
	// instruction from its start (or its resume point), or one exception
	// state. Returns the cycles it spent.
	int step()
	{
		const s32 budget = 100000;
		cpu.m_icount = budget;
		if (cpu.m_inst_substate) {
			call(m68000_partial_handlers);
		} else {
			if (cpu.m_inst_state > S_TRACE) {
				cpu.m_irdi = cpu.m_ird;
				cpu.m_ipc = cpu.m_pc - 2;
			}
			call(m68000_full_handlers);
		}
		int spent = budget - cpu.m_icount;
		cpu.m_icount = 0;
		return spent;
	}

	// Starts the instruction at the boundary with `budget` cycles, as the
	// execute loop does, or resumes a yielded one at its substate; each runs
	// one handler call and returns the cycles it spent.
	int start(int budget)
	{
		cpu.m_irdi = cpu.m_ird;
		cpu.m_ipc = cpu.m_pc - 2;
		cpu.m_icount = budget;
		call(m68000_full_handlers);
		return budget - cpu.m_icount;
	}
	int resume(int budget)
	{
		cpu.m_icount = budget;
		call(m68000_partial_handlers);
		return budget - cpu.m_icount;
	}

	// Runs one instruction (step) with `value` put into m_int_next_state, as
	// a line raised mid-instruction, during its write (`during_write`) or
	// during its fetch at `fetch_at`; returns the next state it chose.
	u32 next_state_with_line_raised(u32 value, bool during_write, u32 fetch_at)
	{
		redo = [=, this](const bus_access &a) {
			if (a.write == during_write && (during_write || a.address == fetch_at))
				cpu.m_int_next_state = value;
			return false;
		};
		step();
		redo = nullptr;
		return cpu.m_next_state;
	}

	// Address of the opcode the next instruction starts at.
	u32 next_pc() const { return cpu.m_pc - 2; }

	// The short frame an exception left on the supervisor stack.
	u16 stacked_sr() const { return peek16(cpu.m_da[16]); }
	u32 stacked_pc() const { return peek32(cpu.m_da[16] + 2); }

	void call(const m68000_cpu::handler *table) { cpu.call_handler(table); }

	// Runs one budget; returns the cycles spent (budget - what is left + debt).
	int run(int budget)
	{
		s32 debt_before = cpu.m_count_before_instruction_step;
		cpu.m_icount = budget;
		cpu.execute();
		return budget + cpu.m_count_before_instruction_step - debt_before;
	}

	// Runs in slices of `slice` cycles until `total` cycles were given.
	void run_sliced(int total, int slice)
	{
		for (int given = 0; given < total; given += slice)
			run(std::min(slice, total - given));
	}

	// Places `words` at `address`, followed by two `fill` words (NOPs unless
	// told otherwise), and the CPU at the boundary in front of the first word
	// as the previous instruction's end leaves it, without any access: decoded
	// state, prefetch registers, SR. The log starts empty.
	void enter(u32 address, std::vector<u16> words, u16 sr = 0x2700, u16 fill = 0x4e71)
	{
		words.push_back(fill);
		words.push_back(fill);
		for (size_t i = 0; i < words.size(); i++)
			poke16(address + 2 * u32(i), words[i]);
		set_sr(sr);
		cpu.m_pc = address + 2;
		cpu.m_au = address + 4;
		cpu.m_aob = cpu.m_pc;
		cpu.m_ir = cpu.m_ird = words[0];
		cpu.m_irc = cpu.m_dbin = words[1];
		cpu.m_inst_state = cpu.m_decode_table[cpu.m_ird];
		cpu.m_inst_substate = 0;
		cpu.m_next_state = 0;
		log.clear();
	}

	// Resumes a yielded instruction with `budget` more cycles on top of what
	// is left (a debt is paid first, as the execute loop does); returns the
	// cycles spent.
	int resume_paying(int budget)
	{
		const s32 before = cpu.m_icount;
		cpu.m_icount += budget;
		call(m68000_partial_handlers);
		return before + budget - cpu.m_icount;
	}

	// The saved state, with the budget left out.
	std::vector<u8> snapshot()
	{
		const s32 icount = cpu.m_icount;
		cpu.m_icount = 0;
		std::vector<u8> out;
		cpu.save_state(out);
		cpu.m_icount = icount;
		return out;
	}
};

// Every field of the record up to the host-side pointers (decode table, bus).
inline bool same_record(const m68k_regs &a, const m68k_regs &b)
{
	return std::memcmp(&a, &b, offsetof(m68k_regs, m_decode_table)) == 0;
}

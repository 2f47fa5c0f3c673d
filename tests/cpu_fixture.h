// A 68000 device on a flat bus that logs every access, for unit tests. The
// 1 MB of RAM repeats through the 24-bit address space.
#pragma once
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "board/cpu_slot.h"
#include "cpu68k/m68000_cpu.h"

struct bus_access {
	bool write;
	u32 address; // as the bus saw it (bit 24 for CPU space)
	u16 data;
	u16 mask;
	u16 ssw; // the CPU's m_base_ssw at the access
	bool operator==(const bus_access &) const = default;
};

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
			value = u16(f->ram[address & RAM_MASK & ~1u] << 8 | f->ram[(address & RAM_MASK & ~1u) + 1]);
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
	u16 peek16(u32 address) const { return u16(ram[address & RAM_MASK] << 8 | ram[(address + 1) & RAM_MASK]); }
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

	// Runs the instruction one cycle per call, so that every access yields;
	// with `redo_each` the bus asks for every access once more. Returns the
	// substates left between the calls.
	std::vector<int> cut_at_every_access(bool redo_each)
	{
		bool pending = false;
		if (redo_each)
			redo = [&pending](const bus_access &) { return pending = !pending; };
		std::vector<int> substates;
		start(1);
		while (cpu.m_inst_substate && substates.size() < 64) {
			substates.push_back(cpu.m_inst_substate);
			resume(1);
		}
		redo = nullptr;
		return substates;
	}

	// Address of the opcode the next instruction starts at.
	u32 next_pc() const { return cpu.m_pc - 2; }

	void call(const m68000_cpu::handler *table)
	{
		m68000_cpu::handler h = table[cpu.m_inst_state];
		(cpu.*h)();
	}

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
};

// Every field of the record up to the host-side pointers (decode table, bus).
inline bool same_record(const m68k_regs &a, const m68k_regs &b)
{
	return std::memcmp(&a, &b, offsetof(m68k_regs, m_decode_table)) == 0;
}

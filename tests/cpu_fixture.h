// A 68000 device on a flat 16 MB RAM bus, for unit tests of the core and the
// handler groups.
//
// The bus logs every access it serves. CPU-space reads (interrupt
// acknowledge) answer with the autovector of the level on the address lines.
// `boot` starts the device through the real reset sequence; `step` runs one
// handler call on its own, outside the execute loop, so a test can count the
// cycles of a single instruction; `run` is one call of the execute loop with
// a budget, as the board's scheduler makes it.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "cpu68k/m68000_cpu.h"

struct bus_access {
	bool write;
	u32 address;  // as the bus saw it: even, bit 24 set for CPU space
	u16 data;
	u16 mem_mask;
};

class cpu_fixture : public ::testing::Test {
protected:
	std::vector<u8> ram = std::vector<u8>(0x1000000, 0);
	std::vector<bus_access> log;
	m68000_cpu cpu;

	cpu_fixture()
	{
		cpu.m_bus = {read16, write16, this};
		cpu.start();
	}

	void poke16(u32 address, u16 value)
	{
		ram[address & 0xFFFFFF] = u8(value >> 8);
		ram[(address + 1) & 0xFFFFFF] = u8(value);
	}
	u16 peek16(u32 address) const
	{
		return u16(ram[address & 0xFFFFFF] << 8 | ram[(address + 1) & 0xFFFFFF]);
	}
	void poke32(u32 address, u32 value)
	{
		poke16(address, u16(value >> 16));
		poke16(address + 2, u16(value));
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
		(cpu.*m68000_full_handlers[S_RESET])();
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

	// One handler call with an ample budget: an instruction from its start
	// (or from its resume point), or one exception state. Returns the cycles
	// it spent.
	int step()
	{
		const s32 budget = 100000;
		cpu.m_icount = budget;
		if (cpu.m_inst_substate) {
			(cpu.*m68000_partial_handlers[cpu.m_inst_state])();
		} else {
			if (cpu.m_inst_state > S_TRACE) {
				cpu.m_irdi = cpu.m_ird;
				cpu.m_ipc = cpu.m_pc - 2;
			}
			(cpu.*m68000_full_handlers[cpu.m_inst_state])();
		}
		int spent = budget - cpu.m_icount;
		cpu.m_icount = 0;
		return spent;
	}

	// One call of the execute loop with a budget.
	void run(s32 budget)
	{
		cpu.m_icount = budget;
		cpu.execute();
	}

	// Address of the opcode the next instruction starts at.
	u32 next_pc() const { return cpu.m_pc - 2; }

private:
	static u16 read16(void *ctx, u32 address, u16 mem_mask)
	{
		cpu_fixture *f = static_cast<cpu_fixture *>(ctx);
		u16 value = (address & 0x1000000) ? u16(0x18 | ((address >> 1) & 7))
		                                  : f->peek16(address);
		f->log.push_back({false, address, u16(value & mem_mask), mem_mask});
		return value;
	}
	static void write16(void *ctx, u32 address, u16 data, u16 mem_mask)
	{
		cpu_fixture *f = static_cast<cpu_fixture *>(ctx);
		if (mem_mask & 0xFF00)
			f->ram[address & 0xFFFFFF] = u8(data >> 8);
		if (mem_mask & 0x00FF)
			f->ram[(address + 1) & 0xFFFFFF] = u8(data);
		f->log.push_back({true, address, u16(data & mem_mask), mem_mask});
	}
};

// One instruction run every way the execute loop can run it, each way held
// against the run in one budget: one cycle per call, so that every access
// yields, and the same with every access refused once; every resume of the
// one-cycle run on a fresh device loaded from the state saved at the yield;
// and, access by access, a budget that runs out at that access or a bus that
// refuses it, the rest run in one budget on a fresh device loaded from the
// saved state. Each way must end with the record (budget aside), memory, bus
// log and cycles of the uncut run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "cpu68k/state_reader.h"
#include "tests/cpu_fixture.h"

namespace every_way
{

// The instruction's address; two NOPs follow its words.
constexpr u32 CODE = 0x10000;
constexpr u16 NOP = 0x4e71;
constexpr u16 CCR = SR_X | SR_N | SR_Z | SR_V | SR_C;

// A device at the boundary in front of one instruction (at CODE unless told
// otherwise), with the views the tables look through.
struct rig : cpu_fixture {
	// With the constant the previous instruction's end derives from the
	// opcode (the quick data of addq and subq, the bit tas sets).
	void enter(const std::vector<u16> &words, u16 sr = 0x2700, u32 at = CODE)
	{
		cpu_fixture::enter(at, words, sr);
		set_ftu_const(&cpu);
	}
	void set_ccr(u16 ccr) { cpu.m_sr = u16((cpu.m_sr & ~CCR) | ccr); }
	u16 ccr() const { return cpu.m_sr & CCR; }
	// An of the current mode: A7 is the active stack pointer.
	u32 &a(int n) { return cpu.m_da[n == 7 ? cpu.m_sp : 8 + n]; }
	// The data-space accesses, in bus order.
	std::vector<bus_access> data_accesses() const
	{
		std::vector<bus_access> d;
		for (const bus_access &x : log)
			if ((x.ssw & 3) == SSW_DATA)
				d.push_back(x);
		return d;
	}
	// Whether any access reached the word holding `address`.
	bool reached(u32 address) const
	{
		return std::any_of(log.begin(), log.end(),
		                   [&](const bus_access &x) { return x.address == (address & 0xfffffe); });
	}
	std::string state_name() const { return m68000_state_infos[cpu.m_inst_state].name; }
};

// Where the exceptions of a trapping rig go (NOPs wait there), and its
// supervisor stack.
constexpr u32 HANDLER = 0x3000, SSP = 0x8000;
inline void trapping(rig &f)
{
	f.vectors_to(HANDLER);
	f.cpu.m_da[16] = SSP;
}
struct trapping_rig : rig {
	trapping_rig() { trapping(*this); }
};

struct instruction {
	std::vector<u16> words;
	u16 sr = 0x2700;
	std::function<void(rig &)> setup = nullptr; // registers and memory
	// False where a refused access sends the state back to an earlier one
	// (tas goes back to its read), so that no refused run ends as the uncut.
	bool redo = true;
	u32 at = CODE;
};

struct outcome {
	std::unique_ptr<rig> whole; // the uncut run, ended
	int cycles = 0;
	std::vector<int> cut; // the substate each access left when it yielded
};

inline std::unique_ptr<rig> entered(const instruction &in)
{
	auto f = std::make_unique<rig>();
	f->enter(in.words, in.sr, in.at);
	if (in.setup)
		in.setup(*f);
	return f;
}

// A fresh device with the memory, bus log and saved state of `from`.
inline std::unique_ptr<rig> carried(const rig &from)
{
	std::vector<u8> block;
	from.cpu.save_state(block);
	auto to = std::make_unique<rig>();
	to->ram = from.ram;
	to->log = from.log;
	state_reader reader(block.data(), block.size());
	EXPECT_TRUE(to->cpu.load_state(reader));
	EXPECT_FALSE(reader.error);
	return to;
}

inline testing::AssertionResult same_end(const rig &f, int spent, const outcome &o)
{
	if (f.cpu.m_inst_substate)
		return testing::AssertionFailure() << "still at substate " << f.cpu.m_inst_substate;
	m68k_regs got = f.cpu, want = o.whole->cpu;
	got.m_icount = want.m_icount = 0;
	if (!same_record(got, want))
		return testing::AssertionFailure() << "the record differs";
	if (f.ram != o.whole->ram)
		return testing::AssertionFailure() << "the memory differs";
	if (f.log != o.whole->log)
		return testing::AssertionFailure() << "the bus log differs";
	if (spent != o.cycles)
		return testing::AssertionFailure() << spent << " cycles, not " << o.cycles;
	return testing::AssertionSuccess();
}

// The bus of `f` refuses the accesses `refuse` picks (by their number), once
// each, noting the budget left at the refusal.
struct refusals {
	std::function<bool(size_t)> refuse;
	size_t asked = 0;
	bool refused = false;
	s32 left = 0;
	void arm(rig &f)
	{
		f.redo = [this, &f](const bus_access &) {
			if (!refuse(asked++))
				return false;
			refused = true;
			left = f.cpu.m_icount;
			return true;
		};
	}
};

// Cycles of one handler call given `budget`: up to the refusal when one came.
inline int spent_in(const rig &f, int budget, refusals &r)
{
	const int spent = budget - (r.refused ? r.left : f.cpu.m_icount);
	r.refused = false;
	return spent;
}

// One cycle per call until the instruction ends, each resume on a fresh
// device when `carry`; the substates left, and the cycles spent.
inline std::vector<int> sliced(std::unique_ptr<rig> &f, bool redo_each, bool carry, int &spent)
{
	bool pending = false;
	refusals r{[&](size_t) { return redo_each && (pending = !pending); }};
	r.arm(*f);
	std::vector<int> substates;
	f->start(1);
	spent = spent_in(*f, 1, r);
	while (f->cpu.m_inst_substate && substates.size() < 64) {
		substates.push_back(f->cpu.m_inst_substate);
		if (carry) {
			f = carried(*f);
			r.arm(*f);
		}
		f->resume(1);
		spent += spent_in(*f, 1, r);
	}
	f->redo = nullptr;
	return substates;
}

// Runs `in` every way; a failure names the way.
inline outcome run(const instruction &in)
{
	outcome o;
	o.whole = entered(in);
	std::vector<s32> left; // the budget left in front of each access
	o.whole->redo = [&](const bus_access &) {
		left.push_back(o.whole->cpu.m_icount);
		return false;
	};
	o.cycles = o.whole->start(1000);
	o.whole->redo = nullptr;
	EXPECT_EQ(o.whole->cpu.m_inst_substate, 0);
	EXPECT_EQ(o.whole->cpu.m_inst_state, o.whole->cpu.m_decode_table[NOP])
	        << "not on to the next instruction";

	for (bool carry : {false, true}) {
		auto f = entered(in);
		int spent = 0;
		const std::vector<int> cut = sliced(f, false, carry, spent);
		EXPECT_TRUE(same_end(*f, spent, o)) << "one cycle per call" << (carry ? ", carried" : "");
		if (carry) {
			EXPECT_EQ(cut, o.cut) << "one cycle per call, carried";
		} else {
			o.cut = cut;
		}
	}
	if (in.redo) {
		auto f = entered(in);
		int spent = 0;
		EXPECT_EQ(sliced(f, true, false, spent), with_redos(o.cut)) << "every access refused once";
		EXPECT_TRUE(same_end(*f, spent, o)) << "every access refused once";
	}

	for (size_t k = 0; k < left.size(); k++) {
		for (bool refuse : {false, true}) {
			if (refuse && !in.redo)
				continue;
			SCOPED_TRACE(testing::Message()
			             << "access " << k + 1 << (refuse ? " refused" : " at the budget's end"));
			auto f = entered(in);
			refusals r{[&](size_t n) { return refuse && n == k; }};
			r.arm(*f);
			const int budget = refuse ? 1000 : 1000 - left[k] + 4;
			f->start(budget);
			int spent = spent_in(*f, budget, r);
			f->redo = nullptr;
			// Accesses that never yield (tas's read) leave the cut list
			// shorter than the bus log.
			if (o.cut.size() == left.size()) {
				EXPECT_EQ(f->cpu.m_inst_substate, o.cut[k] - (refuse ? 1 : 0));
			}
			if (f->cpu.m_inst_substate) {
				f = carried(*f);
				spent += f->resume_paying(1000);
			}
			EXPECT_TRUE(same_end(*f, spent, o));
		}
	}
	return o;
}

} // namespace every_way

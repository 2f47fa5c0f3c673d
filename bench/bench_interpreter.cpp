// Speed of the interpreter: emulated cycles per second on a small loop of
// moves and a DBRA, run in slices as the board's scheduler would.
#include <benchmark/benchmark.h>

#include "tests/cpu_fixture.h"

namespace
{

void load_loop(cpu_fixture &f)
{
	f.boot(0x8000, 0x1000);
	f.load(0x1000, {
	                       0x41f9, 0x0000, 0x2000, // lea     $2000.l,a0
	                       0x343c, 0x03e7,         // move.w  #999,d2
	                       0x20c0,                 // loop: move.l d0,(a0)+
	                       0x2220,                 // move.l  -(a0),d1
	                       0x3081,                 // move.w  d1,(a0)
	                       0x51ca, 0xfff8,         // dbra    d2,loop
	                       0x60ea,                 // bra     $1000
	               });
	f.cpu.m_pc = 0x1002;
	f.cpu.m_au = 0x1004;
	f.cpu.m_ir = f.cpu.m_ird = 0x41f9;
	f.cpu.m_irc = f.cpu.m_dbin = 0x0000;
	f.cpu.m_inst_state = f.cpu.m_decode_table[0x41f9];
	f.cpu.m_inst_substate = 0;
}

void interpreter_loop(benchmark::State &state)
{
	cpu_fixture f;
	load_loop(f);
	const int slice = int(state.range(0));
	s64 cycles = 0;
	for (auto _ : state) {
		f.log.clear();
		for (int i = 0; i < 100; i++)
			f.run(slice);
		cycles += 100 * s64(slice);
	}
	state.counters["emulated_cycles_per_s"] =
	        benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
	state.counters["insns_per_s"] =
	        benchmark::Counter(double(f.cpu.m_interpreted_insns), benchmark::Counter::kIsRate);
}

BENCHMARK(interpreter_loop)->Arg(64)->Arg(1000)->Arg(20000);

} // namespace

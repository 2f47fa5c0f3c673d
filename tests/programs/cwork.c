/* The C workload of the tests and the benchmarks: the shared parts of the
   C workloads (app/demo/work_parts.c: CRC, sieve, sorting and lists, a
   byte-code interpreter, multiply and divide, 64-bit sums, recursion, text,
   BCD) with fixed sizes, the same on every run, so that a run always ends
   with the same result. The start-up code (c_start.s) calls cwork again and
   again, and cwork_interrupt from its interrupt entries; the same code
   compiled on the host gives the result the board must produce. Valid as C
   and as C++. */

#include "app/demo/work_parts.c"

static volatile w_u32 interrupt_noise;

/* Interrupts do their own work on their own data; the answer must not
   depend on when they come. */
void cwork_interrupt(int level)
{
	w_u32 v = interrupt_noise;
	for (int i = 0; i < level; i++)
		v = v * 5 + (w_u32)i;
	interrupt_noise = v;
}

unsigned int cwork(void)
{
	rng_state = 0x12345678u;
	w_u32 h = part_crc(128, 40);
	h = mix(h, part_sieve(600));
	h = mix(h, part_records(24));
	h = mix(h, part_vm(2, 7));
	h = mix(h, part_arith(12));
	h = mix(h, part_recursion(5, 11, 3));
	h = mix(h, part_text(0));
	h = mix(h, part_bcd(8, 0));
	return h;
}

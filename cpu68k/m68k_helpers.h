// The 68000 micro-code helpers: ALU steps, status setters, sequencing and
// register-part operations.
//
// Written once, in the common subset of C and C++. The ALU steps and the
// status setters are declared in tools/m68k_helper_defs.py, from which the
// generator writes them into the build tree (m68k_alu_helpers.h, included in
// the helpers block below); the rest is written here. The device's handlers use
// this header directly; the text between the "@block" markers goes into the
// header of compiled modules (tools/gen_m68k_templates; a module takes what
// its text calls), after the integer types and the record: the macros as
// they are, each function as a declaration of the host's compiled copy, or
// as a macro where it is one statement. There a macro S stands for the module's copy of the record, and
// L, P and R name the copy, the device pointer and the record type, so
// nothing below may use those four names. Everything that
// touches the record takes it as the first parameter, `st`: the micro-code
// calls those functions without it, and the generator finds them here by that
// first parameter (`static inline T name(m68k_regs *st, ...)`).
//
// Conventions of the ALU steps: a and b are the operands in micro-code order
// (a subtraction computes b - a). Each step writes the flags of its result into
// m_isr at the status-register bit positions, the result into m_aluo and, for
// the long forms, the high word into m_alue. "Carry in" is the C bit of m_isr,
// the previous ALU step; the extend bit X comes from m_sr. Status setters copy
// flags from m_isr into m_sr when the micro-code decides they are visible.
#pragma once
#include <string.h>

#include "cpu68k/m68000_pages.h"
#include "cpu68k/m68k_record.h"

/*@block macros*/
/* Register parts. r is an lvalue; the value v is cut to the part's width. */
#define set_16h(r, v) ((r) = ((r)&0x0000FFFFu) | (((u32)(v)&0xFFFFu) << 16))
#define set_16l(r, v) ((r) = ((r)&0xFFFF0000u) | ((u32)(v)&0xFFFFu))
#define set_8(r, v) ((r) = ((r) & ~(u32)0xFFu) | ((u32)(v)&0xFFu))
#define set_8h(r, v) ((r) = ((r)&0x00FFu) | (((u32)(v)&0xFFu) << 8))
/* The byte in both halves of a word: byte writes drive both data lanes. */
#define set_8xl(r, v) ((r) = (u16)(((u32)(v)&0xFFu) | ((u32)(v) << 8)))
#define set_8xh(r, v) ((r) = (u16)(((u32)(u16)(v)&0xFF00u) | ((u32)(u16)(v) >> 8)))
/* Places where the hardware drives a signal nobody here listens to. */
#define NULLCB(...)
#define debugger_exception_hook(x)
/*@end*/

/*@block helpers*/
/* ---- field operations ---- */

/* Index of the lowest set bit, 16 for 0. The host's compiler has an
   instruction for it; TinyCC (the modules' compiler) takes the halving. */
static inline u32 countr_zero(u16 v)
{
#if defined(__GNUC__) && !defined(__TINYC__)
	return (u32)__builtin_ctz((u32)v | 0x10000u);
#else
	u32 x = v;
	u32 n = 0;
	if (x == 0)
		return 16;
	if ((x & 0xFF) == 0) {
		n += 8;
		x >>= 8;
	}
	if ((x & 0x0F) == 0) {
		n += 4;
		x >>= 4;
	}
	if ((x & 0x03) == 0) {
		n += 2;
		x >>= 2;
	}
	return n + ((x & 1) ^ 1);
#endif
}

static inline u32 merge_16_32(u16 h, u16 l)
{
	return ((u32)h << 16) | l;
}

static inline u32 high16(u32 v)
{
	return v >> 16;
}

static inline u32 ext32(u16 v)
{
	return (u32)(s32)(s16)v;
}

static inline u16 ext32h(u16 v)
{
	return (v & 0x8000) ? 0xFFFF : 0;
}

/* ---- sequencing ---- */

/* Register number 0-15 of an extension word or a MOVEM mask: A7 is the
   active stack pointer. */
/*@effects reads(m_sp)*/
static inline u32 map_sp(m68k_regs *st, u32 r)
{
	return r == 15 ? st->m_sp : r;
}

/*@effects reads(m_access_to_be_redone) writes(m_access_to_be_redone) always(m_access_to_be_redone)*/
static inline u8 access_to_be_redone(m68k_regs *st)
{
	u8 v = st->m_access_to_be_redone;
	st->m_access_to_be_redone = 0;
	return v;
}

/* Yield point after a bus access whose cycles are already counted. When the
   bus asked for the access again, give its cycles back and resume at the
   access (a); otherwise resume right after it (b). */
/*@effects reads(m_access_to_be_redone, m_icount) writes(m_access_to_be_redone, m_icount, m_inst_substate)
 * always(m_access_to_be_redone, m_inst_substate)*/
static inline void m68k_yield(m68k_regs *st, int cycles, int a, int b)
{
	if (access_to_be_redone(st)) {
		st->m_icount += cycles;
		st->m_inst_substate = (u16)a;
	} else
		st->m_inst_substate = (u16)b;
}

/* Odd word address: four more cycles, then the address-error state. */
/*@effects reads(m_icount) writes(m_icount, m_inst_state) always(m_icount, m_inst_state)*/
static inline void m68k_aerr(m68k_regs *st)
{
	st->m_icount -= 4;
	st->m_inst_state = S_ADDRESS_ERROR;
}

/*@effects reads(m_sr) writes(m_sp) always(m_sp)*/
static inline void update_user_super(m68k_regs *st)
{
	st->m_sp = (st->m_sr & SR_S) ? 16 : 15;
}

/* Level 7 (edge-triggered) always wins; other levels must be above the mask. */
/*@effects reads(m_int_level, m_nmi_pending, m_sr) writes(m_int_next_state) always(m_int_next_state)*/
static inline void update_interrupt(m68k_regs *st)
{
	u32 mask = ((u32)st->m_sr >> 8) & 7;
	if (st->m_nmi_pending)
		st->m_int_next_state = ((u32)7 << 24) | S_INTERRUPT;
	else if (st->m_int_level > mask)
		st->m_int_next_state = (st->m_int_level << 24) | S_INTERRUPT;
	else
		st->m_int_next_state = 0;
}

/* The vector has arrived. The interrupt being taken no longer waits, but a
   line asserted while the acknowledge ran (the mask already raised to the
   level being taken) must still be taken at the next instruction end, as
   the processor does: the pending level is weighed against the new mask. */
/*@effects reads(m_edb, m_int_level, m_nmi_pending, m_sr) writes(m_int_next_state, m_int_vector)
 * always(m_int_next_state, m_int_vector)*/
static inline void end_interrupt_vector_lookup(m68k_regs *st)
{
	st->m_int_vector = ((u32)st->m_edb & 0xFF) << 2;
	update_interrupt(st);
}

/* The constant the next instruction finds in m_ftu, by opcode line. */
/*@effects reads(m_ird) writes(m_ftu) always(m_ftu)*/
static inline void set_ftu_const(m68k_regs *st)
{
	u32 ird = st->m_ird;
	switch (ird >> 12) {
	case 0x4:
		st->m_ftu = 0x80;
		break;
	case 0x5:
	case 0xE:
		/* quick value 1-8: the field 0 means 8 */
		st->m_ftu = (u16)((((ird >> 9) - 1) & 7) + 1);
		break;
	case 0x6:
	case 0x7:
		st->m_ftu = (u16)(s16)(s8)(u8)ird;
		break;
	case 0x8:
	case 0xC:
		st->m_ftu = 0xF;
		break;
	default:
		st->m_ftu = 0;
		break;
	}
}

/* The register a MOVEM mask selects first, its lowest bit (record index; A7
   is sp, the active stack pointer's index). The openings select it so: the
   mask is the instruction's own word there, so that the fast rendering
   makes the choice when it compiles the instruction. */
static inline u32 movem_first(u16 mask, u32 sp)
{
	u32 r = countr_zero(mask) & 15;
	return r == 15 ? sp : r;
}

/* The same for the predecrement form's reversed mask: bit 0 is A7. */
static inline u32 movem_first_predec(u16 mask, u32 sp)
{
	u32 r = countr_zero(mask) & 15;
	return r == 0 ? sp : r ^ 15;
}

/* Next register of a MOVEM mask, lowest bit first. The index computations
   of other instructions make this step too, mostly on the empty mask a
   finished list leaves: it selects D0 and the mask stays empty. */
/*@effects reads(m_movemr, m_sp) writes(m_movemr, m_movems) always(m_movemr, m_movems)*/
static inline void step_movem(m68k_regs *st)
{
	if (!st->m_movemr) {
		st->m_movems = 0;
		st->m_movemr = 0;
		return;
	}
	u32 r = countr_zero(st->m_movemr) & 15;
	st->m_movems = map_sp(st, r);
	st->m_movemr = (u16)(st->m_movemr & ~((u32)1 << r));
}

/* The predecrement form's mask is reversed: bit 0 is A7. */
/*@effects reads(m_movemr, m_sp) writes(m_movemr, m_movems) always(m_movemr, m_movems)*/
static inline void step_movem_predec(m68k_regs *st)
{
	u32 r = countr_zero(st->m_movemr) & 15;
	st->m_movems = map_sp(st, r ^ 15);
	st->m_movemr = (u16)(st->m_movemr & ~((u32)1 << r));
}

/* ---- ALU steps and status setters ----
   Declared once, with the flag pieces they are built from, in
   tools/m68k_helper_defs.py; the generator writes them into the build tree.
   The lean rendering of compiled code evaluates the same declaration in
   place of their calls. */
#include "m68k_alu_helpers.h"
/*@end*/

/* ---- closed forms of the loops without accesses ----
   A register shift or rotate and a multiply run their passes one ALU step at
   a time in the micro-code, and the loop holds no access, so nothing can stop
   it halfway. The functions of the block below leave the record as the whole
   loop leaves it (results, flags, latches, the pass counter and the cycles)
   in one go. They are host code only: the lean rendering calls them where a
   loop's micro-code names them (a `closed` line), and a generated test runs
   each against the pass-by-pass form of every loop that names it. The
   pieces here, outside the block, are what they share. */

enum { M68K_ASL, M68K_ASR, M68K_LSL, M68K_LSR, M68K_ROXL, M68K_ROXR, M68K_ROL, M68K_ROR };

/* n one-bit steps (1-64) of a shift or rotate of the given kind on the
   width-bit value v, x being the X bit the extend rotates start from: the
   result, and in *flags the flags the last step leaves in m_isr, V of ASL
   telling that the sign bit changed in some step. */
static inline u64 m68k_shift_steps(u32 kind, u32 width, u64 v, u32 x, u32 n, u32 *flags)
{
	u64 mask = ((u64)1 << width) - 1, top = (u64)1 << (width - 1), r, out, y, ymask = mask * 2 + 1;
	s64 s = (s64)(v ^ top) - (s64)top; /* v sign-extended */
	u32 m;
	*flags = 0;
	switch (kind) {
	case M68K_ASL:
	case M68K_LSL:
		r = n >= width ? 0 : (v << n) & mask;
		out = n > width ? 0 : (v >> (width - n)) & 1;
		if (kind == M68K_ASL) {
			/* The sign changes in some step unless bits width-1 down to
			   width-1-n (zeros below bit 0) are all alike. */
			u32 k = n < width ? n : width;
			u64 seen = (v << 1) >> (width - k);
			if (seen != 0 && seen != ((u64)2 << k) - 1)
				*flags = SR_V;
		}
		break;
	case M68K_ASR:
		r = (u64)(s >> (n < width ? n : width - 1)) & mask;
		out = (u64)(s >> (n - 1 < width ? n - 1 : width - 1)) & 1;
		break;
	case M68K_LSR:
		r = n >= width ? 0 : v >> n;
		out = n > width ? 0 : (v >> (n - 1)) & 1;
		break;
	case M68K_ROL:
	case M68K_ROR:
		m = n % width;
		if (kind == M68K_ROR)
			m = (width - m) % width;
		r = m ? ((v << m) | (v >> (width - m))) & mask : v;
		out = kind == M68K_ROL ? r & 1 : r >> (width - 1);
		break;
	default:
		/* The extend rotates turn X and the operand as one value of
		   width + 1 bits. */
		y = ((u64)x << width) | v;
		m = n % (width + 1);
		if (kind == M68K_ROXR)
			m = (width + 1 - m) % (width + 1);
		y = m ? ((y << m) | (y >> (width + 1 - m))) & ymask : y;
		r = y & mask;
		out = y >> width;
		break;
	}
	*flags |= (out ? SR_X | SR_C : 0) | (r == 0 ? SR_Z : 0) | (r & top ? SR_N : 0);
	return r;
}

/* The passes of a register shift or rotate: (m_au & 63) + 1 of them, 2
   cycles each, the last the one that finds the count's low six bits at 0;
   each a step on the low byte or word of m_aluo, or on m_alue:m_aluo, with
   its flags copied into SR (all five, but X for the plain rotates). */
static inline int m68k_shift_passes(m68k_regs *st, u32 kind, u32 width)
{
	u32 n = (st->m_au & 63) + 1, flags, copied = SR_N | SR_Z | SR_V | SR_C;
	u64 v = width == 32 ? ((u32)st->m_alue << 16) | st->m_aluo
	                    : st->m_aluo & (width == 8 ? 0xFFu : 0xFFFFu);
	u64 r = m68k_shift_steps(kind, width, v, ((u32)st->m_sr >> 4) & 1, n, &flags);
	if (kind == M68K_ASL)
		flags |= (u32)st->m_sr & SR_V; /* V gathers over the passes */
	if (kind != M68K_ROL && kind != M68K_ROR)
		copied |= SR_X;
	st->m_isr = (u16)flags;
	st->m_sr = (u16)((st->m_sr & ~copied) | (flags & copied));
	st->m_aluo = (u16)r;
	if (width == 32)
		st->m_alue = (u16)(r >> 16);
	st->m_au -= n;
	st->m_t = 1;
	st->m_icount -= (s32)(2 * n);
	return 0;
}

static inline u32 m68k_ones(u32 v)
{
	v = v - ((v >> 1) & 0x55555555u);
	v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
	return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

/* Where a multiply's loop is entered: at a pass (the shift), or at the add
   or the subtract that comes before one. */
enum { M68K_MUL_PASS, M68K_MUL_ADD, M68K_MUL_SUB };

/* The multiply's passes: (m_au & 63) + 1 shifts of the product m_aluo:m_alue
   right by one, 2 cycles each, the bit entering at the top the carry (MULU)
   or the true sign, N xor V (MULS), of the step before; between two passes
   the multiplicand m_alub is added (MULU: bit 1 of m_alue before the shift
   set; MULS: its two low bits 01) or subtracted (MULS: 10), 2 cycles more.
   Z in SR stays only if every step leaves a zero high word.

   As long as the decisions read bits of m_alue as it was at the start (at
   most 16 passes), the adds are the multiplier M's, and the product after q
   passes is (U + B * M * 2^16) >> q, U the 33-bit start value (the carry or
   sign above m_aluo:m_alue); longer loops go in stretches of 15 passes. */
static inline int m68k_mul_passes(m68k_regs *st, u32 is_signed, u32 entry)
{
	for (;;) {
		u32 p = (st->m_au & 63) + 1, q = p <= 16 ? p : 15;
		u32 h = st->m_aluo, l = st->m_alue, b = st->m_alub, low = l & ((1u << q) - 1), later, adds, r;
		s64 bv = is_signed ? (s64)(s16)b : (s64)b, hv = is_signed ? (s64)(s16)h : (s64)h, m, u;
		int zero;
		if (is_signed) {
			/* Booth: +1 at bit i for a 0 over a 1, -1 for a 1 over a 0. */
			u32 below = l & ((1u << (q - 1)) - 1);
			m = 2 * (s64)below - (s64)low + (l & 1);
			later = m68k_ones((l ^ (l >> 1)) & ((1u << (q - 1)) - 1));
		} else {
			m = (s64)(low & ~1u);
			later = m68k_ones(low & ~1u);
		}
		if (entry == M68K_MUL_PASS) {
			u32 in = is_signed ? (((u32)st->m_isr >> 3) ^ ((u32)st->m_isr >> 1)) & 1
			                   : st->m_isr & SR_C;
			u = ((s64)h << 16) + l + (is_signed ? -((s64)in << 32) : (s64)in << 32);
			/* the first shift's high word is zero, and every one after it
			   until the first add */
			zero = !in && h <= 1;
		} else {
			s64 d = entry == M68K_MUL_ADD ? 1 : -1;
			u = hv * 65536 + l;
			zero = hv + d * bv == 0;
			m += d;
		}
		adds = later + (entry != M68K_MUL_PASS);
		/* once the high word is zero, an add leaves it so only with B 0 */
		zero = zero && (b == 0 || later == 0);
		u = (u + bv * m * 65536) >> q;
		r = (u32)u;
		st->m_aluo = (u16)(r >> 16);
		st->m_alue = (u16)r;
		st->m_isr = (u16)(((r >> 15) & 1 ? SR_X : 0) | (r & 0x80000000u ? SR_N : 0) |
		                  (r >> 16 ? 0 : SR_Z));
		st->m_sr = (u16)((st->m_sr & ~(u32)(SR_N | SR_Z | SR_V | SR_C)) | (st->m_isr & SR_N) |
		                 (zero ? st->m_sr & SR_Z : 0));
		set_16l(st->m_pc, st->m_at);
		st->m_au -= q;
		st->m_icount -= (s32)(2 * (q + adds));
		if (q == p) {
			st->m_t = 0;
			return 0;
		}
		/* the step after the last pass, decided by the bits before its shift */
		if (is_signed)
			entry = ((l >> (q - 1)) & 3) == 1   ? M68K_MUL_ADD
			        : ((l >> (q - 1)) & 3) == 2 ? M68K_MUL_SUB
			                                    : M68K_MUL_PASS;
		else
			entry = (l >> q) & 1 ? M68K_MUL_ADD : M68K_MUL_PASS;
	}
}

/* The passes of DIVU: ((m_au - 1) & 63) + 1 of them, each a shift of the
   remainder:quotient pair m_aluo:m_alue left by one that brings in the
   quotient bit the pass before found (0 at the first), then a trial
   subtraction of the divisor m_alub from the shifted remainder, which is
   saved in the low half of m_at first. A trial from a remainder whose top
   bit was set (N of the step before) stands; one from a clear top bit stands
   unless it borrows, and then the saved remainder comes back. 2 cycles each
   for the shift, the trial, the borrow test and the putting back. The last
   trial ends the loop: exit 0 from a set top bit, 1 from a clear one.

   Sixteen passes from a remainder below a divisor of at most 0x8000 (every
   DIVU by such a divisor) never see the top bit set: the dividend
   m_aluo:m_alue over the divisor is then the quotient, whose bits 15-1 are
   the passes' decisions (6 cycles a 1, 8 a 0), and the remainder before the
   last trial is twice the remainder of half the dividend, plus its bit 0.
   Other starts go pass by pass. */
static inline int m68k_divu_passes(m68k_regs *st)
{
	u32 d = st->m_alub, r = st->m_aluo, q = st->m_alue, top = ((u32)st->m_isr >> 3) & 1, s, cycles;
	if ((st->m_au & 63) == 16 && r < d && d <= 0x8000 && !top) {
		u32 n = (r << 16) | q, ones = m68k_ones((n / d) & 0xFFFE);
		s = ((n >> 1) % d) * 2 + (n & 1);
		q = (n / d) >> 1;
		st->m_au -= 16;
		cycles = 64 + 2 * ones + 4 * (15 - ones);
	} else {
		u32 bit = 0;
		for (cycles = 4;; cycles += 4) {
			st->m_au--;
			s = ((r << 1) | (q >> 15)) & 0xFFFF;
			q = ((q << 1) | bit) & 0xFFFF;
			if (!(st->m_au & 63))
				break;
			bit = top || s >= d;
			if (!top)
				cycles += bit ? 2 : 4;
			r = bit ? (s - d) & 0xFFFF : s;
			top = r >> 15;
		}
	}
	set_16l(st->m_at, s);
	st->m_alue = (u16)q;
	alu_sub(st, (u16)d, (u16)s);
	sr_nzvc(st);
	st->m_t = 1;
	st->m_icount -= (s32)cycles;
	return top ? 0 : 1;
}

/*@block closed*/
/* The register shifts and rotates, by kind, direction and size (8, word,
   32): the loop of alu_<name> steps. */
/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_asl8(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ASL, 8);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_asl(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ASL, 16);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr, m_alue) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount,
 * m_alue) always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount, m_alue) ccr*/
static inline int passes_asl32(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ASL, 32);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_asr8(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ASR, 8);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_asr(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ASR, 16);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr, m_alue) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount,
 * m_alue) always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount, m_alue) ccr*/
static inline int passes_asr32(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ASR, 32);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_lsl8(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_LSL, 8);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_lsl(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_LSL, 16);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr, m_alue) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount,
 * m_alue) always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount, m_alue) ccr*/
static inline int passes_lsl32(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_LSL, 32);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_lsr8(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_LSR, 8);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_lsr(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_LSR, 16);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr, m_alue) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount,
 * m_alue) always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount, m_alue) ccr*/
static inline int passes_lsr32(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_LSR, 32);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_roxl8(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROXL, 8);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_roxl(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROXL, 16);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr, m_alue) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount,
 * m_alue) always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount, m_alue) ccr*/
static inline int passes_roxl32(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROXL, 32);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_roxr8(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROXR, 8);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_roxr(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROXR, 16);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr, m_alue) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount,
 * m_alue) always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount, m_alue) ccr*/
static inline int passes_roxr32(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROXR, 32);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_rol8(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROL, 8);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_rol(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROL, 16);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr, m_alue) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount,
 * m_alue) always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount, m_alue) ccr*/
static inline int passes_rol32(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROL, 32);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_ror8(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROR, 8);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount)
 * always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount) ccr*/
static inline int passes_ror(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROR, 16);
}

/*@effects reads(m_au, m_aluo, m_icount, m_sr, m_alue) writes(m_au, m_t, m_aluo, m_isr, m_sr, m_icount,
 * m_alue) always(m_au, m_t, m_aluo, m_isr, m_sr, m_icount, m_alue) ccr*/
static inline int passes_ror32(m68k_regs *st)
{
	return m68k_shift_passes(st, M68K_ROR, 32);
}

/* MULU and MULS, entered at a pass or at the add (MULU) or subtract (MULS)
   that the multiplier's bit 0 asks for first. */
/*@effects reads(m_au, m_aluo, m_alue, m_alub, m_isr, m_sr, m_pc, m_at, m_icount)
 * writes(m_au, m_t, m_aluo, m_alue, m_isr, m_sr, m_pc, m_icount) always(m_au, m_t, m_aluo, m_alue, m_isr,
 * m_sr, m_pc, m_icount) ccr*/
static inline int passes_mulu(m68k_regs *st)
{
	return m68k_mul_passes(st, 0, M68K_MUL_PASS);
}

/*@effects reads(m_au, m_aluo, m_alue, m_alub, m_isr, m_sr, m_pc, m_at, m_icount)
 * writes(m_au, m_t, m_aluo, m_alue, m_isr, m_sr, m_pc, m_icount) always(m_au, m_t, m_aluo, m_alue, m_isr,
 * m_sr, m_pc, m_icount) ccr*/
static inline int passes_mulu_add(m68k_regs *st)
{
	return m68k_mul_passes(st, 0, M68K_MUL_ADD);
}

/*@effects reads(m_au, m_aluo, m_alue, m_alub, m_isr, m_sr, m_pc, m_at, m_icount)
 * writes(m_au, m_t, m_aluo, m_alue, m_isr, m_sr, m_pc, m_icount) always(m_au, m_t, m_aluo, m_alue, m_isr,
 * m_sr, m_pc, m_icount) ccr*/
static inline int passes_muls(m68k_regs *st)
{
	return m68k_mul_passes(st, 1, M68K_MUL_PASS);
}

/*@effects reads(m_au, m_aluo, m_alue, m_alub, m_isr, m_sr, m_pc, m_at, m_icount)
 * writes(m_au, m_t, m_aluo, m_alue, m_isr, m_sr, m_pc, m_icount) always(m_au, m_t, m_aluo, m_alue, m_isr,
 * m_sr, m_pc, m_icount) ccr*/
static inline int passes_muls_sub(m68k_regs *st)
{
	return m68k_mul_passes(st, 1, M68K_MUL_SUB);
}

/* DIVU, entered at its first shift. */
/*@effects reads(m_au, m_aluo, m_alue, m_alub, m_isr, m_sr, m_at, m_icount)
 * writes(m_au, m_t, m_aluo, m_alue, m_isr, m_sr, m_at, m_icount) always(m_au, m_t, m_aluo, m_alue, m_isr,
 * m_sr, m_at, m_icount) ccr*/
static inline int passes_divu(m68k_regs *st)
{
	return m68k_divu_passes(st);
}

/*@end*/

/* ---- whole register lists ----
   The lists C code saves and restores registers with, MOVEM.L to -(An) and
   from (An)+, moved at once where the whole list lies on one plain page at
   an even address: no access of such a list can fault, stop or be seen by
   the bus, so the passes need not run one by one. Each function starts
   where the opening leaves the loop (the first register selected in
   m_movems, the rest of the mask in m_movemr, m_au at the loop's first
   access), moves the registers with the page's words and leaves the record
   as the loop's last pass leaves it, returning 1; elsewhere it returns 0
   and changes nothing (the passes then run as the micro-code has them).
   Host code only: the lean rendering calls them at the way in of a list's
   loop where its micro-code names them (a `whole` line). */
/* The registers of a MOVEM mask. */
static inline u32 movem_registers(u32 mask)
{
#if defined(__POPCNT__)
	return (u32)__builtin_popcount(mask);
#else
	mask = mask - ((mask >> 1) & 0x5555);
	mask = (mask & 0x3333) + ((mask >> 2) & 0x3333);
	mask = (mask + (mask >> 4)) & 0x0F0F;
	return (mask + (mask >> 8)) & 0x1F;
#endif
}

/*@block lists*/
/* MOVEM.L list,-(An), at push4: each register's low word at a, its high
   word at a - 2, a going down by 4; the mask is reversed (bit r is register
   15 - r, A7 being the active stack pointer). The registers are read as
   they were before the instruction: An is written back after the list. */
/*@effects reads(m_au, m_movemr, m_movems, m_sp, m_da, m_icount, m_pages)
 * writes(m_aob, m_at, m_au, m_base_ssw, m_dbout, m_t, m_movemr, m_movems, m_icount)*/
static inline int movem_push_l(m68k_regs *st)
{
	u32 a = st->m_au, rest = st->m_movemr;
	u8 *p;
	/* Sixteen registers reach a - 62; the list's own count where the page
	   starts closer. */
	if ((a & 1) ||
	    (((a ^ (a - 62)) & 0xfff000) && ((a ^ (a - 4 * movem_registers(rest) - 2)) & 0xfff000)) ||
	    !st->m_pages || !(p = (u8 *)st->m_pages->write[(a >> 12) & 4095]))
		return 0;
	/* A register's two words as one host-order long: high word first. */
	u8 *at = p + ((a - 2) & 4094);
	u8 *first = at;
	u32 sp = st->m_sp, v = st->m_da[st->m_movems], both = v >> 16 | v << 16;
	memcpy(at, &both, 4);
	/* A7 (bit 0) comes first where the mask still holds it. */
	if (rest & 1) {
		v = st->m_da[sp];
		both = v >> 16 | v << 16;
		at -= 4;
		memcpy(at, &both, 4);
		rest ^= 1;
	}
	while (rest) {
		u32 r = (u32)__builtin_ctz(rest);
		rest &= rest - 1;
		v = st->m_da[r ^ 15]; /* 15 - r */
		both = v >> 16 | v << 16;
		at -= 4;
		memcpy(at, &both, 4);
	}
	u32 passes = 1 + (u32)(first - at) / 4;
	u32 low = a - 4 * passes + 2; /* the last register's high word */
	/* The selection after the last register finds the mask empty. */
	st->m_movemr = 0;
	st->m_movems = sp;
	st->m_aob = low;
	st->m_at = low;
	st->m_au = low - 2;
	st->m_base_ssw = SSW_DATA;
	st->m_dbout = (u16)(v >> 16);
	st->m_t = 1;
	st->m_icount -= (s32)(8 * passes);
	return 1;
}

/* MOVEM.L (An)+,list, at popm3: each register's high word was read before
   (m_dbin), its low word is at a, then the word at a + 2 is read (the next
   register's high word; after the last register the word the 68000 reads
   one too many), a going up by 4. An loaded from the list is replaced at
   the end by the address past the list. */
/*@effects reads(m_au, m_movemr, m_movems, m_sp, m_dbin, m_icount, m_pages)
 * writes(m_da, m_aob, m_at, m_au, m_base_ssw, m_dbin, m_edb, m_t, m_movemr, m_movems, m_icount)*/
static inline int movem_pop_l(m68k_regs *st)
{
	u32 a = st->m_au, rest = st->m_movemr;
	const u8 *p;
	/* Sixteen registers end at a + 62; the list's own count where the page
	   ends closer. */
	if ((a & 1) ||
	    (((a ^ (a + 62)) & 0xfff000) && ((a ^ (a + 4 * movem_registers(rest) + 2)) & 0xfff000)) ||
	    !st->m_pages || !(p = (const u8 *)st->m_pages->read[(a >> 12) & 4095]))
		return 0;
	const u8 *first = p + (a & 4094), *at = first;
	u32 a7 = rest & 0x8000, both;
	u16 word;
	memcpy(&word, at, 2);
	st->m_da[st->m_movems] = (u32)st->m_dbin << 16 | word;
	/* The next register's two words as one host-order long; A7 (bit 15),
	   the active stack pointer, comes last. */
	for (rest ^= a7; rest; rest &= rest - 1) {
		memcpy(&both, at + 2, 4);
		st->m_da[__builtin_ctz(rest)] = both >> 16 | both << 16;
		at += 4;
	}
	if (a7) {
		memcpy(&both, at + 2, 4);
		st->m_da[st->m_sp] = both >> 16 | both << 16;
		at += 4;
	}
	memcpy(&word, at + 2, 2);
	u32 high = a + (u32)(at - first) + 2; /* the word after the list */
	u32 passes = 1 + (u32)(at - first) / 4;
	st->m_movemr = 0;
	st->m_movems = 0;
	st->m_aob = high;
	st->m_at = high;
	st->m_au = high + 2;
	st->m_base_ssw = SSW_DATA | SSW_R;
	st->m_dbin = word;
	st->m_edb = word;
	st->m_t = 1;
	st->m_icount -= (s32)(8 * passes);
	return 1;
}
/*@end*/

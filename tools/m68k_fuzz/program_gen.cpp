// Random 68000 programs: instruction layout, operand values, structured
// pieces, the handlers and the dispatcher.
#include "tools/m68k_fuzz/program_gen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "m68k_kinds.h"

namespace fuzz
{

namespace
{

// An invariant of the generator itself; a program that broke one would not
// be the program it claims to be.
void require(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "program generator: %s\n", what);
		std::abort();
	}
}

// Extension words of the effective address (mode, reg) with an operand of
// size bytes.
bool ea(int mode, int reg, int size, std::vector<ext_kind> &out)
{
	switch (mode) {
	case 5:
		out.push_back(ext_kind::d16_an);
		return true;
	case 6:
		out.push_back(ext_kind::brief_an);
		return true;
	case 7:
		switch (reg) {
		case 0:
			out.push_back(ext_kind::abs_w);
			return true;
		case 1:
			out.push_back(ext_kind::abs_l);
			return true;
		case 2:
			out.push_back(ext_kind::d16_pc);
			return true;
		case 3:
			out.push_back(ext_kind::brief_pc);
			return true;
		case 4:
			out.push_back(size == 4   ? ext_kind::imm32
			              : size == 2 ? ext_kind::imm16
			                          : ext_kind::imm8);
			return true;
		default:
			return false;
		}
	default:
		return true;
	}
}

} // namespace

bool extension_words(u16 op, std::vector<ext_kind> &out)
{
	static const int sizes[4] = {1, 2, 4, 2};
	out.clear();
	int line = op >> 12, mode = (op >> 3) & 7, reg = op & 7, sz = (op >> 6) & 3;
	switch (line) {
	case 0x0:
		if ((op & 0x100) && mode == 1) { // MOVEP
			out.push_back(ext_kind::d16_an);
			return true;
		}
		if (op & 0x100) // BTST, BCHG, BCLR, BSET with Dn
			return ea(mode, reg, 1, out);
		if (((op >> 8) & 0xf) == 8) { // ... with #n
			out.push_back(ext_kind::bit_number);
			return ea(mode, reg, 1, out);
		}
		if (sz == 3)
			return false;
		if ((op & 0x3f) == 0x3c) { // to CCR or SR
			out.push_back(sz == 0 ? ext_kind::ccr_imm : ext_kind::sr_imm);
			return true;
		}
		out.push_back(sz == 0 ? ext_kind::imm8 : sz == 1 ? ext_kind::imm16 : ext_kind::imm32);
		return ea(mode, reg, sizes[sz], out);
	case 0x1:
	case 0x2:
	case 0x3: {
		int size = line == 1 ? 1 : line == 3 ? 2 : 4;
		return ea(mode, reg, size, out) && ea((op >> 6) & 7, (op >> 9) & 7, size, out);
	}
	case 0x4:
		if (op == 0x4e72) { // STOP
			out.push_back(ext_kind::sr_imm);
			return true;
		}
		if (op >= 0x4e50 && op <= 0x4e57) { // LINK
			out.push_back(ext_kind::link_disp);
			return true;
		}
		if (op >= 0x4e40 && op <= 0x4e7f) // TRAP, UNLK, MOVE USP, RESET, NOP, RTE, RTS, TRAPV, RTR
			return true;
		if (op >= 0x4e80 && op <= 0x4eff) // JSR, JMP
			return ea(mode, reg, 4, out);
		if ((op & 0xfeb8) == 0x4880) // EXT
			return true;
		if ((op & 0xfb80) == 0x4880) { // MOVEM
			out.push_back(ext_kind::movem_mask);
			return ea(mode, reg, 2, out);
		}
		if ((op & 0xfff8) == 0x4840) // SWAP
			return true;
		if ((op & 0xf1c0) == 0x41c0 || (op & 0xffc0) == 0x4840) // LEA, PEA
			return ea(mode, reg, 4, out);
		if ((op & 0xf1c0) == 0x4180) // CHK
			return ea(mode, reg, 2, out);
		if (op == 0x4afc)
			return false;
		if ((op & 0xfbc0) == 0x40c0 || (op & 0xffc0) == 0x46c0) // MOVE from SR, to CCR, to SR
			return ea(mode, reg, 2, out);
		if ((op & 0xffc0) == 0x4800 || (op & 0xffc0) == 0x4ac0) // NBCD, TAS
			return ea(mode, reg, 1, out);
		return sz != 3 && ea(mode, reg, sizes[sz], out);
	case 0x5:
		if ((op & 0xf0f8) == 0x50c8) { // DBcc
			out.push_back(ext_kind::rel16);
			return true;
		}
		return ea(mode, reg, sizes[sz], out); // Scc, ADDQ, SUBQ
	case 0x6:
		if (!(op & 0xff))
			out.push_back(ext_kind::rel16);
		return true;
	case 0x7:
		return true;
	case 0x8:
		if ((op & 0x1f0) == 0x100) // SBCD
			return true;
		return ea(mode, reg, sizes[sz], out); // OR, DIVU, DIVS
	case 0x9:
	case 0xb:
	case 0xd:
		if (sz != 3 && line != 0xb && (op & 0x130) == 0x100) // SUBX, ADDX
			return true;
		if (sz != 3 && line == 0xb && (op & 0x138) == 0x108) // CMPM
			return true;
		if (sz != 3)
			return ea(mode, reg, sizes[sz], out);
		return ea(mode, reg, (op & 0x100) ? 4 : 2, out); // SUBA, CMPA, ADDA
	case 0xc:
		if (sz != 3 && (op & 0x130) == 0x100) // ABCD, EXG
			return true;
		return ea(mode, reg, sizes[sz], out); // AND, MULU, MULS
	case 0xe:
		return sz != 3 || ea(mode, reg, 2, out);
	default:
		return false;
	}
}

namespace
{

// Instructions only the structured pieces place: their targets and frames
// must make sense.
bool structured_only(u16 op)
{
	return (op & 0xf000) == 0x6000 ||                      // Bcc, BRA, BSR
	       (op & 0xf0f8) == 0x50c8 ||                      // DBcc
	       (op & 0xff80) == 0x4e80 ||                      // JSR, JMP
	       op == 0x4e73 || op == 0x4e75 || op == 0x4e77 || // RTE, RTS, RTR
	       (op & 0xfff0) == 0x4e50;                        // LINK, UNLK
}

// The instruction writes A7 as a register (not through a stack mode).
bool writes_a7(u16 op)
{
	int line = op >> 12, rx = (op >> 9) & 7, mode = (op >> 3) & 7, ry = op & 7, sz = (op >> 6) & 3;
	switch (line) {
	case 0x2:
	case 0x3:
		return ((op >> 6) & 7) == 1 && rx == 7; // MOVEA
	case 0x4:
		return (op & 0xffc0) == 0x4fc0 || op == 0x4e6f; // LEA to A7, MOVE USP,A7
	case 0x5:
		return sz != 3 && mode == 1 && ry == 7; // ADDQ, SUBQ to A7
	case 0x9:
	case 0xd:
		return sz == 3 && rx == 7; // SUBA, ADDA
	case 0xc:
		if ((op & 0xf1f8) == 0xc148) // EXG Ax,Ay
			return rx == 7 || ry == 7;
		return (op & 0xf1f8) == 0xc188 && ry == 7; // EXG Dx,Ay
	default:
		return false;
	}
}

// The instruction names register number r (data or address) in one of its
// register fields; a loop counter or frame pointer must not be touched.
bool names_register(u16 op, int r)
{
	return (op & 7) == r || ((op >> 9) & 7) == r;
}

constexpr u16 OP_ILLEGAL = 0x4afc;
constexpr u16 OP_RTE = 0x4e73;
constexpr u16 OP_RTS = 0x4e75;
constexpr u16 OP_RTR = 0x4e77;
constexpr u16 OP_TRAP = 0x4e40;
constexpr int TRAP_BLOCK_END = 15;
// The watchdog counts a trace 1 and an interrupt 64: a block may be traced
// through a few hundred instructions, but execution that strayed (through
// space that reads as ORI.B #0,D0, say) ends after a few interrupts.
constexpr int WATCHDOG_LIMIT = 400;
constexpr int WATCHDOG_INTERRUPT = 64;
constexpr int REGISTER_VARIANTS = 4;

// Writes words into the image at a moving address.
struct assembler {
	std::vector<u16> &image;
	u32 pc;
	void w(u16 v)
	{
		require(pc + 2 <= IMAGE_BYTES, "image overflow");
		image[pc / 2] = v;
		pc += 2;
	}
	void l(u32 v)
	{
		w(u16(v >> 16));
		w(u16(v));
	}
	void patch_w(u32 at, u16 v) { image[at / 2] = v; }
	void patch_l(u32 at, u32 v)
	{
		image[at / 2] = u16(v >> 16);
		image[at / 2 + 1] = u16(v);
	}
};

struct generator {
	rng r;
	memory_map map;
	const opcode_index &ix;
	const program_options &opt;
	program out;
	assembler a;
	std::vector<u32> subroutines;

	generator(u64 seed, const memory_map &m, const opcode_index &index, const program_options &o)
	    : r(seed), map(m), ix(index), opt(o), a{out.image, 0}
	{
		out.image.assign(std::max(IMAGE_BYTES, m.image_area) / 2, 0xffff);
		out.map = m;
	}

	// --- operand values -------------------------------------------------

	u32 interesting32()
	{
		static const u32 values[] = {
		        0,      1,          2,          3,          7,          8,          9,
		        15,     16,         17,         31,         32,         33,         63,
		        64,     65,         0x7f,       0x80,       0xff,       0x100,      0x7fff,
		        0x8000, 0xffff,     0x10000,    0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe,
		        0x99,   0x12345678, 0x00990099, 0xffff8000, 0x80008000, 0x0000ffff, 0xfffe0001};
		switch (r.below(5)) {
		case 0:
		case 1:
			return values[r.below(sizeof values / sizeof values[0])];
		case 2:
			return r.below(70);
		case 3:
			return u32(s32(s16(u16(r.next()))));
		default:
			return r.next();
		}
	}
	u16 interesting16() { return u16(interesting32()); }
	u16 interesting8()
	{
		static const u8 bytes[] = {0,    1,    7,    8,    9,    0x10, 0x7f,
		                           0x80, 0x81, 0x99, 0x9a, 0xff, 0x50, 0x45};
		u16 b = r.chance(50) ? bytes[r.below(sizeof bytes)] : u16(r.below(256));
		return r.chance(15) ? u16((r.next() & 0xff00) | b) : b; // the high byte is ignored
	}

	u32 ram(u32 offset) const { return map.ram_base + offset; }
	u32 data_address() { return ram(0x100 + (r.below(DATA_AREA_BYTES - 0x200) & ~1u)); }

	// An address for a register or an absolute long operand.
	u32 pointer()
	{
		u32 p = r.below(100);
		if (p < 5 && map.mirrors) // the same RAM through a mirror
			return data_address() + map.mirror_stride * (1 + r.below(map.mirrors));
		if (p < 82)
			return data_address();
		if (p < 85)
			return data_address() | 1;
		if (p < 90)
			return r.below(CODE_LIMIT) & ~1u;
		if (p < 95)
			return map.unmapped + (r.below(0x10000) & ~1u);
		// The stacks (the watchdog and the dispatcher's block count are
		// left alone, though a large displacement may still reach them).
		return ram(SYSTEM_AREA_END + (r.below(PROGRAM_RAM_BYTES - SYSTEM_AREA_END) & ~1u));
	}

	u16 short_address()
	{
		if (map.high_short_open && r.chance(25))
			return u16(0x8000 | r.next());
		u16 a = u16(r.below(CODE_LIMIT));
		return r.chance(96) ? u16(a & ~1) : u16(a | 1);
	}

	u16 maybe_even(s32 v) { return u16(r.chance(95) ? (v & ~1) : v); }

	u16 disp16()
	{
		u32 p = r.below(100);
		if (p < 75)
			return maybe_even(r.range(-64, 64));
		if (p < 90)
			return maybe_even(r.range(-2048, 2048));
		return u16(r.next());
	}

	// Brief extension word: index register (D0-D7, A0-A7), .W or .L, d8.
	u16 brief()
	{
		u16 index = u16(r.below(16) << 12 | (r.chance(50) ? 0x800 : 0));
		u16 d8 = r.chance(70) ? maybe_even(r.range(-32, 32)) : u16(r.below(256));
		return u16(index | (d8 & 0xff));
	}

	u16 movem_mask(u16 op, int avoid)
	{
		u16 m;
		switch (r.below(6)) {
		case 0:
			m = u16(1u << r.below(16));
			break;
		case 1:
			m = r.chance(50) ? 0 : 0xffff;
			break;
		case 2:
			m = u16(r.next() & r.next());
			break;
		default:
			m = u16(r.next());
			break;
		}
		if (op & 0x400) { // memory to registers: never A7, never the protected register
			m &= 0x7fff;
			if (avoid >= 0)
				m &= u16(~(0x101u << avoid));
		}
		return m;
	}

	// Bits of the status register worth changing.
	u16 sr_bits()
	{
		u16 v = u16(r.below(32));
		if (r.chance(15))
			v |= 0x8000; // trace
		if (r.chance(20))
			v |= 0x2000; // supervisor
		if (r.chance(50))
			v |= u16(r.below(8) << 8);
		return v;
	}

	// A status register to run with: mostly supervisor with interrupts open.
	u16 run_sr(int user_percent, int trace_percent)
	{
		u16 v = u16(r.below(32));
		if (!r.chance(user_percent))
			v |= 0x2000;
		if (r.chance(trace_percent))
			v |= 0x8000;
		v |= u16((r.chance(50) ? 0 : r.below(8)) << 8);
		return v;
	}

	u16 sr_immediate(u16 op)
	{
		switch (op) {
		case 0x4e72: { // STOP: mostly a mask that most interrupt levels end
			u16 v = run_sr(10, 10);
			if (r.chance(70))
				v = u16((v & ~0x0700) | r.below(3) << 8);
			return v;
		}
		case 0x027c: // ANDI to SR: clear a few bits
			return u16(~sr_bits());
		default: // ORI, EORI to SR
			return sr_bits();
		}
	}

	void extension(u16 op, ext_kind k, int avoid)
	{
		switch (k) {
		case ext_kind::imm8:
			a.w(interesting8());
			break;
		case ext_kind::imm16:
			a.w(interesting16());
			break;
		case ext_kind::imm32:
			a.l(interesting32());
			break;
		case ext_kind::d16_an:
			a.w(disp16());
			break;
		case ext_kind::brief_an:
		case ext_kind::brief_pc:
			a.w(brief());
			break;
		case ext_kind::abs_w:
			a.w(short_address());
			break;
		case ext_kind::abs_l:
			a.l(pointer());
			break;
		case ext_kind::d16_pc:
			a.w(r.chance(80) ? maybe_even(r.range(-128, 128)) : disp16());
			break;
		case ext_kind::movem_mask:
			a.w(movem_mask(op, avoid));
			break;
		case ext_kind::bit_number:
			a.w(u16((r.chance(10) ? r.next() & 0xff00 : 0) |
			        (r.chance(70) ? r.below(40) : r.below(256))));
			break;
		case ext_kind::sr_imm:
			a.w(sr_immediate(op));
			break;
		case ext_kind::ccr_imm:
			a.w(u16((r.chance(15) ? r.next() & 0xff00 : 0) | r.below(256)));
			break;
		case ext_kind::rel16:
		case ext_kind::link_disp:
			require(false, "branch or LINK displacement outside a structured piece");
			break;
		}
	}

	// --- random instructions --------------------------------------------

	// One random instruction; avoid is a register number (data or address)
	// the instruction must leave alone, or -1. In a subroutine (keep_stack)
	// nothing pushes, pops or writes through A7: the return address stays
	// as the call left it.
	void random_instruction(int avoid = -1, bool keep_stack = false)
	{
		std::vector<ext_kind> ext;
		for (;;) {
			u16 state = ix.random_states[r.below(u32(ix.random_states.size()))];
			const std::vector<u16> &ops = ix.by_state[state];
			u16 op = ops[r.below(u32(ops.size()))];
			if (writes_a7(op) || (avoid >= 0 && names_register(op, avoid)) ||
			    (keep_stack && (names_register(op, 7) || (op & 0xffc0) == 0x4840)) ||
			    !extension_words(op, ext))
				continue;
			a.w(op);
			for (ext_kind k : ext)
				extension(op, k, avoid);
			out.random_instructions++;
			out.placed_states.push_back(state);
			return;
		}
	}

	void random_run(int n, int avoid = -1, bool keep_stack = false)
	{
		for (int i = 0; i < n; i++)
			random_instruction(avoid, keep_stack);
	}

	// --- structured pieces ----------------------------------------------

	void moveq(int value, int reg) { a.w(u16(0x7000 | reg << 9 | (value & 0xff))); }
	void lea_abs(u32 address, int an)
	{
		a.w(u16(0x41f9 | an << 9));
		a.l(address);
	}
	u16 rel8(u32 from_opcode, u32 target)
	{
		s32 d = s32(target - (from_opcode + 2));
		require(d >= -128 && d <= 127 && d != 0, "short branch out of range");
		return u16(d & 0xff);
	}
	// A word displacement stored at a.pc, relative to a.pc.
	void disp_here(u32 target) { a.w(u16(target - a.pc)); }

	// Bcc/BRA over a few instructions.
	void forward_branch()
	{
		u32 cc = r.below(16);
		if (cc == 1)
			cc = 0; // BSR has its own piece
		bool word = r.chance(35);
		u32 at = a.pc;
		a.w(u16(0x6000 | cc << 8));
		if (word)
			a.w(0);
		random_run(1 + int(r.below(3)));
		if (r.chance(20))
			a.w(OP_ILLEGAL);
		u32 target = a.pc;
		if (word)
			a.patch_w(at + 2, u16(target - (at + 2)));
		else
			a.patch_w(at, u16(0x6000 | cc << 8 | rel8(at, target)));
	}

	// A counted loop: DBcc, or SUBQ and a Bcc back.
	void loop()
	{
		int k = int(r.below(8));
		bool dbcc = r.chance(65);
		int count = dbcc ? int(r.below(12)) : 1 + int(r.below(11));
		moveq(count, k);
		u32 top = a.pc;
		random_run(1 + int(r.below(3)), k);
		if (dbcc) {
			u32 cc = r.chance(50) ? 1 : r.below(16);
			a.w(u16(0x50c8 | cc << 8 | k));
			disp_here(top);
		} else {
			static const u16 exits[] = {0x6600, 0x6a00, 0x6e00, 0x6400,
			                            0x6200}; // BNE BPL BGT BCC BHI
			a.w(u16(0x5340 | k));                // SUBQ.W #1,Dk
			u32 at = a.pc;
			a.w(u16(exits[r.below(5)] | rel8(at, top)));
		}
	}

	// The brief extension word at address at of d8(PC,Dk.W) that reaches
	// target while Dk holds x.
	u16 pc_index_word(u32 at, u32 target, int dk, s32 x)
	{
		s32 d = s32(target - at) - x;
		require(d >= -128 && d <= 127, "index displacement out of range");
		return u16(dk << 12 | (d & 0xff));
	}

	// Address of a target, odd now and then (an address error at the fetch).
	u32 maybe_odd(u32 target) { return r.chance(5) ? target | 1 : target; }

	// JSR or JMP (jsr: bit 6 clear) through one of its addressing modes to
	// target, which is either known (known = true) or patched later through
	// the returned closure.
	std::function<void(u32)> jump(bool jsr, u32 mode_pick, u32 known)
	{
		u16 base = jsr ? 0x4e80 : 0x4ec0;
		int an = int(r.below(7)), dk = int(r.below(8));
		switch (mode_pick) {
		case 0: { // (An)
			u32 at = a.pc + 2;
			lea_abs(known, an);
			a.w(u16(base | 0x10 | an));
			return [this, at](u32 t) { a.patch_l(at, t); };
		}
		case 1: { // d16(An)
			s32 d = r.range(-100, 100) & ~1;
			u32 at = a.pc + 2;
			lea_abs(known - u32(d), an);
			a.w(u16(base | 0x28 | an));
			a.w(u16(d));
			return [this, at, d](u32 t) { a.patch_l(at, t - u32(d)); };
		}
		case 2: { // d8(An,Dk.W)
			s32 x = r.range(-20, 20) & ~1, d = r.range(-60, 60) & ~1;
			moveq(x, dk);
			u32 at = a.pc + 2;
			lea_abs(known - u32(d + x), an);
			a.w(u16(base | 0x30 | an));
			a.w(u16(dk << 12 | (d & 0xff)));
			return [this, at, d, x](u32 t) { a.patch_l(at, t - u32(d + x)); };
		}
		case 3: { // (xxx).W
			a.w(u16(base | 0x38));
			u32 at = a.pc;
			a.w(u16(known));
			return [this, at](u32 t) { a.patch_w(at, u16(t)); };
		}
		case 4: { // (xxx).L
			a.w(u16(base | 0x39));
			u32 at = a.pc;
			a.l(known);
			return [this, at](u32 t) { a.patch_l(at, t); };
		}
		case 5: { // d16(PC)
			a.w(u16(base | 0x3a));
			u32 at = a.pc;
			a.w(u16(known - at));
			return [this, at](u32 t) { a.patch_w(at, u16(t - at)); };
		}
		default: { // d8(PC,Dk.W): the target must be close by
			s32 x = r.range(-8, 8) & ~1;
			moveq(x, dk);
			a.w(u16(base | 0x3b));
			u32 at = a.pc;
			a.w(0);
			return [this, at, x, dk](u32 t) { a.patch_w(at, pc_index_word(at, t, dk, x)); };
		}
		}
	}

	// A call of a subroutine, or of a local one placed right here.
	void call()
	{
		u32 pick = r.below(9);
		if (pick >= 7) {
			// BSR.S or JSR d8(PC,Dk) to a subroutine just behind a BRA.S.
			u32 bra = a.pc;
			a.w(0x6000);
			u32 sub = a.pc;
			random_run(1 + int(r.below(2)), -1, true);
			a.w(OP_RTS);
			a.patch_w(bra, u16(0x6000 | rel8(bra, a.pc)));
			if (pick == 7) {
				u32 at = a.pc;
				a.w(u16(0x6100 | rel8(at, sub)));
			} else {
				int dk = int(r.below(8));
				s32 x = r.range(-8, 8) & ~1;
				moveq(x, dk);
				a.w(0x4ebb);
				a.w(pc_index_word(a.pc, sub, dk, x));
			}
			return;
		}
		u32 sub = maybe_odd(subroutines[r.below(u32(subroutines.size()))]);
		if (pick == 6) { // BSR.W
			a.w(0x6100);
			disp_here(sub);
			return;
		}
		if (pick == 3 && sub >= CODE_LIMIT)
			pick = 4;
		jump(true, pick, sub);
	}

	// A jump forward over an ILLEGAL.
	void jump_forward()
	{
		auto patch = jump(false, r.below(7), 0);
		a.w(OP_ILLEGAL);
		patch(maybe_odd(a.pc));
	}

	// RTS, RTR or RTE through a frame made up on the stack.
	void frame_return()
	{
		u32 kind = r.below(3);
		u32 pea = a.pc;
		a.w(0x487a); // PEA d16(PC)
		a.w(0);
		if (kind == 1) {
			a.w(0x3f3c); // MOVE.W #ccr,-(A7)
			a.w(u16(r.below(0x10000)));
		} else if (kind == 2) {
			a.w(0x3f3c); // MOVE.W #sr,-(A7)
			a.w(run_sr(25, 20));
		}
		a.w(kind == 0 ? OP_RTS : kind == 1 ? OP_RTR : OP_RTE);
		a.w(OP_ILLEGAL);
		a.patch_w(pea + 2, u16(maybe_odd(a.pc) - (pea + 2)));
	}

	// LINK and UNLK on A0-A6: UNLK A7 would load the stack pointer from the
	// stack, where a random write may have left anything.
	void link_unlink()
	{
		int an = int(r.below(7));
		a.w(u16(0x4e50 | an));
		a.w(u16(r.range(-32, 8) & ~1));
		random_run(int(r.below(3)), an);
		a.w(u16(0x4e58 | an));
	}

	// An exception on purpose: the first four return, the rest end the block.
	void exception()
	{
		int k = int(r.below(8));
		switch (r.below(8)) {
		case 0:
			a.w(u16(OP_TRAP | r.below(TRAP_BLOCK_END)));
			break;
		case 1:
			a.w(0x44fc); // MOVE #V,CCR; TRAPV
			a.w(0x0002);
			a.w(0x4e76);
			break;
		case 2:
			moveq(-1 - int(r.below(4)), k); // CHK #10,Dk with Dk negative
			a.w(u16(0x41bc | k << 9));
			a.w(10);
			break;
		case 3:
			a.w(u16((r.chance(50) ? 0x80fc : 0x81fc) | k << 9)); // DIVU/DIVS #0,Dk
			a.w(0);
			break;
		case 4:
			a.w(OP_ILLEGAL);
			break;
		case 5:
			a.w(u16(0xa000 | r.below(0x1000)));
			break;
		case 6:
			a.w(u16(0xf000 | r.below(0x1000)));
			break;
		default: // a word read or write at an odd address
			if (r.chance(50))
				a.w(u16(0x3039 | k << 9)); // MOVE.W (xxx).L,Dk
			else
				a.w(u16(0x33c0 | k)); // MOVE.W Dk,(xxx).L
			a.l(data_address() | 1);
			break;
		}
	}

	void item()
	{
		u32 p = r.below(100);
		if (p < 62)
			random_instruction();
		else if (p < 69)
			forward_branch();
		else if (p < 76)
			loop();
		else if (p < 82)
			call();
		else if (p < 86)
			jump_forward();
		else if (p < 91)
			frame_return();
		else if (p < 94)
			link_unlink();
		else
			exception();
	}

	// --- the frame of the program ---------------------------------------

	static constexpr int VECTORS = 64;

	// The dispatcher's entry and the address words of the LEAs through which
	// it reads the tables of the blocks (filled in once they are placed).
	struct dispatcher_refs {
		u32 entry;
		u32 pc_table_at, usp_table_at, sr_table_at, reg_table_at;
	};

	// Dispatcher at 0x100: reset the supervisor stack, take the next block
	// and enter it through an RTE with its status register, user stack
	// pointer and registers.
	dispatcher_refs dispatcher(int blocks)
	{
		dispatcher_refs d;
		a.pc = 0x100;
		d.entry = a.pc;
		a.w(0x46fc); // MOVE.W #$2700,SR
		a.w(0x2700);
		a.w(0x2e7c); // MOVEA.L #top,A7
		a.l(ram(SUPER_STACK_TOP));
		a.w(0x4279); // CLR.W watchdog
		a.l(ram(WATCHDOG));
		a.w(0x3039); // MOVE.W next,D0
		a.l(ram(NEXT_BLOCK));
		a.w(0x5240); // ADDQ.W #1,D0
		a.w(0x33c0); // MOVE.W D0,next
		a.l(ram(NEXT_BLOCK));
		a.w(0x3400); // MOVE.W D0,D2
		a.w(0x0242); // ANDI.W #blocks*variants-1,D2
		a.w(u16(blocks * REGISTER_VARIANTS - 1));
		a.w(0x0240); // ANDI.W #blocks-1,D0
		a.w(u16(blocks - 1));
		a.w(0x3200); // MOVE.W D0,D1
		a.w(0xe549); // LSL.W #2,D1
		d.pc_table_at = a.pc + 2;
		lea_abs(0, 0);
		a.w(0x2f30); // MOVE.L 0(A0,D1.W),-(A7)
		a.w(0x1000);
		d.usp_table_at = a.pc + 2;
		lea_abs(0, 0);
		a.w(0x2270); // MOVEA.L 0(A0,D1.W),A1
		a.w(0x1000);
		a.w(0x4e61); // MOVE A1,USP
		a.w(0xe249); // LSR.W #1,D1
		d.sr_table_at = a.pc + 2;
		lea_abs(0, 0);
		a.w(0x3f30); // MOVE.W 0(A0,D1.W),-(A7)
		a.w(0x1000);
		a.w(0xc4fc); // MULU.W #60,D2
		a.w(60);
		d.reg_table_at = a.pc + 2;
		lea_abs(0, 0);
		a.w(0xd1c2); // ADDA.L D2,A0
		a.w(0x4cd0); // MOVEM.L (A0),D0-D7/A0-A6
		a.w(0x7fff);
		a.w(OP_RTE);
		out.entries.push_back(d.entry);
		return d;
	}

	// A handler per vector: return, or recover through the dispatcher.
	// Traces and interrupts count into the watchdog and recover once it
	// runs over.
	void handlers(u32 recover)
	{
		std::vector<u32> &handler = out.handlers;
		handler.assign(VECTORS, 0);
		for (int v = 2; v < VECTORS; v++) {
			handler[v] = a.pc;
			out.entries.push_back(a.pc);
			bool returns = v == 5 || v == 6 || v == 7 || (v >= 32 && v < 32 + TRAP_BLOCK_END);
			bool watched = v == 9 || (v >= 24 && v <= 31);
			if (v == 9) {
				a.w(0x5279); // ADDQ.W #1,watchdog
				a.l(ram(WATCHDOG));
			} else if (watched) {
				a.w(0x0679); // ADDI.W #64,watchdog
				a.w(WATCHDOG_INTERRUPT);
				a.l(ram(WATCHDOG));
			}
			if (watched) {
				a.w(0x0c79); // CMPI.W #limit,watchdog
				a.w(WATCHDOG_LIMIT);
				a.l(ram(WATCHDOG));
				a.w(0x6200); // BHI.W recover
				disp_here(recover);
			}
			if (returns || watched) {
				a.w(OP_RTE);
			} else {
				a.w(0x4ef9); // JMP recover
				a.l(recover);
			}
		}
	}

	// Where the tables of the blocks went.
	struct block_tables {
		u32 pc_table;   // the start of each block, filled in as they are placed
		u32 tables_end; // of the register sets above the code
	};

	// The tables the dispatcher reads: each block's start, user stack pointer
	// and status register behind the handlers, and several register sets per
	// block (the visits of a block take them in turn) above the code. Leaves
	// a.pc where the code goes on.
	block_tables tables(const dispatcher_refs &d, int blocks)
	{
		block_tables t;
		t.pc_table = a.pc;
		a.pc += 4 * blocks;
		const u32 usp_table = a.pc;
		for (int b = 0; b < blocks; b++) {
			u32 p = r.below(100);
			// Never in the image: a call would push nothing there and its
			// return pop the image's words.
			u32 usp = p < 80   ? ram(USER_STACK_TOP - (r.below(0x1000) & ~1u))
			          : p < 90 ? ram(USER_STACK_TOP - 0x800) | 1
			                   : map.unmapped + 0x8000;
			a.l(usp);
		}
		const u32 sr_table = a.pc;
		for (int b = 0; b < blocks; b++)
			a.w(run_sr(15, 15));
		const u32 code_pc = a.pc;
		const u32 reg_table = a.pc = CODE_LIMIT;
		for (int b = 0; b < blocks * REGISTER_VARIANTS; b++) {
			// Half of them even: they also serve as index registers.
			for (int dn = 0; dn < 8; dn++)
				a.l(interesting32() & (r.chance(50) ? ~1u : ~0u));
			for (int n = 0; n < 7; n++)
				a.l(pointer());
		}
		t.tables_end = a.pc;
		a.pc = code_pc;
		a.patch_l(d.pc_table_at, t.pc_table);
		a.patch_l(d.usp_table_at, usp_table);
		a.patch_l(d.sr_table_at, sr_table);
		a.patch_l(d.reg_table_at, reg_table);
		return t;
	}

	void subroutine_bodies()
	{
		for (int s = 0; s < opt.subroutines; s++) {
			subroutines.push_back(a.pc);
			out.entries.push_back(a.pc);
			random_run(1 + int(r.below(4)), -1, true);
			a.w(OP_RTS);
		}
	}

	// The blocks, each entered in pc_table. Each ends with TRAP #15 (to the
	// dispatcher), falls into the next one, or jumps forward to a later one.
	void blocks_code(int blocks, u32 pc_table)
	{
		std::vector<u32> starts(blocks);
		std::vector<std::pair<u32, int>> forward; // (address word, block)
		for (int b = 0; b < blocks; b++) {
			starts[b] = a.pc;
			a.patch_l(pc_table + 4 * b, a.pc);
			out.entries.push_back(a.pc);
			int items = opt.min_items + int(r.below(u32(opt.max_items - opt.min_items + 1)));
			for (int i = 0; i < items && a.pc < CODE_LIMIT - 1024; i++)
				item();
			u32 p = r.below(100);
			if (p < 75 || b == blocks - 1) {
				a.w(u16(OP_TRAP | TRAP_BLOCK_END));
			} else if (p >= 85) {
				int to = std::min(blocks - 1, b + 1 + int(r.below(3)));
				a.w(0x4ef9); // JMP block
				forward.push_back({a.pc, to});
				a.l(0);
			}
		}
		require(a.pc <= CODE_LIMIT, "code past 0x8000");
		out.code_bytes = a.pc;
		for (auto [at, b] : forward)
			a.patch_l(at, starts[b]);
	}

	// The vectors: the stack, the dispatcher as reset entry, the handlers.
	void vectors(u32 recover)
	{
		a.patch_l(0, ram(SUPER_STACK_TOP));
		a.patch_l(4, recover);
		for (int v = 2; v < VECTORS; v++)
			a.patch_l(4 * v, out.handlers[v]);
	}

	// Whatever a stray jump or a PC-relative read finds past the code and
	// past the register sets.
	void fill_unused(u32 tables_end)
	{
		for (u32 at = a.pc; at < CODE_LIMIT; at += 2)
			out.image[at / 2] = u16(r.next());
		for (u32 at = tables_end; at < IMAGE_BYTES; at += 2)
			out.image[at / 2] = u16(r.next());
	}

	void generate()
	{
		const int blocks = opt.blocks;
		require(blocks > 0 && (blocks & (blocks - 1)) == 0 &&
		                u32(blocks * REGISTER_VARIANTS * 60) <= IMAGE_BYTES - CODE_LIMIT,
		        "the number of blocks must be a power of two up to 128");
		const dispatcher_refs d = dispatcher(blocks);
		handlers(d.entry);
		const block_tables t = tables(d, blocks);
		subroutine_bodies();
		blocks_code(blocks, t.pc_table);
		vectors(d.entry);
		fill_unused(t.tables_end);
		std::sort(out.entries.begin(), out.entries.end());
	}
};

} // namespace

opcode_index::opcode_index(const u16 *decode) : by_state(M68K_STATE_COUNT)
{
	for (u32 op = 0; op < 0x10000; op++)
		by_state[decode[op]].push_back(u16(op));
	std::vector<ext_kind> ext;
	for (u16 s = 10; s < by_state.size(); s++) {
		if (by_state[s].empty() || structured_only(by_state[s][0]))
			continue;
		// A state only reached through encodings the generator cannot place
		// (A7 written as a register) is left out.
		bool any = false;
		for (u16 op : by_state[s])
			any = any || (!writes_a7(op) && extension_words(op, ext));
		if (any)
			random_states.push_back(s);
	}
}

std::vector<u16> image_words(const std::vector<u8> &bytes)
{
	std::vector<u16> words((bytes.size() + 1) / 2);
	for (size_t i = 0; i < words.size(); i++)
		words[i] = u16(bytes[2 * i] << 8 | (2 * i + 1 < bytes.size() ? bytes[2 * i + 1] : 0xff));
	return words;
}

program generate_program(u64 seed, const memory_map &map, const opcode_index &opcodes,
                         const program_options &options)
{
	generator g(seed, map, opcodes, options);
	g.generate();
	return std::move(g.out);
}

} // namespace fuzz

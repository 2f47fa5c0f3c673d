// The 68000 micro-code helpers: ALU steps, status setters, sequencing and
// register-part operations, and the check that the same text compiled as C
// by TinyCC gives the same results as the device's C++ build.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu68k/m68k_helpers.h"
#include "tests/record_fields.h"

namespace
{

// Runs the micro-code helpers on a zeroed m68k_regs with a few fields preset, then compares
// results, flags and neighbouring fields. Tables of worked values cover the edge cases, and loops
// and seeded random runs compare the steps with plain integer or decimal arithmetic. A step leaves
// its flags in m_isr and a setter then carries them into m_sr, so tests that chain steps depend on
// that order. The last part cuts marked blocks out of the helper headers, builds them with tcc
// into a shared object, and runs one list of operations through both builds on equal copies of a
// record.
constexpr u16 XC = SR_X | SR_C;

// A zeroed record with the status register, the previous ALU flags and the
// ALU extension preset.
m68k_regs regs(u16 sr = 0, u16 isr = 0, u16 alue = 0)
{
	m68k_regs st;
	// Fields that no caller presets start from a known zero, so a step that reads one of them
	// behaves the same in each run.
	std::memset(&st, 0, sizeof st);
	st.m_sr = sr;
	st.m_isr = isr;
	st.m_alue = alue;
	// m_sp is a register number, 15 or 16, not an address. It is 15 here whatever S bit sr
	// carries; tests that depend on the other stack pointer set it themselves or call
	// update_user_super.
	st.m_sp = 15;
	return st;
}

// Flags and results are u16 and would print in decimal in a failure message. The longest output,
// "0x" with eight digits and the terminator, takes 11 of the 16 bytes.
std::string hex(u32 v)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "0x%X", v);
	return buf;
}

// ---------------------------------------------------------------------------
// Two-operand steps, table driven: result and exact flags.

typedef void (*alu2_fn)(m68k_regs *, u32, u32);

// One row of the two-operand table. The ALU2 macro fills name and fn together; aluo and flags are
// the exact values expected in m_aluo and m_isr after the step.
struct alu2_case {
	const char *name;
	alu2_fn fn;
	u32 a, b;
	u16 sr, isr; // state before the step
	u16 aluo, flags;
};

// Expands to two initialisers, the helper's name and a captureless lambda. The helpers take u8 or
// u16 operands, so the lambda gives them one u32 signature and the narrowing happens in the call:
// alu_add with 0x12340001 and 0xFFFF0001 adds 1 and 1.
#define ALU2(f) #f, [](m68k_regs * st, u32 a, u32 b) { f(st, a, b); }

// Columns after the helper are a, b, m_sr, m_isr, then the expected m_aluo and m_isr. A BCD row
// traced: 0x50 + 0x49 + X is 0x9A in binary, the low digit A is adjusted by 6 to 0xA0, and the
// high digit by 0x60 to 0x100, so the low byte is zero with carry. For the last row, 0x90 - 0x0F
// is 0x81, and taking 6 for the half borrow gives 0x7B; bit 7 went from set to clear, hence V.
const alu2_case alu2_cases[] = {
        // add: carry out of bit 15, overflow only when the sign of equal-signed
        // operands flips.
        {ALU2(alu_add), 0x0001, 0x7FFF, 0, 0, 0x8000, SR_N | SR_V},
        {ALU2(alu_add), 0x8000, 0x8000, 0, 0, 0x0000, SR_Z | XC | SR_V},
        {ALU2(alu_add), 0xFFFF, 0x0001, 0, 0, 0x0000, SR_Z | XC},
        {ALU2(alu_add), 0x8000, 0x7FFF, 0, 0, 0xFFFF, SR_N},
        {ALU2(alu_add), 0xFFFF, 0x8000, 0, 0, 0x7FFF, XC | SR_V},
        {ALU2(alu_add), 0x0000, 0x0000, SR_CCR, SR_CCR, 0x0000, SR_Z},
        // operands are cut to 16 bits
        {ALU2(alu_add), 0x12340001, 0xFFFF0001, 0, 0, 0x0002, 0},
        // carry in comes from m_isr, extend from m_sr
        {ALU2(alu_addc), 0x0000, 0x7FFF, 0, SR_C, 0x8000, SR_N | SR_V},
        {ALU2(alu_addc), 0xFFFF, 0x0000, 0, SR_C, 0x0000, SR_Z | XC},
        {ALU2(alu_addc), 0xFFFF, 0x0000, SR_X | SR_C, 0, 0xFFFF, SR_N},
        {ALU2(alu_addx), 0xFFFF, 0x0000, SR_X, 0, 0x0000, SR_Z | XC},
        {ALU2(alu_addx), 0xFFFF, 0x0000, SR_C, SR_C, 0xFFFF, SR_N},
        // byte adds keep the carry in bit 8 of m_aluo
        {ALU2(alu_add8), 0xFF, 0x01, 0, 0, 0x0100, SR_Z | XC},
        {ALU2(alu_add8), 0x01, 0x7F, 0, 0, 0x0080, SR_N | SR_V},
        {ALU2(alu_add8), 0x80, 0x80, 0, 0, 0x0100, SR_Z | XC | SR_V},
        {ALU2(alu_add8), 0x1201, 0x3402, 0, 0, 0x0003, 0},
        {ALU2(alu_addx8), 0xFF, 0x00, SR_X, 0, 0x0100, SR_Z | XC},
        {ALU2(alu_addx8), 0x7F, 0x00, SR_X, 0, 0x0080, SR_N | SR_V},
        // sub computes b - a
        {ALU2(alu_sub), 0x0001, 0x0000, 0, 0, 0xFFFF, SR_N | XC},
        {ALU2(alu_sub), 0x0001, 0x8000, 0, 0, 0x7FFF, SR_V},
        {ALU2(alu_sub), 0xFFFF, 0x7FFF, 0, 0, 0x8000, SR_N | XC | SR_V},
        {ALU2(alu_sub), 0x8000, 0x0000, 0, 0, 0x8000, SR_N | XC | SR_V},
        {ALU2(alu_sub), 0x0005, 0x0005, 0, 0, 0x0000, SR_Z},
        {ALU2(alu_sub), 0x0003, 0x0005, 0, 0, 0x0002, 0},
        {ALU2(alu_subc), 0x0000, 0x0000, 0, SR_C, 0xFFFF, SR_N | XC},
        {ALU2(alu_subc), 0xFFFF, 0x0000, 0, SR_C, 0x0000, SR_Z | XC},
        {ALU2(alu_subc), 0x0000, 0x0000, SR_X | SR_C, 0, 0x0000, SR_Z},
        {ALU2(alu_subx), 0x0000, 0x0000, SR_X, 0, 0xFFFF, SR_N | XC},
        {ALU2(alu_subx), 0x0000, 0x0000, 0, SR_C, 0x0000, SR_Z},
        // a byte borrow leaves 0xFF in the high byte
        {ALU2(alu_sub8), 0x01, 0x00, 0, 0, 0xFFFF, SR_N | XC},
        {ALU2(alu_sub8), 0x01, 0x80, 0, 0, 0x007F, SR_V},
        {ALU2(alu_sub8), 0x80, 0x00, 0, 0, 0xFF80, SR_N | XC | SR_V},
        {ALU2(alu_sub8), 0x1203, 0x3405, 0, 0, 0x0002, 0},
        {ALU2(alu_subx8), 0x00, 0x00, SR_X, 0, 0xFFFF, SR_N | XC},
        {ALU2(alu_subx8), 0x00, 0x01, SR_X, 0, 0x0000, SR_Z},

        // logic: X kept from m_sr, everything else from the result
        {ALU2(alu_and), 0x8000, 0xFFFF, SR_X, 0, 0x8000, SR_X | SR_N},
        {ALU2(alu_and), 0x8000, 0xFFFF, SR_CCR & ~SR_X, SR_CCR, 0x8000, SR_N},
        {ALU2(alu_and), 0x00FF, 0xFF00, SR_X, 0, 0x0000, SR_X | SR_Z},
        {ALU2(alu_and), 0x1234, 0xFFFF, 0, 0, 0x1234, 0},
        {ALU2(alu_andx), 0xFFFF, 0xFFFF, SR_X, 0, 0xFFFF, XC | SR_N},
        {ALU2(alu_andx), 0xFFFF, 0xFFFF, SR_C, SR_C, 0xFFFF, SR_N},
        {ALU2(alu_andx), 0x0000, 0xFFFF, SR_X, 0, 0x0000, XC | SR_Z},
        // and8: whole word in m_aluo, flags on the low byte
        {ALU2(alu_and8), 0x1200, 0xFFFF, 0, 0, 0x1200, SR_Z},
        {ALU2(alu_and8), 0x0080, 0xFFFF, SR_X, 0, 0x0080, SR_X | SR_N},
        {ALU2(alu_and8), 0x8001, 0xFFFF, 0, 0, 0x8001, 0},
        {ALU2(alu_and8x), 0x1FF, 0x180, SR_X, 0, 0x0080, XC | SR_N},
        {ALU2(alu_and8x), 0x100, 0x1FF, 0, 0, 0x0000, SR_Z},
        {ALU2(alu_or), 0x0000, 0x0000, SR_X, 0, 0x0000, SR_X | SR_Z},
        {ALU2(alu_or), 0x8000, 0x0001, 0, SR_CCR, 0x8001, SR_N},
        {ALU2(alu_or8), 0x80, 0x01, 0, 0, 0x0081, SR_N},
        {ALU2(alu_or8), 0x1200, 0x3400, SR_X, 0, 0x0000, SR_X | SR_Z},
        {ALU2(alu_eor), 0xFFFF, 0x7FFF, 0, 0, 0x8000, SR_N},
        {ALU2(alu_eor), 0x1234, 0x1234, SR_X, 0, 0x0000, SR_X | SR_Z},
        {ALU2(alu_eor8), 0xFF, 0xFF, 0, 0, 0x0000, SR_Z},
        {ALU2(alu_eor8), 0x1201, 0x0081, 0, 0, 0x0080, SR_N},

        // BCD
        {ALU2(alu_abcd8), 0x05, 0x05, 0, 0, 0x0010, 0},
        {ALU2(alu_abcd8), 0x99, 0x01, 0, 0, 0x0100, SR_Z | XC},
        {ALU2(alu_abcd8), 0x00, 0x00, SR_X, 0, 0x0001, 0},
        {ALU2(alu_abcd8), 0x50, 0x49, SR_X, 0, 0x0100, SR_Z | XC},
        {ALU2(alu_abcd8), 0x99, 0x99, SR_X, 0, 0x0199, SR_N | XC | SR_V},
        {ALU2(alu_abcd8), 0x00, 0x7A, 0, 0, 0x0080, SR_N | SR_V}, // invalid digit pushes into bit 7
        {ALU2(alu_abcd8), 0x00, 0x00, 0, SR_C, 0x0000, SR_Z},     // carry in is X, not m_isr
        {ALU2(alu_sbcd8), 0x01, 0x00, 0, 0, 0xFF99, SR_N | XC},
        {ALU2(alu_sbcd8), 0x00, 0x00, SR_X, 0, 0xFF99, SR_N | XC},
        {ALU2(alu_sbcd8), 0x01, 0x10, 0, 0, 0x0009, 0},
        {ALU2(alu_sbcd8), 0x25, 0x25, 0, 0, 0x0000, SR_Z},
        {ALU2(alu_sbcd8), 0x0F, 0x90, 0, 0, 0x007B, SR_V}, // decimal adjust clears bit 7
};

// Holds no state of its own; it exists to tie the parameter type alu2_case to the suite.
class Alu2 : public testing::TestWithParam<alu2_case>
{
};

// Compares m_isr as a whole, so flags left from before the step must be gone too: the 0 + 0 row
// starts with all condition codes set in both m_sr and m_isr and must end with Z alone.
TEST_P(Alu2, ResultAndFlags)
{
	const alu2_case &c = GetParam();
	// The 0x5A5A in m_alue is a marker: a word or byte step that wrote the extension by mistake
	// would change it, where a preset of zero could hide the write.
	m68k_regs st = regs(c.sr, c.isr, 0x5A5A);
	c.fn(&st, c.a, c.b);
	EXPECT_EQ(st.m_aluo, c.aluo) << hex(st.m_aluo);
	EXPECT_EQ(st.m_isr, c.flags) << hex(st.m_isr);
	EXPECT_EQ(st.m_sr, c.sr) << "ALU steps never touch m_sr";
	EXPECT_EQ(st.m_alue, 0x5A5A) << "only the long steps write m_alue";
}

INSTANTIATE_TEST_SUITE_P(Table, Alu2, testing::ValuesIn(alu2_cases),
                         [](const testing::TestParamInfo<alu2_case> &info) {
	                         // The same helper appears in many rows, and the test framework needs
	                         // distinct names within a suite, so the row index is appended, as in
	                         // alu_add_0.
	                         return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// ---------------------------------------------------------------------------
// One-operand steps (shifts, rotates, single-operand, divide and multiply
// steps), table driven. alue is m_alue before and after.

typedef void (*alu1_fn)(m68k_regs *, u32);

// One row of the one-operand table. Long shifts, divide steps and multiply steps work on a pair of
// words, so the row carries m_alue before the step (alue) and after it (alue_out); the word and
// byte rows have 0 in both.
struct alu1_case {
	const char *name;
	alu1_fn fn;
	u32 a;
	u16 sr, isr, alue;
	u16 aluo, flags, alue_out;
};

// Same scheme as ALU2 with a single operand; helpers of different operand widths again end up
// behind one function pointer type.
#define ALU1(f) #f, [](m68k_regs * st, u32 a) { f(st, a); }

// Long row traced: 0x4000:0x8000 shifted left by alu_asl32 is 0x8001:0x0000, with N from bit 31
// and V because the top bit changed. For alu_roxr32mu, 0x0001:0x0002 shifted right is
// 0x0000:0x8001, and C from m_isr then sets the top bit, giving 0x8000:0x8001. X there reports the
// bit that crosses from a into m_alue, not the one dropped from m_alue: a = 0 with m_alue = 0xFFFF
// leaves X clear. alu_roxr32ms puts in a 1 when exactly one of N and V is set in m_isr.
const alu1_case alu1_cases[] = {
        {ALU1(alu_not), 0xFFFF, SR_X, 0, 0, 0x0000, SR_Z, 0},
        {ALU1(alu_not), 0x7FFF, 0, 0, 0, 0x8000, SR_N, 0},
        {ALU1(alu_not8), 0x1200, 0, 0, 0, 0x00FF, SR_N, 0},
        {ALU1(alu_not8), 0x00FF, 0, 0, 0, 0x0000, SR_Z, 0},
        {ALU1(alu_ext), 0x1280, 0, 0, 0, 0xFF80, SR_N, 0},
        {ALU1(alu_ext), 0xFF7F, 0, 0, 0, 0x007F, 0, 0},
        {ALU1(alu_ext), 0x8000, SR_X, 0, 0, 0x0000, SR_Z, 0},
        {ALU1(alu_over), 0x0080, SR_X, SR_C, 0, 0xFF80, SR_V | SR_N, 0},
        {ALU1(alu_over), 0x0000, 0, 0, 0, 0x0000, SR_V | SR_N, 0},

        // 16-bit shifts and rotates
        {ALU1(alu_asl), 0x4000, 0, 0, 0, 0x8000, SR_N | SR_V, 0},
        {ALU1(alu_asl), 0x8000, 0, 0, 0, 0x0000, SR_Z | XC | SR_V, 0},
        {ALU1(alu_asl), 0xC000, 0, 0, 0, 0x8000, SR_N | XC, 0},
        {ALU1(alu_asl), 0x0001, SR_V, 0, 0, 0x0002, SR_V, 0}, // V of earlier steps stays
        {ALU1(alu_asl), 0x0001, 0, SR_V, 0, 0x0002, 0, 0},    // ... from m_sr, not m_isr
        {ALU1(alu_lsl), 0x8001, 0, 0, 0, 0x0002, XC, 0},
        {ALU1(alu_lsl), 0x4000, SR_V, 0, 0, 0x8000, SR_N, 0},
        {ALU1(alu_asr), 0x8001, 0, 0, 0, 0xC000, SR_N | XC, 0},
        {ALU1(alu_asr), 0x0001, 0, 0, 0, 0x0000, SR_Z | XC, 0},
        {ALU1(alu_asr), 0x7FFE, 0, 0, 0, 0x3FFF, 0, 0},
        {ALU1(alu_lsr), 0x0001, 0, 0, 0, 0x0000, SR_Z | XC, 0},
        {ALU1(alu_lsr), 0x8000, 0, 0, 0, 0x4000, 0, 0},
        {ALU1(alu_rol), 0x8000, 0, 0, 0, 0x0001, XC, 0},
        {ALU1(alu_rol), 0xC000, 0, 0, 0, 0x8001, XC | SR_N, 0},
        {ALU1(alu_rol), 0x0000, SR_X, 0, 0, 0x0000, SR_Z, 0},
        {ALU1(alu_ror), 0x0001, 0, 0, 0, 0x8000, XC | SR_N, 0},
        {ALU1(alu_ror), 0x0002, 0, 0, 0, 0x0001, 0, 0},
        {ALU1(alu_roxl), 0x8000, 0, 0, 0, 0x0000, SR_Z | XC, 0},
        {ALU1(alu_roxl), 0x0000, SR_X, 0, 0, 0x0001, 0, 0},
        {ALU1(alu_roxl), 0x0000, 0, SR_C, 0, 0x0000, SR_Z, 0},
        {ALU1(alu_roxl), 0x4000, 0, 0, 0, 0x8000, SR_N, 0},
        {ALU1(alu_roxr), 0x0001, 0, 0, 0, 0x0000, SR_Z | XC, 0},
        {ALU1(alu_roxr), 0x0000, SR_X, 0, 0, 0x8000, SR_N, 0},
        {ALU1(alu_roxr), 0x0003, SR_X, 0, 0, 0x8001, SR_N | XC, 0},

        // 8-bit forms: the low byte only, the high byte of m_aluo is 0
        {ALU1(alu_asl8), 0x40, 0, 0, 0, 0x0080, SR_N | SR_V, 0},
        {ALU1(alu_asl8), 0xC0, 0, 0, 0, 0x0080, SR_N | XC, 0},
        {ALU1(alu_asl8), 0x80, SR_V, 0, 0, 0x0000, SR_Z | XC | SR_V, 0},
        {ALU1(alu_lsl8), 0x81, 0, 0, 0, 0x0002, XC, 0},
        {ALU1(alu_lsl8), 0xFF00, 0, 0, 0, 0x0000, SR_Z, 0},
        {ALU1(alu_asr8), 0x0181, 0, 0, 0, 0x00C0, SR_N | XC, 0},
        {ALU1(alu_asr8), 0x8040, 0, 0, 0, 0x0020, 0, 0},
        {ALU1(alu_lsr8), 0x80, 0, 0, 0, 0x0040, 0, 0},
        {ALU1(alu_lsr8), 0x0101, 0, 0, 0, 0x0000, SR_Z | XC, 0},
        {ALU1(alu_rol8), 0x80, 0, 0, 0, 0x0001, XC, 0},
        {ALU1(alu_rol8), 0x0140, 0, 0, 0, 0x0080, SR_N, 0},
        {ALU1(alu_ror8), 0x01, 0, 0, 0, 0x0080, XC | SR_N, 0},
        {ALU1(alu_ror8), 0x8000, 0, 0, 0, 0x0000, SR_Z, 0},
        {ALU1(alu_roxl8), 0x80, SR_X, 0, 0, 0x0001, XC, 0},
        {ALU1(alu_roxl8), 0x40, 0, 0, 0, 0x0080, SR_N, 0},
        {ALU1(alu_roxr8), 0x00, SR_X, 0, 0, 0x0080, SR_N, 0},
        {ALU1(alu_roxr8), 0x0100, SR_X, 0, 0, 0x0080, SR_N, 0},
        {ALU1(alu_roxr8), 0x01, 0, 0, 0, 0x0000, SR_Z | XC, 0},

        // 32-bit forms on m_alue:a; N and Z look at the long word
        {ALU1(alu_asl32), 0x8000, 0, 0, 0x4000, 0x0000, SR_N | SR_V, 0x8001},
        {ALU1(alu_asl32), 0x0000, 0, 0, 0x8000, 0x0000, SR_Z | XC | SR_V, 0x0000},
        {ALU1(alu_asl32), 0x0001, SR_V, 0, 0x0000, 0x0002, SR_V, 0x0000},
        {ALU1(alu_lsl32), 0x8000, 0, 0, 0x0000, 0x0000, 0, 0x0001},
        {ALU1(alu_lsl32), 0x4000, 0, 0, 0x8000, 0x8000, XC, 0x0000},
        {ALU1(alu_asr32), 0x0001, 0, 0, 0x8000, 0x0000, SR_N | XC, 0xC000},
        {ALU1(alu_asr32), 0x0000, 0, 0, 0x0001, 0x8000, 0, 0x0000},
        {ALU1(alu_lsr32), 0x0000, 0, 0, 0x0001, 0x8000, 0, 0x0000},
        {ALU1(alu_lsr32), 0x0001, 0, 0, 0x8000, 0x0000, XC, 0x4000},
        {ALU1(alu_lsr32), 0x0001, 0, 0, 0x0000, 0x0000, SR_Z | XC, 0x0000},
        {ALU1(alu_rol32), 0x0000, 0, 0, 0x8000, 0x0001, XC, 0x0000},
        {ALU1(alu_rol32), 0x8000, 0, 0, 0x4000, 0x0000, SR_N, 0x8001},
        {ALU1(alu_ror32), 0x0001, 0, 0, 0x0000, 0x0000, XC | SR_N, 0x8000},
        {ALU1(alu_ror32), 0x0000, 0, 0, 0x0001, 0x8000, 0, 0x0000},
        {ALU1(alu_roxl32), 0x8000, SR_X, 0, 0x0000, 0x0001, 0, 0x0001},
        {ALU1(alu_roxl32), 0x0000, 0, 0, 0x8000, 0x0000, SR_Z | XC, 0x0000},
        {ALU1(alu_roxr32), 0x0000, SR_X, 0, 0x0001, 0x8000, SR_N, 0x8000},
        {ALU1(alu_roxr32), 0x0001, 0, 0, 0x0000, 0x0000, SR_Z | XC, 0x0000},

        // divide steps: remainder:quotient shifted left, new quotient bit in bit 0
        {ALU1(alu_sla0), 0x8000, 0, 0, 0x0000, 0x0000, SR_Z | SR_C, 0x0000},
        {ALU1(alu_sla1), 0x8000, 0, 0, 0x0000, 0x0000, SR_C, 0x0001},
        {ALU1(alu_sla0), 0x4000, SR_X, 0, 0x8001, 0x8001, SR_X | SR_N, 0x0002},
        {ALU1(alu_sla1), 0x0000, SR_V, SR_C, 0x0000, 0x0000, 0, 0x0001},
        {ALU1(alu_sla0), 0x0001, 0, 0, 0x7FFF, 0x0002, 0, 0xFFFE},

        // multiply steps: product a:m_alue shifted right, chosen bit on top
        {ALU1(alu_roxr32mu), 0x0001, 0, SR_C, 0x0002, 0x8000, SR_X | SR_N, 0x8001},
        {ALU1(alu_roxr32mu), 0x0000, 0, 0, 0xFFFF, 0x0000, SR_Z, 0x7FFF},
        {ALU1(alu_roxr32mu), 0x0000, SR_X | SR_C, 0, 0x0000, 0x0000, SR_Z, 0x0000},
        {ALU1(alu_roxr32mu), 0x0003, 0, 0, 0x0000, 0x0001, SR_X, 0x8000},
        {ALU1(alu_roxr32ms), 0x0000, 0, SR_N, 0x0000, 0x8000, SR_N, 0x0000},
        {ALU1(alu_roxr32ms), 0x0000, 0, SR_V, 0x0000, 0x8000, SR_N, 0x0000},
        {ALU1(alu_roxr32ms), 0x0000, 0, SR_N | SR_V, 0x0000, 0x0000, SR_Z, 0x0000},
        {ALU1(alu_roxr32ms), 0x0000, SR_N, SR_C, 0x0000, 0x0000, SR_Z, 0x0000},
};

class Alu1 : public testing::TestWithParam<alu1_case>
{
};

// The steps read X, and alu_asl also V, from m_sr, but their output goes to m_isr, so m_sr must
// come out as it went in; moving flags across is left to the status setters.
TEST_P(Alu1, ResultAndFlags)
{
	const alu1_case &c = GetParam();
	m68k_regs st = regs(c.sr, c.isr, c.alue);
	c.fn(&st, c.a);
	EXPECT_EQ(st.m_aluo, c.aluo) << hex(st.m_aluo);
	EXPECT_EQ(st.m_isr, c.flags) << hex(st.m_isr);
	EXPECT_EQ(st.m_alue, c.alue_out) << hex(st.m_alue);
	EXPECT_EQ(st.m_sr, c.sr);
}

INSTANTIATE_TEST_SUITE_P(Table, Alu1, testing::ValuesIn(alu1_cases),
                         [](const testing::TestParamInfo<alu1_case> &info) {
	                         return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// ---------------------------------------------------------------------------
// Add and subtract against plain integer arithmetic: carry is the unsigned
// result leaving the width, overflow the signed one.

struct addsub_ref {
	// Not cut to the operand width. A borrow fills the upper bits and a byte carry stays in bit 8,
	// which lets the byte tests compare all 16 bits of m_aluo.
	u32 result;
	u16 flags;
};

// Computes b + a or b - a, the operand order of the helpers, once on unsigned and once on signed
// readings of the operands. The unsigned value decides C and X, the signed one V, so no flag is
// derived with the bit tricks an ALU step might use.
addsub_ref reference(bool sub, int bits, u32 a, u32 b, u32 carry_in)
{
	// bits is 8 or 16 here. A width of 32 would shift by the full width of the type, which C++
	// leaves undefined.
	const u32 mask = (1u << bits) - 1;
	const int half = 1 << (bits - 1);
	// Reads v as a signed number of the given width: with 8 bits, 0x80 becomes 128 - 256 = -128
	// and 0x7F stays 127.
	auto sx = [&](u32 v) { return int(v & mask) - (v & u32(half) ? 2 * half : 0); };
	// The arithmetic is done in a signed 64-bit type so that a borrow shows as a negative number
	// instead of wrapping: 0 - 1 is -1, whose low 16 bits are 0xFFFF.
	long long u = sub ? (long long)(b & mask) - (a & mask) - carry_in
	                  : (long long)(b & mask) + (a & mask) + carry_in;
	long long s = sub ? (long long)sx(b) - sx(a) - carry_in : (long long)sx(b) + sx(a) + carry_in;
	u16 f = 0;
	if ((u & mask) == 0)
		f |= SR_Z;
	if (u & half)
		f |= SR_N;
	// Carry for an add is a value above the mask, borrow for a subtract a value below zero. X is
	// set along with C, as the add and subtract steps do.
	if (u < 0 || u > mask)
		f |= XC;
	// The signed range is -half to half - 1. For bytes, 0x7F + 1 is 128 and sets V, while 0x80 +
	// 0x7F is -1 and does not.
	if (s < -half || s >= half)
		f |= SR_V;
	return {u32(u), f};
}

// Small enough to be exhaustive: 256 x 256 operand pairs, both values of X and four forms, about
// half a million runs. The assertions stop the test at the first mismatch rather than print
// thousands.
TEST(AluArith, ByteFormsMatchIntegerArithmetic)
{
	for (u32 a = 0; a < 256; a++)
		for (u32 b = 0; b < 256; b++)
			for (u32 x = 0; x < 2; x++) {
				const u16 sr = x ? SR_X : 0;
				struct {
					const char *name;
					void (*fn)(m68k_regs *, u8, u8);
					bool sub;
					// The carry the reference adds in: the X bit for the extended forms and 0 for
					// the plain ones, which have to ignore X.
					u32 cin;
				} forms[] = {
				        {"add8", alu_add8, false, 0},
				        {"addx8", alu_addx8, false, x},
				        {"sub8", alu_sub8, true, 0},
				        {"subx8", alu_subx8, true, x},
				};
				for (auto &f : forms) {
					// C is preset in m_isr as a decoy. None of the byte forms takes its carry from
					// there, so one that did would be off by one at once.
					m68k_regs st = regs(sr, SR_C);
					f.fn(&st, u8(a), u8(b));
					addsub_ref r = reference(f.sub, 8, a, b, f.cin);
					// m_aluo keeps all 16 bits: the carry, or 0xFF after a borrow
					ASSERT_EQ(st.m_aluo, u16(r.result))
					        << f.name << " " << a << "," << b << " x" << x;
					ASSERT_EQ(st.m_isr, r.flags)
					        << f.name << " " << a << "," << b << " x" << x;
				}
			}
}

// Word operands have too many pairs to try them all, so this samples 200000 of them, with random
// flags in both m_sr and m_isr to show which of the two each form takes its carry from.
TEST(AluArith, WordFormsMatchIntegerArithmetic)
{
	// A fixed seed makes a failure come back with the same operands on the next run.
	std::mt19937 rng(1234);
	const u32 edges[] = {0, 1, 0x7FFE, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
	// Uniform random words seldom land on a carry or sign boundary, so about one pick in four
	// takes its low half from the edge list. The random upper half is noise that the word steps
	// and the reference both have to drop.
	auto pick = [&]() { return (rng() & 3) ? rng() : edges[rng() % 8] | (rng() & 0xFFFF0000); };
	for (int i = 0; i < 200000; i++) {
		const u32 a = pick(), b = pick();
		const u16 sr = rng() & SR_CCR, isr = rng() & SR_CCR;
		// C is bit 0 of the status word, so the masked value already serves as the number 0 or 1.
		// X lies higher up and has to be reduced to 0 or 1 first.
		const u32 x = (sr & SR_X) ? 1 : 0, cin = isr & SR_C;
		struct {
			const char *name;
			void (*fn)(m68k_regs *, u16, u16);
			bool sub;
			u32 cin;
		} forms[] = {
		        {"add", alu_add, false, 0},    {"addc", alu_addc, false, cin},
		        {"addx", alu_addx, false, x},  {"sub", alu_sub, true, 0},
		        {"subc", alu_subc, true, cin}, {"subx", alu_subx, true, x},
		};
		for (auto &f : forms) {
			m68k_regs st = regs(sr, isr);
			f.fn(&st, u16(a), u16(b));
			addsub_ref r = reference(f.sub, 16, a, b, f.cin);
			ASSERT_EQ(st.m_aluo, u16(r.result)) << f.name << " " << hex(a) << "," << hex(b);
			ASSERT_EQ(st.m_isr, r.flags) << f.name << " " << hex(a) << "," << hex(b) << " sr "
			                             << hex(sr) << " isr " << hex(isr);
		}
	}
}

// ---------------------------------------------------------------------------
// The whole forms of the long operations leave what the two word steps and
// their setters leave: m_aluo and m_isr of the high step, the status
// register of both setters.

TEST(AluLong, WholeFormsMatchTheTwoWordSteps)
{
	using step = void (*)(m68k_regs *, u16, u16);
	using whole = void (*)(m68k_regs *, u32, u32);
	using setter = void (*)(m68k_regs *);
	using whole_setter = void (*)(m68k_regs *, u32);
	// low and high are the word steps for the two halves. For add and sub the high one is the
	// variant that takes in the carry the low step left in m_isr; the logic operations have no
	// carry and use the same step twice.
	struct form {
		const char *name;
		step low, high;
		whole both;
		// The long result, computed plainly, as an argument for the whole setters. After a whole
		// step m_aluo and m_isr describe the high half alone, from which Z of the long word can't
		// be told: 0x00000001 has a zero high half but is not zero.
		u32 (*result)(u32 a, u32 b);
	};
	const form forms[] = {
	        {"add", alu_add, alu_addc, alu_add_l, [](u32 a, u32 b) { return b + a; }},
	        {"sub", alu_sub, alu_subc, alu_sub_l, [](u32 a, u32 b) { return b - a; }},
	        {"and", alu_and, alu_and, alu_and_l, [](u32 a, u32 b) { return b & a; }},
	        {"or", alu_or, alu_or, alu_or_l, [](u32 a, u32 b) { return b | a; }},
	        {"eor", alu_eor, alu_eor, alu_eor_l, [](u32 a, u32 b) { return b ^ a; }},
	};
	// Pairs the two setters run after the low and high word steps with the single setter that has
	// to leave the same m_sr.
	struct setters {
		setter low, high;
		whole_setter both;
		bool logic_only;
	};
	// The third pair ends with sr_nz_u, which keeps V and C as the low half left them. That equals
	// sr_nzvc_l just for logic steps, where both are clear in either half. For 0x0000FFFF + 1 it
	// would keep the carry of the low half, although the long sum has none.
	const setters pairs[] = {
	        {sr_xnzvc, sr_xnzvc_u, sr_xnzvc_l, false},
	        {sr_nzvc, sr_nzvc_u, sr_nzvc_l, false},
	        {sr_nzvc, sr_nz_u, sr_nzvc_l, true},
	};
	std::mt19937 rng(77);
	const u32 edges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
	// Half of the picks are an edge value with its lowest bit flipped at random, which also
	// reaches neighbours such as 0x10001 and 0xFFFFFFFE, where a carry or borrow just does or
	// doesn't cross between the halves.
	auto pick = [&]() { return (rng() & 1) ? rng() : edges[rng() % 9] ^ (rng() & 1); };
	for (int i = 0; i < 100000; i++) {
		const u32 a = pick(), b = pick();
		// 0xA71F keeps the bits a 68000 status register has: trace, supervisor, interrupt mask and
		// the five condition codes. The bits outside the condition codes are there to show that
		// neither path disturbs them.
		const u16 sr = u16(rng() & 0xA71F), isr = u16(rng() & SR_CCR);
		for (const form &f : forms)
			for (const setters &p : pairs) {
				// The arithmetic forms need C and V of the high step in m_sr, which sr_nz_u does
				// not copy.
				if (p.logic_only && (f.low == alu_add || f.low == alu_sub))
					continue;
				m68k_regs two = regs(sr, isr), one = regs(sr, isr);
				// The order is part of what is tested. The high step reads the carry of the low
				// one from m_isr, so the low setter must not alter m_isr, and the high setter can
				// clear Z but not set it, so the low setter has to run before it.
				f.low(&two, u16(a), u16(b));
				p.low(&two);
				f.high(&two, u16(a >> 16), u16(b >> 16));
				p.high(&two);
				f.both(&one, a, b);
				p.both(&one, f.result(a, b));
				ASSERT_EQ(one.m_aluo, two.m_aluo) << f.name << " " << hex(a) << "," << hex(b);
				ASSERT_EQ(one.m_isr, two.m_isr) << f.name << " " << hex(a) << "," << hex(b);
				ASSERT_EQ(one.m_sr, two.m_sr)
				        << f.name << " " << hex(a) << "," << hex(b) << " sr " << hex(sr);
			}
	}
}

// ---------------------------------------------------------------------------
// BCD against decimal arithmetic, over every pair of valid BCD bytes.

u32 to_bcd(int v)
{
	// Valid for 0 to 99, one decimal digit per nibble: 42 becomes 0x42. A larger number would not
	// fit the byte the BCD steps work on.
	return u32((v / 10) << 4 | (v % 10));
}
int from_bcd(u32 v)
{
	return int(v >> 4) * 10 + int(v & 15);
}

// Covers 100 x 100 operands with and without X. N and V are left out because they have no decimal
// meaning; the rows of alu2_cases pin them down.
TEST(AluBcd, ValidDigitsGiveDecimalResults)
{
	for (int da = 0; da < 100; da++)
		for (int db = 0; db < 100; db++)
			for (int x = 0; x < 2; x++) {
				const u32 a = to_bcd(da), b = to_bcd(db);
				// C in m_isr is a decoy again: the BCD steps take their carry from X in m_sr, and
				// a stray one would shift the sum by 1.
				m68k_regs st = regs(x ? SR_X : 0, SR_C);
				alu_abcd8(&st, u8(a), u8(b));
				int sum = db + da + x;
				// The bits above the byte hold the carry or the borrow fill, as in 0x0100 for 99 +
				// 1, so only the low byte is read as digits.
				ASSERT_EQ(st.m_aluo & 0xFF, to_bcd(sum % 100)) << db << "+" << da << "+" << x;
				ASSERT_EQ(st.m_isr & XC, sum >= 100 ? XC : 0) << db << "+" << da << "+" << x;
				ASSERT_EQ(st.m_isr & SR_Z, sum % 100 == 0 ? SR_Z : 0);

				// A fresh record, since alu_abcd8 has replaced the m_isr preset.
				st = regs(x ? SR_X : 0, SR_C);
				alu_sbcd8(&st, u8(a), u8(b));
				int diff = db - da - x;
				// The difference runs from -100 to 99, so adding 100 before the remainder keeps it
				// non-negative. The lowest case, 0 - 99 - 1, gives 00 with both Z and the borrow
				// set.
				ASSERT_EQ(st.m_aluo & 0xFF, to_bcd((diff + 100) % 100))
				        << db << "-" << da << "-" << x;
				ASSERT_EQ(st.m_isr & XC, diff < 0 ? XC : 0) << db << "-" << da << "-" << x;
				ASSERT_EQ(st.m_isr & SR_Z, (diff + 100) % 100 == 0 ? SR_Z : 0);
				ASSERT_EQ(from_bcd(st.m_aluo & 0xFF), (diff + 100) % 100);
			}
}

// ---------------------------------------------------------------------------
// The 32-bit shifts move bits across the two halves in both directions.

TEST(AluShift32, LongWordThroughBothHalves)
{
	// Shift 0x00000001 left 31 times: the bit walks through m_aluo into m_alue.
	m68k_regs st = regs();
	// The low word is passed in by the caller and comes back in m_aluo, while the high word lives
	// in m_alue from one step to the next, so the loop feeds m_aluo back by hand.
	u16 lo = 1;
	for (int i = 1; i < 32; i++) {
		alu_lsl32(&st, lo);
		lo = st.m_aluo;
		ASSERT_EQ((u32(st.m_alue) << 16) | lo, 1u << i) << i;
		// Z must stay clear even at steps where one half is zero, which is the case throughout
		// here; N appears when the bit reaches position 31.
		ASSERT_EQ(st.m_isr, i == 31 ? SR_N : 0) << i;
	}
	// The 32nd shift pushes the bit out of the top, leaving zero in both halves and the bit in C
	// and X.
	alu_lsl32(&st, lo);
	EXPECT_EQ(st.m_aluo, 0);
	EXPECT_EQ(st.m_alue, 0);
	EXPECT_EQ(st.m_isr, SR_Z | XC);

	// Arithmetic right of 0x80000000 fills with the sign.
	st = regs(0, 0, 0x8000);
	lo = 0;
	for (int i = 1; i < 32; i++) {
		alu_asr32(&st, lo);
		lo = st.m_aluo;
		ASSERT_EQ((u32(st.m_alue) << 16) | lo, u32(s32(0x80000000u) >> i)) << i;
		// N alone: the ones spreading down from bit 31 reach bit 0 just at the last step, so a
		// zero is shifted out each time and C and X stay clear.
		ASSERT_EQ(st.m_isr, SR_N) << i;
	}
}

TEST(AluShift32, RotatesReturnAfterThirtyTwoSteps)
{
	// The two halves differ, so no rotation of fewer than 32 places gives this value back. A step
	// that moved two bits or dropped one between the halves would be noticed.
	const u32 v = 0x9234ABC5;
	for (auto fn : {alu_rol32, alu_ror32}) {
		m68k_regs st = regs(0, 0, u16(v >> 16));
		u16 lo = u16(v);
		for (int i = 0; i < 32; i++) {
			fn(&st, lo);
			lo = st.m_aluo;
		}
		EXPECT_EQ((u32(st.m_alue) << 16) | lo, v);
	}
	// Through X: 33 steps, with the status setter feeding X back each time.
	for (auto fn : {alu_roxl32, alu_roxr32}) {
		// With X the ring has 33 bits, and X starts set so that its bit can be followed as well.
		m68k_regs st = regs(SR_X, 0, u16(v >> 16));
		u16 lo = u16(v);
		for (int i = 0; i < 33; i++) {
			fn(&st, lo);
			lo = st.m_aluo;
			// The rotate reads X from m_sr but writes the new one to m_isr. Without this call the
			// same old X would be shifted in 33 times.
			sr_xnzvc(&st);
		}
		EXPECT_EQ((u32(st.m_alue) << 16) | lo, v);
		EXPECT_TRUE(st.m_sr & SR_X);
	}
}

// ---------------------------------------------------------------------------
// Status setters.

struct setter_case {
	// One row of the setter table: m_sr and m_isr before the call and m_sr after it. m_isr has no
	// output column because it must not change.
	const char *name;
	void (*fn)(m68k_regs *);
	u16 sr, isr, sr_out;
};

// Name and function pointer for one row. The setters share one signature, so no lambda is needed
// around them.
#define SETTER(f) #f, f

// A row traced: m_sr 0x201B with m_isr 0x0003 through sr_nz_u. N is taken from m_isr and clears, Z
// was clear already, X, V and C stay as they were in m_sr, so 0x2013 remains. For sr_xnzvc_u,
// 0x8000 with 0x001F gives 0x801B: everything is copied but Z, which was not set after the low
// half.
const setter_case setter_cases[] = {
        {SETTER(sr_z), 0x271F, 0x0000, 0x271B},
        {SETTER(sr_z), 0x0000, 0x001F, 0x0004},
        {SETTER(sr_nzvc), 0x271F, 0x0000, 0x2710},
        {SETTER(sr_nzvc), 0xA700, 0x001F, 0xA70F},
        {SETTER(sr_xnzvc), 0x271F, 0x0000, 0x2700},
        {SETTER(sr_xnzvc), 0x0000, 0x001F, 0x001F},
        // _u: Z stays only when both halves were zero
        {SETTER(sr_nz_u), 0x0007, 0x000C, 0x000F},
        {SETTER(sr_nz_u), 0x0007, 0x0000, 0x0003},
        {SETTER(sr_nz_u), 0x0000, 0x0004, 0x0000},
        {SETTER(sr_nz_u), 0x201B, 0x0003, 0x2013},
        {SETTER(sr_nzvc_u), 0x0004, 0x0006, 0x0006},
        {SETTER(sr_nzvc_u), 0x0004, 0x0008, 0x0008},
        {SETTER(sr_nzvc_u), 0x0000, 0x0004, 0x0000},
        {SETTER(sr_nzvc_u), 0x2714, 0x000F, 0x271F},
        {SETTER(sr_xnzvc_u), 0x0014, 0x0000, 0x0000},
        {SETTER(sr_xnzvc_u), 0x0004, 0x001F, 0x001F},
        {SETTER(sr_xnzvc_u), 0x8000, 0x001F, 0x801B},
};

class Setter : public testing::TestWithParam<setter_case>
{
};

TEST_P(Setter, CopiesFlags)
{
	const setter_case &c = GetParam();
	m68k_regs st = regs(c.sr, c.isr);
	c.fn(&st);
	EXPECT_EQ(st.m_sr, c.sr_out) << hex(st.m_sr);
	// A following word step still needs the carry in m_isr after the setter has run, as the
	// two-step long add does.
	EXPECT_EQ(st.m_isr, c.isr);
}

INSTANTIATE_TEST_SUITE_P(Table, Setter, testing::ValuesIn(setter_cases),
                         [](const testing::TestParamInfo<setter_case> &info) {
	                         return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// A long word tested a half at a time, as the micro-code does it: low half,
// sr_nzvc, high half, sr_nzvc_u.
TEST(Setter, LongWordZeroOnlyWhenBothHalvesAre)
{
	// The rows put the one set bit in either half in turn. 0x00008000 is the telling one: the low
	// half sets N on its own, and the high half has to take it back.
	struct {
		u32 v;
		u16 nz;
	} cases[] = {
	        {0x00000000, SR_Z}, {0x00000001, 0}, {0x00010000, 0}, {0x80000000, SR_N}, {0x00008000, 0},
	};
	for (auto &c : cases) {
		// V and C start set and must be cleared by the logic steps, while X starts set and must
		// survive both setters.
		m68k_regs st = regs(SR_X | SR_V | SR_C);
		alu_and(&st, u16(c.v), 0xFFFF);
		sr_nzvc(&st);
		alu_and(&st, u16(c.v >> 16), 0xFFFF);
		sr_nzvc_u(&st);
		EXPECT_EQ(st.m_sr, SR_X | c.nz) << hex(c.v);
	}
}

// ---------------------------------------------------------------------------
// Sequencing helpers.

TEST(Sequencing, UpdateUserSuper)
{
	m68k_regs st = regs(SR_S);
	update_user_super(&st);
	EXPECT_EQ(st.m_sp, 16u);
	// Every named status part except S is set, so the choice of stack pointer is shown to hang on
	// S and nothing else.
	st.m_sr = SR_T | SR_I | SR_CCR;
	update_user_super(&st);
	EXPECT_EQ(st.m_sp, 15u);
}

TEST(Sequencing, UpdateInterrupt)
{
	// The expected state word holds the interrupt level from bit 24 up and the state number below
	// it; 0 means no interrupt is to be taken. Level 5 over mask 4 passes, and level 4 over mask 4
	// does not because the comparison is strict.
	struct {
		u32 nmi, level;
		u16 mask;
		u32 next;
	} cases[] = {
	        {1, 0, 7, (7u << 24) | S_INTERRUPT}, // pending edge to 7 ignores the mask
	        {1, 3, 0, (7u << 24) | S_INTERRUPT},
	        {0, 5, 4, (5u << 24) | S_INTERRUPT},
	        {0, 4, 4, 0},
	        {0, 7, 7, 0}, // level 7 held without an edge is masked
	        {0, 1, 0, (1u << 24) | S_INTERRUPT},
	        {0, 0, 0, 0},
	};
	for (auto &c : cases) {
		// The interrupt mask sits in bits 10 to 8 of the status register, hence the shift.
		m68k_regs st = regs(u16(SR_S | (c.mask << 8)));
		st.m_nmi_pending = c.nmi;
		st.m_int_level = c.level;
		// A value no row expects, so the rows that end in 0 prove that update_interrupt clears the
		// field instead of leaving it alone.
		st.m_int_next_state = 0x12345678;
		update_interrupt(&st);
		EXPECT_EQ(st.m_int_next_state, c.next) << c.nmi << " " << c.level << " " << c.mask;
	}
}

TEST(Sequencing, EndInterruptVectorLookup)
{
	m68k_regs st = regs();
	// The vector number is the low byte, 0x19, and each vector takes four bytes: 0x19 x 4 = 0x64.
	// The 0x12 above it must be ignored.
	st.m_edb = 0x1219;
	st.m_int_next_state = (3u << 24) | S_INTERRUPT;
	end_interrupt_vector_lookup(&st);
	EXPECT_EQ(st.m_int_vector, 0x64u);
	EXPECT_EQ(st.m_int_next_state, 0u);
}

TEST(Sequencing, SetFtuConst)
{
	struct {
		u16 ird, ftu;
	} cases[] = {
	        {0x5000, 8},      {0x5200, 1},      {0x5E48, 7},      {0x5F00, 7}, // ADDQ/SUBQ: 0 means 8
	        {0xE000, 8},      {0xE248, 1},      {0xEE08, 7},                   // immediate shift counts
	        {0x70FF, 0xFFFF}, {0x707F, 0x007F}, {0x6080, 0xFF80}, {0x6700, 0}, {0x4E71, 0x80},
	        {0x4AC0, 0x80},   {0x8000, 0xF},    {0xC0FF, 0xF},    {0x1234, 0}, {0x0000, 0},
	        {0x2000, 0},      {0x3000, 0},      {0x9000, 0},      {0xA000, 0}, {0xB000, 0},
	        {0xD000, 0},      {0xF000, 0},
	};
	for (auto &c : cases) {
		m68k_regs st = regs();
		// A marker that no row expects; it shows that the lines without a constant write 0 rather
		// than keep the old value.
		st.m_ftu = 0x5555;
		st.m_ird = c.ird;
		set_ftu_const(&st);
		EXPECT_EQ(st.m_ftu, c.ftu) << hex(c.ird);
	}
}

// Walk a whole mask and list the registers in transfer order; every step
// must clear exactly the lowest bit left.
std::vector<u32> walk(void (*step)(m68k_regs *), u16 mask, u32 sp)
{
	m68k_regs st = regs();
	st.m_sp = sp;
	st.m_movemr = mask;
	std::vector<u32> out;
	// The limit of 16 entries ends the walk when a step fails to clear a bit, so a broken helper
	// gives a failed comparison and not an endless loop.
	while (st.m_movemr && out.size() < 16) {
		const u16 before = st.m_movemr;
		step(&st);
		out.push_back(st.m_movems);
		// Subtracting 1 flips the lowest set bit and the zeros below it, so the AND drops exactly
		// that bit: 0x0A50 becomes 0x0A40.
		EXPECT_EQ(st.m_movemr, before & (before - 1)) << hex(before);
	}
	return out;
}

TEST(Sequencing, StepMovem)
{
	// Each mask is paired with the registers expected in transfer order. Register 15 goes through
	// m_sp, so it is listed as 16 in the rows where sp is 16. In predecrement order bit n stands
	// for register 15 - n: 0x0180 has bits 7 and 8 and yields 8, then 7.
	struct {
		const char *name;
		void (*step)(m68k_regs *);
		u16 mask;
		u32 sp;
		std::vector<u32> regs;
	} cases[] = {
	        {"movem", step_movem, 0x8001, 16, {0, 16}},
	        {"movem", step_movem, 0xFFFF, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
	        {"movem", step_movem, 0x0A50, 16, {4, 6, 9, 11}},
	        // bit 0 of the predecrement mask is A7, bit 15 is D0
	        {"predec", step_movem_predec, 0x8001, 16, {16, 0}},
	        {"predec",
	         step_movem_predec,
	         0xFFFF,
	         15,
	         {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
	        {"predec", step_movem_predec, 0x0180, 16, {8, 7}},
	};
	for (auto &c : cases) {
		EXPECT_EQ(walk(c.step, c.mask, c.sp), c.regs) << c.name << " " << hex(c.mask);
		// The openings select their first register without the step.
		u32 first =
		        c.step == step_movem ? movem_first(c.mask, c.sp) : movem_first_predec(c.mask, c.sp);
		EXPECT_EQ(first, c.regs[0]) << c.name << " " << hex(c.mask);
	}

	// An empty mask counts as bit 0 and stays empty.
	m68k_regs st = regs();
	st.m_sp = 16;
	// An arbitrary old register number, which shows that the step writes m_movems even when no bit
	// is left in the mask.
	st.m_movems = 9;
	step_movem(&st);
	EXPECT_EQ(st.m_movems, 0u);
	EXPECT_EQ(st.m_movemr, 0);
	step_movem_predec(&st);
	// Bit 0 of a predecrement mask is register 15, which m_sp turns into 16; the normal order gave
	// register 0 for the same empty mask.
	EXPECT_EQ(st.m_movems, 16u);
	EXPECT_EQ(st.m_movemr, 0);
	EXPECT_EQ(movem_first(0, 16), 0u);
	EXPECT_EQ(movem_first_predec(0, 16), 16u);
}

// Register 15 alone is redirected to the active stack pointer. 14 is tested as the nearest
// neighbour and 7 because it has the same low three bits as 15.
TEST(Sequencing, MapSp)
{
	m68k_regs st = regs();
	st.m_sp = 16;
	EXPECT_EQ(map_sp(&st, 15), 16u);
	EXPECT_EQ(map_sp(&st, 14), 14u);
	EXPECT_EQ(map_sp(&st, 7), 7u);
	EXPECT_EQ(map_sp(&st, 0), 0u);
	st.m_sp = 15;
	EXPECT_EQ(map_sp(&st, 15), 15u);
}

TEST(Sequencing, YieldAndAddressError)
{
	m68k_regs st = regs();
	st.m_icount = -2;
	st.m_access_to_be_redone = 1;
	// Asking consumes the request: the first call returns 1 and clears the flag, so the second
	// returns 0. A flag left set would make the next access be repeated as well.
	EXPECT_EQ(access_to_be_redone(&st), 1);
	EXPECT_EQ(st.m_access_to_be_redone, 0);
	EXPECT_EQ(access_to_be_redone(&st), 0);

	// The bus asks for the access again: its cycles come back, resume at a.
	st.m_access_to_be_redone = 1;
	st.m_icount = -4;
	// Arguments are the cycles of the access, the substate that repeats it and the substate that
	// follows it. With the request pending, -4 + 4 gives 0 and execution resumes at 5.
	m68k_yield(&st, 4, 5, 6);
	EXPECT_EQ(st.m_icount, 0);
	EXPECT_EQ(st.m_inst_substate, 5);
	EXPECT_EQ(st.m_access_to_be_redone, 0);

	// Done: resume after the access.
	st.m_icount = -1;
	// The previous call cleared the request, so this one takes the other branch: the cycle count
	// stays at -1 and the substate is the second one.
	m68k_yield(&st, 4, 5, 6);
	EXPECT_EQ(st.m_icount, -1);
	EXPECT_EQ(st.m_inst_substate, 6);

	st.m_icount = 10;
	st.m_inst_state = 123;
	// An address error costs 4 cycles here, 10 down to 6, and replaces the state that was running.
	m68k_aerr(&st);
	EXPECT_EQ(st.m_icount, 6);
	EXPECT_EQ(st.m_inst_state, S_ADDRESS_ERROR);
}

// ---------------------------------------------------------------------------
// Field operations and register-part macros.

TEST(Fields, CountrZeroEveryValue)
{
	// All 65536 values are compared with a plain bit-by-bit count. Zero has no set bit and must
	// give 16, the width of the word; the loop reaches the same number through its bound.
	for (u32 v = 0; v < 0x10000; v++) {
		u32 n = 0;
		while (n < 16 && !(v & (1u << n)))
			n++;
		ASSERT_EQ(countr_zero(u16(v)), n) << hex(v);
	}
}

TEST(Fields, WordOperations)
{
	EXPECT_EQ(merge_16_32(0x1234, 0xABCD), 0x1234ABCDu);
	EXPECT_EQ(high16(0x1234ABCD), 0x1234u);
	EXPECT_EQ(ext32(0x8000), 0xFFFF8000u);
	EXPECT_EQ(ext32(0x7FFF), 0x00007FFFu);
	// ext32h is the upper word of the sign extension alone: all ones for a negative word, zero
	// otherwise.
	EXPECT_EQ(ext32h(0x8000), 0xFFFF);
	EXPECT_EQ(ext32h(0x7FFF), 0x0000);
}

TEST(Fields, RegisterParts)
{
	u32 r = 0x11223344;
	// The source is the low word of the value even though the target is the high half, so CCDD
	// lands there and AABB is dropped.
	set_16h(r, 0xAABBCCDDu);
	EXPECT_EQ(r, 0xCCDD3344u);
	r = 0x11223344;
	set_16l(r, 0xAABBCCDDu);
	EXPECT_EQ(r, 0x1122CCDDu);
	r = 0x11223344;
	set_8(r, 0x1FFu);
	EXPECT_EQ(r, 0x112233FFu);

	u16 w = 0x1234;
	set_8(w, 0x56);
	EXPECT_EQ(w, 0x1256);
	w = 0x1234;
	// set_8h moves the low byte of its argument to the upper byte and cuts the rest: 0x1AB leaves
	// AB, and the 34 below stays.
	set_8h(w, 0x1ABu);
	EXPECT_EQ(w, 0xAB34);
	// The x forms put one byte on both lanes of the word. set_8xl takes bits 7-0 of its argument
	// and set_8xh bits 15-8, so 0x12AB gives 0xABAB and then 0x1212.
	set_8xl(w, 0x12ABu);
	EXPECT_EQ(w, 0xABAB);
	set_8xh(w, 0x12ABu);
	EXPECT_EQ(w, 0x1212);

	// The byte-lane forms are 16 bits wide even into a long.
	r = 0xFFFFFFFF;
	set_8xl(r, 0x12345678u);
	EXPECT_EQ(r, 0x7878u);
	r = 0xFFFFFFFF;
	set_8xh(r, 0x12345678u);
	EXPECT_EQ(r, 0x5656u);

	// They are expressions: usable as one statement under if/else.
	r = 0;
	if (r == 0)
		set_8(r, 1);
	else
		set_8(r, 2);
	EXPECT_EQ(r, 1u);

	// Nothing is expected of these two beyond accepting such arguments and compiling as
	// statements.
	NULLCB(r, w);
	debugger_exception_hook(r);
}

// ---------------------------------------------------------------------------
// The compiled-code copy: the record and helper blocks, pasted as the
// generator pastes them (after the types, the record and the S macro),
// compile as C under TinyCC without system headers, keep the record layout,
// and compute exactly what the C++ build computes.

std::string repo_root()
{
	// Derived from the path the compiler was given for this source. The last "/tests/" is
	// searched, so an earlier directory of that name does no harm; a relative path starting with
	// "tests/" doesn't match and yields ".", which works when the test is started from the root.
	std::string f = __FILE__;
	size_t p = f.rfind("/tests/");
	return p == std::string::npos ? std::string(".") : f.substr(0, p);
}

bool read_file(const std::string &path, std::string &out)
{
	// Binary mode keeps the text byte for byte, so the block markers and the pasted code are what
	// the header holds. On failure out is left as it was.
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	std::stringstream ss;
	ss << in.rdbuf();
	out = ss.str();
	return true;
}

// Returns the text between the opening marker of the named block and the next end marker, without
// either marker. Since the first end marker closes the block, blocks can't be nested. A missing
// marker gives an empty string, which the fixture reports as a missing block.
std::string block(const std::string &text, const std::string &name)
{
	const std::string open = "/*@block " + name + "*/";
	size_t b = text.find(open);
	if (b == std::string::npos)
		return std::string();
	b += open.size();
	size_t e = text.find("/*@end*/", b);
	return e == std::string::npos ? std::string() : text.substr(b, e - b);
}

bool tcc_present()
{
	// Asks the shell, so the same search path counts as for the compile commands later on.
	return std::system("command -v tcc >/dev/null 2>&1") == 0;
}

// One operation of the differential run. The same text is compiled as C (in
// the module) and as C++ (the lambda). st, a, b and c are in scope.
struct diff_op {
	// Pasted into the C module as source. The # operator takes the macro argument before
	// expansion, so the text keeps the helper names and the module expands them with its own
	// pasted macros.
	const char *text;
	u32 (*run)(m68k_regs *st, u32 a, u32 b, u32 c);
};

// For operations without a value: the work shows in the record, and the lambda returns 0 to match
// the value c_run starts from.
#define VOP(e)                                                                                               \
	{                                                                                                    \
#e ";", [](m68k_regs *st, u32 a, u32 b, u32 c) -> u32 { e; return 0; }                                       \
	}
// For operations with a value. The text has to begin with exactly "return ", since c_module_source
// recognises the kind by that prefix and cuts off its seven characters.
#define ROP(e)                                                                                               \
	{                                                                                                    \
		"return " #e ";", [](m68k_regs *st, u32 a, u32 b, u32 c) -> u32 { return e; }                \
	}

// The position in this table is the operation number: the generated switch has one case per entry,
// and the test passes the same index to both builds, so a new entry needs no other change.
// Register-part macros that modify their target are written as a comma expression, which returns
// the changed parameter.
const diff_op diff_ops[] = {
        VOP(alu_add(st, a, b)),
        VOP(alu_add8(st, a, b)),
        VOP(alu_addc(st, a, b)),
        VOP(alu_addx(st, a, b)),
        VOP(alu_addx8(st, a, b)),
        VOP(alu_and(st, a, b)),
        VOP(alu_andx(st, a, b)),
        VOP(alu_and8(st, a, b)),
        VOP(alu_and8x(st, a, b)),
        VOP(alu_or(st, a, b)),
        VOP(alu_or8(st, a, b)),
        VOP(alu_eor(st, a, b)),
        VOP(alu_eor8(st, a, b)),
        VOP(alu_ext(st, a)),
        VOP(alu_not(st, a)),
        VOP(alu_not8(st, a)),
        VOP(alu_sub(st, a, b)),
        VOP(alu_sub8(st, a, b)),
        VOP(alu_subc(st, a, b)),
        VOP(alu_subx(st, a, b)),
        VOP(alu_subx8(st, a, b)),
        VOP(alu_abcd8(st, a, b)),
        VOP(alu_sbcd8(st, a, b)),
        VOP(alu_sla0(st, a)),
        VOP(alu_sla1(st, a)),
        VOP(alu_over(st, a)),
        VOP(alu_asl(st, a)),
        VOP(alu_asl8(st, a)),
        VOP(alu_asl32(st, a)),
        VOP(alu_asr(st, a)),
        VOP(alu_asr8(st, a)),
        VOP(alu_asr32(st, a)),
        VOP(alu_lsl(st, a)),
        VOP(alu_lsl8(st, a)),
        VOP(alu_lsl32(st, a)),
        VOP(alu_lsr(st, a)),
        VOP(alu_lsr8(st, a)),
        VOP(alu_lsr32(st, a)),
        VOP(alu_rol(st, a)),
        VOP(alu_rol8(st, a)),
        VOP(alu_rol32(st, a)),
        VOP(alu_ror(st, a)),
        VOP(alu_ror8(st, a)),
        VOP(alu_ror32(st, a)),
        VOP(alu_roxl(st, a)),
        VOP(alu_roxl8(st, a)),
        VOP(alu_roxl32(st, a)),
        VOP(alu_roxr(st, a)),
        VOP(alu_roxr8(st, a)),
        VOP(alu_roxr32(st, a)),
        VOP(alu_roxr32ms(st, a)),
        VOP(alu_roxr32mu(st, a)),
        VOP(sr_z(st)),
        VOP(sr_nz_u(st)),
        VOP(sr_nzvc(st)),
        VOP(sr_nzvc_u(st)),
        VOP(sr_xnzvc(st)),
        VOP(sr_xnzvc_u(st)),
        VOP(update_user_super(st)),
        VOP(update_interrupt(st)),
        VOP(end_interrupt_vector_lookup(st)),
        VOP(set_ftu_const(st)),
        VOP(step_movem(st)),
        VOP(step_movem_predec(st)),
        ROP(map_sp(st, a & 15)),
        ROP(access_to_be_redone(st)),
        VOP(m68k_yield(st, 4, a & 0xFF, b & 0xFF)),
        VOP(m68k_aerr(st)),
        ROP(countr_zero(a)),
        ROP(merge_16_32(a, b)),
        ROP(high16(a)),
        ROP(ext32(a)),
        ROP(ext32h(a)),
        ROP((set_16h(a, b), a)),
        ROP((set_16l(a, b), a)),
        ROP((set_8(a, b), a)),
        VOP(set_8(st->m_dbout, a)),
        VOP(set_8h(st->m_dbout, a)),
        VOP(set_8xl(st->m_dbout, a)),
        VOP(set_8xh(st->m_dbout, a)),
        VOP(set_8xl(st->m_dt, a)),
        VOP(set_8xh(st->m_dt, a)),
};

constexpr int diff_op_count = int(sizeof diff_ops / sizeof diff_ops[0]);

// Every record field, for the layout check and for naming differences.
#define RECORD_FIELDS(F) M68K_REGS_FIELDS(F, F, F)

// Where a field lies in the C++ record. The names also serve to say which fields differ when the
// two builds disagree.
struct field_info {
	const char *name;
	size_t offset, size;
};

#define FIELD_INFO(f) {#f, offsetof(m68k_regs, f), sizeof(((m68k_regs *)nullptr)->f)},
// Built from the same field list, in the same order, as record_field_names. The layout test relies
// on that: entry i here belongs to pair i of the array in the C module.
const field_info record_fields[] = {RECORD_FIELDS(FIELD_INFO)};
#define FIELD_NAME(f) #f,
const char *const record_field_names[] = {RECORD_FIELDS(FIELD_NAME)};

// Builds the module text in dependency order: types, record, the S macro, constants, macros,
// helpers, then the layout array and c_run. Moving a piece forward would leave it using names that
// are not declared yet.
std::string c_module_source(const std::string &record_h, const std::string &helpers_h)
{
	std::string s;
	s += "/* test module: header blocks as the generator arranges them */\n";
	// The module is compiled without system headers, so the fixed-width names have to be declared
	// by hand with the sizes the C++ side uses.
	s += "typedef unsigned char u8; typedef unsigned short u16; typedef unsigned int u32;\n";
	s += "typedef unsigned long long u64; typedef signed char s8; typedef short s16;\n";
	s += "typedef int s32; typedef long long s64;\n";
	// C of this kind has no bool without a header. One byte is chosen so that a bool in the record
	// would take the space it has in the C++ build.
	s += "typedef unsigned char bool;\n#define true 1\n#define false 0\n";
	s += block(record_h, "record");
	s += "typedef m68k_regs R;\nstatic R G;\nstatic R *P;\n#define S (&G)\n";
	s += block(record_h, "constants");
	s += block(helpers_h, "macros");
	s += block(helpers_h, "helpers");
	s += "\nconst unsigned long long c_record_layout[] = {\n";
	// Each field contributes its offset, taken as the member's address in a record at address zero
	// because offsetof would need a header, and its size. The total record size closes the array.
	for (const char *f : record_field_names)
		s += std::string("\t(unsigned long long)&((R *)0)->") + f + ", sizeof(((R *)0)->" + f +
		     "),\n";
	s += "\tsizeof(R)\n};\n";
	// c_run copies the caller's record into the static G, runs the chosen operation on it through
	// st, and copies G back at the end.
	s += "\nu32 c_run(R *p, int op, u32 a, u32 b, u32 c)\n{\n\tu32 ret = 0;\n\tP = p;\n\tG = *P;\n";
	s += "\t{\n\t\tm68k_regs *st = S;\n\t\tswitch(op) {\n";
	// A "return " entry is rewritten as an assignment to ret. A real return would leave c_run
	// before G is copied back and lose the changes to the record.
	for (int i = 0; i < diff_op_count; i++)
		s += "\t\tcase " + std::to_string(i) + ": {\n\t\t\t" +
		     (std::strncmp(diff_ops[i].text, "return ", 7) == 0
		              ? "ret = " + std::string(diff_ops[i].text + 7)
		              : std::string(diff_ops[i].text)) +
		     "\n\t\t\tbreak;\n\t\t}\n";
	s += "\t\t}\n\t}\n\t*P = G;\n\treturn ret;\n}\n";
	return s;
}

// Compiles and loads the C module once for the suite and shares it through static members. Set-up
// doesn't fail by itself: it stores what went wrong in error_ or compile_log_, and each test
// asserts on these before it touches the module.
class CompiledHeader : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Leaves error_ empty on purpose; SetUp then skips each test, so a machine without tcc
		// reports skips and not failures.
		if (!tcc_present())
			return;
		std::string record_h, helpers_h;
		const std::string root = repo_root();
		if (!read_file(root + "/cpu68k/m68k_record.h", record_h) ||
		    !read_file(root + "/cpu68k/m68k_helpers.h", helpers_h)) {
			error_ = "cannot read the headers under " + root;
			return;
		}
		// Collects all missing blocks before giving up, so one run names them all.
		for (const char *b : {"record", "constants"})
			if (block(record_h, b).empty())
				error_ += std::string("m68k_record.h has no block ") + b + "; ";
		for (const char *b : {"macros", "helpers"})
			if (block(helpers_h, b).empty())
				error_ += std::string("m68k_helpers.h has no block ") + b + "; ";
		if (!error_.empty())
			return;

		// mkdtemp overwrites the X characters in place, which is why this is a writable array and
		// not a pointer to a literal.
		char dir_template[] = "/tmp/alu_helpers_XXXXXX";
		if (!mkdtemp(dir_template)) {
			error_ = "mkdtemp failed";
			return;
		}
		dir_ = dir_template;
		const std::string c_path = dir_ + "/module.c";
		// The stream is a temporary and is closed at the end of this statement, so the file is
		// complete on disk before tcc is started on it.
		std::ofstream(c_path) << c_module_source(record_h, helpers_h);

		// The plain compile, as modules are compiled: no system headers. The
		// helpers block includes the generated ALU steps and status setters.
		const std::string tcc = std::string("tcc -nostdlib -nostdinc -I") + M68K_GEN_DIR + " ";
		// Compiled on its own first, with warnings, so the log can be checked for being empty. A
		// failure here is kept in compiled_ and not in error_, and the tests print the log with
		// it.
		compile_log_ = run(tcc + "-Wall -c " + c_path + " -o " + dir_ + "/module.o", compiled_);
		if (!compiled_)
			return;
		bool linked = false;
		std::string log = run(tcc + "-shared " + c_path + " -o " + dir_ + "/module.so", linked);
		if (!linked) {
			error_ = "tcc -shared failed: " + log;
			return;
		}
		// RTLD_NOW resolves the module's symbols at load time, so a helper left undefined shows up
		// as a dlopen error here and not as a crash in the middle of a test.
		handle_ = dlopen((dir_ + "/module.so").c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!handle_) {
			error_ = std::string("dlopen: ") + dlerror();
			return;
		}
		// Nothing checks this cast: the signature has to be kept in step by hand with the c_run
		// line in c_module_source. The symbol is found under its plain name because the module is
		// C.
		c_run_ = (u32(*)(m68k_regs *, int, u32, u32, u32))dlsym(handle_, "c_run");
		c_layout_ = (const unsigned long long *)dlsym(handle_, "c_record_layout");
		if (!c_run_ || !c_layout_)
			error_ = "module symbols missing";
	}

	static void TearDownTestSuite()
	{
		// The module is unloaded before its file is removed, and the handle is null when set-up
		// never got as far as loading it.
		if (handle_)
			dlclose(handle_);
		handle_ = nullptr;
		if (!dir_.empty())
			std::filesystem::remove_all(dir_);
		dir_.clear();
	}

	// Runs a shell command and returns its output, with the error stream folded in because
	// compilers write diagnostics there. ok becomes true when the command exits with status 0.
	static std::string run(const std::string &cmd, bool &ok)
	{
		std::string out;
		FILE *p = popen((cmd + " 2>&1").c_str(), "r");
		if (!p) {
			ok = false;
			return "popen failed";
		}
		char buf[512];
		// Lines longer than the buffer arrive in pieces and are joined again by appending.
		while (fgets(buf, sizeof buf, p))
			out += buf;
		ok = pclose(p) == 0;
		return out;
	}

	void SetUp() override
	{
		if (!tcc_present())
			GTEST_SKIP() << "tcc is not installed: the C rendering of the helpers is not checked";
	}

	// error_ stays empty when set-up met no trouble of its own; a failed compile is visible just
	// in compiled_ and compile_log_, so tests that use the module check both.
	static inline std::string dir_, error_, compile_log_;
	static inline bool compiled_ = false;
	static inline void *handle_ = nullptr;
	static inline u32 (*c_run_)(m68k_regs *, int, u32, u32, u32) = nullptr;
	static inline const unsigned long long *c_layout_ = nullptr;
};

TEST_F(CompiledHeader, CompilesAsCWithoutSystemHeaders)
{
	ASSERT_TRUE(error_.empty()) << error_;
	EXPECT_TRUE(compiled_) << compile_log_;
	// The log must be empty, so even a single warning fails the test although the compile
	// succeeded.
	EXPECT_EQ(compile_log_, "") << "warnings from tcc";
}

// c_run receives the C++ record by pointer and copies it as its own type, so a field at another
// offset would make the comparison of results meaningless. This test names the field that moved.
TEST_F(CompiledHeader, RecordLayoutMatches)
{
	ASSERT_TRUE(error_.empty() && compiled_) << error_ << compile_log_;
	ASSERT_NE(c_layout_, nullptr);
	size_t i = 0;
	for (const field_info &f : record_fields) {
		EXPECT_EQ(c_layout_[2 * i], f.offset) << "offset of " << f.name;
		EXPECT_EQ(c_layout_[2 * i + 1], f.size) << "size of " << f.name;
		i++;
	}
	// After the loop i equals the number of fields, so this index is the closing entry. The total
	// size also covers padding behind the last field.
	EXPECT_EQ(c_layout_[2 * i], sizeof(m68k_regs));
}

// Lists the names of the fields whose bytes differ, separated by spaces, or an empty string for
// equal records. Going field by field leaves out padding, whose contents the two compilers may
// treat differently.
std::string record_difference(const m68k_regs &x, const m68k_regs &y)
{
	std::string out;
	const unsigned char *px = (const unsigned char *)&x, *py = (const unsigned char *)&y;
	for (const field_info &f : record_fields)
		if (std::memcmp(px + f.offset, py + f.offset, f.size) != 0)
			out += std::string(f.name) + " ";
	return out;
}

// Runs each operation 3000 times on random records and compares the return value and all record
// fields, so a stray write to an unrelated field is caught as well.
TEST_F(CompiledHeader, SameResultsAsTheDevice)
{
	ASSERT_TRUE(error_.empty() && compiled_) << error_ << compile_log_;
	ASSERT_NE(c_run_, nullptr);
	std::mt19937 rng(68000);
	const u32 edges[] = {0,      1,      0x7F,   0x80,    0xFF,       0x100,
	                     0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x8000FFFF, 0xFFFFFFFF};
	// Half of the values come from the edge list, which holds byte, word and long boundaries,
	// because the operations work on all three widths.
	auto value = [&]() { return (rng() & 1) ? rng() : edges[rng() % 12]; };
	for (int op = 0; op < diff_op_count; op++) {
		for (int i = 0; i < 3000; i++) {
			m68k_regs st;
			// Fields not filled below, pointers included, are zero in both copies.
			std::memset(&st, 0, sizeof st);
			st.m_sr = u16(value());
			st.m_isr = u16(value());
			st.m_alue = u16(value());
			st.m_dbout = u16(value());
			st.m_dt = value();
			st.m_movemr = u16(value());
			st.m_movems = rng() & 31;
			st.m_ird = u16(rng());
			st.m_edb = u16(rng());
			// Kept to 15 or 16, the two stack pointer numbers, and not drawn freely, since the
			// helpers use it as a register number.
			st.m_sp = 15 + (rng() & 1);
			// Set in about one run in eight. A pending edge overrides the level comparison in
			// update_interrupt, so setting it more often would leave that comparison less tested.
			st.m_nmi_pending = (rng() & 7) == 0;
			st.m_int_level = rng() & 7;
			st.m_int_next_state = rng();
			st.m_access_to_be_redone = rng() & 1;
			// Ranges from -20 to 19, so the cycle arithmetic is tried on both sides of zero.
			st.m_icount = int(rng() % 40) - 20;
			st.m_inst_state = u16(rng());
			st.m_inst_substate = u16(rng());
			const u32 a = value(), b = value(), c = value();

			m68k_regs in_c, in_cpp;
			std::memcpy(&in_c, &st, sizeof st);
			std::memcpy(&in_cpp, &st, sizeof st);
			// a, b and c are passed by value to both builds, so an operation that modifies its
			// parameter, such as set_16h(a, b), can't pass the changed value on to the second run.
			const u32 rc = c_run_(&in_c, op, a, b, c);
			const u32 rcpp = diff_ops[op].run(&in_cpp, a, b, c);
			ASSERT_EQ(rc, rcpp) << diff_ops[op].text << " a=" << hex(a) << " b=" << hex(b);
			ASSERT_EQ(record_difference(in_c, in_cpp), "")
			        << diff_ops[op].text << " a=" << hex(a) << " b=" << hex(b);
		}
	}
}

} // namespace

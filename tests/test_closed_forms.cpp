// Every closed form against the loop it stands for: the loop's pass-by-pass
// host function, written by the generator from the micro-code as the fast
// rendering would run it, and the closed form run on the same records must
// leave every field alike (results, flags, latches, the pass counter, the
// cycle count) and return the same exit. The records are random, with every
// value of the pass counter's low six bits (1-64 passes: the register shift
// counts and more) and operands drawn from the values where shifts and adds
// go wrong (zero, all ones, the sign bits, alternating bits) or at random;
// X, V, C and N of the status register and of the last ALU step are random.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/closed_forms.h"
#include "tests/record_fields.h"

namespace
{

u16 operand(std::mt19937 &rng)
{
	static const u16 edges[] = {0,      1,      2,      0x7F,   0x80,   0xFF,   0x100,
	                            0x4000, 0x7FFF, 0x8000, 0x8001, 0xC000, 0xFF00, 0xFFFE,
	                            0xFFFF, 0x5555, 0xAAAA, 0x00FF, 0x0F0F, 0xF0F0};
	return (rng() & 1) ? u16(rng()) : edges[rng() % std::size(edges)];
}

TEST(ClosedForms, LeaveTheRecordAsThePassesDo)
{
	std::mt19937 rng(68000);
	for (const m68k_closed_form *c = m68k_closed_forms; c->name; c++) {
		SCOPED_TRACE(std::string(c->name) + " (" + c->states + ")");
		for (u32 count = 0; count < 64 && !HasFailure(); count++) {
			for (int trial = 0; trial < 200 && !HasFailure(); trial++) {
				m68k_regs before{};
				for (const record_field &f : record_fields)
					if (!f.pointer)
						for (size_t i = 0; i < f.size; i++)
							field_bytes(before, f)[i] =
							        static_cast<unsigned char>(rng());
				before.m_au = (rng() & ~63u) | count;
				before.m_aluo = operand(rng);
				before.m_alue = operand(rng);
				before.m_alub = operand(rng);
				before.m_icount = s32(rng() % 2000) - 1000;
				m68k_regs passes = before, closed = before;
				int exit_passes = c->passes(&passes), exit_closed = c->closed(&closed);
				EXPECT_EQ(exit_passes, exit_closed);
				for (const record_field &f : record_fields)
					EXPECT_EQ(std::memcmp(field_bytes(passes, f), field_bytes(closed, f),
					                      f.size),
					          0)
					        << f.name << " differs; from m_au " << before.m_au
					        << ", m_aluo " << before.m_aluo << ", m_alue "
					        << before.m_alue << ", m_alub " << before.m_alub << ", m_sr "
					        << before.m_sr << ", m_isr " << before.m_isr;
			}
		}
	}
	ASSERT_NE(m68k_closed_forms[0].name, nullptr) << "no closed form in the table";
}

} // namespace

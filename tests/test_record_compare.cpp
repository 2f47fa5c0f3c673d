// The compare by which a STOP wait's passes are taken together: two records
// equal in every field but the budget are the same, whatever their padding
// holds; a difference in any other field is one.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu68k/m68000_cpu.h"
#include "tests/record_fields.h"

namespace
{

TEST(RecordCompare, EveryFieldButTheBudgetCountsAndThePaddingNot)
{
	// The same fields over padding of zeros and of ones.
	m68k_regs a, b;
	std::memset(&a, 0, sizeof a);
	std::memset(&b, 0xff, sizeof b);
	for (const record_field &f : record_fields)
		std::memcpy(field_bytes(b, f), field_bytes(a, f), f.size);
	EXPECT_TRUE(m68k_same_but_budget(a, b));
	b.m_icount = 1234;
	EXPECT_TRUE(m68k_same_but_budget(a, b));
	for (const record_field &f : record_fields) {
		if (f.offset == offsetof(m68k_regs, m_icount))
			continue;
		for (size_t byte = 0; byte < f.size; byte++) {
			m68k_regs c;
			std::memcpy(&c, &b, sizeof c);
			field_bytes(c, f)[byte] ^= 0x40;
			EXPECT_FALSE(m68k_same_but_budget(a, c)) << f.name << " byte " << byte;
		}
	}
}

} // namespace

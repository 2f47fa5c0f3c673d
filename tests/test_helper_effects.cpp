// Every helper that takes the record is run on poisoned records against the
// effects it declares: the fields it does not write keep their value, the
// fields it neither reads nor may leave alone do not change what it does, and
// what it writes on every call does not depend on what the field held before.
// The lean rendering relies on these declarations to decide which latches to
// store before a call and which results it may drop.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>

#include "cpu68k/m68000_pages.h"
#include "tests/helper_effects.h"
#include "tests/record_fields.h"

namespace
{

using field = record_field;
const auto &fields = record_fields;

unsigned char *at(m68k_regs &r, const field &f)
{
	return field_bytes(r, f);
}

bool same(const m68k_regs &a, const m68k_regs &b, const field &f)
{
	return std::memcmp(at(const_cast<m68k_regs &>(a), f), at(const_cast<m68k_regs &>(b), f), f.size) == 0;
}

// Random contents for a field, within what the device holds there where
// the field indexes something (the stack pointer index, the MOVEM register,
// the interrupt level) or counts the budget; pointers stay null.
void poison(m68k_regs &r, const field &f, std::mt19937 &rng)
{
	if (f.pointer)
		return;
	for (size_t i = 0; i < f.size; i++)
		at(r, f)[i] = static_cast<unsigned char>(rng());
	if (f.offset == offsetof(m68k_regs, m_sp))
		r.m_sp = 15 + (rng() & 1);
	else if (f.offset == offsetof(m68k_regs, m_movems))
		r.m_movems %= 17;
	else if (f.offset == offsetof(m68k_regs, m_int_level))
		r.m_int_level &= 7;
	else if (f.offset == offsetof(m68k_regs, m_icount))
		r.m_icount = s32(rng() % 200000) - 100000;
}

// Plain memory for the helpers that move words through the page table: every
// page of the address space is the one page below (the whole lists).
struct one_page {
	u16 words[m68000_pages::words_per_page] = {};
	m68000_pages table{};
	one_page()
	{
		for (u32 n = 0; n < m68000_pages::count; n++) {
			table.read[n] = words;
			table.write[n] = words;
		}
	}
};

TEST(HelperEffects, EveryHelperKeepsToWhatItDeclares)
{
	std::mt19937 rng(68000);
	static one_page memory;
	for (u16 &w : memory.words)
		w = u16(rng());
	const u32 edges[] = {0,  1,    2,    4,    7,      8,      15,     16,        31,
	                     32, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0xFFFFFFFF};
	for (const m68k_helper_effects *h = m68k_helper_effects_table; h->name; h++) {
		SCOPED_TRACE(h->name);
		for (int trial = 0; trial < 2000 && !HasFailure(); trial++) {
			m68k_regs before{};
			for (const field &f : fields)
				poison(before, f, rng);
			before.m_pages = &memory.table;
			u32 args[4];
			for (u32 &a : args)
				a = (rng() & 1) ? rng() : edges[rng() % (sizeof edges / sizeof edges[0])];
			// The same record but for the fields the helper must not look
			// at: neither read, nor written only on some calls (those keep
			// their value where it does not write them).
			m68k_regs other = before;
			for (size_t n = 0; n < std::size(fields); n++) {
				u64 bit = u64(1) << n;
				if (!(h->reads & bit) && (!(h->writes & bit) || (h->always & bit)))
					poison(other, fields[n], rng);
			}
			m68k_regs after = before, other_after = other;
			u64 result = h->call(&after, args), other_result = h->call(&other_after, args);
			EXPECT_EQ(result, other_result)
			        << "a field it does not declare as read changes its result";
			for (size_t n = 0; n < std::size(fields); n++) {
				const field &f = fields[n];
				if (h->writes & (u64(1) << n)) {
					EXPECT_TRUE(same(after, other_after, f))
					        << f.name
					        << ": written from a field it does not declare as read, or "
					        << "not written on every call";
				} else {
					EXPECT_TRUE(same(after, before, f) && same(other_after, other, f))
					        << f.name << ": written, not declared";
				}
			}
			if (h->ccr_only) {
				EXPECT_EQ(after.m_sr & ~SR_CCR, before.m_sr & ~SR_CCR)
				        << "changes the system byte";
			}
		}
	}
	EXPECT_NE(m68k_helper_effects_table[0].name, nullptr) << "no helper in the table";
}

} // namespace

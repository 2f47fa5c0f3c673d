// addx, subx, abcd and sbcd only ever clear Z: a zero result keeps Z as it
// was, so that Z tells whether a whole chain of them came out zero; a
// non-zero result, in either half of a long, clears it. The ordinary forms
// beside them set Z from their own result. One table, each row with Z set
// and with Z clear before, every way (tests/every_way.h).
#include <gtest/gtest.h>

#include <vector>

#include "tests/every_way.h"

namespace
{

struct z_row {
	const char *what;
	u16 opcode; // Dy,Dx with Dx = d0, Dy = d1; the memory forms -(a1),-(a0)
	bool memory;
	u32 dst, src;
	bool x; // X before
	u32 result;
	u16 flags;           // X, N, V, C after
	u16 before = 0;      // N, V, C before
	bool sets_z = false; // an ordinary form: Z from the result alone
};

const z_row ROWS[] = {
        {"addx.b zero", 0xD101, false, 0xABCDEF80, 0x7F, true, 0xABCDEF00, SR_X | SR_C},
        {"addx.w overflow", 0xD141, false, 0x7FFF, 0x0001, false, 0x8000, SR_N | SR_V},
        {"addx.l low half zero", 0xD181, false, 0x0000FFFF, 1, false, 0x00010000, 0},
        {"addx.l high half zero", 0xD181, false, 1, 0, false, 1, 0},
        {"addx.l zero", 0xD181, false, 0xFFFFFFFF, 0, true, 0, SR_X | SR_C},
        {"addx.l d0,d0 zero", 0xD180, false, 0x80000000, 0, false, 0, SR_X | SR_C | SR_V},
        {"add.b zero", 0xD001, false, 0xABCDEFFF, 0x01, false, 0xABCDEF00, SR_X | SR_C, 0, true},
        {"add.l low half zero", 0xD081, false, 0x0000FFFF, 1, false, 0x00010000, 0, 0, true},

        {"subx.b equal", 0x9101, false, 0x12345605, 0x05, false, 0x12345600, 0},
        {"subx.b equal after X", 0x9101, false, 0x05, 0x04, true, 0x00, 0},
        {"subx.b non-zero", 0x9101, false, 0x05, 0x03, false, 0x02, 0},
        {"subx.b borrow", 0x9101, false, 0x00, 0x00, true, 0xff, SR_X | SR_N | SR_C},
        {"subx.w equal", 0x9141, false, 0xabcd8000, 0x8000, false, 0xabcd0000, 0},
        {"subx.w overflow", 0x9141, false, 0x8000, 0x0000, true, 0x7fff, SR_V},
        {"subx.l equal", 0x9181, false, 0x00010000, 0x00010000, false, 0, 0},
        {"subx.l zero low half only", 0x9181, false, 0x00010000, 0, false, 0x00010000, 0},
        {"subx.l zero high half only", 0x9181, false, 0x00000001, 0, false, 0x00000001, 0},
        {"subx.l borrow through the halves", 0x9181, false, 0x00010000, 0, true, 0x0000ffff, 0},
        {"subx.l borrow out", 0x9181, false, 0, 0, true, 0xffffffff, SR_X | SR_N | SR_C},
        {"subx.b memory equal", 0x9109, true, 0x7f, 0x7e, true, 0, 0},
        {"subx.w memory non-zero", 0x9149, true, 0x0100, 0x0001, false, 0x00ff, 0},
        {"subx.l memory equal", 0x9189, true, 0x80000000, 0x80000000, false, 0, 0},
        {"subx.l memory zero low half only", 0x9189, true, 0x00020000, 0x00010000, false, 0x00010000, 0},

        {"abcd 99+01", 0xc101, false, 0x12345699, 0xabcdef01, false, 0x12345600, SR_X | SR_C},
        {"abcd 00+00", 0xc101, false, 0x12345600, 0xabcdef00, false, 0x12345600, 0},
        {"abcd 00+00+X", 0xc101, false, 0x12345600, 0xabcdef00, true, 0x12345601, 0},
        {"sbcd 05-05", 0x8101, false, 0x12345605, 0xabcdef05, false, 0x12345600, 0},
        {"sbcd 05-05, N and V before", 0x8101, false, 0x12345605, 0xabcdef05, false, 0x12345600, 0,
         SR_N | SR_V},
        {"sbcd 00-01", 0x8101, false, 0x12345600, 0xabcdef01, false, 0x12345699, SR_X | SR_N | SR_C},
        {"and.b 0f&f0", 0xc001, false, 0x123456f0, 0xabcdef0f, true, 0x12345600, SR_X, 0, true},
        {"or.b 00|01", 0x8001, false, 0x12345600, 0xabcdef01, false, 0x12345601, 0, SR_V | SR_C, true},
};

TEST(ExtendedZero, OnlyClearedByTheExtendedForms)
{
	for (const z_row &row : ROWS) {
		const int size = row.opcode & 0x80 ? 4 : row.opcode & 0x40 ? 2 : 1;
		const u32 mask = size == 4 ? 0xffffffff : size == 2 ? 0xffff : 0xff;
		for (bool z : {false, true}) {
			SCOPED_TRACE(testing::Message() << row.what << (z ? ", Z set" : ", Z clear"));
			auto put = [&](every_way::rig &f, u32 at, u32 v) {
				if (size == 4)
					f.poke32(at, v);
				else if (size == 2)
					f.poke16(at, u16(v));
				else
					f.ram[at] = u8(v);
			};
			const u16 sr = u16(0x2700 | (row.x ? SR_X : 0) | (z ? SR_Z : 0) | row.before);
			const every_way::outcome o =
			        every_way::run({{row.opcode}, sr, [&](every_way::rig &f) {
				                        if (row.memory) {
					                        put(f, 0x4000, row.dst);
					                        put(f, 0x5000, row.src);
					                        f.a(0) = 0x4000 + size;
					                        f.a(1) = 0x5000 + size;
				                        } else {
					                        f.cpu.m_da[0] = row.dst;
					                        f.cpu.m_da[1] = row.src;
				                        }
			                        }});
			const every_way::rig &f = *o.whole;
			const u32 got = !row.memory ? f.cpu.m_da[0]
			                : size == 4 ? f.peek32(0x4000)
			                : size == 2 ? f.peek16(0x4000)
			                            : f.ram[0x4000];
			EXPECT_EQ(got, row.result);
			const bool zero = (row.result & mask) == 0;
			const bool z_after = zero && (z || row.sets_z);
			EXPECT_EQ(f.ccr(), row.flags | (z_after ? SR_Z : 0));
		}
	}
}

} // namespace

// The demo's check on pictures of work RAM made by hand: the bookkeeping as
// the program leaves it at any point of publishing a pass, whole or torn, a
// fault, results that do not match, slots overwritten. And the embedded
// image: what the board needs of it to start.
#include <gtest/gtest.h>

#include <vector>

#include "app/demo/demo_host.h"
#include "app/demo/demo_map.h"
#include "app/demo/pgm_demo.h"

namespace
{

struct ram_picture {
	std::vector<u16> words = std::vector<u16>(DEMO_RAM_BYTES / 2);

	void word(u32 address, u16 v) { words[(address - DEMO_RAM) / 2] = v; }
	void long_(u32 address, u32 v)
	{
		word(address, u16(v >> 16));
		word(address + 2, u16(v));
	}
	static u32 slot(u32 pass) { return DEMO_RING + pass % DEMO_RING_SLOTS * DEMO_SLOT_BYTES; }

	// The word writes the program makes to publish pass n, in its order:
	// mark cleared, pass number, result, mark set.
	struct write {
		u32 address;
		u16 value;
	};
	static std::vector<write> publishing(u32 n, u32 result)
	{
		u32 s = slot(n);
		return {{s + DEMO_SLOT_MARK, 0},
		        {s + DEMO_SLOT_PASS, u16(n >> 16)},
		        {s + DEMO_SLOT_PASS + 2, u16(n)},
		        {s + DEMO_SLOT_RESULT, u16(result >> 16)},
		        {s + DEMO_SLOT_RESULT + 2, u16(result)},
		        {s + DEMO_SLOT_MARK, DEMO_SLOT_DONE}};
	}
	void publish(u32 n, u32 result)
	{
		for (const write &w : publishing(n, result))
			word(w.address, w.value);
	}
	// Passes first+1 .. last published with the host's results.
	void run(u32 first, u32 last)
	{
		for (u32 n = first + 1; n <= last; n++)
			publish(n, demo_expected(n - 1));
	}

	pgm_demo_report check() const { return pgm_demo_check(words.data()); }
};

TEST(DemoCheck, NothingFinishedYetIsNotAFault)
{
	ram_picture ram;
	pgm_demo_report r = ram.check();
	EXPECT_EQ(r.passes, 0u);
	EXPECT_EQ(r.result, 0u);
	EXPECT_EQ(r.expected, 0u);
	EXPECT_TRUE(r.ok);
}

TEST(DemoCheck, ReportsTheLastPassAndTheInterruptCounts)
{
	ram_picture ram;
	ram.run(0, 9);
	ram.long_(DEMO_LINE_IRQS, 37);
	ram.long_(DEMO_VBLANK_IRQS, 36);
	pgm_demo_report r = ram.check();
	EXPECT_EQ(r.passes, 9u);
	EXPECT_EQ(r.result, demo_expected(8));
	EXPECT_EQ(r.expected, demo_expected(8));
	EXPECT_EQ(r.line_irqs, 37u);
	EXPECT_EQ(r.vblank_irqs, 36u);
	EXPECT_EQ(r.fault, 0u);
	EXPECT_TRUE(r.ok);
}

// The work differs from pass to pass, so a result cannot match the wrong
// pass, and a pass depends on its number alone, not on the passes run before.
TEST(DemoCheck, EveryPassHasItsOwnResult)
{
	std::vector<u32> seen;
	for (u32 pass = 0; pass < 16; pass++) {
		u32 v = demo_expected(pass);
		for (u32 earlier : seen)
			EXPECT_NE(v, earlier) << "pass " << pass;
		seen.push_back(v);
	}
	EXPECT_EQ(demo_expected(5), seen[5]);
}

// A check made after any number of the word writes that publish a pass
// (a frame may end between any two bus accesses) sees either the pass
// before or the new one, whole; also where the pass number carries into its
// high word, whichever order the two words of a long reach the bus in.
TEST(DemoCheck, HoldsAfterEveryWordOfPublishingAPass)
{
	for (u32 last : {7u, 0xffffu, 0x1ffffu}) {
		for (bool low_first : {false, true}) {
			ram_picture ram;
			ram.run(last - 5, last);
			u32 n = last + 1, result = demo_expected(last);
			std::vector<ram_picture::write> writes = ram_picture::publishing(n, result);
			if (low_first) {
				std::swap(writes[1], writes[2]);
				std::swap(writes[3], writes[4]);
			}
			for (size_t done = 0; done <= writes.size(); done++) {
				SCOPED_TRACE(testing::Message() << std::hex << "pass 0x" << n << ", " << done
				                                << " writes, low word first " << low_first);
				pgm_demo_report r = ram.check();
				EXPECT_TRUE(r.ok);
				EXPECT_EQ(r.passes, done == writes.size() ? n : last);
				EXPECT_EQ(r.result, r.expected);
				if (done < writes.size())
					ram.word(writes[done].address, writes[done].value);
			}
		}
	}
}

TEST(DemoCheck, AFaultFailsTheCheck)
{
	ram_picture ram;
	ram.run(0, 3);
	ram.long_(DEMO_FAULT, 0x04000c90); // illegal instruction at 0xc90
	pgm_demo_report r = ram.check();
	EXPECT_EQ(r.fault, 0x04000c90u);
	EXPECT_EQ(r.passes, 3u);
	EXPECT_EQ(r.result, r.expected);
	EXPECT_FALSE(r.ok);
}

// Results that differ from the host's, in the newest slot or in an older
// one still in the ring, and slots that the program cannot have left.
TEST(DemoCheck, WrongOrOverwrittenBookkeepingFailsTheCheck)
{
	struct bad {
		const char *what;
		u32 address;
		u32 value;
		u32 passes; // reported
	};
	const u32 newest = ram_picture::slot(10), older = ram_picture::slot(8);
	const bad cases[] = {
	        {"newest result", newest + DEMO_SLOT_RESULT, demo_expected(9) ^ 1, 10},
	        {"older result", older + DEMO_SLOT_RESULT, demo_expected(7) + 1, 10},
	        {"pass in the wrong slot", older + DEMO_SLOT_PASS, 9, 10},
	        {"pass 0 marked", older + DEMO_SLOT_PASS, 0, 10},
	        {"pass too old for the ring", older + DEMO_SLOT_PASS, 4, 10},
	        {"pass far ahead", older + DEMO_SLOT_PASS, 8 + 0x10000, 8 + 0x10000},
	};
	for (const bad &c : cases) {
		ram_picture ram;
		ram.run(0, 10);
		ram.long_(c.address, c.value);
		pgm_demo_report r = ram.check();
		EXPECT_FALSE(r.ok) << c.what;
		EXPECT_EQ(r.passes, c.passes) << c.what;
	}
	// The newest result wrong: reported against the host's.
	ram_picture ram;
	ram.run(0, 10);
	ram.long_(newest + DEMO_SLOT_RESULT, 0x12345678);
	pgm_demo_report r = ram.check();
	EXPECT_EQ(r.result, 0x12345678u);
	EXPECT_EQ(r.expected, demo_expected(9));
}

// What the board needs of the image: a whole number of words within the
// 2 MB image area, the supervisor stack at the top of work RAM and the
// reset entry inside the image.
TEST(DemoImage, StartsOnTheBoard)
{
	ASSERT_GE(pgm_demo_image_size, 8u);
	EXPECT_LE(pgm_demo_image_size, 0x200000u);
	EXPECT_EQ(pgm_demo_image_size % 2, 0u);
	auto long_at = [](size_t i) {
		return u32(pgm_demo_image[i]) << 24 | u32(pgm_demo_image[i + 1]) << 16 |
		       u32(pgm_demo_image[i + 2]) << 8 | pgm_demo_image[i + 3];
	};
	EXPECT_EQ(long_at(0), u32(DEMO_RAM + DEMO_RAM_BYTES));
	u32 entry = long_at(4);
	EXPECT_EQ(entry % 2, 0u);
	EXPECT_LT(entry, pgm_demo_image_size);
	// Every other vector points into the image too.
	for (size_t v = 2; v < 256; v++)
		EXPECT_LT(long_at(4 * v), pgm_demo_image_size) << "vector " << v;
}

} // namespace

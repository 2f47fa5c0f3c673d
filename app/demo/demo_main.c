/* The demo's main: one pass of the work, then its result published in the
   ring of the bookkeeping area (demo_map.h). The start-up code calls it
   forever. */
#include "demo_map.h"

unsigned int demo_work(unsigned int pass);

static unsigned int passes; /* passes finished */

#define WORD(address) (*(volatile unsigned short *)(address))
#define LONG(address) (*(volatile unsigned int *)(address))

int main(void)
{
	unsigned int result = demo_work(passes);
	unsigned int n = passes + 1;
	/* The slot of pass n, never the slot of pass n - 1, which stays marked
	   and whole while this one is rewritten. Every store is volatile: they
	   reach the bus in this order. */
	unsigned int slot = DEMO_RING + n % DEMO_RING_SLOTS * DEMO_SLOT_BYTES;
	WORD(slot + DEMO_SLOT_MARK) = 0;
	LONG(slot + DEMO_SLOT_PASS) = n;
	LONG(slot + DEMO_SLOT_RESULT) = result;
	WORD(slot + DEMO_SLOT_MARK) = DEMO_SLOT_DONE;
	passes = n;
	return 0;
}

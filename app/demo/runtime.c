/* What the C programs for the board (the demo, and the test workload
   tests/programs/cwork.c) need from a run-time library on a 68000: the
   32-bit multiply and divide the CPU does not have (built from its 16-bit
   MULU and DIVU) and the memory functions the compiler calls for block
   copies and clears. */

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned long size_t;

/* The compiler must not turn the loops of the memory functions back into
   calls of themselves. */
#define NO_LOOP_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

/* 32 / 16 bits on the hardware divider: remainder in the high word,
   quotient in the low word. The quotient must fit in 16 bits. */
static inline u32 divu_w(u32 n, u16 d)
{
	__asm__("divu.w %1,%0" : "+d"(n) : "dm"(d) : "cc");
	return n;
}

/* 16 x 16 bits on the hardware multiplier. (Written out in C, the compiler
   would call __mulsi3 for it.) */
static inline u32 mulu_w(u16 a, u16 b)
{
	u32 r = a;
	__asm__("mulu.w %1,%0" : "+d"(r) : "dm"(b) : "cc");
	return r;
}

static u32 udivmod(u32 n, u32 d, u32 *rem)
{
	if (d < 0x10000) {
		/* Long division in two 16-bit steps. */
		u32 hi = divu_w(n >> 16, (u16)d);
		u32 lo = divu_w((hi & 0xffff0000u) | (n & 0xffff), (u16)d);
		*rem = lo >> 16;
		return (hi << 16) | (lo & 0xffff);
	}
	/* The divisor has more than 16 bits, so the quotient has at most 16:
	   shift and subtract. */
	u32 q = 0, r = n >> 16;
	n <<= 16;
	for (int i = 0; i < 16; i++) {
		r = (r << 1) | (n >> 31);
		n <<= 1;
		q <<= 1;
		if (r >= d) {
			r -= d;
			q |= 1;
		}
	}
	*rem = r;
	return q;
}

u32 __mulsi3(u32 a, u32 b)
{
	u32 lo = mulu_w((u16)a, (u16)b);
	u32 cross = mulu_w((u16)(a >> 16), (u16)b) + mulu_w((u16)a, (u16)(b >> 16));
	return lo + (cross << 16);
}

u32 __udivsi3(u32 a, u32 b)
{
	u32 r;
	return udivmod(a, b, &r);
}

u32 __umodsi3(u32 a, u32 b)
{
	u32 r;
	udivmod(a, b, &r);
	return r;
}

int __divsi3(int a, int b)
{
	u32 r;
	u32 q = udivmod(a < 0 ? -(u32)a : (u32)a, b < 0 ? -(u32)b : (u32)b, &r);
	return (int)((a < 0) != (b < 0) ? -q : q);
}

int __modsi3(int a, int b)
{
	u32 r;
	udivmod(a < 0 ? -(u32)a : (u32)a, b < 0 ? -(u32)b : (u32)b, &r);
	return (int)(a < 0 ? -r : r);
}

NO_LOOP_CALLS void *memcpy(void *dst, const void *src, size_t n)
{
	unsigned char *d = dst;
	const unsigned char *s = src;
	while (n--)
		*d++ = *s++;
	return dst;
}

NO_LOOP_CALLS void *memmove(void *dst, const void *src, size_t n)
{
	unsigned char *d = dst;
	const unsigned char *s = src;
	if (d < s)
		while (n--)
			*d++ = *s++;
	else
		while (n--)
			d[n] = s[n];
	return dst;
}

NO_LOOP_CALLS void *memset(void *dst, int c, size_t n)
{
	unsigned char *d = dst;
	while (n--)
		*d++ = (unsigned char)c;
	return dst;
}

NO_LOOP_CALLS int memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *p = a, *q = b;
	for (; n; n--, p++, q++)
		if (*p != *q)
			return *p - *q;
	return 0;
}

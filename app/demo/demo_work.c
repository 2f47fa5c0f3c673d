/* The demo's work: one pass of it for a given pass number. The 68000 runs
   it in its main loop; the same code compiled on the host gives the result
   each pass must leave.

   The shared parts (work_parts.c) and two of its own, bit twiddling and
   fixed-point motion with a sine table, each take their sizes and inputs
   from the pass number, so no two passes in a row do the same work. A pass
   starts from its pass number alone: the host can compute any pass without
   the ones before it. Valid as C and as C++. */

#include "work_parts.c"

/* ---- bits: rotations, masks, a bitmap, counting ---- */

static w_u32 rotl(w_u32 x, int n)
{
	return x << n | x >> (32 - n);
}

static w_u16 rotr16(w_u16 x, int n)
{
	return (w_u16)(x >> n | x << (16 - n));
}

static w_u8 bitmap[64];

static w_u32 part_bits(w_u32 pass)
{
	for (int i = 0; i < 64; i++)
		bitmap[i] = 0;
	w_u32 h = pass, ones = 0;
	int n = 48 + (int)(pass % 32);
	for (int i = 0; i < n; i++) {
		w_u32 x = rng();
		int bit = (int)(x >> 7 & 511);
		/* Set, flip or clear one bit of the bitmap. */
		switch (x & 3) {
		case 0: bitmap[bit >> 3] |= (w_u8)(1 << (bit & 7)); break;
		case 1: bitmap[bit >> 3] ^= (w_u8)(1 << (bit & 7)); break;
		case 2: bitmap[bit >> 3] &= (w_u8) ~(1 << (bit & 7)); break;
		default: h = mix(h, bitmap[bit >> 3] >> (bit & 7) & 1); break;
		}
		h = rotl(h, 1 + i % 31) ^ x;
		h += rotl(x, 8);
		w_u16 w = rotr16((w_u16)x, 1 + (int)(x >> 28));
		h ^= (w_u32)w << 3;
	}
	/* Population count of the bitmap, a byte at a time and by halving. */
	for (int i = 0; i < 64; i++)
		for (w_u8 b = bitmap[i]; b; b &= (w_u8)(b - 1))
			ones++;
	w_u32 x = h;
	x = x - (x >> 1 & 0x55555555u);
	x = (x & 0x33333333u) + (x >> 2 & 0x33333333u);
	x = (x + (x >> 4)) & 0x0f0f0f0fu;
	x = (x * 0x01010101u) >> 24;
	/* Highest set bit by a binary search. */
	int top = 0;
	w_u32 y = h | 1;
	for (int s = 16; s; s >>= 1)
		if (y >> s) {
			y >>= s;
			top += s;
		}
	return mix(mix(mix(h, ones), x), (w_u32)top);
}

/* ---- fixed-point motion: objects moving in 16.16 along a sine table ---- */

/* sin(2 pi i / 64) in 1.14, one quarter; the rest by symmetry. */
static const w_s16 quarter_sine[17] = {0,     1606,  3196,  4756,  6270,  7723,  9102,  10394, 11585,
                                        12665, 13623, 14449, 15137, 15679, 16069, 16305, 16384};

static w_s16 sine(int angle)
{
	angle &= 63;
	int q = angle & 15;
	w_s16 v = (angle & 16) ? quarter_sine[16 - q] : quarter_sine[q];
	return (angle & 32) ? (w_s16)-v : v;
}

struct object {
	w_s32 x, y;   /* 16.16 */
	w_s16 speed;  /* 8.8 */
	w_u8 angle;   /* 64 steps a turn */
	w_s8 spin;
	w_u16 hits;
};

#define OBJECTS 12
static struct object objects[OBJECTS];

static w_u32 part_motion(w_u32 pass)
{
	for (int i = 0; i < OBJECTS; i++) {
		struct object *o = &objects[i];
		w_u32 x = rng();
		o->x = (w_s32)(x & 0xffff) << 8;
		o->y = (w_s32)(x >> 16) << 8;
		o->speed = (w_s16)(256 + (x >> 3 & 511));
		o->angle = (w_u8)(x >> 11);
		o->spin = (w_s8)((int)(x >> 24 & 7) - 3);
		o->hits = 0;
	}
	int steps = 6 + (int)(pass % 5);
	w_u32 h = 0;
	for (int t = 0; t < steps; t++) {
		for (int i = 0; i < OBJECTS; i++) {
			struct object *o = &objects[i];
			o->angle = (w_u8)(o->angle + o->spin);
			w_s32 dx = (w_s32)o->speed * sine(o->angle + 16); /* 8.8 x 1.14 = 10.22 */
			w_s32 dy = (w_s32)o->speed * sine(o->angle);
			o->x += dx >> 6; /* to 16.16 */
			o->y += dy >> 6;
			/* Bounce off the walls of a 256 x 224 field. */
			if (o->x < 0 || o->x >= 256 << 16) {
				o->x = o->x < 0 ? 0 : (256 << 16) - 1;
				o->angle = (w_u8)(32 - o->angle);
				o->hits++;
			}
			if (o->y < 0 || o->y >= 224 << 16) {
				o->y = o->y < 0 ? 0 : (224 << 16) - 1;
				o->angle = (w_u8)(0 - o->angle);
				o->hits++;
			}
		}
		/* Boxes of 16 pixels that overlap. */
		for (int i = 0; i < OBJECTS; i++)
			for (int j = i + 1; j < OBJECTS; j++) {
				w_s16 ax = (w_s16)(objects[i].x >> 16), ay = (w_s16)(objects[i].y >> 16);
				w_s16 bx = (w_s16)(objects[j].x >> 16), by = (w_s16)(objects[j].y >> 16);
				w_s16 ddx = (w_s16)(ax - bx), ddy = (w_s16)(ay - by);
				if (ddx > -16 && ddx < 16 && ddy > -16 && ddy < 16)
					h = mix(h, (w_u32)(i << 8 | j));
			}
	}
	for (int i = 0; i < OBJECTS; i++)
		h = mix(mix(h, (w_u32)objects[i].x ^ (w_u32)objects[i].y), objects[i].hits);
	return h;
}

/* ---- the whole pass ---- */

unsigned int demo_work(unsigned int pass)
{
	rng_state = 0x12345678u ^ (pass * 0x9e3779b9u);
	if (!rng_state)
		rng_state = 1;
	w_u32 h = mix(pass, part_crc(96 + pass % 64, 32 + pass % 16));
	h = mix(h, part_sieve(500 + (int)(pass % 11) * 30));
	h = mix(h, part_records(20 + (int)(pass % 13)));
	h = mix(h, part_vm(1 + (int)(pass % 2), 12));
	h = mix(h, part_arith(8 + (int)(pass % 7)));
	h = mix(h, part_bits(pass));
	h = mix(h, part_motion(pass));
	h = mix(h, part_recursion(4 + (int)(pass % 3), 9 + pass % 4, 2 + pass % 3));
	h = mix(h, part_text(pass));
	h = mix(h, part_bcd(8 + (int)(pass % 5), 1));
	return h;
}

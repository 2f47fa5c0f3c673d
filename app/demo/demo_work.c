/* The demo's work: one pass of it for a given pass number. The 68000 runs
   it in its main loop; the same code compiled on the host gives the result
   each pass must leave.

   It has the shapes compiled C is made of: byte, word and long arithmetic,
   signed and unsigned multiply and divide, 64-bit sums (add and subtract
   with extend), bit tests and rotations, structs reached through pointers,
   a recursive sort through comparison functions, linked lists, a byte-code
   interpreter on a switch table, recursion, text conversion, fixed-point
   motion with a sine table, and a BCD score kept with ABCD and SBCD. Every
   part takes its inputs and its sizes from the pass number, so no two passes
   in a row do the same work.

   It must mean the same on both machines: fixed-size types only, no signed
   overflow, nothing that depends on the size of a pointer or of a struct or
   on the order of bytes. A pass starts from its pass number alone: every
   table and variable it uses is set up again by the pass itself, so the
   host can compute any pass without the ones before it. Valid as C and as
   C++. */

typedef unsigned char dw_u8;
typedef signed char dw_s8;
typedef unsigned short dw_u16;
typedef short dw_s16;
typedef unsigned int dw_u32;
typedef int dw_s32;
typedef unsigned long long dw_u64;

/* ---- mixing results ---- */

static dw_u32 mix(dw_u32 h, dw_u32 v)
{
	return (h ^ v) * 0x01000193u + (h >> 13);
}

static dw_u32 rng_state;

static dw_u32 rng(void)
{
	dw_u32 x = rng_state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	rng_state = x;
	return x;
}

/* ---- CRC-32 two ways, CRC-16 on words ---- */

static dw_u32 crc_table[256];
static dw_u8 buffer[160];

static dw_u32 crc32_bitwise(const dw_u8 *p, dw_u32 n)
{
	dw_u32 crc = 0xffffffffu;
	while (n--) {
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

static void crc32_make_table(void)
{
	for (dw_u32 i = 0; i < 256; i++) {
		dw_u32 c = i;
		for (int k = 0; k < 8; k++)
			c = c & 1 ? (c >> 1) ^ 0xedb88320u : c >> 1;
		crc_table[i] = c;
	}
}

static dw_u32 crc32_table(const dw_u8 *p, dw_u32 n)
{
	dw_u32 crc = 0xffffffffu;
	for (dw_u32 i = 0; i < n; i++)
		crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
	return ~crc;
}

static dw_u16 crc16_words(const dw_u16 *p, int n)
{
	dw_u16 crc = 0xffff;
	for (int i = 0; i < n; i++) {
		crc ^= p[i];
		for (int k = 0; k < 16; k++)
			crc = (dw_u16)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
	}
	return crc;
}

static dw_u32 part_crc(dw_u32 pass)
{
	dw_u32 n = 96 + pass % 64, bitwise = 32 + pass % 16;
	for (dw_u32 i = 0; i < n; i++)
		buffer[i] = (dw_u8)(rng() >> 7);
	crc32_make_table();
	dw_u32 a = crc32_bitwise(buffer, bitwise);
	dw_u32 b = crc32_table(buffer, n);
	dw_u32 c = crc32_table(buffer, bitwise);
	dw_u16 words[16];
	for (int i = 0; i < 16; i++)
		words[i] = (dw_u16)(buffer[2 * i] << 8 | buffer[2 * i + 1]);
	dw_u16 d = crc16_words(words, 16);
	/* The two CRC-32s of the same bytes agree. */
	return mix(mix(mix(a, b), a == c), d);
}

/* ---- sieve ---- */

#define SIEVE_MAX 800
static dw_u8 composite[SIEVE_MAX];

static dw_u32 part_sieve(dw_u32 pass)
{
	int limit = 500 + (int)(pass % 11) * 30;
	for (int i = 0; i < limit; i++)
		composite[i] = 0;
	for (int i = 2; i * i < limit; i++)
		if (!composite[i])
			for (int j = i * i; j < limit; j += i)
				composite[j] = 1;
	dw_u32 count = 0, sum = 0, last = 0, gaps = 0;
	for (int i = 2; i < limit; i++)
		if (!composite[i]) {
			count++;
			sum += (dw_u32)i;
			if (i - (int)last > (int)gaps)
				gaps = (dw_u32)i - last;
			last = (dw_u32)i;
		}
	return mix(mix(mix(count, sum), last), gaps);
}

/* ---- records: a recursive sort through a comparison function, lists ---- */

struct record {
	dw_u16 key;
	dw_s16 delta;
	dw_u32 value;
	dw_u8 tag;
	const char *name;
	struct record *next;
};

static const char *const names[8] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen"};

#define RECORDS_MAX 32
static struct record records[RECORDS_MAX];
static struct record *order[RECORDS_MAX];

typedef int (*compare_fn)(const struct record *, const struct record *);

static int by_key(const struct record *a, const struct record *b)
{
	if (a->key != b->key)
		return a->key < b->key ? -1 : 1;
	return a->delta - b->delta;
}

static int by_name_then_value(const struct record *a, const struct record *b)
{
	const char *p = a->name, *q = b->name;
	while (*p && *p == *q)
		p++, q++;
	if (*p != *q)
		return (dw_u8)*p - (dw_u8)*q;
	if (a->value != b->value)
		return a->value < b->value ? -1 : 1;
	return (int)a->tag - (int)b->tag;
}

static void sort(struct record **v, int lo, int hi, compare_fn cmp)
{
	while (hi - lo > 6) {
		struct record *pivot = v[lo + (hi - lo) / 2];
		int i = lo, j = hi;
		while (i <= j) {
			while (cmp(v[i], pivot) < 0)
				i++;
			while (cmp(v[j], pivot) > 0)
				j--;
			if (i <= j) {
				struct record *t = v[i];
				v[i++] = v[j];
				v[j--] = t;
			}
		}
		/* Recurse into the smaller side, loop on the larger. */
		if (j - lo < hi - i) {
			sort(v, lo, j, cmp);
			lo = i;
		} else {
			sort(v, i, hi, cmp);
			hi = j;
		}
	}
	for (int i = lo + 1; i <= hi; i++) {
		struct record *t = v[i];
		int j = i - 1;
		while (j >= lo && cmp(v[j], t) > 0) {
			v[j + 1] = v[j];
			j--;
		}
		v[j + 1] = t;
	}
}

static dw_u32 hash_order(struct record **v, int n)
{
	dw_u32 h = 0;
	for (int i = 0; i < n; i++)
		h = mix(h, (dw_u32)v[i]->key << 16 | v[i]->tag);
	return h;
}

static dw_u32 part_records(dw_u32 pass)
{
	int n = 20 + (int)(pass % 13);
	for (int i = 0; i < n; i++) {
		struct record *r = &records[i];
		dw_u32 x = rng();
		r->key = (dw_u16)(x % 40);
		r->delta = (dw_s16)((dw_s32)(x >> 8 & 0xff) - 128);
		r->value = x >> 3;
		r->tag = (dw_u8)i;
		r->name = names[(x >> 20) & 7];
		r->next = i + 1 < n ? &records[i + 1] : 0;
		order[i] = r;
	}
	sort(order, 0, n - 1, by_key);
	dw_u32 h = hash_order(order, n);
	for (int i = 1; i < n; i++)
		if (by_key(order[i - 1], order[i]) > 0)
			h ^= 0x80000000u;
	sort(order, 0, n - 1, by_name_then_value);
	h = mix(h, hash_order(order, n));

	/* Reverse the list, then walk it summing signed deltas and picking
	   out the records whose tag has bit 3 set. */
	struct record *head = &records[0], *prev = 0;
	while (head) {
		struct record *next = head->next;
		head->next = prev;
		prev = head;
		head = next;
	}
	dw_s32 deltas = 0;
	dw_u32 bits = 0;
	for (struct record *r = prev; r; r = r->next) {
		deltas += r->delta;
		if (r->tag & 8)
			bits = bits * 3 + r->tag;
	}
	return mix(mix(h, (dw_u32)deltas), bits);
}

/* ---- a byte-code interpreter ---- */

enum op {
	OP_HALT, OP_PUSH, OP_LOAD, OP_STORE, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_NEG,
	OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR, OP_LT, OP_EQ, OP_JZ, OP_JMP, OP_DUP, OP_DROP,
	OP_CALL, OP_RET, OP_SDIV
};

struct vm {
	dw_s32 stack[32];
	int sp;
	dw_s32 vars[8];
	dw_u16 calls[8];
	int depth;
	dw_u32 steps;
};

static dw_s32 run_code(struct vm *m, const dw_s16 *code)
{
	int pc = 0;
	for (;;) {
		dw_s16 op = code[pc++];
		dw_s32 a, b;
		m->steps++;
		switch (op) {
		case OP_HALT:
			return m->sp ? m->stack[m->sp - 1] : 0;
		case OP_PUSH:
			m->stack[m->sp++] = code[pc++];
			break;
		case OP_LOAD:
			m->stack[m->sp++] = m->vars[code[pc++]];
			break;
		case OP_STORE:
			m->vars[code[pc++]] = m->stack[--m->sp];
			break;
		case OP_DUP:
			m->stack[m->sp] = m->stack[m->sp - 1];
			m->sp++;
			break;
		case OP_DROP:
			m->sp--;
			break;
		case OP_JZ:
			a = m->stack[--m->sp];
			if (!a)
				pc += code[pc];
			else
				pc++;
			break;
		case OP_JMP:
			pc += code[pc];
			break;
		case OP_CALL:
			m->calls[m->depth++] = (dw_u16)(pc + 1);
			pc += code[pc];
			break;
		case OP_RET:
			pc = m->calls[--m->depth];
			break;
		case OP_NEG:
			m->stack[m->sp - 1] = (dw_s32)(0u - (dw_u32)m->stack[m->sp - 1]);
			break;
		default:
			b = m->stack[--m->sp];
			a = m->stack[--m->sp];
			switch (op) {
			case OP_ADD: a = (dw_s32)((dw_u32)a + (dw_u32)b); break;
			case OP_SUB: a = (dw_s32)((dw_u32)a - (dw_u32)b); break;
			case OP_MUL: a = (dw_s32)((dw_u32)a * (dw_u32)b); break;
			case OP_DIV: a = b ? (dw_s32)((dw_u32)a / (dw_u32)b) : -1; break;
			case OP_SDIV: a = b ? a / b : -1; break;
			case OP_MOD: a = b ? a % b : -1; break;
			case OP_AND: a &= b; break;
			case OP_OR: a |= b; break;
			case OP_XOR: a ^= b; break;
			case OP_SHL: a = (dw_s32)((dw_u32)a << (b & 31)); break;
			case OP_SHR: a = a >> (b & 31); break;
			case OP_LT: a = a < b; break;
			case OP_EQ: a = a == b; break;
			default: return -99;
			}
			m->stack[m->sp++] = a;
			break;
		}
	}
}

/* gcd(v0, v1) by remainders, then v2! modulo 1000003, a Collatz walk
   from v3 through a called subroutine, and a signed mix. Jumps are relative
   to the word that holds them; the numbers in comments are word indexes. */
static const dw_s16 program[] = {
	/* 0: while (v1) { t = v0 % v1; v0 = v1; v1 = t; } */
	OP_LOAD, 1, OP_JZ, 14,
	OP_LOAD, 0, OP_LOAD, 1, OP_MOD, OP_LOAD, 1, OP_STORE, 0, OP_STORE, 1,
	OP_JMP, -16,
	/* 17: v4 = 1; while (v2) { v4 = v4 * v2 % (1000 * 1000 + 3); v2--; } */
	OP_PUSH, 1, OP_STORE, 4,
	OP_LOAD, 2, OP_JZ, 26,
	OP_LOAD, 4, OP_LOAD, 2, OP_MUL,
	OP_PUSH, 1000, OP_PUSH, 1000, OP_MUL, OP_PUSH, 3, OP_ADD, OP_MOD, OP_STORE, 4,
	OP_LOAD, 2, OP_PUSH, 1, OP_SUB, OP_STORE, 2,
	OP_JMP, -28,
	/* 50: v5 = 0; while (v3 != 1) { step(); v5++; } */
	OP_PUSH, 0, OP_STORE, 5,
	OP_LOAD, 3, OP_PUSH, 1, OP_EQ, OP_PUSH, 0, OP_EQ, OP_JZ, 12,
	OP_CALL, 38,
	OP_LOAD, 5, OP_PUSH, 1, OP_ADD, OP_STORE, 5, OP_JMP, -20,
	/* 75: (v0 << 20) ^ v4 * 7 ^ v5 - (-v6 / 3) + (unsigned)v6 / 7 */
	OP_LOAD, 0, OP_PUSH, 20, OP_SHL, OP_LOAD, 4, OP_PUSH, 7, OP_MUL, OP_XOR,
	OP_LOAD, 5, OP_XOR, OP_LOAD, 6, OP_NEG, OP_PUSH, 3, OP_SDIV, OP_SUB,
	OP_LOAD, 6, OP_PUSH, 7, OP_DIV, OP_ADD, OP_HALT,
	/* 103: step: v3 = v3 & 1 ? 3 * v3 + 1 : v3 >> 1 */
	OP_LOAD, 3, OP_PUSH, 1, OP_AND, OP_JZ, 12,
	OP_LOAD, 3, OP_PUSH, 3, OP_MUL, OP_PUSH, 1, OP_ADD, OP_STORE, 3, OP_RET,
	OP_LOAD, 3, OP_PUSH, 1, OP_SHR, OP_STORE, 3, OP_RET,
};

static dw_u32 part_vm(dw_u32 pass)
{
	dw_u32 h = 0;
	int rounds = 1 + (int)(pass % 2);
	for (int round = 0; round < rounds; round++) {
		struct vm m;
		m.sp = 0;
		m.depth = 0;
		m.steps = 0;
		for (int i = 0; i < 8; i++)
			m.vars[i] = 0;
		m.vars[0] = (dw_s32)(rng() % 5000) + 1;
		m.vars[1] = (dw_s32)(rng() % 3000) + 1;
		m.vars[2] = (dw_s32)(rng() % 8) + 3;
		m.vars[3] = (dw_s32)(rng() % 12) + 2;
		m.vars[6] = (dw_s32)(rng() | 0x80000000u);
		dw_s32 r = run_code(&m, program);
		h = mix(mix(h, (dw_u32)r), m.steps);
		h = mix(h, (dw_u32)m.vars[4] ^ (dw_u32)m.vars[5] << 16);
	}
	return h;
}

/* ---- word and byte arithmetic, divides, 64-bit sums ---- */

static dw_u32 part_arith(dw_u32 pass)
{
	dw_u32 h = 0;
	dw_u64 sum = 0, alt = 0;
	dw_s16 acc16 = 1;
	dw_u8 acc8 = 0;
	int n = 8 + (int)(pass % 7);
	for (int i = 0; i < n; i++) {
		dw_u32 x = rng(), y = rng() | 1;
		dw_s16 a = (dw_s16)x, b = (dw_s16)(y >> 16 | 1);
		dw_u16 ua = (dw_u16)(x >> 5), ub = (dw_u16)(y >> 3 | 1);
		dw_s32 p = (dw_s32)a * b; /* MULS.W */
		dw_u32 up = (dw_u32)ua * ub;
		dw_s16 q = (dw_s16)(a / b), r = (dw_s16)(a % b);
		dw_u16 uq = (dw_u16)(ua / ub), ur = (dw_u16)(ua % ub); /* DIVU.W */
		dw_u32 lq = x / y, lr = x % y;                         /* 32-bit unsigned */
		dw_s32 sq = (dw_s32)x / (dw_s32)(y >> (1 + (i & 15)) | 1); /* 32-bit signed */
		dw_s32 sr = (dw_s32)x % (dw_s32)(y >> (1 + (i & 7)) | 1);
		h = mix(h, (dw_u32)p ^ up);
		h = mix(h, (dw_u32)(dw_u16)q << 16 | (dw_u16)r);
		h = mix(h, (dw_u32)uq << 16 | ur);
		h = mix(h, lq ^ lr);
		h = mix(h, (dw_u32)sq + (dw_u32)sr);
		sum += (dw_u64)x << (i * 11 & 31);
		alt -= (dw_u64)y * 3;
		if ((i & 3) == 0)
			alt = 0 - alt;
		acc16 = (dw_s16)(acc16 * 5 + (a >> 3));
		acc8 = (dw_u8)(acc8 + (dw_u8)x - ((dw_u8)y >> 1));
		if (acc8 & 0x40)
			acc8 ^= 0x81;
		/* Bit tests of a variable bit number. */
		if (x & (1u << (y & 31)))
			h ^= (dw_u32)1 << (i * 13 & 31);
	}
	h = mix(h, (dw_u32)(sum >> 32));
	h = mix(h, (dw_u32)sum);
	h = mix(h, (dw_u32)(alt >> 32) ^ (dw_u32)alt);
	h = mix(h, (dw_u32)(dw_u16)acc16 << 8 | acc8);
	h = mix(h, sum > alt);
	return h;
}

/* ---- bits: rotations, masks, a bitmap, counting ---- */

static dw_u32 rotl(dw_u32 x, int n)
{
	return x << n | x >> (32 - n);
}

static dw_u16 rotr16(dw_u16 x, int n)
{
	return (dw_u16)(x >> n | x << (16 - n));
}

static dw_u8 bitmap[64];

static dw_u32 part_bits(dw_u32 pass)
{
	for (int i = 0; i < 64; i++)
		bitmap[i] = 0;
	dw_u32 h = pass, ones = 0;
	int n = 48 + (int)(pass % 32);
	for (int i = 0; i < n; i++) {
		dw_u32 x = rng();
		int bit = (int)(x >> 7 & 511);
		/* Set, flip or clear one bit of the bitmap. */
		switch (x & 3) {
		case 0: bitmap[bit >> 3] |= (dw_u8)(1 << (bit & 7)); break;
		case 1: bitmap[bit >> 3] ^= (dw_u8)(1 << (bit & 7)); break;
		case 2: bitmap[bit >> 3] &= (dw_u8) ~(1 << (bit & 7)); break;
		default: h = mix(h, bitmap[bit >> 3] >> (bit & 7) & 1); break;
		}
		h = rotl(h, 1 + i % 31) ^ x;
		h += rotl(x, 8);
		dw_u16 w = rotr16((dw_u16)x, 1 + (int)(x >> 28));
		h ^= (dw_u32)w << 3;
	}
	/* Population count of the bitmap, a byte at a time and by halving. */
	for (int i = 0; i < 64; i++)
		for (dw_u8 b = bitmap[i]; b; b &= (dw_u8)(b - 1))
			ones++;
	dw_u32 x = h;
	x = x - (x >> 1 & 0x55555555u);
	x = (x & 0x33333333u) + (x >> 2 & 0x33333333u);
	x = (x + (x >> 4)) & 0x0f0f0f0fu;
	x = (x * 0x01010101u) >> 24;
	/* Highest set bit by a binary search. */
	int top = 0;
	dw_u32 y = h | 1;
	for (int s = 16; s; s >>= 1)
		if (y >> s) {
			y >>= s;
			top += s;
		}
	return mix(mix(mix(h, ones), x), (dw_u32)top);
}

/* ---- fixed-point motion: objects moving in 16.16 along a sine table ---- */

/* sin(2 pi i / 64) in 1.14, one quarter; the rest by symmetry. */
static const dw_s16 quarter_sine[17] = {0,     1606,  3196,  4756,  6270,  7723,  9102,  10394, 11585,
                                        12665, 13623, 14449, 15137, 15679, 16069, 16305, 16384};

static dw_s16 sine(int angle)
{
	angle &= 63;
	int q = angle & 15;
	dw_s16 v = (angle & 16) ? quarter_sine[16 - q] : quarter_sine[q];
	return (angle & 32) ? (dw_s16)-v : v;
}

struct object {
	dw_s32 x, y;   /* 16.16 */
	dw_s16 speed;  /* 8.8 */
	dw_u8 angle;   /* 64 steps a turn */
	dw_s8 spin;
	dw_u16 hits;
};

#define OBJECTS 12
static struct object objects[OBJECTS];

static dw_u32 part_motion(dw_u32 pass)
{
	for (int i = 0; i < OBJECTS; i++) {
		struct object *o = &objects[i];
		dw_u32 x = rng();
		o->x = (dw_s32)(x & 0xffff) << 8;
		o->y = (dw_s32)(x >> 16) << 8;
		o->speed = (dw_s16)(256 + (x >> 3 & 511));
		o->angle = (dw_u8)(x >> 11);
		o->spin = (dw_s8)((int)(x >> 24 & 7) - 3);
		o->hits = 0;
	}
	int steps = 6 + (int)(pass % 5);
	dw_u32 h = 0;
	for (int t = 0; t < steps; t++) {
		for (int i = 0; i < OBJECTS; i++) {
			struct object *o = &objects[i];
			o->angle = (dw_u8)(o->angle + o->spin);
			dw_s32 dx = (dw_s32)o->speed * sine(o->angle + 16); /* 8.8 x 1.14 = 10.22 */
			dw_s32 dy = (dw_s32)o->speed * sine(o->angle);
			o->x += dx >> 6; /* to 16.16 */
			o->y += dy >> 6;
			/* Bounce off the walls of a 256 x 224 field. */
			if (o->x < 0 || o->x >= 256 << 16) {
				o->x = o->x < 0 ? 0 : (256 << 16) - 1;
				o->angle = (dw_u8)(32 - o->angle);
				o->hits++;
			}
			if (o->y < 0 || o->y >= 224 << 16) {
				o->y = o->y < 0 ? 0 : (224 << 16) - 1;
				o->angle = (dw_u8)(0 - o->angle);
				o->hits++;
			}
		}
		/* Boxes of 16 pixels that overlap. */
		for (int i = 0; i < OBJECTS; i++)
			for (int j = i + 1; j < OBJECTS; j++) {
				dw_s16 ax = (dw_s16)(objects[i].x >> 16), ay = (dw_s16)(objects[i].y >> 16);
				dw_s16 bx = (dw_s16)(objects[j].x >> 16), by = (dw_s16)(objects[j].y >> 16);
				dw_s16 ddx = (dw_s16)(ax - bx), ddy = (dw_s16)(ay - by);
				if (ddx > -16 && ddx < 16 && ddy > -16 && ddy < 16)
					h = mix(h, (dw_u32)(i << 8 | j));
			}
	}
	for (int i = 0; i < OBJECTS; i++)
		h = mix(mix(h, (dw_u32)objects[i].x ^ (dw_u32)objects[i].y), objects[i].hits);
	return h;
}

/* ---- recursion ---- */

static dw_u32 fib(dw_u32 n)
{
	return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static dw_u32 ackermann(dw_u32 m, dw_u32 n)
{
	if (m == 0)
		return n + 1;
	if (n == 0)
		return ackermann(m - 1, 1);
	return ackermann(m - 1, ackermann(m, n - 1));
}

static dw_u32 hanoi_moves;

static void hanoi(int n, int from, int to, int via)
{
	if (!n)
		return;
	hanoi(n - 1, from, via, to);
	hanoi_moves = hanoi_moves * 3 + (dw_u32)(from * 4 + to);
	hanoi(n - 1, via, to, from);
}

static dw_u32 part_recursion(dw_u32 pass)
{
	hanoi_moves = 0;
	hanoi(4 + (int)(pass % 3), 1, 3, 2);
	return mix(mix(fib(9 + pass % 4), ackermann(2, 2 + pass % 3)), hanoi_moves);
}

/* ---- text ---- */

static int to_text(char *out, dw_u32 v, dw_u32 base)
{
	char tmp[36];
	int n = 0;
	do {
		dw_u32 d = v % base;
		tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
		v /= base;
	} while (v);
	for (int i = 0; i < n; i++)
		out[i] = tmp[n - 1 - i];
	out[n] = 0;
	return n;
}

static dw_u32 from_text(const char *p, dw_u32 base)
{
	dw_u32 v = 0;
	for (; *p; p++)
		v = v * base + (dw_u32)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
	return v;
}

static dw_u32 part_text(dw_u32 pass)
{
	char text[40];
	dw_u32 h = 0, bad = 0;
	static const dw_u8 bases[] = {10, 16, 2, 7, 36};
	for (int i = 0; i < 6; i++) {
		dw_u32 v = rng() >> (i & 7);
		dw_u32 base = bases[(i + pass) % 5];
		int n = to_text(text, v, base);
		if (from_text(text, base) != v)
			bad++;
		for (int k = 0; k < n; k++)
			h = mix(h, (dw_u32)(dw_u8)text[k]);
	}
	return mix(h, bad);
}

/* ---- a BCD score ---- */

/* Adds (ABCD) or subtracts (SBCD) two 4-byte packed-decimal numbers, most
   significant byte first: the chain runs from the last byte with the extend
   bit carrying between bytes. */
#define BCD_CHAIN(insn)                                                      \
	__asm__ volatile("move.w #4,%%ccr\n"                                     \
	                 "1:\t" insn " -(%0),-(%1)\n\t"                           \
	                 "dbra %2,1b"                                            \
	                 : "+a"(s), "+a"(d), "+d"(n)                             \
	                 :                                                       \
	                 : "cc", "memory")

static void bcd_add_sub(dw_u8 *score, const dw_u8 *points, int subtract)
{
#if defined(__mc68000__)
	const dw_u8 *s = points + 4;
	dw_u8 *d = score + 4;
	int n = 3;
	if (subtract)
		BCD_CHAIN("sbcd");
	else
		BCD_CHAIN("abcd");
#else
	int sign = subtract ? -1 : 1, carry = 0;
	for (int i = 3; i >= 0; i--) {
		int lo = (score[i] & 15) + sign * ((points[i] & 15) + carry);
		int hi = (score[i] >> 4) + sign * (points[i] >> 4);
		if (lo < 0 || lo > 9) {
			lo -= sign * 10;
			hi += sign;
		}
		carry = hi < 0 || hi > 9;
		if (carry)
			hi -= sign * 10;
		score[i] = (dw_u8)(hi << 4 | lo);
	}
#endif
}

static dw_u32 part_bcd(dw_u32 pass)
{
	dw_u8 score[4] = {0, 0, 0, 0};
	int n = 8 + (int)(pass % 5);
	for (int i = 0; i < n; i++) {
		dw_u32 v = rng() % 100000;
		dw_u8 points[4];
		/* Packed decimal of v, two digits a byte. */
		for (int k = 3; k >= 0; k--) {
			dw_u32 two = v % 100;
			v /= 100;
			points[k] = (dw_u8)((two / 10) << 4 | two % 10);
		}
		/* Valid digits only: a penalty now and then, below zero it wraps
		   to 99999999 - x as the score display would. */
		bcd_add_sub(score, points, i % 4 == 3);
	}
	return (dw_u32)score[0] << 24 | (dw_u32)score[1] << 16 | (dw_u32)score[2] << 8 | score[3];
}

/* ---- the whole pass ---- */

unsigned int demo_work(unsigned int pass)
{
	rng_state = 0x12345678u ^ (pass * 0x9e3779b9u);
	if (!rng_state)
		rng_state = 1;
	dw_u32 h = mix(pass, part_crc(pass));
	h = mix(h, part_sieve(pass));
	h = mix(h, part_records(pass));
	h = mix(h, part_vm(pass));
	h = mix(h, part_arith(pass));
	h = mix(h, part_bits(pass));
	h = mix(h, part_motion(pass));
	h = mix(h, part_recursion(pass));
	h = mix(h, part_text(pass));
	h = mix(h, part_bcd(pass));
	return h;
}

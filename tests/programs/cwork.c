/* A workload in plain C for the test board, and the same code compiled on
   the host gives the answer the board must produce. It has the shapes
   compiled C is made of: byte, word and long arithmetic, signed and unsigned
   multiply and divide, 64-bit sums (add and subtract with extend), bit tests,
   structs reached through pointers, a recursive sort with a comparison
   function, linked lists, a byte-code interpreter on a switch table,
   recursion, text conversion, and a BCD score kept with ABCD.

   It must mean the same on both machines: fixed-size types only, no
   signed overflow, nothing that depends on the size of a pointer or of a
   struct or on the order of bytes. Valid as C and as C++. */

typedef unsigned char cw_u8;
typedef signed char cw_s8;
typedef unsigned short cw_u16;
typedef short cw_s16;
typedef unsigned int cw_u32;
typedef int cw_s32;
typedef unsigned long long cw_u64;

/* ---- mixing results ---- */

static cw_u32 mix(cw_u32 h, cw_u32 v)
{
	return (h ^ v) * 0x01000193u + (h >> 13);
}

static cw_u32 rng_state;

static cw_u32 rng(void)
{
	cw_u32 x = rng_state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	rng_state = x;
	return x;
}

/* ---- CRC-32 two ways, CRC-16 on words ---- */

static cw_u32 crc_table[256];
static cw_u8 buffer[128];

static cw_u32 crc32_bitwise(const cw_u8 *p, cw_u32 n)
{
	cw_u32 crc = 0xffffffffu;
	while (n--) {
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

static void crc32_make_table(void)
{
	for (cw_u32 i = 0; i < 256; i++) {
		cw_u32 c = i;
		for (int k = 0; k < 8; k++)
			c = c & 1 ? (c >> 1) ^ 0xedb88320u : c >> 1;
		crc_table[i] = c;
	}
}

static cw_u32 crc32_table(const cw_u8 *p, cw_u32 n)
{
	cw_u32 crc = 0xffffffffu;
	for (cw_u32 i = 0; i < n; i++)
		crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
	return ~crc;
}

static cw_u16 crc16_words(const cw_u16 *p, int n)
{
	cw_u16 crc = 0xffff;
	for (int i = 0; i < n; i++) {
		crc ^= p[i];
		for (int k = 0; k < 16; k++)
			crc = (cw_u16)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
	}
	return crc;
}

static cw_u32 part_crc(void)
{
	for (int i = 0; i < 128; i++)
		buffer[i] = (cw_u8)(rng() >> 7);
	crc32_make_table();
	cw_u32 a = crc32_bitwise(buffer, 40);
	cw_u32 b = crc32_table(buffer, 128);
	cw_u32 c = crc32_table(buffer, 40);
	cw_u16 words[16];
	for (int i = 0; i < 16; i++)
		words[i] = (cw_u16)(buffer[2 * i] << 8 | buffer[2 * i + 1]);
	cw_u16 d = crc16_words(words, 16);
	/* The two CRC-32s of the same bytes agree. */
	return mix(mix(mix(a, b), a == c), d);
}

/* ---- sieve ---- */

#define SIEVE 600
static cw_u8 composite[SIEVE];

static cw_u32 part_sieve(void)
{
	for (int i = 0; i < SIEVE; i++)
		composite[i] = 0;
	for (int i = 2; i * i < SIEVE; i++)
		if (!composite[i])
			for (int j = i * i; j < SIEVE; j += i)
				composite[j] = 1;
	cw_u32 count = 0, sum = 0, last = 0, gaps = 0;
	for (int i = 2; i < SIEVE; i++)
		if (!composite[i]) {
			count++;
			sum += (cw_u32)i;
			if (i - (int)last > (int)gaps)
				gaps = (cw_u32)i - last;
			last = (cw_u32)i;
		}
	return mix(mix(mix(count, sum), last), gaps);
}

/* ---- records: a recursive sort through a comparison function, lists ---- */

struct record {
	cw_u16 key;
	cw_s16 delta;
	cw_u32 value;
	cw_u8 tag;
	const char *name;
	struct record *next;
};

static const char *const names[8] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen"};

#define RECORDS 24
static struct record records[RECORDS];
static struct record *order[RECORDS];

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
		return (cw_u8)*p - (cw_u8)*q;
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

static cw_u32 hash_order(struct record **v, int n)
{
	cw_u32 h = 0;
	for (int i = 0; i < n; i++)
		h = mix(h, (cw_u32)v[i]->key << 16 | v[i]->tag);
	return h;
}

static cw_u32 part_records(void)
{
	for (int i = 0; i < RECORDS; i++) {
		struct record *r = &records[i];
		cw_u32 x = rng();
		r->key = (cw_u16)(x % 40);
		r->delta = (cw_s16)((cw_s32)(x >> 8 & 0xff) - 128);
		r->value = x >> 3;
		r->tag = (cw_u8)i;
		r->name = names[(x >> 20) & 7];
		r->next = i + 1 < RECORDS ? &records[i + 1] : 0;
		order[i] = r;
	}
	sort(order, 0, RECORDS - 1, by_key);
	cw_u32 h = hash_order(order, RECORDS);
	for (int i = 1; i < RECORDS; i++)
		if (by_key(order[i - 1], order[i]) > 0)
			h ^= 0x80000000u;
	sort(order, 0, RECORDS - 1, by_name_then_value);
	h = mix(h, hash_order(order, RECORDS));

	/* Reverse the list, then walk it summing signed deltas and picking
	   out the records whose tag has bit 3 set. */
	struct record *head = &records[0], *prev = 0;
	while (head) {
		struct record *n = head->next;
		head->next = prev;
		prev = head;
		head = n;
	}
	cw_s32 deltas = 0;
	cw_u32 bits = 0;
	for (struct record *r = prev; r; r = r->next) {
		deltas += r->delta;
		if (r->tag & 8)
			bits = bits * 3 + r->tag;
	}
	return mix(mix(h, (cw_u32)deltas), bits);
}

/* ---- a byte-code interpreter ---- */

enum op {
	OP_HALT, OP_PUSH, OP_LOAD, OP_STORE, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_NEG,
	OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR, OP_LT, OP_EQ, OP_JZ, OP_JMP, OP_DUP, OP_DROP,
	OP_CALL, OP_RET, OP_SDIV
};

struct vm {
	cw_s32 stack[32];
	int sp;
	cw_s32 vars[8];
	cw_u16 calls[8];
	int depth;
	cw_u32 steps;
};

static cw_s32 run_code(struct vm *m, const cw_s16 *code)
{
	int pc = 0;
	for (;;) {
		cw_s16 op = code[pc++];
		cw_s32 a, b;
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
			m->calls[m->depth++] = (cw_u16)(pc + 1);
			pc += code[pc];
			break;
		case OP_RET:
			pc = m->calls[--m->depth];
			break;
		case OP_NEG:
			m->stack[m->sp - 1] = (cw_s32)(0u - (cw_u32)m->stack[m->sp - 1]);
			break;
		default:
			b = m->stack[--m->sp];
			a = m->stack[--m->sp];
			switch (op) {
			case OP_ADD: a = (cw_s32)((cw_u32)a + (cw_u32)b); break;
			case OP_SUB: a = (cw_s32)((cw_u32)a - (cw_u32)b); break;
			case OP_MUL: a = (cw_s32)((cw_u32)a * (cw_u32)b); break;
			case OP_DIV: a = b ? (cw_s32)((cw_u32)a / (cw_u32)b) : -1; break;
			case OP_SDIV: a = b ? a / b : -1; break;
			case OP_MOD: a = b ? a % b : -1; break;
			case OP_AND: a &= b; break;
			case OP_OR: a |= b; break;
			case OP_XOR: a ^= b; break;
			case OP_SHL: a = (cw_s32)((cw_u32)a << (b & 31)); break;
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
static const cw_s16 program[] = {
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

static cw_u32 part_vm(void)
{
	cw_u32 h = 0;
	for (int round = 0; round < 2; round++) {
		struct vm m;
		m.sp = 0;
		m.depth = 0;
		m.steps = 0;
		for (int i = 0; i < 8; i++)
			m.vars[i] = 0;
		m.vars[0] = (cw_s32)(rng() % 5000) + 1;
		m.vars[1] = (cw_s32)(rng() % 3000) + 1;
		m.vars[2] = (cw_s32)(rng() % 8) + 3;
		m.vars[3] = (cw_s32)(rng() % 7) + 2;
		m.vars[6] = (cw_s32)(rng() | 0x80000000u);
		cw_s32 r = run_code(&m, program);
		h = mix(mix(h, (cw_u32)r), m.steps);
		h = mix(h, (cw_u32)m.vars[4] ^ (cw_u32)m.vars[5] << 16);
	}
	return h;
}

/* ---- word and byte arithmetic, divides, 64-bit sums ---- */

static cw_u32 part_arith(void)
{
	cw_u32 h = 0;
	cw_u64 sum = 0, alt = 0;
	cw_s16 acc16 = 1;
	cw_u8 acc8 = 0;
	for (int i = 0; i < 12; i++) {
		cw_u32 x = rng(), y = rng() | 1;
		cw_s16 a = (cw_s16)x, b = (cw_s16)(y >> 16 | 1);
		cw_u16 ua = (cw_u16)(x >> 5), ub = (cw_u16)(y >> 3 | 1);
		cw_s32 p = (cw_s32)a * b;                        /* MULS.W */
		cw_u32 up = (cw_u32)ua * ub;
		cw_s16 q = (cw_s16)(a / b), r = (cw_s16)(a % b);
		cw_u16 uq = (cw_u16)(ua / ub), ur = (cw_u16)(ua % ub); /* DIVU.W */
		cw_u32 lq = x / y, lr = x % y;                   /* 32-bit unsigned */
		cw_s32 sq = (cw_s32)x / (cw_s32)(y >> (1 + (i & 15)) | 1); /* 32-bit signed */
		cw_s32 sr = (cw_s32)x % (cw_s32)(y >> (1 + (i & 7)) | 1);
		h = mix(h, (cw_u32)p ^ up);
		h = mix(h, (cw_u32)(cw_u16)q << 16 | (cw_u16)r);
		h = mix(h, (cw_u32)uq << 16 | ur);
		h = mix(h, lq ^ lr);
		h = mix(h, (cw_u32)sq + (cw_u32)sr);
		sum += (cw_u64)x << (i * 11 & 31);
		alt -= (cw_u64)y * 3;
		if ((i & 3) == 0)
			alt = 0 - alt;
		acc16 = (cw_s16)(acc16 * 5 + (a >> 3));
		acc8 = (cw_u8)(acc8 + (cw_u8)x - ((cw_u8)y >> 1));
		if (acc8 & 0x40)
			acc8 ^= 0x81;
		/* Bit tests of a variable bit number. */
		if (x & (1u << (y & 31)))
			h ^= (cw_u32)1 << (i * 13 & 31);
	}
	h = mix(h, (cw_u32)(sum >> 32));
	h = mix(h, (cw_u32)sum);
	h = mix(h, (cw_u32)(alt >> 32) ^ (cw_u32)alt);
	h = mix(h, (cw_u32)(cw_u16)acc16 << 8 | acc8);
	h = mix(h, sum > alt);
	return h;
}

/* ---- recursion ---- */

static cw_u32 fib(cw_u32 n)
{
	return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static cw_u32 ackermann(cw_u32 m, cw_u32 n)
{
	if (m == 0)
		return n + 1;
	if (n == 0)
		return ackermann(m - 1, 1);
	return ackermann(m - 1, ackermann(m, n - 1));
}

static cw_u32 hanoi_moves;

static void hanoi(int n, int from, int to, int via)
{
	if (!n)
		return;
	hanoi(n - 1, from, via, to);
	hanoi_moves = hanoi_moves * 3 + (cw_u32)(from * 4 + to);
	hanoi(n - 1, via, to, from);
}

static cw_u32 part_recursion(void)
{
	hanoi_moves = 0;
	hanoi(5, 1, 3, 2);
	return mix(mix(fib(11), ackermann(2, 3)), hanoi_moves);
}

/* ---- text ---- */

static int to_text(char *out, cw_u32 v, cw_u32 base)
{
	char tmp[36];
	int n = 0;
	do {
		cw_u32 d = v % base;
		tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
		v /= base;
	} while (v);
	for (int i = 0; i < n; i++)
		out[i] = tmp[n - 1 - i];
	out[n] = 0;
	return n;
}

static cw_u32 from_text(const char *p, cw_u32 base)
{
	cw_u32 v = 0;
	for (; *p; p++)
		v = v * base + (cw_u32)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
	return v;
}

static cw_u32 part_text(void)
{
	char text[40];
	cw_u32 h = 0, bad = 0;
	static const cw_u8 bases[] = {10, 16, 2, 7, 36};
	for (int i = 0; i < 6; i++) {
		cw_u32 v = rng() >> (i & 7);
		cw_u32 base = bases[i % 5];
		int n = to_text(text, v, base);
		if (from_text(text, base) != v)
			bad++;
		for (int k = 0; k < n; k++)
			h = mix(h, (cw_u32)(cw_u8)text[k]);
	}
	return mix(h, bad);
}

/* ---- a BCD score ---- */

/* Adds two 4-byte packed-decimal numbers, most significant byte first. */
static void bcd_add(cw_u8 *score, const cw_u8 *points)
{
#if defined(__mc68000__)
	const cw_u8 *s = points + 4;
	cw_u8 *d = score + 4;
	int n = 3;
	__asm__ volatile("move.w #4,%%ccr\n"
	                 "1:\tabcd -(%0),-(%1)\n\t"
	                 "dbra %2,1b"
	                 : "+a"(s), "+a"(d), "+d"(n)
	                 :
	                 : "cc", "memory");
#else
	int carry = 0;
	for (int i = 3; i >= 0; i--) {
		int lo = (score[i] & 15) + (points[i] & 15) + carry;
		int hi = (score[i] >> 4) + (points[i] >> 4);
		if (lo > 9) {
			lo -= 10;
			hi++;
		}
		carry = hi > 9;
		if (carry)
			hi -= 10;
		score[i] = (cw_u8)(hi << 4 | lo);
	}
#endif
}

static cw_u32 part_bcd(void)
{
	cw_u8 score[4] = {0, 0, 0, 0};
	for (int i = 0; i < 8; i++) {
		cw_u32 v = rng() % 100000;
		cw_u8 points[4];
		/* Packed decimal of v, two digits a byte. */
		for (int k = 3; k >= 0; k--) {
			cw_u32 two = v % 100;
			v /= 100;
			points[k] = (cw_u8)((two / 10) << 4 | two % 10);
		}
		bcd_add(score, points);
	}
	return (cw_u32)score[0] << 24 | (cw_u32)score[1] << 16 | (cw_u32)score[2] << 8 | score[3];
}

/* ---- the whole run ---- */

static volatile cw_u32 interrupt_noise;

/* Interrupts do their own work on their own data; the answer must not
   depend on when they come. */
void cwork_interrupt(int level)
{
	cw_u32 v = interrupt_noise;
	for (int i = 0; i < level; i++)
		v = v * 5 + (cw_u32)i;
	interrupt_noise = v;
}

unsigned int cwork(void)
{
	rng_state = 0x12345678u;
	cw_u32 h = part_crc();
	h = mix(h, part_sieve());
	h = mix(h, part_records());
	h = mix(h, part_vm());
	h = mix(h, part_arith());
	h = mix(h, part_recursion());
	h = mix(h, part_text());
	h = mix(h, part_bcd());
	return h;
}

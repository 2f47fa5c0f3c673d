/* A game-like workload for the benchmarks: the kind of code a game runs
   each frame. Actors driven by byte-code scripts (a switch dispatch), box
   collisions between every pair, a display list sorted through a comparison
   function, a recursive flood fill over a tile map, and a score panel
   formatted in decimal (division by ten). The line interrupt (level 4)
   steps a raster table, the vblank interrupt (level 6) paces the ticks.

   The state carries over from tick to tick; tick t depends on nothing but
   the ticks before it, never on when an interrupt came. The same file built
   for the host (bench/game/game_check.cpp) gives the hash every tick must
   leave. GAME_ACTORS sizes the work: GAME_BUSY_ACTORS keep the CPU busy for
   more than a frame a tick; GAME_IDLE_ACTORS leave most of each frame
   waiting in STOP for the next vblank. Valid as C and as C++. */

#include <stdint.h>

#include "game_map.h"

#ifndef GAME_ACTORS
#define GAME_ACTORS GAME_BUSY_ACTORS
#endif

typedef uint8_t g_u8;
typedef int8_t g_s8;
typedef uint16_t g_u16;
typedef int16_t g_s16;
typedef uint32_t g_u32;
typedef int32_t g_s32;

static g_u32 g_mix(g_u32 h, g_u32 v)
{
	h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2);
	return h;
}

static g_u32 g_seed;

/* A linear congruential generator, its low bits stirred by the high ones. */
static g_u32 g_rand(void)
{
	g_seed = g_seed * 1664525u + 1013904223u;
	return g_seed ^ g_seed >> 15;
}

/* ---- actors and their scripts ---- */

enum {
	OP_END,    /* the step ends here */
	OP_MOVE,   /* position += velocity */
	OP_SETV,   /* velocity = the next two signed bytes */
	OP_TURN,   /* velocity a quarter turn */
	OP_RANDV,  /* a random velocity up to the next byte */
	OP_BOUNCE, /* off the edges of the field */
	OP_WAIT,   /* the step ends; the script resumes after n more ticks */
	OP_LOOP,   /* repeat the part up to the next OP_NEXT n times */
	OP_NEXT,
	OP_NEAR,  /* jump to the next byte when within a distance of actor 0 */
	OP_SCORE, /* score += the next byte */
	OP_JUMP   /* to the next byte */
};

#define FIELD_W 320
#define FIELD_H 224

static const g_u8 script_drifter[] = {OP_RANDV,  3,       OP_LOOP, 6,       OP_MOVE,
                                      OP_BOUNCE, OP_NEXT, OP_END,  OP_JUMP, 2};
static const g_u8 script_patrol[] = {OP_SETV,   2,       0,       OP_LOOP, 4,       OP_MOVE, OP_MOVE,
                                     OP_BOUNCE, OP_NEXT, OP_TURN, OP_END,  OP_JUMP, 3};
static const g_u8 script_chaser[] = {OP_NEAR, 9,         OP_RANDV, 5,       OP_MOVE, OP_BOUNCE, OP_END,
                                     OP_JUMP, 0,         OP_SCORE, 3,       OP_WAIT, 2,         OP_TURN,
                                     OP_MOVE, OP_BOUNCE, OP_END,   OP_JUMP, 0};
static const g_u8 script_sleeper[] = {OP_WAIT,   3,        OP_SETV, (g_u8)-1, 1,       OP_MOVE,
                                      OP_BOUNCE, OP_SCORE, 1,       OP_END,   OP_JUMP, 0};
static const g_u8 *const scripts[4] = {script_drifter, script_patrol, script_chaser, script_sleeper};

/* Word fields only: the cross compiler merges neighbouring byte stores
   into a long store even at an odd address, an address error on a 68000. */
struct actor {
	g_s16 x, y, vx, vy;
	g_u16 id, hp;
	g_u16 kind, pc, wait, loops, loop_pc;
	g_u32 score;
};

static struct actor actors[GAME_ACTORS];

static int g_abs(int v)
{
	return v < 0 ? -v : v;
}

static void actor_spawn(struct actor *a, g_u16 id)
{
	g_u32 r = g_rand();
	a->x = (g_s16)(r % FIELD_W);
	a->y = (g_s16)((r >> 9) % FIELD_H);
	a->vx = a->vy = 0;
	a->id = id;
	a->hp = (g_u16)(3 + (r >> 20) % 5);
	a->kind = (g_u16)(id == 0 ? 1 : (r >> 24) % 4);
	a->pc = a->wait = a->loops = a->loop_pc = 0;
}

/* One step of an actor's script: byte codes until one ends the step. */
static void actor_step(struct actor *a)
{
	if (a->wait) {
		a->wait--;
		return;
	}
	const g_u8 *code = scripts[a->kind];
	for (int budget = 24; budget; budget--) {
		g_u8 op = code[a->pc++];
		switch (op) {
		case OP_END:
			return;
		case OP_MOVE:
			a->x = (g_s16)(a->x + a->vx);
			a->y = (g_s16)(a->y + a->vy);
			break;
		case OP_SETV:
			a->vx = (g_s8)code[a->pc];
			a->vy = (g_s8)code[a->pc + 1];
			a->pc = (g_u16)(a->pc + 2);
			break;
		case OP_TURN: {
			g_s16 t = a->vx;
			a->vx = (g_s16)-a->vy;
			a->vy = t;
			break;
		}
		case OP_RANDV: {
			int span = code[a->pc++];
			g_u32 r = g_rand();
			a->vx = (g_s16)((int)(r % (2 * span + 1)) - span);
			a->vy = (g_s16)((int)((r >> 16) % (2 * span + 1)) - span);
			break;
		}
		case OP_BOUNCE:
			if (a->x < 0 || a->x >= FIELD_W) {
				a->x = (g_s16)(a->x < 0 ? 0 : FIELD_W - 1);
				a->vx = (g_s16)-a->vx;
			}
			if (a->y < 0 || a->y >= FIELD_H) {
				a->y = (g_s16)(a->y < 0 ? 0 : FIELD_H - 1);
				a->vy = (g_s16)-a->vy;
			}
			break;
		case OP_WAIT:
			a->wait = code[a->pc++];
			return;
		case OP_LOOP:
			a->loops = code[a->pc++];
			a->loop_pc = a->pc;
			break;
		case OP_NEXT:
			if (--a->loops)
				a->pc = a->loop_pc;
			break;
		case OP_NEAR: {
			g_u8 target = code[a->pc++];
			if (g_abs(a->x - actors[0].x) < 48 && g_abs(a->y - actors[0].y) < 48)
				a->pc = target;
			break;
		}
		case OP_SCORE:
			a->score += code[a->pc++];
			break;
		case OP_JUMP:
			a->pc = code[a->pc];
			break;
		default:
			a->pc = 0;
			return;
		}
	}
}

/* Every pair whose 16-pixel boxes overlap: both lose a point of health and
   score the other's kind; an actor out of health comes back elsewhere. */
static g_u32 collide(void)
{
	g_u32 hits = 0;
	for (int i = 0; i < GAME_ACTORS; i++)
		for (int j = i + 1; j < GAME_ACTORS; j++) {
			struct actor *a = &actors[i], *b = &actors[j];
			if (g_abs(a->x - b->x) < 16 && g_abs(a->y - b->y) < 16) {
				a->hp--;
				b->hp--;
				a->score += b->kind + 1u;
				b->score += a->kind + 1u;
				hits = hits * 31 + (g_u32)(i << 8 | j);
			}
		}
	for (int i = 0; i < GAME_ACTORS; i++)
		if ((g_s16)actors[i].hp <= 0)
			actor_spawn(&actors[i], actors[i].id);
	return hits;
}

/* ---- the display list, sorted through a comparison function ---- */

typedef int (*order_fn)(const struct actor *, const struct actor *);

static int by_depth(const struct actor *a, const struct actor *b)
{
	if (a->y != b->y)
		return a->y - b->y;
	return a->id - b->id;
}

static int by_layer(const struct actor *a, const struct actor *b)
{
	if (a->kind != b->kind)
		return a->kind - b->kind;
	if (a->x != b->x)
		return a->x - b->x;
	return a->id - b->id;
}

static struct actor *display[GAME_ACTORS];
static struct actor *scratch[GAME_ACTORS];

/* A merge sort: stable, and recursive. */
static void sort_display(struct actor **v, int n, order_fn before)
{
	if (n < 2)
		return;
	int half = n / 2;
	sort_display(v, half, before);
	sort_display(v + half, n - half, before);
	int i = 0, j = half, k = 0;
	while (i < half && j < n)
		scratch[k++] = before(v[j], v[i]) < 0 ? v[j++] : v[i++];
	while (i < half)
		scratch[k++] = v[i++];
	while (j < n)
		scratch[k++] = v[j++];
	for (k = 0; k < n; k++)
		v[k] = scratch[k];
}

/* ---- the tile map: where actor 0 can walk, by a recursive flood fill ---- */

/* A smaller map for a small cast. */
#define MAP_W (GAME_ACTORS >= 16 ? 16 : 8)
#define MAP_H (GAME_ACTORS >= 16 ? 12 : 6)

static g_u8 maze[MAP_H][MAP_W];  /* 1: a wall */
static g_u8 tiles[MAP_H][MAP_W]; /* 1: a wall or an actor, 2: reached */

static int fill(int x, int y)
{
	if (x < 0 || y < 0 || x >= MAP_W || y >= MAP_H || tiles[y][x])
		return 0;
	tiles[y][x] = 2;
	return 1 + fill(x + 1, y) + fill(x - 1, y) + fill(x, y + 1) + fill(x, y - 1);
}

/* The cell of a coordinate: actors stand inside the field after every
   step, but a tile index is never taken on trust. */
static int cell(int v, int field, int cells)
{
	v = v < 0 ? 0 : v >= field ? field - 1 : v;
	return v * cells / field;
}

static g_u32 reachable(g_u32 tick)
{
	/* The walls shift every 64 ticks. */
	if (tick % 64 == 0)
		for (int y = 0; y < MAP_H; y++)
			for (int x = 0; x < MAP_W; x++)
				maze[y][x] = (g_u8)((x * 7 + y * 5 + (int)(tick >> 6)) % 11 == 0);
	for (int y = 0; y < MAP_H; y++)
		for (int x = 0; x < MAP_W; x++)
			tiles[y][x] = maze[y][x];
	for (int i = 1; i < GAME_ACTORS; i++)
		tiles[cell(actors[i].y, FIELD_H, MAP_H)][cell(actors[i].x, FIELD_W, MAP_W)] = 1;
	int x0 = cell(actors[0].x, FIELD_W, MAP_W), y0 = cell(actors[0].y, FIELD_H, MAP_H);
	tiles[y0][x0] = 0;
	return (g_u32)fill(x0, y0);
}

/* ---- the score panel, in decimal ---- */

static char panel[GAME_ACTORS + 2][12];

/* v in decimal, right-aligned in width characters (the leading ones
   spaces); returns the number of digits. */
static int format_decimal(char *out, g_u32 v, int width)
{
	int digits = 0;
	for (int i = width - 1; i >= 0; i--) {
		if (v || !digits) {
			out[i] = (char)('0' + v % 10);
			v /= 10;
			digits++;
		} else
			out[i] = ' ';
	}
	out[width] = 0;
	return digits;
}

static g_u32 draw_panel(g_u32 tick)
{
	g_u32 total = 0, h = 0;
	for (int i = 0; i < GAME_ACTORS; i++) {
		h += (g_u32)format_decimal(panel[i], display[i]->score, 10);
		total += display[i]->score;
	}
	format_decimal(panel[GAME_ACTORS], total, 10);
	/* The time as minutes and seconds at sixty ticks a second. */
	char *t = panel[GAME_ACTORS + 1];
	format_decimal(t, tick / 3600, 3);
	t[3] = ':';
	g_u32 s = tick / 60 % 60;
	t[4] = (char)('0' + s / 10);
	t[5] = (char)('0' + s % 10);
	t[6] = 0;
	for (int i = 0; i < GAME_ACTORS + 2; i++)
		for (const char *p = panel[i]; *p; p++)
			h = h * 33 + (g_u8)*p;
	return h;
}

/* ---- the whole tick ---- */

static void game_reset(void)
{
	g_seed = 0x2545f491u;
	for (int i = 0; i < GAME_ACTORS; i++) {
		actor_spawn(&actors[i], (g_u16)i);
		actors[i].score = 0;
		display[i] = &actors[i];
	}
}

/* Tick t (from 0), after the ticks before it; returns its hash. */
static g_u32 game_tick(g_u32 tick)
{
	for (int i = 0; i < GAME_ACTORS; i++)
		actor_step(&actors[i]);
	g_u32 h = g_mix(tick, collide());
	sort_display(display, GAME_ACTORS, tick & 1 ? by_layer : by_depth);
	for (int i = 0; i < GAME_ACTORS; i++)
		h = g_mix(h, (g_u32)display[i]->id << 16 | (g_u16)display[i]->x);
	h = g_mix(h, reachable(tick));
	return g_mix(h, draw_panel(tick));
}

/* ---- the interrupts' own work, on their own data ---- */

static g_u16 raster[8]; /* a scroll offset for each band of lines */

/* The line interrupt steps the raster table; the value it leaves after
   the n-th call is line_work(n). */
static inline g_u32 line_step(g_u32 work)
{
	for (int i = 0; i < 8; i++)
		raster[i] = (g_u16)(raster[i] + i + 1);
	return work * 3 + raster[work & 7];
}

/* The vblank interrupt: an LFSR of the kind that drives sound. */
static inline g_u32 vblank_step(g_u32 work)
{
	for (int i = 0; i < 4; i++)
		work = (work >> 1) ^ (-(work & 1) & 0xa3000000u);
	return work;
}

#define GAME_VBLANK_SEED 0x1234567u

#if defined(__mc68000__)

#define WORD(address) (*(volatile g_u16 *)(address))
#define LONG(address) (*(volatile g_u32 *)(address))

void *memcpy(void *dst, const void *src, unsigned long n);
void *memset(void *dst, int c, unsigned long n);
extern char _data_load[], _data_start[], _data_end[], _bss_start[], _bss_end[];

void game_line_irq(void)
{
	LONG(GAME_LINE_WORK) = line_step(LONG(GAME_LINE_WORK));
	LONG(GAME_LINE_IRQS) += 1;
}

void game_vblank_irq(void)
{
	LONG(GAME_VBLANK_WORK) = vblank_step(LONG(GAME_VBLANK_WORK));
	LONG(GAME_VBLANK_IRQS) += 1;
}

static void publish(g_u32 tick, g_u32 hash)
{
	g_u32 slot = GAME_SLOTS + tick % 2 * GAME_SLOT_BYTES;
	WORD(slot + GAME_SLOT_MARK) = 0;
	LONG(slot + GAME_SLOT_TICK) = tick;
	LONG(slot + GAME_SLOT_HASH) = hash;
	WORD(slot + GAME_SLOT_MARK) = GAME_SLOT_DONE;
}

/* Entered from the start-up code with interrupts masked. */
void game_main(void)
{
	memcpy(_data_start, _data_load, (unsigned long)(_data_end - _data_start));
	memset(_bss_start, 0, (unsigned long)(_bss_end - _bss_start));
	memset((void *)GAME_RAM, 0, GAME_MAILBOX_BYTES);
	LONG(GAME_ACTORS_AT) = GAME_ACTORS;
	LONG(GAME_VBLANK_WORK) = GAME_VBLANK_SEED;
	game_reset();
	__asm__ volatile("move.w #0x2000,%%sr" ::: "memory");
	g_u32 seen = 0;
	for (g_u32 tick = 0;; tick++) {
		publish(tick + 1, game_tick(tick));
		/* The next tick starts at the next vblank: wait for it unless it
		   came while this tick ran. */
		if (LONG(GAME_VBLANK_IRQS) != seen)
			LONG(GAME_LATE_TICKS) += 1;
		while (LONG(GAME_VBLANK_IRQS) == seen)
			__asm__ volatile("stop #0x2000" ::: "memory");
		seen = LONG(GAME_VBLANK_IRQS);
	}
}

#endif

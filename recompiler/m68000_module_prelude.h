// clang-format off
/* The C that only compiled modules see: integer types, the module's copy of
   the device record, the bus calls and the micro-step exits. Never included by
   the host code: tools/gen_m68k_templates pastes the blocks into the module
   header, around the record and helper blocks of cpu68k/. */
#error "module text only, pasted into compiled modules by tools/gen_m68k_templates"

/*@block types*/
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;
typedef unsigned char bool;
#define true 1
#define false 0
typedef unsigned char m68k_bool;
/*@end*/

/*@block copy*/
typedef m68k_regs R;
/* The module works on its own copy of the device record, a local of m: TinyCC
   then reaches every field at a fixed offset of the frame, without the
   pointer or the global-offset-table load a store through a pointer or to a
   static costs it. The copy is taken on entry and written back on every
   return; P is the device's record. pg and pw hold the page of a plain-memory
   access. */
static R *P;
#define MODULE_LOCALS R L; const u16 *pg; u16 *pw;
#define S (&L)
#define copy_in() (L = *P)
#define copy_out(n) (*P = L, (n))
/*@end*/

/*@block bus*/
/* The board's bus handlers read and may change the cycle count (scheduler
   synchronisation, autovector timing) on the device record itself, so these
   three fields travel to the device before each access and back after it. */
#define BUS_OUT(st) (P->m_icount = (st)->m_icount, P->m_access_to_be_redone = (st)->m_access_to_be_redone, P->m_last_vpa_time = (st)->m_last_vpa_time)
#define BUS_IN(st) ((st)->m_icount = P->m_icount, (st)->m_access_to_be_redone = P->m_access_to_be_redone, (st)->m_last_vpa_time = P->m_last_vpa_time)
static u16 bus_rd(R *st, u32 a, u16 m) { u16 v; BUS_OUT(st); v = P->m_bus_read16(P->m_bus_ctx, a, m); BUS_IN(st); return v; }
static void bus_wr(R *st, u32 a, u16 d, u16 m) { BUS_OUT(st); P->m_bus_write16(P->m_bus_ctx, a, d, m); BUS_IN(st); }
static u16 rd_op(R *st, u32 a) { return bus_rd(st, a & 0xfffffe, 0xffff); }
static u16 rd_op_m(R *st, u32 a, u16 m) { return bus_rd(st, a & 0xfffffe, m); }
static u16 rd_prog(R *st, u32 a) { return bus_rd(st, a & 0xfffffe, 0xffff); }
static u16 rd_prog_m(R *st, u32 a, u16 m) { return bus_rd(st, a & 0xfffffe, m); }
static u16 rd_cpu(R *st, u32 a) { return bus_rd(st, (a & 0xfffffe) | 0x1000000, 0xffff); }
static u16 rd_cpu_m(R *st, u32 a, u16 m) { return bus_rd(st, (a & 0xfffffe) | 0x1000000, m); }
static void wr_prog(R *st, u32 a, u16 d) { bus_wr(st, a & 0xfffffe, d, 0xffff); }
static void wr_prog_m(R *st, u32 a, u16 d, u16 m) { bus_wr(st, a & 0xfffffe, d, m); }
/* Plain-memory pages (the board's table of 4 KB pages without side effects):
   a read returns the page's word, a write stores the lanes, and neither
   touches the cycle count; any other page goes through the bus. */
struct m68000_pages { const u16 *read[4096]; u16 *write[4096]; };
#define PAGE_R(st, a) ((st)->m_pages ? (st)->m_pages->read[((a) >> 12) & 0xfff] : 0)
#define PAGE_W(st, a) ((st)->m_pages ? (st)->m_pages->write[((a) >> 12) & 0xfff] : 0)
#define PAGE_WORD(a) (((a) & 0xffe) >> 1)
/*@end*/

/*@block exits*/
#define yield_(c, a, b) m68k_yield(S, c, a, b)
#define aerr_() m68k_aerr(S)
/*@end*/

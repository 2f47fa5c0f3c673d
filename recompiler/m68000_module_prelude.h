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
/* The module works on its own static copy of the device record: TinyCC then
   addresses every field directly instead of through a pointer. The copy is
   taken on entry and written back on every return. */
static R G;
static R *P;
#define S (&G)
static void copy_in(void) { G = *P; }
static int copy_out(int n) { *P = G; return n; }
/*@end*/

/*@block bus*/
/* The board's bus handlers read and may change the cycle count (scheduler
   synchronisation, autovector timing) on the device record itself, so these
   three fields travel to the device before each access and back after it. */
#define BUS_OUT (P->m_icount = G.m_icount, P->m_access_to_be_redone = G.m_access_to_be_redone, P->m_last_vpa_time = G.m_last_vpa_time)
#define BUS_IN (G.m_icount = P->m_icount, G.m_access_to_be_redone = P->m_access_to_be_redone, G.m_last_vpa_time = P->m_last_vpa_time)
static u16 bus_rd(u32 a, u16 m) { u16 v; BUS_OUT; v = P->m_bus_read16(P->m_bus_ctx, a, m); BUS_IN; return v; }
static void bus_wr(u32 a, u16 d, u16 m) { BUS_OUT; P->m_bus_write16(P->m_bus_ctx, a, d, m); BUS_IN; }
static u16 rd_op(R *st, u32 a) { return bus_rd(a & 0xfffffe, 0xffff); }
static u16 rd_op_m(R *st, u32 a, u16 m) { return bus_rd(a & 0xfffffe, m); }
static u16 rd_prog(R *st, u32 a) { return bus_rd(a & 0xfffffe, 0xffff); }
static u16 rd_prog_m(R *st, u32 a, u16 m) { return bus_rd(a & 0xfffffe, m); }
static u16 rd_cpu(R *st, u32 a) { return bus_rd((a & 0xfffffe) | 0x1000000, 0xffff); }
static u16 rd_cpu_m(R *st, u32 a, u16 m) { return bus_rd((a & 0xfffffe) | 0x1000000, m); }
static void wr_prog(R *st, u32 a, u16 d) { bus_wr(a & 0xfffffe, d, 0xffff); }
static void wr_prog_m(R *st, u32 a, u16 d, u16 m) { bus_wr(a & 0xfffffe, d, m); }
/*@end*/

/*@block exits*/
#define yield_(c, a, b) m68k_yield(S, c, a, b)
#define aerr_() m68k_aerr(S)
/*@end*/

// clang-format off
/* The C of compiled modules beyond the record and the helpers: integer
   types, the module's copy of the device record, the bus calls and the
   micro-step exits. Never included as a header: tools/gen_m68k_templates
   pastes the blocks into the module header, around the record and helper
   blocks of cpu68k/, and the bus blocks into the host's access functions
   (m68k_templates.cpp), the only place the bus calls are defined. */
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
/* The module works on its own copy of the device record, L: m passes the
   record by value to mc, the function that holds the blocks (a dispatcher
   passes its copy on to another module's mc the same way). TinyCC then
   reaches every field at a fixed offset of the frame, without the pointer or
   the global-offset-table load a store through a pointer or to a static
   costs it; as an argument the copy lies above the frame pointer, where the
   first 112 bytes of the record (the registers, the program counters and
   the cycle count) take one-byte offsets. The copy is written back on every
   return (by the last module of such a chain); P is the device's record,
   the one the bus handlers see (BUS_DEV). pg and pw hold the page of a
   plain-memory access of the exact code, lr and lw that of the lean code,
   as bytes, from PR and PW, the page tables as the lean code reads them
   (the module's PG is the record's table wherever lean code runs). */
/*: L, mc's first parameter, is the module's copy of the device record: TinyCC
   reaches its fields at fixed offsets of the frame, with no pointer to load.
   P is the device record itself, the one the board's bus handlers see; the
   copy is written back to it on every return (copy_out). Around each bus
   access the host's bus call carries the cycle count, the redo flag and the
   last VPA time from the copy to P and back, since the handlers read and may
   change them there (scheduler synchronisation, autovector timing). */
static R *P;
#define BUS_DEV P
#define MODULE_LOCALS const u8 *lr; u8 *lw; \
	const u8 *PR = (const u8 *)PG->read, *PW = (const u8 *)PG->write;
#define MODULE_EXACT_LOCALS const u16 *pg; u16 *pw;
#define S (&L)
#define copy_out(n) (*P = L, (n))
/*@end*/

/*@block pages*/
/* The board's table of plain-memory pages, as the device record points to it. */
struct m68000_pages { const u16 *read[4096]; u16 *write[4096]; };
/*@end*/

/*@block bus*/
/* Bus accesses of a record copy st whose device is dev (BUS_DEV: in a
   module the device record P, in the host's access functions their
   parameter). bus_rd and bus_wr are compiled into the host once (the block
   bus_calls below) and modules call them, as they call the helpers: a
   module compiles a declaration instead of a definition, and the host's
   copy is optimised. */
u16 bus_rd(R *st, R *dev, u32 a, u16 m);
void bus_wr(R *st, R *dev, u32 a, u16 d, u16 m);
#define rd_op(st, a) bus_rd(st, BUS_DEV, (a) & 0xfffffe, 0xffff)
#define rd_op_m(st, a, m) bus_rd(st, BUS_DEV, (a) & 0xfffffe, m)
#define rd_prog(st, a) bus_rd(st, BUS_DEV, (a) & 0xfffffe, 0xffff)
#define rd_prog_m(st, a, m) bus_rd(st, BUS_DEV, (a) & 0xfffffe, m)
#define rd_cpu(st, a) bus_rd(st, BUS_DEV, ((a) & 0xfffffe) | 0x1000000, 0xffff)
#define rd_cpu_m(st, a, m) bus_rd(st, BUS_DEV, ((a) & 0xfffffe) | 0x1000000, m)
#define wr_prog(st, a, d) bus_wr(st, BUS_DEV, (a) & 0xfffffe, d, 0xffff)
#define wr_prog_m(st, a, d, m) bus_wr(st, BUS_DEV, (a) & 0xfffffe, d, m)
/* A word write at an odd address never reaches the bus; a bus trace is told
   of it (the record's m_bus_write_aborted16) where the write would start. */
void bus_wr_aborted(R *st, R *dev, u32 a, u16 d);
#define wr_aborted(st, a, d) bus_wr_aborted(st, BUS_DEV, (a) & 0xfffffe, d)
/* Plain-memory pages (the board's table of 4 KB pages without side effects):
   a read returns the page's word, a write stores the lanes, and neither
   touches the cycle count; any other page goes through the bus. */
#define PAGE_R(st, a) ((st)->m_pages ? (st)->m_pages->read[((a) >> 12) & 0xfff] : 0)
#define PAGE_W(st, a) ((st)->m_pages ? (st)->m_pages->write[((a) >> 12) & 0xfff] : 0)
#define PAGE_WORD(a) (((a) & 0xffe) >> 1)
/*@end*/

/*@block bus_calls*/
/* The two bus calls, host only (BUS_CALL keeps them out of line, off the
   plain-page path). The board's bus handlers read and may change the cycle
   count (scheduler synchronisation, autovector timing) on the device record
   itself, so these three fields travel to the device before each access
   and back after it. */
#define BUS_OUT(st, dev) ((dev)->m_icount = (st)->m_icount, (dev)->m_access_to_be_redone = (st)->m_access_to_be_redone, (dev)->m_last_vpa_time = (st)->m_last_vpa_time)
#define BUS_IN(st, dev) ((st)->m_icount = (dev)->m_icount, (st)->m_access_to_be_redone = (dev)->m_access_to_be_redone, (st)->m_last_vpa_time = (dev)->m_last_vpa_time)
BUS_CALL u16 bus_rd(R *st, R *dev, u32 a, u16 m) { u16 v; BUS_OUT(st, dev); v = dev->m_bus_read16(dev->m_bus_ctx, a, m); BUS_IN(st, dev); return v; }
BUS_CALL void bus_wr(R *st, R *dev, u32 a, u16 d, u16 m) { BUS_OUT(st, dev); dev->m_bus_write16(dev->m_bus_ctx, a, d, m); BUS_IN(st, dev); }
BUS_CALL void bus_wr_aborted(R *st, R *dev, u32 a, u16 d) { if (dev->m_bus_write_aborted16) { BUS_OUT(st, dev); dev->m_bus_write_aborted16(dev->m_bus_ctx, a, d, 0xffff); BUS_IN(st, dev); } }
/*@end*/

/*@block exits*/
#define yield_(c, a, b) m68k_yield(S, c, a, b)
#define aerr_() m68k_aerr(S)
/* The next instruction's constant from the table of every opcode's constant
   (FTU, given to the module by setup), instead of the helper's switch. */
#define set_ftu_const(st) ((st)->m_ftu = FTU[(st)->m_ird])
/*@end*/

// The 68000's memory map: the page table of the image and the work RAM, the
// read function with the autovector acknowledge, and the write function.
#include "board/pgm_board.h"

void pgm_board_map_pages(pgm_board &board)
{
	m68000_pages &pages = board.m_pages;
	for (u32 p = 0; p < m68000_pages::count; p++) {
		pages.read[p] = nullptr;
		pages.write[p] = nullptr;
	}
	for (u32 p = 0; p < (PGM_IMAGE_BYTES >> m68000_pages::shift); p++)
		pages.read[p] = board.m_program + p * m68000_pages::words_per_page;
	constexpr u32 ram_pages = PGM_RAM_BYTES >> m68000_pages::shift;
	for (u32 p = PGM_RAM_BASE >> m68000_pages::shift; p < (PGM_RAM_MIRROR_END >> m68000_pages::shift);
	     p++) {
		u16 *words = board.m_work_ram + (p % ram_pages) * m68000_pages::words_per_page;
		pages.read[p] = words;
		pages.write[p] = words;
	}
}

namespace
{

// The autovector acknowledge: the 68000 waits for the E clock (a tenth of
// its clock) before the board answers. The wait is counted from the slot's
// cycle time; when the rest of the budget does not cover it, the budget ends
// and the CPU reads again in the next slice.
u16 acknowledge(pgm_board &board, u32 address, u16 mem_mask)
{
	if ((address & 0xffffff) <= 0xfffff1 || !(mem_mask & 0x00ff))
		return 0;
	m68000_cpu &cpu = board.m_maincpu;
	const cpu_slot &slot = board.m_maincpu_slot;
	u64 now = slot.total + u64(s64(slot.running) - cpu.m_icount);
	if (cpu.m_last_vpa_time < now)
		cpu.m_last_vpa_time = now - now % 10 + (now % 10 > 6 ? 20 : 10);
	// Unsigned throughout: a clock far ahead of now is a long wait, never a
	// negative one that would hand the CPU cycles.
	u64 wait = cpu.m_last_vpa_time - now;
	if (cpu.m_icount > 0 && wait < u64(cpu.m_icount)) {
		cpu.m_icount -= s32(wait) + 1;
		return u16(0x18 | ((address & 0xffffff) - 0xfffff0) >> 1);
	}
	if (cpu.m_icount > 0)
		cpu.m_icount = 0;
	cpu.m_access_to_be_redone = 1;
	return 0;
}

} // namespace

u16 pgm_main_read16(void *ctx, u32 address, u16 mem_mask)
{
	pgm_board &board = *static_cast<pgm_board *>(ctx);
	if (address & 0x1000000)
		return acknowledge(board, address, mem_mask);
	address &= 0xfffffe;
	const u16 *page = board.m_pages.read[m68000_pages::page_of(address)];
	return page ? page[m68000_pages::word_in_page(address)] : 0;
}

void pgm_main_write16_thunk(void *ctx, u32 address, u16 data, u16 mem_mask)
{
	pgm_main_write16(*static_cast<pgm_board *>(ctx), address, data, mem_mask);
}

void pgm_main_write16(pgm_board &board, u32 address, u16 data, u16 mem_mask)
{
	address &= 0xfffffe;
	u16 *page = board.m_pages.write[m68000_pages::page_of(address)];
	if (!page)
		return;
	u16 &word = page[m68000_pages::word_in_page(address)];
	word = u16((word & ~mem_mask) | (data & mem_mask));
}

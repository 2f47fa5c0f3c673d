// The test machine over the program rig: ROM at 0, 64 KB of RAM at
// 0x100000, nothing else answering, plus the page table a board gives for
// its plain memory (the image for reading, the RAM for both).
#include <cstring>

#include "board/state_reader.h"
#include "tests/fuzz/test_machine.h"
#include "tests/program_rig.h"

namespace fuzz
{

namespace
{

// Past the end of RAM at 0x10ffff; where the image doesn't reach, the rig reads 0xffff and drops
// writes, and the access is logged.
constexpr u32 UNMAPPED = 0x400000;

// Puts its own bus callbacks in front of the rig's: each forwards the access, then logs it unless
// the page table marks the address as plain memory. The table is built even when the CPU doesn't
// get it, so the log leaves out the same accesses with pages on or off.
class rig_machine : public test_machine
{
public:
	rig_machine(const std::vector<u16> &image, const machine_options &o)
	    : rig_(whole_pages(image), o.compiled), pages_(std::make_unique<m68000_pages>())
	{
		std::memset(pages_.get(), 0, sizeof(m68000_pages));
		for (u32 a = 0; a < rig_.rom.size() * 2; a += 1u << m68000_pages::shift)
			pages_->read[a >> m68000_pages::shift] = &rig_.rom[a / 2];
		// RAM alone gets write entries, so a write into the image still goes to the bus and is
		// logged, though the rig drops it.
		for (u32 a = 0; a < program_rig::RAM_BYTES; a += 1u << m68000_pages::shift) {
			u32 p = (program_rig::RAM_BASE + a) >> m68000_pages::shift;
			pages_->read[p] = pages_->write[p] = &rig_.ram[a / 2];
		}
		// Replaces the callbacks the rig's constructor set; the context is now this object, which
		// must therefore stay at its address.
		rig_.cpu.m_bus = {&read16, &write16, this};
		rig_.cpu.m_pages = o.pages ? pages_.get() : nullptr;
	}

	bool power_on(const std::vector<u32> &seeds, std::string &error) override
	{
		if (rig_.power_on(seeds))
			return true;
		error = rig_.error;
		return false;
	}

	void run(s32 cycles) override { rig_.slice(cycles); }

	void set_line(int line, int state) override
	{
		// The slot keeps the exact state, hold included; the CPU sees just 0 or 1.
		rig_.slot.line_state[line] = state;
		rig_.cpu.set_input(line, state == cpu_slot::LINE_CLEAR ? 0 : 1);
	}

	// Succeeds at once when nothing is queued or the machine is interpreted.
	bool compile_pending(std::string &error) override
	{
		if (unwatched([&] { return rig_.end_frame(); }))
			return true;
		error = rig_.error;
		return false;
	}

	// The order here is the format load expects: CPU, RAM low byte first, cycle total, one byte
	// per line.
	void save(std::vector<u8> &out) const override
	{
		rig_.cpu.save_state(out);
		for (u16 w : rig_.ram) {
			out.push_back(u8(w));
			out.push_back(u8(w >> 8));
		}
		put(out, rig_.slot.total);
		for (int s : rig_.slot.line_state)
			out.push_back(u8(s));
	}

	// The CPU is restored before the rest is checked, so after a false return it may already be
	// changed while RAM, total and lines are not.
	bool load(const std::vector<u8> &in) override
	{
		state_reader reader(in.data(), in.size());
		if (!rig_.cpu.load_state(reader))
			return false;
		std::vector<u8> ram(rig_.ram.size() * 2);
		reader.read(ram.data(), ram.size());
		u64 total = 0;
		reader.read(&total, sizeof total);
		u8 lines[cpu_slot::LINE_COUNT];
		reader.read(lines, sizeof lines);
		// Both a short buffer and leftover bytes are refused.
		if (reader.error || reader.remaining())
			return false;
		for (size_t i = 0; i < rig_.ram.size(); i++)
			rig_.ram[i] = u16(ram[2 * i] | ram[2 * i + 1] << 8);
		rig_.slot.total = total;
		for (int i = 0; i < cpu_slot::LINE_COUNT; i++)
			rig_.slot.line_state[i] = lines[i];
		return true;
	}

	m68000_cpu &cpu() override { return rig_.cpu; }
	u64 cycles() const override { return rig_.slot.total; }
	const u16 *ram() const override { return rig_.ram.data(); }
	u16 *ram() override { return rig_.ram.data(); }
	u32 ram_words() const override { return u32(rig_.ram.size()); }

private:
	program_rig::rig rig_;

	// The image padded to whole pages with what the rig reads past it.
	static std::vector<u16> whole_pages(std::vector<u16> image)
	{
		constexpr size_t page_words = (1u << m68000_pages::shift) / 2;
		// A page entry covers a full page, so a partial last page would let reads run past the
		// vector. One word over a page grows to two pages; an empty image stays empty.
		image.resize((image.size() + page_words - 1) / page_words * page_words, 0xffff);
		return image;
	}

	std::unique_ptr<m68000_pages> pages_;

	static void put(std::vector<u8> &out, u64 v)
	{
		for (int i = 0; i < 8; i++)
			out.push_back(u8(v >> (8 * i)));
	}

	// Plain memory: reads of the image and of RAM, writes of RAM.
	bool plain(u32 address, bool write) const
	{
		const m68000_pages &p = *pages_;
		u32 page = (address & 0xffffff) >> m68000_pages::shift;
		// Bit 24 marks CPU space, so interrupt acknowledges never count as plain.
		return !(address & 0x1000000) && (write ? p.write[page] : p.read[page]) != nullptr;
	}

	bus_event event(u32 address, u16 data, u16 mask, bool write, u64 at) const
	{
		bus_event e;
		e.address = address;
		e.data = data;
		e.mask = mask;
		e.write = write;
		// Read after the access, so an acknowledge that ran out of budget shows up as one to be
		// repeated.
		e.redo = rig_.cpu.m_access_to_be_redone;
		e.cycle = at;
		e.icount_after = rig_.cpu.m_icount;
		return e;
	}

	// The total grows only when a slice ends, so the cycles used so far are added: total 1000,
	// budget 100 and 60 left give 1040.
	u64 now() const { return rig_.slot.total + u64(s64(rig_.slot.running) - rig_.cpu.m_icount); }

	static u16 read16(void *ctx, u32 address, u16 mask)
	{
		rig_machine &m = *static_cast<rig_machine *>(ctx);
		// Taken before the access, because an acknowledge's wait lowers m_icount.
		u64 at = m.now();
		u16 v = program_rig::rig::read16(&m.rig_, address, mask);
		if (!m.plain(address, false))
			m.log.add(m.event(address, v, mask, false, at));
		return v;
	}

	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		rig_machine &m = *static_cast<rig_machine *>(ctx);
		u64 at = m.now();
		program_rig::rig::write16(&m.rig_, address, data, mask);
		if (!m.plain(address, true))
			m.log.add(m.event(address, data, mask, true, at));
	}
};

} // namespace

memory_map board_memory_map()
{
	return {program_rig::RAM_BASE, UNMAPPED, true};
}

std::unique_ptr<test_machine> make_machine(const std::vector<u16> &image, const machine_options &options)
{
	return std::make_unique<rig_machine>(image, options);
}

} // namespace fuzz

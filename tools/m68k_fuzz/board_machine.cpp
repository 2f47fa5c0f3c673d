// The test machine over the board: the program image at 0 (read only), 128
// KB of work RAM at 0x800000 mirrored through 0x8FFFFF, nothing else
// answering; its page table, slot, timeslices, compiles and saved states.
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/stat.h>

#include "board/pgm_board.h"
#include "tools/m68k_fuzz/board_without_pages.h"
#include "tools/m68k_fuzz/test_machine.h"

namespace fuzz
{

namespace
{

constexpr u32 UNMAPPED = 0x400000;

// PGM_RECOMP_DUMP names one folder, and every recompiler numbers its files
// from 0: of the compiled machines alive at once, the first writes into it,
// the others into folders of their own inside it (machine1, machine2, ...),
// so that none writes over another's texts.
class dump_slot
{
public:
	dump_slot()
	{
		const char *base = std::getenv("PGM_RECOMP_DUMP");
		if (!base || !*base) // empty: none, as when unset
			return;
		std::vector<bool> &taken = slots();
		while (slot_ < taken.size() && taken[slot_])
			slot_++;
		if (slot_ == taken.size())
			taken.push_back(false);
		taken[slot_] = true;
		folder_ = base;
		if (slot_ > 0) {
			folder_ += "/machine" + std::to_string(slot_);
			mkdir(folder_.c_str(), 0777);
		}
	}
	~dump_slot()
	{
		if (!folder_.empty())
			slots()[slot_] = false;
	}
	dump_slot(const dump_slot &) = delete;
	dump_slot &operator=(const dump_slot &) = delete;
	// Empty without a dump.
	const std::string &folder() const { return folder_; }

private:
	size_t slot_ = 0;
	std::string folder_;
	static std::vector<bool> &slots()
	{
		static std::vector<bool> taken;
		return taken;
	}
};

class board_machine : public test_machine
{
public:
	board_machine(const std::vector<u16> &image, const machine_options &o)
	    : board_(std::make_unique<pgm_board>()), compiled_(o.compiled), pages_(o.pages)
	{
		std::vector<u8> bytes;
		for (u16 w : image) {
			bytes.push_back(u8(w >> 8));
			bytes.push_back(u8(w));
		}
		std::string error;
		loaded_ = pgm_board_load_image(*board_, bytes.data(), bytes.size(), error);
		board_->native_enabled = o.compiled;
		if (o.compiled) {
			dump_ = std::make_unique<dump_slot>();
			if (!dump_->folder().empty())
				board_->m_recompiler.set_dump_folder(dump_->folder());
		}
		board_->m_version = -1; // no game's seed list: only the program's entries
		// Gated at two starts in two frames, or not at all: every address
		// the program reaches is compiled after the frame it ran in.
		board_->m_recompiler.set_heat_gate(o.gated ? m68000_recompiler::heat_gate{2, 2}
		                                           : m68000_recompiler::heat_gate{});
		// The modules a seed compiles are the same from run to run: the pace
		// is not learnt from the host's compile times, and the power-on
		// compiles until no seed is left rather than for a time.
		m68000_recompiler::compile_pace pace;
		pace.learn = false;
		pace.power_on_ms = std::numeric_limits<double>::infinity();
		board_->m_recompiler.set_compile_pace(pace);
	}

	bool power_on(const std::vector<u32> &seeds, std::string &error) override
	{
		if (!loaded_) {
			error = "the board refused the image";
			return false;
		}
		board_->extra_seed_addresses = seeds;
		pgm_board_power_on(*board_);
		// Modules that jump into each other are merged after a few jumps,
		// not after the many thousands that make a merge pay: the programs
		// run through merged modules as well.
		board_->m_recompiler.set_merge_rule({8, 0});
		if (compiled_ && !pgm_board_native_active(*board_)) {
			error = board_->recompiler_error;
			return false;
		}
		if (!pages_ && !drop_pages(*board_, error))
			return false;
		wire();
		return true;
	}

	void run(s32 cycles) override { pgm_board_timeslice(*board_, cycles); }
	void set_line(int line, int state) override { pgm_board_set_input(*board_, line, state); }

	bool compile_pending(std::string &error) override
	{
		if (unwatched([&] {
			    pgm_board_compile_pending(*board_);
			    return !compiled_ || pgm_board_native_active(*board_);
		    }))
			return true;
		error = board_->recompiler_error;
		return false;
	}

	void save(std::vector<u8> &out) const override { pgm_board_save_state(*board_, out); }

	bool load(const std::vector<u8> &in) override
	{
		std::string error;
		if (!pgm_board_load_state(*board_, in.data(), in.size(), error))
			return false;
		wire();
		return true;
	}

	m68000_cpu &cpu() override { return board_->m_maincpu; }
	u64 cycles() const override { return board_->m_maincpu_slot.total; }
	const u16 *ram() const override { return board_->m_work_ram; }
	u16 *ram() override { return board_->m_work_ram; }
	u32 ram_words() const override { return PGM_RAM_BYTES / 2; }

private:
	std::unique_ptr<pgm_board> board_;
	bool compiled_, pages_, loaded_ = false;
	std::unique_ptr<dump_slot> dump_; // compiled machines only

	// The board's bus, through the log; the pages only when asked for.
	void wire()
	{
		m68000_cpu &c = board_->m_maincpu;
		c.m_bus = {&read16, &write16, this};
		c.m_bus_read16 = &read16;
		c.m_bus_write16 = &write16;
		c.m_bus_ctx = this;
		if (!pages_)
			c.m_pages = nullptr;
		// Compiled code is entered at any budget: the board would leave the
		// shortest to the handlers, but they are what these runs check.
		c.m_block_min_budget = 0;
	}

	bool plain(u32 address, bool write) const
	{
		u32 page = m68000_pages::page_of(address);
		const m68000_pages &p = board_->m_pages;
		return !(address & 0x1000000) && (write ? p.write[page] : p.read[page]) != nullptr;
	}

	u64 now() const
	{
		const cpu_slot &s = board_->m_maincpu_slot;
		return s.total + u64(s64(s.running) - board_->m_maincpu.m_icount);
	}

	// An access outside plain memory goes into the log.
	void note(u32 address, u16 data, u16 mask, bool write, u64 at)
	{
		if (plain(address, write))
			return;
		bus_event e;
		e.address = address;
		e.data = data;
		e.mask = mask;
		e.write = write;
		e.redo = board_->m_maincpu.m_access_to_be_redone;
		e.cycle = at;
		e.icount_after = board_->m_maincpu.m_icount;
		log.add(e);
	}

	static u16 read16(void *ctx, u32 address, u16 mask)
	{
		board_machine &m = *static_cast<board_machine *>(ctx);
		u64 at = m.now();
		u16 v = pgm_main_read16(m.board_.get(), address, mask);
		m.note(address, v, mask, false, at);
		return v;
	}

	static void write16(void *ctx, u32 address, u16 data, u16 mask)
	{
		board_machine &m = *static_cast<board_machine *>(ctx);
		u64 at = m.now();
		pgm_main_write16(*m.board_, address, data, mask);
		m.note(address, data, mask, true, at);
	}
};

} // namespace

size_t cpu_block_at(const std::vector<u8> &state)
{
	// Header, cycle total, line states, the queue's length and its changes.
	const size_t queue_at = 16 + 8 + cpu_slot::LINE_COUNT;
	u32 queued = 0;
	if (state.size() >= queue_at + 4)
		std::memcpy(&queued, state.data() + queue_at, 4);
	return queue_at + 4 + 2 * size_t(queued);
}

memory_map board_memory_map()
{
	memory_map m{PGM_RAM_BASE, UNMAPPED, true};
	m.mirror_stride = PGM_RAM_BYTES;
	m.mirrors = (PGM_RAM_MIRROR_END - PGM_RAM_BASE) / PGM_RAM_BYTES - 1;
	m.image_area = PGM_IMAGE_BYTES;
	return m;
}

std::unique_ptr<test_machine> make_machine(const std::vector<u16> &image, const machine_options &options)
{
	return std::make_unique<board_machine>(image, options);
}

} // namespace fuzz

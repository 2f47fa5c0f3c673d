// A small program image with its own decode table and template bodies, so
// that the recompiler's walk, module text, compilation and the contract of
// a compiled module can be tested apart from the instruction groups. The
// bodies are written the way the generator writes its long form (prefetch
// refill, yield and address-error lines leaving through "goto @EXIT@;",
// "goto @END@;" last).
#pragma once
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu68k/m68000_cpu.h"
#include "recompiler/m68000_recompiler.h"

namespace recomp_fixture
{

// Handler states the fixture gives bodies to. Real numbers of these
// instructions, though the bodies are simplified.
enum : u16 {
	ST_NOP = 765,    // 0x4E71
	ST_BRA8 = 982,   // 0x6001-0x60FF: BRA.S
	ST_BRA16 = 981,  // 0x6000: BRA.W
	ST_JMP = 778,    // 0x4ED0 | Ay: JMP (Ay)
	ST_NOBODY = 768, // 0x4E75: a state left without a body
	ST_MOVEA = 334,  // 0x2048 | Ax << 9 | Ay: Ax = Ay
	ST_LOADW = 431,  // 0x3010 | Ay: D0.w = (Ay), one data read
	ST_BAD = 1013,   // 0x7000-0x70FF: a body that does not compile
};

// The prefetch refill that ends an instruction, with its fetch's pair.
inline std::string refill(int a, int b)
{
	return "L.m_aob = L.m_au; L.m_ir = L.m_irc; L.m_pc = L.m_au; L.m_au = L.m_au + 2;\n"
	       "L.m_ird = L.m_ir;\n"
	       "if (L.m_next_state != S_TRACE) L.m_next_state = L.m_int_next_state;\n"
	       "L.m_base_ssw = SSW_PROGRAM | SSW_R;\n"
	       "L.m_edb = rd_op(&L, L.m_aob & ~1);\n"
	       "L.m_icount -= 4;\n"
	       "if(L.m_icount <= 0) { yield_(4, " +
	       std::to_string(a) + ", " + std::to_string(b) +
	       "); goto @EXIT@; }\n"
	       "if(L.m_aob & 1) { aerr_(); goto @EXIT@; }\n"
	       "L.m_irc = L.m_edb; L.m_dbin = L.m_edb;\n"
	       "(L.m_ftu = FTU[L.m_ird]);\n"
	       "L.m_inst_state = L.m_next_state ? L.m_next_state : L.m_decode_table[L.m_ird];\n"
	       "if (L.m_sr & SR_T) L.m_next_state = S_TRACE;\n"
	       "goto @END@;";
}

inline const std::string &nop_body()
{
	static const std::string s = "\t" + refill(1, 2);
	return s;
}

// BRA.S: fetch at the target, then the refill of the word after it.
inline const std::string &bra8_body()
{
	static const std::string s = "\tL.m_icount -= 2;\n"
	                             "L.m_au = L.m_pc + ext32((u16)(s8)L.m_ird);\n"
	                             "L.m_aob = L.m_au;\n"
	                             "L.m_base_ssw = SSW_PROGRAM | SSW_R;\n"
	                             "L.m_edb = rd_op(&L, L.m_aob & ~1);\n"
	                             "L.m_icount -= 4;\n"
	                             "if(L.m_icount <= 0) { yield_(4, 1, 2); goto @EXIT@; }\n"
	                             "if(L.m_aob & 1) { aerr_(); goto @EXIT@; }\n"
	                             "L.m_irc = L.m_edb; L.m_au = L.m_au + 2;\n" +
	                             refill(3, 4);
	return s;
}

// BRA.W: the displacement is the word in IRC.
inline const std::string &bra16_body()
{
	static const std::string s = [] {
		std::string b = bra8_body();
		const std::string from = "ext32((u16)(s8)L.m_ird)";
		b.replace(b.find(from), from.size(), "ext32(L.m_irc)");
		return b;
	}();
	return s;
}

// JMP (Ay): fetch at the register's address, then the refill.
inline const std::string &jmp_body()
{
	static const std::string s = [] {
		std::string b = bra8_body();
		const std::string from = "L.m_pc + ext32((u16)(s8)L.m_ird)";
		b.replace(b.find(from), from.size(), "L.m_da[(@RYA@)]");
		return b;
	}();
	return s;
}

inline const std::string &movea_body()
{
	static const std::string s = "\tL.m_da[(@RXA@)] = L.m_da[(@RYA@)];\n" + refill(1, 2);
	return s;
}

inline const std::string &loadw_body()
{
	static const std::string s = "\tL.m_aob = L.m_da[(@RYA@)];\n"
	                             "L.m_base_ssw = SSW_DATA | SSW_R;\n"
	                             "L.m_edb = rd_prog(&L, L.m_aob & ~1);\n"
	                             "L.m_icount -= 4;\n"
	                             "if(L.m_icount <= 0) { yield_(4, 1, 2); goto @EXIT@; }\n"
	                             "if(L.m_aob & 1) { aerr_(); goto @EXIT@; }\n"
	                             "set_16l(L.m_da[0], L.m_edb);\n" +
	                             refill(3, 4);
	return s;
}

inline const std::string &bad_body()
{
	static const std::string s = "\tthis is not C;\ngoto @END@;";
	return s;
}

// The real template table with the fixture's bodies in place.
inline const m68000_template *templates()
{
	static std::vector<m68000_template> table = [] {
		std::vector<m68000_template> t(m68000_templates, m68000_templates + M68K_TEMPLATE_COUNT);
		t[ST_NOP] = {"nop_df", nop_body().c_str()};
		t[ST_BRA8] = {"bra_rel8_df", bra8_body().c_str()};
		t[ST_MOVEA] = {"movea_l_as_ad_df", movea_body().c_str()};
		t[ST_LOADW] = {"move_w_ais_dd_df", loadw_body().c_str()};
		t[ST_BAD] = {"moveq_imm8o_dd_df", bad_body().c_str()};
		t[ST_BRA16] = {"bra_rel16_df", bra16_body().c_str()};
		t[ST_JMP] = {"jmp_ais_df", jmp_body().c_str()};
		t[ST_NOBODY] = {"rts_df", nullptr};
		return t;
	}();
	return table.data();
}

// Opcode -> state for the fixture: everything else is an illegal instruction.
inline const u16 *decode()
{
	static std::vector<u16> table = [] {
		std::vector<u16> t(65536, S_ILLEGAL);
		t[0x4e71] = ST_NOP;
		t[0x6000] = ST_BRA16;
		t[0x4e75] = ST_NOBODY;
		for (int y = 0; y < 8; y++)
			t[0x4ed0 | y] = ST_JMP;
		for (int d = 1; d < 256; d++)
			t[0x6000 | d] = ST_BRA8;
		for (int x = 0; x < 8; x++)
			for (int y = 0; y < 8; y++)
				t[0x2048 | x << 9 | y] = ST_MOVEA;
		for (int y = 0; y < 8; y++)
			t[0x3010 | y] = ST_LOADW;
		for (int v = 0; v < 256; v++)
			t[0x7000 | v] = ST_BAD;
		return t;
	}();
	return table.data();
}

constexpr u16 NOP = 0x4e71;
constexpr u16 ILLEGAL = 0x4afc;
constexpr u16 BRA16 = 0x6000;
constexpr u16 RTS = 0x4e75;
inline u16 jmp(int ay)
{
	return u16(0x4ed0 | ay);
}
inline u16 bra8(int displacement)
{
	return u16(0x6000 | (displacement & 0xff));
}
inline u16 movea(int ax, int ay)
{
	return u16(0x2048 | ax << 9 | ay);
}
inline u16 loadw(int ay)
{
	return u16(0x3010 | ay);
}

// A program image and a register record wired to a bus over it. The bus
// can take cycles away at one address, as the board's acknowledge does.
struct machine {
	std::vector<u16> rom;
	m68k_regs regs;
	u32 steal_at = ~0u; // address whose reads take steal cycles
	s32 steal = 0;
	int reads = 0;

	explicit machine(size_t words) : rom(words, ILLEGAL)
	{
		std::memset(&regs, 0, sizeof regs);
		regs.m_decode_table = decode();
		regs.m_bus_read16 = &read16;
		regs.m_bus_write16 = &write16;
		regs.m_bus_ctx = this;
		regs.m_sr = SR_S | SR_I;
		regs.m_sp = 16;
	}

	static u16 read16(void *ctx, u32 address, u16)
	{
		machine *m = static_cast<machine *>(ctx);
		m->reads++;
		if (address == m->steal_at)
			m->regs.m_icount -= m->steal;
		return address / 2 < m->rom.size() ? m->rom[address / 2] : ILLEGAL;
	}
	static void write16(void *, u32, u16, u16) {}

	u32 size() const { return u32(rom.size() * 2); }

	// The record as an instruction end leaves it for the opcode at address.
	void start_at(u32 address)
	{
		regs.m_ird = regs.m_ir = regs.m_irdi = rom[address / 2];
		regs.m_pc = address + 2;
		regs.m_ipc = address;
		regs.m_irc = regs.m_dbin = rom[address / 2 + 1];
		regs.m_au = address + 4;
		regs.m_inst_state = decode()[regs.m_ird];
		regs.m_inst_substate = 0;
	}
};

// A recompiler bound to a 1 KB image of the fixture, filled with ILLEGAL.
struct image_test : ::testing::Test {
	machine mc{0x200};
	m68000_recompiler rc;
	std::string error;

	void SetUp() override { rc.init(mc.rom.data(), mc.size(), decode()); }
	void put(u32 address, std::initializer_list<u16> words)
	{
		for (u16 w : words) {
			mc.rom[address / 2] = w;
			address += 2;
		}
	}
};

} // namespace recomp_fixture

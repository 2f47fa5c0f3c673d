// negx, clr, neg, not, tst, tas, nbcd and movem (handler states 537-560,
// 587-634, 646-669, 681-688, 698-703, 705-758): their decode rows, and what
// the single-instruction vectors cannot show: the read-modify-write of tas
// under a spent budget and under redo requests, movem with its base register
// in the list, and movem through -(A7) and (A7)+ in user and supervisor
// mode. The byte steps of tas on A7 and the long-index paths are in
// tests/test_byte_steps.cpp and tests/test_long_index.cpp.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/every_way.h"

namespace
{

// ---------------------------------------------------------------------------
// Decoding.

struct row_case {
	int state;
	std::string name;
	u16 value;
	u16 mask;
};

// The rows as the group's numbering gives them: 8 forms per size, opcode =
// base | size << 6 | mode << 3 | register.
std::vector<row_case> expected_rows()
{
	static const char *const forms[8] = {"ds", "ais", "aips", "pais", "das", "dais", "adr16", "adr32"};
	static const u16 mode_bits[8] = {0x00, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x39};
	std::vector<row_case> rows;
	struct group {
		const char *mnemonic;
		int first;
		u16 base;
		int sizes;
	};
	for (const group &g :
	     {group{"negx", 537, 0x4000, 3}, group{"clr", 587, 0x4200, 3}, group{"neg", 611, 0x4400, 3},
	      group{"not", 646, 0x4600, 3}, group{"tst", 711, 0x4a00, 3}, group{"nbcd", 681, 0x4800, 1},
	      group{"tas", 735, 0x4ac0, 1}}) {
		for (int size = 0; size < g.sizes; size++)
			for (int form = 0; form < 8; form++) {
				std::string name = std::string(g.mnemonic) + "_";
				if (std::string(g.mnemonic) != "tas")
					name += std::string(1, "bwl"[size]) + "_";
				name += forms[form];
				rows.push_back({g.first + 8 * size + form, name,
				                u16(g.base | size << 6 | mode_bits[form]),
				                u16(form >= 6 ? 0xffff : 0xfff8)});
			}
	}
	const row_case movem[] = {
	        {698, "movem_w_list_ais", 0x4890, 0xfff8},   {699, "movem_w_listp_pais", 0x48a0, 0xfff8},
	        {700, "movem_w_list_das", 0x48a8, 0xfff8},   {701, "movem_w_list_dais", 0x48b0, 0xfff8},
	        {702, "movem_w_list_adr16", 0x48b8, 0xffff}, {703, "movem_w_list_adr32", 0x48b9, 0xffff},
	        {705, "movem_l_list_ais", 0x48d0, 0xfff8},   {706, "movem_l_listp_pais", 0x48e0, 0xfff8},
	        {707, "movem_l_list_das", 0x48e8, 0xfff8},   {708, "movem_l_list_dais", 0x48f0, 0xfff8},
	        {709, "movem_l_list_adr16", 0x48f8, 0xffff}, {710, "movem_l_list_adr32", 0x48f9, 0xffff},
	        {743, "movem_w_ais_list", 0x4c90, 0xfff8},   {744, "movem_w_aips_list", 0x4c98, 0xfff8},
	        {745, "movem_w_das_list", 0x4ca8, 0xfff8},   {746, "movem_w_dais_list", 0x4cb0, 0xfff8},
	        {747, "movem_w_adr16_list", 0x4cb8, 0xffff}, {748, "movem_w_adr32_list", 0x4cb9, 0xffff},
	        {749, "movem_w_dpc_list", 0x4cba, 0xffff},   {750, "movem_w_dpci_list", 0x4cbb, 0xffff},
	        {751, "movem_l_ais_list", 0x4cd0, 0xfff8},   {752, "movem_l_aips_list", 0x4cd8, 0xfff8},
	        {753, "movem_l_das_list", 0x4ce8, 0xfff8},   {754, "movem_l_dais_list", 0x4cf0, 0xfff8},
	        {755, "movem_l_adr16_list", 0x4cf8, 0xffff}, {756, "movem_l_adr32_list", 0x4cf9, 0xffff},
	        {757, "movem_l_dpc_list", 0x4cfa, 0xffff},   {758, "movem_l_dpci_list", 0x4cfb, 0xffff},
	};
	rows.insert(rows.end(), std::begin(movem), std::end(movem));
	return rows;
}

TEST(SingleDecode, RowsNamesAndOpcodes)
{
	every_way::rig f;
	const u16 *t = f.cpu.m_decode_table;
	std::vector<row_case> rows = expected_rows();
	ASSERT_EQ(rows.size(), 164u);
	for (const row_case &r : rows) {
		EXPECT_EQ(m68000_state_infos[r.state].name, r.name) << r.state;
		const m68000_decode_pattern *p = m68000_decode_patterns;
		while (p->mask && p->state != r.state)
			p++;
		ASSERT_NE(p->mask, 0) << r.name << ": no decode row";
		EXPECT_EQ(p->value, r.value) << r.name;
		EXPECT_EQ(p->mask, r.mask) << r.name;
		// Every opcode of the row, and only those, reaches the state.
		int got = 0;
		for (u32 op = 0x4000; op < 0x5000; op++)
			if (t[op] == r.state) {
				got++;
				EXPECT_EQ(op & r.mask, r.value) << r.name << " " << std::hex << op;
			}
		EXPECT_EQ(got, r.mask == 0xffff ? 1 : 8) << r.name;
	}
}

TEST(SingleDecode, AddressRegisterAndReservedModesAreIllegal)
{
	every_way::rig f;
	const u16 *t = f.cpu.m_decode_table;
	// An direct, PC-relative, immediate and the reserved mode-7 codes.
	for (u16 base :
	     {0x4000, 0x4040, 0x4080, 0x4200, 0x4400, 0x4600, 0x4a00, 0x4a40, 0x4a80, 0x4800, 0x4ac0}) {
		for (u16 reg = 0; reg < 8; reg++)
			EXPECT_EQ(t[base | 0x08 | reg], S_ILLEGAL) << std::hex << (base | 0x08 | reg);
		for (u16 reg = 2; reg < 8; reg++)
			EXPECT_EQ(t[base | 0x38 | reg], S_ILLEGAL) << std::hex << (base | 0x38 | reg);
	}
	EXPECT_EQ(t[0x4afc], S_ILLEGAL);
	// movem to memory has no (An)+ and no PC-relative forms; from memory no -(An).
	for (u16 op : {0x4898, 0x48d8, 0x48ba, 0x48fb, 0x4ca0, 0x4ce7, 0x4cbc, 0x4cfc})
		EXPECT_EQ(t[op], S_ILLEGAL) << std::hex << op;
}

// ---------------------------------------------------------------------------
// tas: the read and the write are never split over two calls.

constexpr u32 BYTE_AT = 0x2000;

void enter_tas_ais(every_way::rig &f, u8 value)
{
	f.cpu.m_da[8] = BYTE_AT;
	f.poke16(BYTE_AT, u16(value << 8 | 0x5a));
	f.enter({0x4ad0}); // tas (a0)
}

TEST(SingleTas, SpentBudgetAtTheReadStillWrites)
{
	every_way::rig f;
	enter_tas_ais(f, 0x00);
	// The read spends the budget; the internal step and the write follow in
	// the same call, which then yields after the write.
	EXPECT_EQ(f.start(4), 10);
	EXPECT_EQ(f.cpu.m_inst_substate, 4);
	EXPECT_EQ(f.peek16(BYTE_AT), 0x805a);
	EXPECT_EQ(f.cpu.m_sr & 0x1f, SR_Z);
	EXPECT_EQ(f.resume(100), 4); // the prefetch
	EXPECT_EQ(f.cpu.m_inst_substate, 0);
	EXPECT_EQ(f.state_name(), "nop");
	ASSERT_EQ(f.log.size(), 3u);
	EXPECT_EQ(f.log[1], (bus_access{true, BYTE_AT, 0x8080, 0xff00, SSW_DATA}));
}

TEST(SingleTas, RedoneReadYieldsAtTheRead)
{
	every_way::rig f;
	enter_tas_ais(f, 0x7f);
	bool first = true;
	f.redo = [&first](const bus_access &a) {
		return !a.write && a.address == BYTE_AT && std::exchange(first, false);
	};
	f.start(100);
	EXPECT_EQ(f.cpu.m_inst_substate, 1);
	EXPECT_EQ(f.cpu.m_icount, 0); // the read's 4 cycles given back
	EXPECT_TRUE(f.log.empty());
	EXPECT_EQ(f.peek16(BYTE_AT), 0x7f5a);
	EXPECT_EQ(f.resume(100), 14);
	EXPECT_EQ(f.cpu.m_inst_substate, 0);
	EXPECT_EQ(f.peek16(BYTE_AT), 0xff5a);
	EXPECT_EQ(f.cpu.m_sr & 0x1f, 0);
}

TEST(SingleTas, RedoneWriteStartsAgainAtTheRead)
{
	every_way::rig f;
	enter_tas_ais(f, 0x00);
	bool first = true;
	f.redo = [&first](const bus_access &a) { return a.write && std::exchange(first, false); };
	f.start(100);
	EXPECT_EQ(f.cpu.m_inst_substate, 1); // the read's point, not the write's
	EXPECT_EQ(f.peek16(BYTE_AT), 0x005a);
	// Another bus master sets the byte before the instruction goes on: the
	// read made again sees it, and flags and write follow the new value.
	f.poke16(BYTE_AT, 0x815a);
	EXPECT_EQ(f.resume(100), 14);
	EXPECT_EQ(f.cpu.m_inst_substate, 0);
	EXPECT_EQ(f.peek16(BYTE_AT), 0x815a);
	EXPECT_EQ(f.cpu.m_sr & 0x1f, SR_N);
	std::vector<bus_access> d = f.data_accesses();
	ASSERT_EQ(d.size(), 3u);
	EXPECT_FALSE(d[0].write);
	EXPECT_EQ(d[0].data, 0x005a);
	EXPECT_FALSE(d[1].write);
	EXPECT_EQ(d[1].data, 0x815a);
	EXPECT_EQ(d[2], (bus_access{true, BYTE_AT, 0x8181, 0xff00, SSW_DATA}));
}

TEST(SingleTas, PointsBetweenReadAndWriteAreNoResumePoints)
{
	// tas d16(a0): extension 1/2, read 3, write 3/6, prefetch 7/8. Neither 4
	// nor 5 is a resume point: the partial handler leaves at once.
	for (int sub : {4, 5, 9}) {
		every_way::rig f;
		f.cpu.m_da[8] = BYTE_AT;
		f.enter({0x4ae8, 0x0010});
		f.cpu.m_irdi = f.cpu.m_ird;
		f.cpu.m_inst_substate = u16(sub);
		m68k_regs before = f.cpu;
		f.resume(100);
		f.cpu.m_icount = before.m_icount;
		EXPECT_TRUE(same_record(f.cpu, before)) << sub;
		EXPECT_TRUE(f.log.empty()) << sub;
	}
	// Its write yields at 6, or at 3 when the bus wants it redone.
	for (bool redo_write : {false, true}) {
		every_way::rig f;
		f.cpu.m_da[8] = BYTE_AT;
		f.enter({0x4ae8, 0x0010});
		if (redo_write)
			f.redo = [](const bus_access &a) { return a.write; };
		f.start(4 + 4 + 2 + 4); // extension fetch, read, internal step, write
		f.redo = nullptr;
		EXPECT_EQ(f.cpu.m_inst_substate, redo_write ? 3 : 6);
	}
}

// ---------------------------------------------------------------------------
// movem.

struct movem_case {
	const char *what;
	std::vector<u16> words;
	bool supervisor;
	std::vector<std::pair<int, u32>> regs_before;
	std::vector<std::pair<u32, u16>> memory_before;
	std::vector<std::pair<int, u32>> regs_after;
	std::vector<std::pair<u32, u16>> memory_after;
	int cycles;
};

// Every case every way (tests/every_way.h).
void check_movem(const movem_case &c)
{
	SCOPED_TRACE(c.what);
	const every_way::outcome o =
	        every_way::run({c.words, u16(c.supervisor ? 0x2700 : 0x0000), [&](every_way::rig &f) {
		                        for (auto [r, v] : c.regs_before)
			                        f.cpu.m_da[r] = v;
		                        for (auto [a, v] : c.memory_before)
			                        f.poke16(a, v);
	                        }});
	const every_way::rig &f = *o.whole;
	EXPECT_EQ(o.cycles, c.cycles);
	for (auto [r, v] : c.regs_after)
		EXPECT_EQ(f.cpu.m_da[r], v) << "register " << r;
	for (auto [a, v] : c.memory_after)
		EXPECT_EQ(f.peek16(a), v) << "memory " << std::hex << a;
	EXPECT_EQ(f.cpu.m_movemr, 0);
}

TEST(SingleMovem, BaseRegisterInTheList)
{
	const movem_case cases[] = {
	        {"movem.l d0/a0,-(a0): a0 stored as it was, then lowered",
	         {0x48e0, 0x8080},
	         true,
	         {{0, 0x11112222}, {8, 0x3000}},
	         {},
	         {{8, 0x2ff8}},
	         {{0x2ff8, 0x1111}, {0x2ffa, 0x2222}, {0x2ffc, 0x0000}, {0x2ffe, 0x3000}},
	         24},
	        {"movem.w d0/a0,-(a0)",
	         {0x48a0, 0x8080},
	         true,
	         {{0, 0x11112222}, {8, 0x3000}},
	         {},
	         {{8, 0x2ffc}},
	         {{0x2ffc, 0x2222}, {0x2ffe, 0x3000}},
	         16},
	        {"movem.l a0/a1,(a0)",
	         {0x48d0, 0x0300},
	         true,
	         {{8, 0x3000}, {9, 0x12345678}},
	         {},
	         {{8, 0x3000}},
	         {{0x3000, 0x0000}, {0x3002, 0x3000}, {0x3004, 0x1234}, {0x3006, 0x5678}},
	         24},
	        {"movem.l (a0)+,d0/a0: the write-back wins over the value loaded",
	         {0x4cd8, 0x0101},
	         true,
	         {{8, 0x3000}},
	         {{0x3000, 0x1111}, {0x3002, 0x2222}, {0x3004, 0x4444}, {0x3006, 0x5555}},
	         {{0, 0x11112222}, {8, 0x3008}},
	         {},
	         28},
	        {"movem.w (a0)+,a0/a1",
	         {0x4c98, 0x0300},
	         true,
	         {{8, 0x3000}},
	         {{0x3000, 0x8001}, {0x3002, 0x7002}},
	         {{8, 0x3004}, {9, 0x7002}},
	         {},
	         20},
	        {"movem.l (a0),a0/a1: a0 keeps the value loaded, a1 comes from the old a0 + 4",
	         {0x4cd0, 0x0300},
	         true,
	         {{8, 0x3000}},
	         {{0x3000, 0x0004}, {0x3002, 0x0000}, {0x3004, 0xabcd}, {0x3006, 0xef01}},
	         {{8, 0x00040000}, {9, 0xabcdef01}},
	         {},
	         28},
	        {"movem.w (a1),d0/a1: words sign-extended",
	         {0x4c91, 0x0201},
	         true,
	         {{9, 0x3000}},
	         {{0x3000, 0x8000}, {0x3002, 0xfffe}},
	         {{0, 0xffff8000}, {9, 0xfffffffe}},
	         {},
	         20},
	};
	for (const movem_case &c : cases)
		check_movem(c);
}

TEST(SingleMovem, StackPointerInBothModes)
{
	constexpr u32 USP = 0x5000, SSP = 0x4000;
	for (bool supervisor : {false, true}) {
		const int sp = supervisor ? 16 : 15, other = supervisor ? 15 : 16;
		const u32 a7 = supervisor ? SSP : USP, a7_other = supervisor ? USP : SSP;
		std::vector<std::pair<int, u32>> regs = {{15, USP}, {16, SSP}, {0, 0xcafef00d}};
		const movem_case cases[] = {
		        {"movem.l d0/a7,-(a7)",
		         {0x48e7, 0x8001},
		         supervisor,
		         regs,
		         {},
		         {{sp, a7 - 8}, {other, a7_other}},
		         {{a7 - 8, 0xcafe}, {a7 - 6, 0xf00d}, {a7 - 4, u16(a7 >> 16)}, {a7 - 2, u16(a7)}},
		         24},
		        {"movem.w d0/a7,-(a7)",
		         {0x48a7, 0x8001},
		         supervisor,
		         regs,
		         {},
		         {{sp, a7 - 4}, {other, a7_other}},
		         {{a7 - 4, 0xf00d}, {a7 - 2, u16(a7)}},
		         16},
		        {"movem.l (a7)+,d1/a7",
		         {0x4cdf, 0x8002},
		         supervisor,
		         regs,
		         {{a7, 0x0102}, {a7 + 2, 0x0304}, {a7 + 4, 0x7777}, {a7 + 6, 0x8888}},
		         {{1, 0x01020304}, {sp, a7 + 8}, {other, a7_other}},
		         {},
		         28},
		        {"movem.w (a7)+,d1/a7",
		         {0x4c9f, 0x8002},
		         supervisor,
		         regs,
		         {{a7, 0x0102}, {a7 + 2, 0x0304}},
		         {{1, 0x00000102}, {sp, a7 + 4}, {other, a7_other}},
		         {},
		         20},
		        {"movem.l a7,(a7): the active stack pointer",
		         {0x48d7, 0x8000},
		         supervisor,
		         regs,
		         {},
		         {{sp, a7}},
		         {{a7, u16(a7 >> 16)}, {a7 + 2, u16(a7)}},
		         16},
		};
		for (const movem_case &c : cases) {
			SCOPED_TRACE(supervisor ? "supervisor" : "user");
			check_movem(c);
		}
	}
}

} // namespace

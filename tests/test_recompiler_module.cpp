// Module generation and in-memory compilation: the walk, the module text line
// for line, TinyCC's messages, installation, and what a compiled module does
// when the execute loop enters it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "cpu68k/cpu_slot.h"
#include "cpu68k/m68000_pages.h"
#include "cpu68k/m68k_helpers.h"
#include "recompiler/m68000_header.h"
#include "recompiler/m68000_recompiler.h"
#include "recompiler/m68000_text.h"
#include "tests/recompiler_fixture.h"
#include "tools/m68k_fuzz/test_machine.h"

using namespace recomp_fixture;

namespace
{

// A machine of the image, its code compiled or interpreted, run for warmup
// cycles (an interrupt line asserted first where line is not -1), the code
// that queued compiled, then run in slices of base + (i * 37) % span
// cycles: budgets that end at every place of a short loop.
std::unique_ptr<fuzz::test_machine> sliced_run(const std::vector<u16> &image, bool compiled, s32 warmup,
                                               int slices, s32 base, s32 span, int line = -1)
{
	auto m = fuzz::make_machine(image, {compiled, compiled});
	std::string error;
	EXPECT_TRUE(m->power_on({}, error)) << error;
	if (line >= 0)
		m->set_line(line, cpu_slot::LINE_ASSERT);
	m->run(warmup);
	EXPECT_TRUE(m->compile_pending(error)) << error;
	for (int i = 0; i < slices; i++)
		m->run(base + s32(i * 37) % span);
	return m;
}

std::string replaced(std::string body, const std::string &from, const std::string &to)
{
	for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size()))
		body.replace(at, from.size(), to);
	return body;
}

struct RecompilerModule : image_test {
	std::vector<u32> addresses(const std::vector<instruction_record> &records)
	{
		std::vector<u32> out;
		for (const instruction_record &r : records)
			out.push_back(r.address);
		return out;
	}
	// Binds r to the image with a started device's decode table and the
	// image's page as plain memory (the lean rendering).
	void init_lean(m68000_recompiler &r)
	{
		static const std::unique_ptr<m68000_cpu> device = [] {
			auto c = std::make_unique<m68000_cpu>();
			c->start();
			return c;
		}();
		static m68000_pages pages{};
		pages.read[0] = mc.rom.data();
		r.init(mc.rom.data(), mc.size(), device->m_decode_table);
		r.set_pages(&pages);
	}
	std::string text_from(std::vector<u32> entries)
	{
		return rc.module_text(rc.discover(entries, templates()), templates()).text;
	}
	bool compile(std::vector<u32> entries)
	{
		bool ok = rc.compile_module(entries, error, templates());
		EXPECT_TRUE(ok) << error;
		return ok;
	}
	// Enters the module that holds address the way the execute loop does.
	int run_from(u32 address, s32 budget)
	{
		mc.start_at(address);
		mc.regs.m_icount = budget;
		int k = -1;
		m68000_module_entry entry = m68000_recompiler::lookup_block(&rc, address, &k);
		EXPECT_NE(entry, nullptr) << std::hex << address;
		return entry ? entry(&mc.regs, k) : 0;
	}
};

// A two-instruction loop, checked character for character.
TEST_F(RecompilerModule, TextOfASmallModule)
{
	put(0, {NOP, bra8(-4)});
	std::string expected = "static const unsigned short *FTU;\n"
	                       "static const struct m68000_pages *PG;\n"
	                       "static void *DI;\n"
	                       "void *m68000_next_block(const R*,const void*,void*const*,int*);\n"
	                       "void *m68000_leave(const R*,void*,void*const*,R*,int);\n"
	                       "void *const setup_vars[] = {&FTU, &PG, &DI, 0};\n"
	                       "int mc(R L, int k, R *p, int depth)\n"
	                       "{\n"
	                       "int n = 0;\n"
	                       "u32 a;\n"
	                       "MODULE_LOCALS\n"
	                       "MODULE_EXACT_LOCALS\n"
	                       "P = p;\n"
	                       "static void *const T[6] = {\n"
	                       "&&L0,\n"
	                       "&&L2,\n"
	                       "&&H,\n"
	                       "&&X,\n"
	                       "&&Z,\n"
	                       "&&R,\n"
	                       "};\n"
	                       "goto *T[k];\n"
	                       "L0:\n"
	                       "if(L.m_inst_state != 765 || L.m_ird != 20081) goto X;\n"
	                       "L.m_ipc = 0x0; L.m_irdi = 20081; n++;\n"
	                       "{\n" +
	                       replaced(replaced(nop_body(), "@END@", "E0"), "@EXIT@", "X") +
	                       "\n}\n"
	                       "E0:\n"
	                       "if(L.m_icount <= 0) goto X;\n"
	                       "if(L.m_pc == 0x4) goto L2;\n"
	                       "goto D;\n"
	                       "L2:\n"
	                       "if(L.m_inst_state != 982 || L.m_ird != 24828) goto X;\n"
	                       "L.m_ipc = 0x2; L.m_irdi = 24828; n++;\n"
	                       "{\n" +
	                       replaced(replaced(bra8_body(), "@END@", "E2"), "@EXIT@", "X") +
	                       "\n}\n"
	                       "E2:\n"
	                       "if(L.m_icount <= 0) goto X;\n"
	                       "if(L.m_pc == 0x2) goto L0;\n"
	                       "goto D;\n"
	                       "D:\n"
	                       "goto *m68000_next_block(&L, DI, T, &n);\n"
	                       "Z:\n"
	                       "goto *m68000_leave(&L, DI, T, P, depth);\n"
	                       "R:\n"
	                       "k = *(const int *)DI;\n"
	                       "return k < 0 ? k - n : k + n;\n"
	                       "H:\n"
	                       "n = ~n;\n"
	                       "X:\n"
	                       "return copy_out(n);\n"
	                       "}\n"
	                       "int m(R *p, int k)\n"
	                       "{\n"
	                       "return mc(*p, k, p, 0);\n"
	                       "}\n";
	// After the header the text's calls chose.
	EXPECT_EQ(text_from({2}), m68000_module_header(expected) + expected);
}

TEST_F(RecompilerModule, LabelsAreHexWithoutLeadingZerosAndABranchToItselfJumpsBack)
{
	put(0xa, {NOP, 0x60fe}); // NOP at 10, BRA.S to itself at 0xC
	put(0x2ae, {NOP, BRA16, 0xfffe});
	std::string text = text_from({0xa, 0x2ae});
	EXPECT_NE(text.find("\nLA:\n"), std::string::npos);
	EXPECT_NE(text.find("\nEA:\n"), std::string::npos);
	EXPECT_NE(text.find("&&LA,\n&&LC,\n&&L2AE,\n&&L2B0,\n&&H,\n"), std::string::npos);
	EXPECT_NE(text.find("E2B0:\nif(L.m_icount <= 0) goto X;\n"
	                    "if(L.m_pc == 0x2B2) goto L2B0;\ngoto D;\n"),
	          std::string::npos);
	EXPECT_NE(text.find("EC:\nif(L.m_icount <= 0) goto X;\n"
	                    "if(L.m_pc == 0xE) goto LC;\ngoto D;\n"),
	          std::string::npos);
	EXPECT_EQ(text.find("L0A"), std::string::npos);
	EXPECT_NE(text.find("goto E2AE;"), std::string::npos);
}

TEST_F(RecompilerModule, RegisterPlaceholders)
{
	put(0x10, {movea(7, 7), movea(1, 2), movea(6, 0), RTS});
	std::string text = text_from({0x10});
	EXPECT_NE(text.find("\tL.m_da[(L.m_sp)] = L.m_da[(L.m_sp)];\n"), std::string::npos);
	EXPECT_NE(text.find("\tL.m_da[(9u)] = L.m_da[(10u)];\n"), std::string::npos);
	EXPECT_NE(text.find("\tL.m_da[(14u)] = L.m_da[(8u)];\n"), std::string::npos);
	EXPECT_EQ(text.find('@'), std::string::npos);
}

// The module's code names the record copy L itself, never through the
// header's S: in exact code the stack pointer as L.m_da[(L.m_sp)], in lean
// code, which leaves the S bit alone, through the pointer SPP the module
// takes at its start and after each exact body.
TEST_F(RecompilerModule, TheRecordIsNamedDirectlyAndLeanCodeTheStackPointerByItsPointer)
{
	static const std::unique_ptr<m68000_cpu> device = [] {
		auto c = std::make_unique<m68000_cpu>();
		c->start();
		return c;
	}();
	// MOVE.L D0,-(A7); MOVE.L (A7)+,D1; MOVEA.L A7,A1; BRA.S back.
	put(0x10, {0x2f00, 0x221f, movea(1, 7), bra8(0x10 - 0x18)});
	static m68000_pages pages{};
	pages.read[0] = mc.rom.data();
	for (bool lean : {false, true}) {
		m68000_recompiler real;
		real.init(mc.rom.data(), mc.size(), device->m_decode_table);
		real.set_pages(lean ? &pages : nullptr);
		std::vector<instruction_record> records = real.discover({0x10}, m68000_templates);
		written_module made = real.module_text(records, m68000_templates);
		const std::string &text = made.text;
		// The code after the header, which alone defines S.
		size_t code = text.find("static const unsigned short *FTU;\n");
		ASSERT_NE(code, std::string::npos);
		for (size_t at = code; at < text.size(); at++)
			if (text[at] == 'S' && !word_char(text[at - 1]) && !word_char(text[at + 1]))
				ADD_FAILURE() << "S named at " << text.substr(at - 20, 40);
		size_t hot = text.find("\nF10:\n");
		if (lean) {
			ASSERT_NE(hot, std::string::npos);
			EXPECT_NE(text.find("SPP = &L.m_da[L.m_sp];\n", code), std::string::npos);
			EXPECT_NE(text.find("*SPP", hot), std::string::npos);
			EXPECT_EQ(text.find("m_sp]", hot), std::string::npos);
		} else {
			EXPECT_EQ(hot, std::string::npos);
			EXPECT_EQ(text.find("SPP"), std::string::npos);
			EXPECT_NE(text.find("L.m_da[(L.m_sp)]", code), std::string::npos);
		}
		EXPECT_TRUE(real.install_module(std::move(made), records, error)) << error;
	}
}

// With the board's pages the module gets the lean bodies, pasted from the
// generated tables with every placeholder filled: the slots' values, the
// labels, the locals by type; no marker of the tables is left in the text.
TEST_F(RecompilerModule, LeanBodiesAreFilledFromTheTables)
{
	static m68000_pages pages{};
	pages.read[0] = mc.rom.data();
	put(0x10, {NOP, movea(1, 2), loadw(1), bra8(0x10 - 0x18)}); // ...; MOVE.W (A1),D0; BRA.S 0x10
	rc.set_pages(&pages);
	auto text_of = [this] {
		return rc.module_text(rc.discover({0x10}, m68000_templates), m68000_templates).text;
	};
	std::string text = text_of();
	// Each body under its label: F<address>, or G<address> where it lies in
	// the middle of a straight run.
	for (const char *address : {"10", "12", "14", "16"})
		EXPECT_TRUE(text.find("\nF" + std::string(address) + ":\n") != std::string::npos ||
		            text.find("\nG" + std::string(address) + ":\n") != std::string::npos)
		        << address;
	// The read, on a plain page in the module's code, or handed over.
	EXPECT_NE(text.find("*(u8 **)(PR + ("), std::string::npos);
	EXPECT_NE(text.find("goto F10;"), std::string::npos); // the branch chains to the loop's head
	EXPECT_NE(text.find("\nu32 V"), std::string::npos);   // the locals, declared by type
	EXPECT_EQ(text.find('@'), std::string::npos);
	for (const char *marker : {"#END", "#CALL", "#IF", "#LOCALS", "#COLD"})
		EXPECT_EQ(text.find(marker), std::string::npos) << marker;
	EXPECT_TRUE(rc.compile_module({0x10}, error, m68000_templates)) << error;
	rc.set_pages(nullptr);
	EXPECT_EQ(text_of().find("\nF10:\n"), std::string::npos); // no pages: exact only
}

// An instruction's flags are stored at its end only where the next body may
// look at them before it overwrites them: MOVEQ before MOVEQ leaves none (its
// body holds no call), MOVEQ before a conditional branch computes them.
TEST_F(RecompilerModule, FlagsAreStoredWhereTheNextBodyLooksAtThem)
{
	m68000_recompiler real; // with the device's decode table: the branch is one
	init_lean(real);
	auto body = [&real](u32 from, u32 to) {
		std::string text =
		        real.module_text(real.discover({0x10}, m68000_templates), m68000_templates).text;
		// A body's label in the hot code: F<address>, or G<address> where it
		// lies in the middle of a straight run (F<address> is then the way in
		// by name, in the cold code).
		auto at = [&text](u32 address) {
			for (char kind : {'G', 'F'}) {
				std::ostringstream o;
				o << "\n" << kind << std::uppercase << std::hex << address << ":\n";
				if (size_t found = text.find(o.str()); found != std::string::npos)
					return found;
			}
			return std::string::npos;
		};
		size_t a = at(from), b = at(to);
		EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b);
		return a < b && b != std::string::npos ? text.substr(a, b - a) : std::string();
	};
	const u16 moveq_1_d0 = 0x7001, moveq_2_d0 = 0x7002, bne_back = u16(0x6600 | u8(0x10 - 0x14));
	put(0x10, {moveq_1_d0, moveq_2_d0, bra8(0x10 - 0x16)});
	EXPECT_EQ(body(0x10, 0x12).find("lean_f"), std::string::npos);
	put(0x10, {moveq_1_d0, bne_back, bra8(0x10 - 0x16)});
	EXPECT_NE(body(0x10, 0x12).find("lean_f"), std::string::npos);
	EXPECT_TRUE(real.compile_module({0x10}, error, m68000_templates)) << error;
}

// A body's local that only stores its end leaves out read goes with them:
// MOVE.L D6,D0 before MOVE.L D7,D0 (which sets the same flags and latches
// first) copies the register without a local; before a conditional branch,
// which looks at the flags, the local their store reads stays.
TEST_F(RecompilerModule, ALocalOnlyTheStoresLeftOutReadGoesWithThem)
{
	m68000_recompiler real; // with the device's decode table: the branch is one
	init_lean(real);
	auto first_body = [&real] {
		std::string text =
		        real.module_text(real.discover({0x10}, m68000_templates), m68000_templates).text;
		size_t a = text.find("\nF10:\n"), b = std::min(text.find("\nG12:\n"), text.find("\nF12:\n"));
		EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b);
		return a < b && b != std::string::npos ? text.substr(a, b - a) : std::string();
	};
	const u16 move_l_d6_d0 = 0x2006, move_l_d7_d0 = 0x2007, bne_back = u16(0x6600 | u8(0x10 - 0x14));
	put(0x10, {move_l_d6_d0, move_l_d7_d0, bra8(0x10 - 0x16)});
	std::string alone = first_body();
	EXPECT_EQ(alone.find(" = V"), std::string::npos) << alone;
	put(0x10, {move_l_d6_d0, bne_back, bra8(0x10 - 0x16)});
	std::string flags = first_body();
	EXPECT_NE(flags.find(" = V"), std::string::npos) << flags;
	EXPECT_TRUE(real.compile_module({0x10}, error, m68000_templates)) << error;
}

// One writer writes module after module, keeping its buffers and the ends
// it looked up: a module's text, guards, constants and symbols are what a
// fresh writer makes of it, whatever it wrote before.
TEST_F(RecompilerModule, AWriterKeepsNothingOfOneModuleInTheNext)
{
	const u16 moveq_1_d0 = 0x7001, cmp_l_d1_d0 = 0xb081, add_l_d1_d0 = 0xd081;
	put(0x10, {moveq_1_d0, u16(0x6600 | u8(0x10 - 0x14)), bra8(0x10 - 0x16)}); // MOVEQ; BNE; BRA
	put(0x40, {cmp_l_d1_d0, u16(0x6700 | u8(0x40 - 0x44)), add_l_d1_d0, moveq_1_d0,
	           bra8(0x40 - 0x4a)}); // CMP.L; BEQ; ADD.L; MOVEQ; BRA
	auto written = [this](m68000_recompiler &r, u32 entry) {
		return r.module_text(r.discover({entry}, m68000_templates), m68000_templates);
	};
	auto fresh = [&](u32 entry) {
		m68000_recompiler r;
		init_lean(r);
		return written(r, entry);
	};
	m68000_recompiler kept;
	init_lean(kept);
	for (u32 entry : {0x10u, 0x40u, 0x40u, 0x10u}) {
		written_module again = written(kept, entry), first = fresh(entry);
		EXPECT_NE(first.text.find("lean_f"), std::string::npos) << entry;
		EXPECT_EQ(again.text, first.text) << entry;
		EXPECT_EQ(again.consts, first.consts) << entry;
		EXPECT_EQ(again.fused, first.fused) << entry;
		EXPECT_EQ(again.symbols, first.symbols) << entry;
		ASSERT_EQ(again.guards.size(), first.guards.size()) << entry;
		for (size_t j = 0; j < first.guards.size(); j++) {
			const m68000_guard &a = again.guards[j], &b = first.guards[j];
			EXPECT_EQ(std::tie(a.state, a.ird, a.mask, a.min_icount, a.rest, a.exact),
			          std::tie(b.state, b.ird, b.mask, b.min_icount, b.rest, b.exact))
			        << entry << " block " << j;
		}
	}
}

// Every label of a module's function is of a kind the generated legend
// gives (its letters, then an address, a number, both or nothing) or an
// exact body's own (<name>_<address>, from the micro-code).
TEST_F(RecompilerModule, EveryLabelIsOfAKindOfTheLegend)
{
	const std::string address = "[0-9A-F]+", number = "[0-9]+";
	const std::pair<const char *, std::string> kinds[] = {{M68K_LABEL_BLOCK, address},
	                                                      {M68K_LABEL_END, address},
	                                                      {M68K_LABEL_BODY, address},
	                                                      {M68K_LABEL_RUN_BODY, address},
	                                                      {M68K_LABEL_FALLBACK, number},
	                                                      {M68K_LABEL_SHARED, number},
	                                                      {M68K_LABEL_BODY_EXIT, number + "_" + address},
	                                                      {M68K_LABEL_GUARD, ""},
	                                                      {M68K_LABEL_DISPATCH, ""},
	                                                      {M68K_LABEL_LEAN_DISPATCH, ""},
	                                                      {M68K_LABEL_LEAVE, ""},
	                                                      {M68K_LABEL_RETURNED, ""},
	                                                      {M68K_LABEL_EXIT, ""},
	                                                      {M68K_LABEL_HANDLERS, ""},
	                                                      {M68K_LABEL_SLICE_END, ""}};
	std::string any = "[a-z]\\w*_" + address;
	for (const auto &[letters, rest] : kinds)
		any += "|" + std::string(letters) + rest;
	const std::regex label("(" + any + "):");
	// MOVEQ; CMP.L; BEQ; DIVU; ADD.L; MOVE.L (A1),D2; BRA
	put(0x10, {0x7001, 0xb081, u16(0x6700 | u8(0x10 - 0x16)), 0x80c1, 0xd081, 0x2411, bra8(0x10 - 0x1e)});
	for (bool lean : {true, false}) {
		m68000_recompiler r;
		init_lean(r);
		if (!lean)
			r.set_pages(nullptr);
		std::string text = r.module_text(r.discover({0x10}, m68000_templates), m68000_templates).text;
		std::istringstream lines(text.substr(text.find("\nint mc(")));
		int labels = 0;
		for (std::string line; std::getline(lines, line);)
			if (!line.empty() && line.back() == ':' && line.find(' ') == std::string::npos) {
				EXPECT_TRUE(std::regex_match(line, label)) << line;
				labels++;
			}
		EXPECT_GT(labels, 10);
	}
}

TEST_F(RecompilerModule, WalkFollowsTargetsAndFallThroughUntilItStops)
{
	put(0x30, {NOP, bra8(0x40 - 0x34)});      // 0x30, 0x32 -> 0x40
	put(0x40, {NOP, bra8(0x30 - 0x44)});      // 0x40, 0x42 -> back to 0x30
	put(0x50, {NOP, NOP, bra8(0x80 - 0x56)}); // BRA to 0x80
	put(0x80, {bra8(0x54 - 0x82)});           // 0x80 -> 0x54 (the BRA)
	put(0x60, {NOP, RTS});                    // stops at a state without body
	put(0x70, {0x60ff});                      // odd target 0x71: dropped
	std::vector<instruction_record> records = rc.discover({0x40, 0x50, 0x60, 0x70}, templates());
	EXPECT_EQ(addresses(records),
	          (std::vector<u32>{0x30, 0x32, 0x40, 0x42, 0x50, 0x52, 0x54, 0x60, 0x70, 0x80}));

	std::string text = rc.module_text(records, templates()).text;
	// A backward branch found after its target still gets a direct jump.
	EXPECT_NE(text.find("E42:\nif(L.m_icount <= 0) goto X;\n"
	                    "if(L.m_pc == 0x32) goto L30;\ngoto D;\n"),
	          std::string::npos);
	// A BRA does not fall through; a target outside the module gets no line.
	EXPECT_NE(text.find("E32:\nif(L.m_icount <= 0) goto X;\n"
	                    "if(L.m_pc == 0x42) goto L40;\ngoto D;\n"),
	          std::string::npos);
	EXPECT_NE(text.find("E60:\nif(L.m_icount <= 0) goto X;\ngoto D;\n"), std::string::npos);
	EXPECT_NE(text.find("E70:\nif(L.m_icount <= 0) goto X;\ngoto D;\n"), std::string::npos);
}

TEST_F(RecompilerModule, InstructionsAtTheEndOfTheImage)
{
	put(0x3fc, {NOP, NOP}); // the last one ends exactly at the end
	EXPECT_EQ(addresses(rc.discover({0x3fc}, templates())), (std::vector<u32>{0x3fc, 0x3fe}));
	put(0x3fc, {NOP, BRA16}); // a BRA.W whose displacement is past the end
	EXPECT_EQ(addresses(rc.discover({0x3fc}, templates())), std::vector<u32>{0x3fc});
	EXPECT_TRUE(rc.discover({0x3fe, 0x400, 0x3ff}, templates()).empty());
}

TEST_F(RecompilerModule, WalkStopsAtCodeOfAnEarlierModule)
{
	put(0x1c, {NOP, NOP, NOP, bra8(-4)});
	ASSERT_TRUE(compile({0x20}));
	EXPECT_EQ(rc.mods()[0x20 / 2], 1);
	EXPECT_EQ(rc.mods()[0x1c / 2], 0);
	std::vector<instruction_record> records = rc.discover({0x1c, 0x22}, templates());
	EXPECT_EQ(addresses(records), (std::vector<u32>{0x1c, 0x1e}));
	std::string text = rc.module_text(records, templates()).text;
	EXPECT_EQ(text.find("goto L20;"), std::string::npos);
	ASSERT_TRUE(compile({0x1c}));
	EXPECT_EQ(rc.mods()[0x1c / 2], 2);
	EXPECT_EQ(rc.mods()[0x20 / 2], 1);
	EXPECT_EQ(rc.m_compiled_insns, 4u);
}

TEST_F(RecompilerModule, LookupServesEveryRecordWithItsIndex)
{
	put(0x100, {NOP, movea(1, 2), NOP, bra8(0x140 - 0x108)});
	put(0x140, {NOP, bra8(0x100 - 0x144)});
	ASSERT_TRUE(compile({0x140}));
	const u32 expected[] = {0x100, 0x102, 0x104, 0x106, 0x140, 0x142};
	for (int j = 0; j < 6; j++) {
		int k = -1;
		EXPECT_EQ(m68000_recompiler::lookup_block(&rc, expected[j], &k), rc.modules()[0].entry);
		EXPECT_EQ(k, j);
	}
	EXPECT_EQ(rc.m_compiled_insns, 6u);
	EXPECT_GT(rc.m_compile_ms, 0.0);
	// The module keeps its code, in memory of its own, and not the
	// compiler's state, a quarter megabyte even for a module this small.
	EXPECT_NE(rc.modules()[0].code, nullptr);
	EXPECT_EQ(rc.modules()[0].state, nullptr);
}

// ---- TinyCC ----

TEST_F(RecompilerModule, SyntaxErrorIsReportedWithTheCompilersMessage)
{
	std::string text = std::string(m68000_template_header) + "int m(R *p, int k) { return 0 }\n";
	error = "old";
	EXPECT_FALSE(rc.install_module(text, {{0x10, {}}}, error));
	EXPECT_EQ(error.rfind("TinyCC: ", 0), 0u) << error;
	EXPECT_NE(error.find("error"), std::string::npos) << error;
	EXPECT_EQ(error.back(), '\n');
	EXPECT_EQ(error.find("old"), std::string::npos);
	EXPECT_TRUE(rc.modules().empty());
	EXPECT_EQ(rc.mods()[0x10 / 2], 0);
	EXPECT_EQ(rc.m_compiled_insns, 0u);
	EXPECT_EQ(rc.m_compile_ms, 0.0);
}

TEST_F(RecompilerModule, MissingSymbolIsNoEntrySymbol)
{
	std::string header = m68000_template_header;
	EXPECT_FALSE(rc.install_module(header + "int m(R *p, int k) { return 0; }\n", {}, error));
	EXPECT_EQ(error, "TinyCC: no entry symbol");
	EXPECT_FALSE(rc.install_module(header + "void *const setup_vars[10];\n", {}, error));
	EXPECT_EQ(error, "TinyCC: no entry symbol");
	EXPECT_TRUE(rc.modules().empty());
}

TEST_F(RecompilerModule, UndefinedFunctionFailsAtRelocation)
{
	std::string text = std::string(m68000_template_header) +
	                   "int host_function(int);\n"
	                   "void *const setup_vars[10];\n"
	                   "int m(R *p, int k) { return host_function(k); }\n";
	EXPECT_FALSE(rc.install_module(text, {}, error));
	EXPECT_EQ(error.rfind("TinyCC: ", 0), 0u) << error;
	EXPECT_NE(error.find("host_function"), std::string::npos) << error;
}

// An error in the middle of a function must not spoil later compiles in the
// same process (this TinyCC keeps that function's labels in global lists).
TEST_F(RecompilerModule, AFailedCompileLeavesTheCompilerUsable)
{
	put(0x40, {0x7001, NOP}); // does not compile, inside m
	put(0x60, {NOP, bra8(-4)});
	put(0x80, {NOP, bra8(-4)});
	put(0xa0, {NOP, bra8(-4)});
	for (u32 good : {0x60u, 0x80u, 0xa0u}) {
		EXPECT_FALSE(rc.compile_module({0x40}, error, templates()));
		EXPECT_EQ(error.find("label"), std::string::npos) << error;
		ASSERT_TRUE(compile({good}));
		EXPECT_EQ(run_from(good, 20), 4);
	}
}

TEST(RecompilerMessages, CollectedTextStopsGrowingAt2000Characters)
{
	struct row {
		size_t before, message, after;
	};
	const row rows[] = {
	        {0, 10, 11}, {1990, 20, 2011}, {1999, 5000, 7000}, {2000, 1, 2000}, {2500, 1, 2500},
	};
	for (const row &r : rows) {
		std::string text(r.before, 'x');
		collect_compiler_error(&text, std::string(r.message, 'm').c_str());
		EXPECT_EQ(text.size(), r.after) << r.before << " + " << r.message;
	}
}

TEST_F(RecompilerModule, LongRunOfDiagnosticsKeepsWholeMessagesUpTo2000Characters)
{
	std::string text = m68000_template_header;
	for (int i = 0; i < 100; i++)
		text += "#warning diagnostic number " + std::to_string(i) + " of a long run\n";
	text += "int m(R *p, int k) { return k +; }\n";
	EXPECT_FALSE(rc.install_module(text, {}, error));
	ASSERT_EQ(error.rfind("TinyCC: ", 0), 0u);
	std::string collected = error.substr(8);
	EXPECT_GE(collected.size(), 2000u);
	ASSERT_EQ(collected.back(), '\n');
	// Without its last message the text was still short of the limit.
	size_t last = collected.rfind('\n', collected.size() - 2);
	EXPECT_LT(last + 1, 2000u);
	EXPECT_NE(collected.find("of a long run\n", last), std::string::npos);
	EXPECT_EQ(collected.find("error"), std::string::npos);
	std::istringstream lines(collected);
	int count = 0;
	for (std::string line; std::getline(lines, line); count++)
		EXPECT_NE(line.find("#warning diagnostic number " + std::to_string(count) + " of a long run"),
		          std::string::npos)
		        << line;
	EXPECT_LT(count, 100);
}

// The dump folder gets module<N>.c, N the compile's number since init, written
// before the compile; a failed module's number is used again by the next
// one, whose file is a new one all the same.
TEST_F(RecompilerModule, DumpFilesAndModuleNumbers)
{
	namespace fs = std::filesystem;
	fs::path dir = fs::temp_directory_path() / ("recomp_dump_" + std::to_string(::getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir);
	ASSERT_EQ(setenv("PGM_RECOMP_DUMP", dir.c_str(), 1), 0);
	auto file = [&](const char *name) {
		std::ifstream in(dir / name, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), {});
	};

	put(0x20, {NOP, bra8(-4)});
	put(0x40, {0x7001, NOP}); // does not compile
	put(0x60, {NOP, NOP, bra8(-6)});

	std::string first = text_from({0x20});
	ASSERT_TRUE(compile({0x20}));
	EXPECT_EQ(file("module0.c"), first);

	EXPECT_FALSE(rc.compile_module({0x40}, error, templates()));
	std::string failed = file("module1.c");
	EXPECT_NE(failed.find("this is not C;"), std::string::npos);

	std::string third = text_from({0x60});
	ASSERT_TRUE(compile({0x60}));
	EXPECT_EQ(file("module2.c"), third);
	EXPECT_EQ(file("module1.c"), failed);
	EXPECT_EQ(rc.mods()[0x60 / 2], 2);
	EXPECT_EQ(rc.modules().size(), 2u);

	std::vector<std::string> names;
	for (const fs::directory_entry &e : fs::directory_iterator(dir))
		names.push_back(e.path().filename().string());
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"module0.c", "module1.c", "module2.c"}));

	// A folder that cannot be written to is skipped without a message.
	ASSERT_EQ(setenv("PGM_RECOMP_DUMP", (dir / "missing").c_str(), 1), 0);
	put(0x80, {NOP, bra8(-4)});
	EXPECT_TRUE(compile({0x80}));
	unsetenv("PGM_RECOMP_DUMP");
	fs::remove_all(dir);
}

// ---- running a module ----

// NOP 4 cycles, BRA.S 10. With 50 cycles: NOP NOP BRA twice (36), NOP NOP
// (8, 6 left), then the BRA's first fetch ends the budget and yields.
TEST_F(RecompilerModule, RunsUntilTheBudgetEndsAndLeavesTheYieldToThePartialHandler)
{
	put(0x100, {NOP, NOP, bra8(-6)});
	ASSERT_TRUE(compile({0x100}));
	int n = run_from(0x100, 50);
	EXPECT_EQ(n, 9);
	EXPECT_EQ(mc.regs.m_icount, 0);
	EXPECT_EQ(mc.regs.m_inst_substate, 2); // right after the target fetch
	EXPECT_EQ(mc.regs.m_inst_state, ST_BRA8);
	EXPECT_EQ(mc.regs.m_ipc, 0x104u);
	EXPECT_EQ(mc.regs.m_irdi, bra8(-6));
	EXPECT_EQ(mc.regs.m_pc, 0x106u);
	EXPECT_EQ(mc.regs.m_aob, 0x100u);
}

// A budget that runs out at the refill fetch yields there: the state still
// names the instruction, and its closing step waits for the partial handler.
TEST_F(RecompilerModule, BudgetEndingAtTheLastFetchYieldsBeforeTheClosingStep)
{
	put(0x100, {NOP, NOP, bra8(-6)});
	ASSERT_TRUE(compile({0x100}));
	int n = run_from(0x100, 8);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(mc.regs.m_icount, 0);
	EXPECT_EQ(mc.regs.m_inst_substate, 2);
	EXPECT_EQ(mc.regs.m_inst_state, ST_NOP);
	EXPECT_EQ(mc.regs.m_pc, 0x106u);
	EXPECT_EQ(mc.regs.m_ir, bra8(-6));
	EXPECT_EQ(mc.regs.m_edb, ILLEGAL);
	EXPECT_EQ(mc.regs.m_irc, bra8(-6));
}

TEST_F(RecompilerModule, AnotherStateDueReturnsAtOnce)
{
	put(0x100, {NOP, bra8(-4)});
	ASSERT_TRUE(compile({0x100}));
	mc.start_at(0x100);
	mc.regs.m_inst_state = S_INTERRUPT;
	mc.regs.m_icount = 100;
	m68k_regs before = mc.regs;
	int k = -1;
	m68000_module_entry entry = m68000_recompiler::lookup_block(&rc, 0x100, &k);
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(entry(&mc.regs, k), 0);
	EXPECT_EQ(std::memcmp(&before, &mc.regs, sizeof before), 0);
	EXPECT_EQ(mc.reads, 0);
}

// A state selected by an instruction end (here an interrupt sampled by the
// next-state rule) stops the module before the next block runs.
TEST_F(RecompilerModule, InterruptSelectedAtAnInstructionEndStopsTheModule)
{
	put(0x100, {NOP, NOP, bra8(-6)});
	ASSERT_TRUE(compile({0x100}));
	mc.start_at(0x100);
	mc.regs.m_int_next_state = (6u << 24) | S_INTERRUPT;
	mc.regs.m_icount = 100;
	int k = -1;
	int n = m68000_recompiler::lookup_block(&rc, 0x100, &k)(&mc.regs, k);
	EXPECT_EQ(n, 1);
	EXPECT_EQ(mc.regs.m_inst_state, S_INTERRUPT);
	EXPECT_EQ(mc.regs.m_icount, 96);
	EXPECT_EQ(mc.regs.m_pc, 0x104u);
}

TEST_F(RecompilerModule, ComputedJumpsGoThroughTheDispatcher)
{
	// 0x100: JMP (A0) -> 0x108 in this module; 0x108: NOP; 0x10A: JMP (A1) ->
	// 0x200, compiled in another module: the dispatcher calls that module,
	// which runs its NOP and starts its BRA with one cycle left, which the
	// BRA's fetch yields in; the count is both modules'.
	put(0x100, {jmp(0)});
	put(0x108, {NOP, jmp(1)});
	put(0x200, {NOP, bra8(-4)});
	ASSERT_TRUE(compile({0x200}));
	ASSERT_TRUE(compile({0x100, 0x108}));
	mc.regs.m_da[8] = 0x108;
	mc.regs.m_da[9] = 0x200;
	int n = run_from(0x100, 10 + 4 + 10 + 4 + 1);
	EXPECT_EQ(n, 5);
	EXPECT_EQ(mc.regs.m_inst_state, ST_BRA8);
	EXPECT_EQ(mc.regs.m_icount, 1 - 2 - 4);
	EXPECT_NE(mc.regs.m_inst_substate, 0);
}

// Two modules that jump into each other through their dispatchers: the
// lookup after each exit counts the jump, and once the jumps (both ways)
// reach the threshold compile_pending compiles both as one module, which
// then runs the jumps inside itself. The two numbers are free for later
// modules.
TEST_F(RecompilerModule, ModulesThatJumpIntoEachOtherAreMergedIntoOne)
{
	// 0x100: JMP (A0) -> 0x200; 0x200: NOP; 0x202: JMP (A1) -> 0x100.
	put(0x100, {jmp(0)});
	put(0x200, {NOP, jmp(1)});
	put(0x300, {NOP, bra8(-4)});
	ASSERT_TRUE(compile({0x100}));
	ASSERT_TRUE(compile({0x200}));
	ASSERT_EQ(rc.mods()[0x100 / 2], 1);
	ASSERT_EQ(rc.mods()[0x200 / 2], 2);
	rc.set_merge_rule({4, 0});
	mc.regs.m_da[8] = 0x200;
	mc.regs.m_da[9] = 0x100;

	// The two call each other through their dispatchers, each jump counted,
	// until the chain of calls is at its deepest: 17 modules' runs, one
	// instruction at 0x100, two at 0x200. The last leaves for the execute
	// loop, whose lookup of its address counts that jump.
	EXPECT_FALSE(rc.merge_due());
	EXPECT_EQ(run_from(0x100, 1000), 9 * 1 + 8 * 2);
	EXPECT_EQ(mc.regs.m_icount, 1000 - 9 * 10 - 8 * 14);
	u32 at = mc.regs.m_pc - 2;
	EXPECT_EQ(at, 0x200u);
	int k = 0;
	ASSERT_NE(m68000_recompiler::lookup_block(&rc, at, &k), nullptr);
	// A merge expected to take longer than a frame's compile is not made.
	const m68000_recompiler::compile_pace pace = rc.pace();
	rc.set_compile_pace({1.0, 400.0, 1.5, 0.016, false});
	EXPECT_FALSE(rc.merge_due());
	ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
	EXPECT_EQ(rc.mods()[0x100 / 2], 1);
	rc.set_compile_pace(pace);
	EXPECT_TRUE(rc.merge_due());
	ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
	EXPECT_FALSE(rc.merge_due());
	EXPECT_EQ(rc.mods()[0x100 / 2], 3);
	EXPECT_EQ(rc.mods()[0x200 / 2], 3);
	EXPECT_EQ(rc.mods()[0x202 / 2], 3);
	EXPECT_EQ(rc.modules()[0].entry, nullptr);
	EXPECT_EQ(rc.modules()[1].entry, nullptr);
	EXPECT_EQ(rc.m_compiled_insns, 6u); // each compile counts its instructions

	// 102 cycles: JMP (10) NOP (4) JMP (10), four times round (96), then the
	// JMP's target fetch ends the budget and yields.
	int n = run_from(0x100, 102);
	EXPECT_EQ(n, 13);
	EXPECT_EQ(mc.regs.m_icount, 0);
	EXPECT_EQ(mc.regs.m_inst_state, ST_JMP);
	EXPECT_EQ(mc.regs.m_inst_substate, 2);

	// Later modules take the freed numbers, the lowest first.
	ASSERT_TRUE(compile({0x300}));
	EXPECT_EQ(rc.mods()[0x300 / 2], 1);
	EXPECT_EQ(rc.modules().size(), 3u);
	EXPECT_EQ(run_from(0x300, 28), 4); // NOP BRA NOP BRA
}

// Three modules in a ring of computed jumps: the merge of the hottest pair
// takes the third in too, its jumps to and from the pair being as many; one
// where they are too few stays apart.
TEST_F(RecompilerModule, AMergeTakesInTheModulesThatJumpIntoThePair)
{
	// 0x100: JMP (A0) -> 0x200; 0x200: JMP (A1) -> 0x300; 0x300: JMP (A2) ->
	// 0x100. 0x380 jumps once into 0x100 and is not jumped to.
	put(0x100, {jmp(0)});
	put(0x200, {jmp(1)});
	put(0x300, {jmp(2)});
	put(0x380, {jmp(3)});
	for (u32 a : {0x100, 0x200, 0x300, 0x380})
		ASSERT_TRUE(compile({a}));
	rc.set_merge_rule({2, 0});
	mc.regs.m_da[8] = 0x200, mc.regs.m_da[9] = 0x300, mc.regs.m_da[10] = 0x100;
	mc.regs.m_da[11] = 0x100;
	int k = 0;
	// One JMP in each module's run, the dispatchers calling each other until
	// the chain is at its deepest (17 runs), the lookup counting the last.
	EXPECT_EQ(run_from(0x380, 1000), 17);
	u32 at = mc.regs.m_pc - 2;
	ASSERT_NE(m68000_recompiler::lookup_block(&rc, at, &k), nullptr);
	// 1 -> 2, 2 -> 3, 3 -> 1 five or six times each, 4 -> 1 once: any pair
	// of the ring is due, the third of the ring joins it, the fourth module
	// does not.
	ASSERT_TRUE(rc.merge_due());
	ASSERT_TRUE(rc.compile_pending(error, templates())) << error;
	for (u32 a : {0x100, 0x200, 0x300})
		EXPECT_EQ(rc.mods()[a / 2], 5) << std::hex << a;
	EXPECT_EQ(rc.mods()[0x380 / 2], 4);
	EXPECT_FALSE(rc.merge_due());
	// The ring runs inside the merged module until the budget ends: three
	// JMPs of 10 cycles, and the fourth's target fetch yields.
	EXPECT_EQ(run_from(0x100, 36), 4);
	EXPECT_EQ(mc.regs.m_inst_substate, 2);
}

// With a heat gate, a start of code not compiled is only counted; still the
// lookup right after a module's exit is the one that weighs the exit as a
// jump between modules, whatever it finds. A compile after an exit to code
// that had none then counts no jump into the new module; compiled code
// keeps its module through the halvings of the counts, and a start
// forgotten is counted again.
TEST_F(RecompilerModule, WithAGateTheLookupAfterAnExitWeighsItWhateverItFinds)
{
	// 0x100: JMP (A0) -> 0x200, not compiled until later; 0x200: NOP, BRA.
	put(0x100, {jmp(0)});
	put(0x200, {NOP, bra8(-4)});
	rc.set_heat_gate({4, 1});
	rc.set_merge_rule({1, 0});
	ASSERT_TRUE(compile({0x100}));
	mc.regs.m_da[8] = 0x200;
	EXPECT_EQ(run_from(0x100, 100), 1);
	ASSERT_EQ(mc.regs.m_pc - 2, 0x200u);
	int k = 0;
	EXPECT_EQ(m68000_recompiler::lookup_block(&rc, 0x200, &k), nullptr);
	EXPECT_EQ(rc.heat(0x200), 1) << "counted as any start";
	ASSERT_TRUE(compile({0x200}));
	EXPECT_NE(m68000_recompiler::lookup_block(&rc, 0x200, &k), nullptr);
	EXPECT_FALSE(rc.merge_due()) << "no jump from the module that left before the compile";
	for (int i = 0; i < 10; i++)
		rc.frame_done();
	EXPECT_NE(m68000_recompiler::lookup_block(&rc, 0x202, &k), nullptr);
	EXPECT_EQ(k, 1);
	// A start forgotten is counted afresh, through the halvings too.
	rc.forget_address(0x202);
	rc.frame_done();
	EXPECT_EQ(m68000_recompiler::lookup_block(&rc, 0x202, &k), nullptr);
	EXPECT_EQ(rc.heat(0x202), 1);
}

TEST_F(RecompilerModule, ActiveStackPointerFollowsTheSupervisorBit)
{
	put(0x100, {movea(7, 1), movea(2, 7), NOP});
	ASSERT_TRUE(compile({0x100}));
	mc.regs.m_da[9] = 0x1234;
	mc.regs.m_da[15] = 0x5555;
	for (u32 sp : {16u, 15u}) {
		mc.regs.m_sp = sp;
		mc.regs.m_da[10] = 0;
		mc.regs.m_da[31 - sp] = 0x5555;
		run_from(0x100, 8);
		EXPECT_EQ(mc.regs.m_da[sp], 0x1234u) << sp;
		EXPECT_EQ(mc.regs.m_da[31 - sp], 0x5555u) << sp;
		EXPECT_EQ(mc.regs.m_da[10], 0x1234u) << sp;
	}
}

// The bus works on the device record: cycles it takes there count in the
// module, and a redo it asks for gives the access's cycles back.
TEST_F(RecompilerModule, BusSeesAndChangesTheDevicesCycleCount)
{
	put(0x100, {NOP, loadw(0), NOP, NOP, bra8(-10)});
	put(0x300, {0xbeef});
	ASSERT_TRUE(compile({0x100}));
	mc.regs.m_da[8] = 0x300;
	mc.steal_at = 0x300;
	mc.steal = 6;
	int n = run_from(0x100, 100);
	// A loop of NOP 4, load 8 + 6 taken, NOP 4, NOP 4, BRA 10 costs 36: two
	// loops, NOP, load, NOP, NOP leave 2, and the BRA's fetch ends at -4.
	EXPECT_EQ(mc.regs.m_da[0] & 0xffff, 0xbeefu);
	EXPECT_EQ(mc.regs.m_icount, -4);
	EXPECT_EQ(mc.regs.m_inst_substate, 2);
	EXPECT_EQ(n, 15);

	// The board ends the budget and asks for the access again.
	static u32 redo_at;
	redo_at = 0x300;
	mc.regs.m_bus_read16 = [](void *ctx, u32 address, u16 mask) -> u16 {
		machine *m = static_cast<machine *>(ctx);
		if (address == redo_at) {
			if (m->regs.m_icount > 0)
				m->regs.m_icount = 0;
			m->regs.m_access_to_be_redone = 1;
			return 0;
		}
		return machine::read16(ctx, address, mask);
	};
	mc.steal_at = ~0u;
	mc.regs.m_da[0] = 0;
	n = run_from(0x100, 100);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(mc.regs.m_inst_substate, 1);
	EXPECT_EQ(mc.regs.m_icount, 0);
	EXPECT_EQ(mc.regs.m_access_to_be_redone, 0);
	EXPECT_EQ(mc.regs.m_aob, 0x300u);
	EXPECT_EQ(mc.regs.m_da[0], 0u);
}

} // namespace

// With the board's pages an instruction whose lean body the budget cannot
// cover has no exact body to fall back on: the module hands the start to the
// handlers (its entry returns ~n), and the execute loop runs it there
// without looking it up again. A loop of three NOPs and a branch in slices
// of a few cycles; a watcher around the hook sees every lookup and entry.
struct handover_watch {
	static inline m68000_cpu *cpu;
	static inline m68000_block_lookup real;
	static inline void *real_ctx;
	static inline m68000_module_entry real_entry;
	static inline u64 handed = 0, again = 0, interpreted_at_handover = 0;
	static inline bool pending = false;

	static m68000_module_entry lookup(void *, u32 pc, int *k)
	{
		// A lookup before any handler ran the start handed over.
		if (pending && cpu->m_interpreted_insns == interpreted_at_handover)
			again++;
		pending = false;
		real_entry = real(real_ctx, pc, k);
		return real_entry ? entry : nullptr;
	}
	static int entry(m68k_regs *regs, int k)
	{
		int n = real_entry(regs, k);
		if (n < 0) {
			handed++;
			pending = true;
			interpreted_at_handover = cpu->m_interpreted_insns;
		}
		return n;
	}
};

TEST(LeanOnlyBlocks, AStartTheGuardRefusesRunsOnTheHandlersWithoutASecondLookup)
{
	std::vector<u16> image(0x500 / 2, 0);
	image[0] = 0x0081, image[1] = 0x0000;                // supervisor stack in work RAM
	image[2] = 0x0000, image[3] = 0x0400;                // reset vector
	const u16 loop[] = {0x4e71, 0x4e71, 0x4e71, 0x60f8}; // nop; nop; nop; bra.s 0x400
	for (size_t i = 0; i < 4; i++)
		image[0x400 / 2 + i] = loop[i];
	auto m = fuzz::make_machine(image, {true, true});
	std::string error;
	ASSERT_TRUE(m->power_on({}, error)) << error;
	m->run(400);
	ASSERT_TRUE(m->compile_pending(error)) << error;
	m68000_cpu &cpu = m->cpu();
	handover_watch::cpu = &cpu;
	handover_watch::real = cpu.m_block_lookup;
	handover_watch::real_ctx = cpu.m_block_lookup_ctx;
	cpu.m_block_lookup = handover_watch::lookup;
	cpu.m_block_counts = nullptr;
	// First every start outside a module is looked up, whatever the budget.
	cpu.m_block_min_budget = 0;
	for (s32 budget : {3, 10, 30}) {
		SCOPED_TRACE(budget);
		handover_watch::handed = handover_watch::again = 0;
		u64 native = cpu.m_native_insns;
		for (int i = 0; i < 200; i++)
			m->run(budget);
		EXPECT_GT(handover_watch::handed, 0u);
		EXPECT_EQ(handover_watch::again, 0u);
		// Compiled code runs where the budget covers the straight run
		// from the loop's head: three NOPs that go on untested, and the BRA.
		if (budget > 22) {
			EXPECT_GT(cpu.m_native_insns, native);
		}
	}
	// Then as the board has it: a budget this short looks nothing up.
	cpu.m_block_min_budget = m68000_recompiler::lean_entry_budget;
	ASSERT_GT(cpu.m_block_min_budget, 10);
	handover_watch::handed = 0;
	u64 native = cpu.m_native_insns;
	for (int i = 0; i < 200; i++)
		m->run(10);
	EXPECT_EQ(handover_watch::handed, 0u);
	EXPECT_EQ(cpu.m_native_insns, native);
}

// Lean code reaches the active stack pointer through a pointer the module
// takes at its start and again after each exact body: an ANDI to SR that
// drops to user mode, then a TRAP back to supervisor mode, each followed in
// the same module by a lean push and pop, against the interpreter (both
// stacks, what the pushes wrote), in slices that enter the module anywhere.
TEST(LeanOnlyBlocks, TheStackPointerFollowsTheModeAnExactBodyChanges)
{
	std::vector<u16> image(0x500 / 2, 0);
	image[0] = 0x0081, image[1] = 0x0000;          // supervisor stack in work RAM
	image[2] = 0x0000, image[3] = 0x0400;          // reset vector
	image[0x80 / 2] = 0, image[0x82 / 2] = 0x0480; // TRAP #0
	const u16 code[] = {
	        0x207c, 0x0081, 0x8000, // 400 movea.l #$818000,a0
	        0x4e60,                 // 406 move.l a0,usp
	        0x2f00,                 // 408 move.l d0,-(sp)
	        0x588f,                 // 40a addq.l #4,sp
	        0x5280,                 // 40c addq.l #1,d0
	        0x027c, 0xdfff,         // 40e andi.w #$dfff,sr: user mode
	        0x2f00,                 // 412 move.l d0,-(sp): on the user stack
	        0x5481,                 // 414 addq.l #2,d1
	        0x588f,                 // 416 addq.l #4,sp
	        0x4e40,                 // 418 trap #0: supervisor mode
	};
	const u16 trap[] = {
	        0x2f01,         // 480 move.l d1,-(sp): on the supervisor stack
	        0x4fef, 0x000a, // 482 lea 10(sp),sp: the push and the frame
	        0x4ef8, 0x0408, // 486 jmp $408.w
	};
	std::copy(std::begin(code), std::end(code), image.begin() + 0x400 / 2);
	std::copy(std::begin(trap), std::end(trap), image.begin() + 0x480 / 2);
	auto run = [&image](bool compiled) {
		auto m = sliced_run(image, compiled, 600, 300, 64, 211);
		const m68000_cpu &cpu = m->cpu();
		std::vector<u64> seen{cpu.m_native_insns, cpu.m_da[0], cpu.m_da[1], cpu.m_da[15],
		                      cpu.m_da[16],       cpu.m_sr,    cpu.m_pc};
		seen.insert(seen.end(), m->ram(), m->ram() + m->ram_words());
		return seen;
	};
	std::vector<u64> compiled = run(true), interpreted = run(false);
	EXPECT_GT(compiled[0], 1000u) << "the loop ran mostly on the handlers";
	compiled[0] = interpreted[0] = 0;
	EXPECT_EQ(compiled, interpreted);
}

// Compiled code counts the instructions it runs as the interpreter counts
// their starts, whatever the slices: budgets that cut the loop's straight
// runs at every place, the module entered mid-run, branches taken and not.
TEST(LeanOnlyBlocks, InstructionsAreCountedAsTheInterpreterCountsThem)
{
	std::vector<u16> image(0x500 / 2, 0);
	image[0] = 0x0081, image[1] = 0x0000; // supervisor stack in work RAM
	image[2] = 0x0000, image[3] = 0x0400; // reset vector
	const u16 loop[] = {
	        0x7000,         // 400 moveq #0,d0
	        0x5280,         // 402 addq.l #1,d0
	        0xd280,         // 404 add.l d0,d1
	        0x2401,         // 406 move.l d1,d2
	        0xe38a,         // 408 lsl.l #1,d2
	        0x0800, 0x0000, // 40a btst #0,d0
	        0x6702,         // 40e beq.s 412
	        0x5283,         // 410 addq.l #1,d3
	        0xd882,         // 412 add.l d2,d4
	        0x60ec,         // 414 bra.s 402
	};
	for (size_t i = 0; i < std::size(loop); i++)
		image[0x400 / 2 + i] = loop[i];
	auto run = [&image](bool compiled) {
		// Budgets that cut runs at every place, the module entered mid-run.
		auto m = sliced_run(image, compiled, 400, 300, 30, 97);
		const m68000_cpu &cpu = m->cpu();
		return std::vector<u64>{cpu.m_native_insns + cpu.m_interpreted_insns, cpu.m_native_insns,
		                        cpu.m_da[0], cpu.m_da[4], cpu.m_pc};
	};
	std::vector<u64> compiled = run(true), interpreted = run(false);
	EXPECT_GT(compiled[1], compiled[0] / 2) << "the loop ran mostly on the handlers";
	compiled[1] = interpreted[1] = 0;
	EXPECT_EQ(compiled, interpreted);
}

// The lean entry guard as data: a record that meets every term enters; each
// term broken alone refuses; a latch outside the mask is not looked at.
TEST(LeanEntryGuard, EveryTermRefusesAlone)
{
	static m68000_pages pages{};
	m68000_guard g{};
	g.pages = &pages;
	g.au = 0x1238;
	g.min_icount = 12;
	g.state = 100, g.ird = 0x3008, g.ir = 0x3008, g.irc = 0x1033, g.dbin = 0x1033, g.edb = 0x1033;
	g.ftu = 0x80;
	g.mask = m68000_guard::IR | m68000_guard::IRC | m68000_guard::DBIN | m68000_guard::EDB |
	         m68000_guard::FTU | m68000_guard::AU;
	g.seal();
	m68k_regs ok{};
	ok.m_pages = &pages;
	ok.m_au = 0x1238;
	ok.m_icount = 13;
	ok.m_inst_state = 100, ok.m_ird = 0x3008, ok.m_ir = 0x3008, ok.m_irc = 0x1033;
	ok.m_dbin = 0x1033, ok.m_edb = 0x1033, ok.m_ftu = 0x80;
	ok.m_sr = SR_S | SR_I;
	m68000_guard table[2] = {{}, g};
	ASSERT_EQ(m68000_lean_entry(&ok, table, 1), 1);

	static m68000_pages other{};
	const std::pair<const char *, void (*)(m68k_regs &)> broken[] = {
	        {"pages", [](m68k_regs &r) { r.m_pages = &other; }},
	        {"no pages", [](m68k_regs &r) { r.m_pages = nullptr; }},
	        {"budget", [](m68k_regs &r) { r.m_icount = 12; }},
	        {"state", [](m68k_regs &r) { r.m_inst_state = 101; }},
	        {"opcode", [](m68k_regs &r) { r.m_ird = 0x3009; }},
	        {"forced state", [](m68k_regs &r) { r.m_next_state = S_TRACE; }},
	        {"interrupt", [](m68k_regs &r) { r.m_int_next_state = (6u << 24) | S_INTERRUPT; }},
	        {"trace", [](m68k_regs &r) { r.m_sr |= SR_T; }},
	        {"ir", [](m68k_regs &r) { r.m_ir = 0; }},
	        {"irc", [](m68k_regs &r) { r.m_irc = 0; }},
	        {"dbin", [](m68k_regs &r) { r.m_dbin = 0; }},
	        {"edb", [](m68k_regs &r) { r.m_edb = 0; }},
	        {"ftu", [](m68k_regs &r) { r.m_ftu = 0; }},
	        {"au", [](m68k_regs &r) { r.m_au = 0x123a; }},
	};
	for (const auto &[what, breaks] : broken) {
		m68k_regs r = ok;
		breaks(r);
		EXPECT_EQ(m68000_lean_entry(&r, table, 1), 0) << what;
		// A start through the module's table is the guard's, but for a
		// block entered at its exact label, whose text checks the record.
		int n = 0;
		EXPECT_EQ(m68000_block_start(&r, table, 1, &n), 0) << what;
		table[1].exact = true;
		EXPECT_EQ(m68000_block_start(&r, table, 1, &n), 1) << what;
		EXPECT_EQ(m68000_lean_entry(&r, table, 1), 0) << what;
		table[1].exact = false;
	}
	// The substate is not a term: it is 0 at every start a guard is asked
	// about, and the module never looks at it there.
	m68k_regs resumed = ok;
	resumed.m_inst_substate = 3;
	EXPECT_EQ(m68000_lean_entry(&resumed, table, 1), 1);

	// Each latch looked at only under the mask: with the mask naming one of
	// them, that one differing refuses and every other differing passes.
	const std::pair<u16, void (*)(m68k_regs &)> latches[] = {
	        {m68000_guard::IR, [](m68k_regs &r) { r.m_ir ^= 0x8000; }},
	        {m68000_guard::IRC, [](m68k_regs &r) { r.m_irc ^= 1; }},
	        {m68000_guard::DBIN, [](m68k_regs &r) { r.m_dbin ^= 0x100; }},
	        {m68000_guard::EDB, [](m68k_regs &r) { r.m_edb ^= 0x8000; }},
	        {m68000_guard::FTU, [](m68k_regs &r) { r.m_ftu ^= 1; }},
	        {m68000_guard::AU, [](m68k_regs &r) { r.m_au ^= 0x80000000; }},
	};
	for (const auto &[bit, breaks] : latches) {
		table[1].mask = bit;
		table[1].seal();
		m68k_regs r = ok;
		breaks(r);
		EXPECT_EQ(m68000_lean_entry(&r, table, 1), 0) << bit;
		r = ok;
		for (const auto &[other, breaks_other] : latches)
			if (other != bit)
				breaks_other(r);
		EXPECT_EQ(m68000_lean_entry(&r, table, 1), 1) << bit;
	}
}

// The lean bodies' dispatcher tests the next block's own terms and the
// budget, nothing machine-wide (the lean code keeps those as the guard that
// let it in found them); an address outside the module goes to the way out,
// a block entered at its exact label always to its label.
TEST(LeanEntryGuard, TheLeanDispatcherTestsTheBlocksOwnTermsOnly)
{
	static m68000_pages pages{}, other{};
	m68000_guard g{};
	g.pages = &pages;
	g.min_icount = 12;
	g.state = 100, g.ird = 0x3008, g.irc = 0x1033;
	g.mask = m68000_guard::IRC;
	g.seal();
	m68000_guard guards[2] = {{}, g};
	guards[0].exact = true;
	// Block 1 lies in the middle of a straight run: a start let in counts
	// the rest of the run, a start refused nothing.
	guards[1].rest = 3;
	// Blocks 0 (0x100) and 1 (0x104) of module 1; 0x108 is module 2's.
	std::vector<u16> mods(0x86, 0);
	std::vector<u32> ents(0x86, 0);
	mods[0x80] = mods[0x81] = mods[0x82] = mods[0x83] = 1, mods[0x84] = mods[0x85] = 2;
	ents[0x82] = 1;
	m68000_dispatch d{};
	d.me = 1, d.blocks = 2, d.bound = 0x10c, d.mods = mods.data(), d.ents = ents.data(),
	d.guards = guards;
	char labels[6];
	void *t[6];
	for (int i = 0; i < 6; i++)
		t[i] = &labels[i];
	auto index = [&t](void *label) { return std::find(t, t + 6, label) - t; };
	m68k_regs ok{};
	ok.m_pages = &pages;
	ok.m_icount = 13;
	ok.m_inst_state = 100, ok.m_ird = 0x3008, ok.m_irc = 0x1033;
	ok.m_pc = 0x106;
	int n = 0;
	auto next = [&](const m68k_regs &r) {
		return index(m68000_recompiler::next_lean_block(&r, &d, t, &n));
	};
	ASSERT_EQ(next(ok), 1);
	EXPECT_EQ(n, 3);
	n = 0;

	using change = void (*)(m68k_regs &);
	const std::pair<const char *, change> own[] = {
	        {"budget", [](m68k_regs &r) { r.m_icount = 12; }},
	        {"state", [](m68k_regs &r) { r.m_inst_state = 101; }},
	        {"opcode", [](m68k_regs &r) { r.m_ird = 0x3009; }},
	        {"forced state", [](m68k_regs &r) { r.m_next_state = S_TRACE; }},
	        {"irc", [](m68k_regs &r) { r.m_irc = 0; }},
	};
	for (const auto &[what, breaks] : own) {
		m68k_regs r = ok;
		breaks(r);
		EXPECT_EQ(next(r), 2) << what; // H: handed to the handlers
		EXPECT_EQ(n, 0) << what;
	}
	const std::pair<const char *, change> machine_wide[] = {
	        {"pages", [](m68k_regs &r) { r.m_pages = &other; }},
	        {"interrupt", [](m68k_regs &r) { r.m_int_next_state = (6u << 24) | S_INTERRUPT; }},
	        {"trace", [](m68k_regs &r) { r.m_sr |= SR_T; }},
	};
	for (const auto &[what, breaks] : machine_wide) {
		m68k_regs r = ok;
		breaks(r);
		EXPECT_EQ(next(r), 1) << what;
		EXPECT_EQ(n, 3) << what;
		// The full dispatcher refuses them.
		EXPECT_EQ(index(m68000_recompiler::next_block(&r, &d, t, &n)), 2) << what;
		EXPECT_EQ(n, 3) << what;
		n = 0;
	}
	// The full dispatcher lets the record that meets every term in, counted
	// the same way.
	EXPECT_EQ(index(m68000_recompiler::next_block(&ok, &d, t, &n)), 1);
	EXPECT_EQ(n, 3);
	m68k_regs r = ok;
	r.m_pc = 0x102, r.m_inst_state = 7;
	EXPECT_EQ(next(r), 0) << "exact label";
	r.m_pc = 0x10a;
	EXPECT_EQ(next(r), 4) << "another module's";
	r.m_pc = 0x10e;
	EXPECT_EQ(next(r), 4) << "past the tables";
}

// Computed jumps inside a module into a lean body, against the interpreter:
// RTE (exact code, the full guard) restoring a status with the trace bit set
// or with the mask below a pending interrupt, whose trace or interrupt comes
// where the interpreter takes it; RTS (a lean body's end, the lean
// dispatcher) in the same loop.
TEST(LeanOnlyBlocks, ComputedJumpsTakeTracesAndInterruptsAsTheInterpreterDoes)
{
	struct {
		const char *what;
		u16 push_sr[2]; // at 0x40a: move.w #sr,-(sp), or two NOPs
		u16 jump;       // at 0x40e: RTE or RTS
		int line;       // interrupt line asserted, or -1
	} cases[] = {
	        {"trace set by RTE", {0x3f3c, 0xa700}, 0x4e73, -1},
	        {"interrupt unmasked by RTE", {0x3f3c, 0x2000}, 0x4e73, 2},
	        {"RTS from a lean body", {0x4e71, 0x4e71}, 0x4e75, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<u16> image(0x500 / 2, 0);
		image[0] = 0x0081, image[1] = 0x0000; // supervisor stack in work RAM
		image[2] = 0x0000, image[3] = 0x0400; // reset vector
		image[0x24 / 2 + 1] = 0x0480;         // trace
		image[0x68 / 2 + 1] = 0x0490;         // level 2 autovector
		const u16 loop[] = {
		        0x4a87,                             // 400 tst.l d7
		        0x660c,                             // 402 bne.s 410 (never: 410 is in the module)
		        0x2f3c,       0x0000,       0x0410, // 404 move.l #$410,-(sp)
		        c.push_sr[0], c.push_sr[1],
		        c.jump, // 40e
		        0x5280, // 410 addq.l #1,d0
		        0x5281, // 412 addq.l #1,d1
		        0x60ea, // 414 bra.s 400
		};
		const u16 trace[] = {0x5282, 0x0257, 0x7fff, 0x4e73}; // addq.l #1,d2; andi.w #$7fff,(sp); rte
		const u16 irq[] = {0x5283, 0x0057, 0x0700, 0x4e73};   // addq.l #1,d3; ori.w #$700,(sp); rte
		std::copy(std::begin(loop), std::end(loop), image.begin() + 0x400 / 2);
		std::copy(std::begin(trace), std::end(trace), image.begin() + 0x480 / 2);
		std::copy(std::begin(irq), std::end(irq), image.begin() + 0x490 / 2);
		auto run = [&image, &c](bool compiled) {
			auto m = sliced_run(image, compiled, 2000, 100, 300, 97, c.line);
			const m68000_cpu &cpu = m->cpu();
			return std::vector<u64>{cpu.m_native_insns + cpu.m_interpreted_insns,
			                        cpu.m_native_insns,
			                        cpu.m_da[0],
			                        cpu.m_da[1],
			                        cpu.m_da[2],
			                        cpu.m_da[3],
			                        cpu.m_pc,
			                        cpu.m_sr};
		};
		std::vector<u64> compiled = run(true), interpreted = run(false);
		EXPECT_GT(compiled[1], compiled[0] / 2) << "the loop ran mostly on the handlers";
		if (c.jump == 0x4e73) {
			EXPECT_GT(interpreted[4] + interpreted[5], 100u) << "no trace or interrupt taken";
		}
		compiled[1] = interpreted[1] = 0;
		EXPECT_EQ(compiled, interpreted);
	}
}

// The modules' table of every opcode's constant is made when the host is
// compiled; the helper it stands for decides.
TEST(RecompilerFtu, TheTableHoldsWhatTheHelperLeavesForEveryOpcode)
{
	m68k_regs r{};
	for (u32 op = 0; op < 0x10000; op++) {
		r.m_ird = u16(op);
		r.m_ftu = 0x5555;
		set_ftu_const(&r);
		ASSERT_EQ(m68000_ftu_constant(u16(op)), r.m_ftu) << std::hex << op;
	}
}

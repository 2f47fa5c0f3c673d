// Test programs that run straight code over a table of operand pairs, in
// compiled code against the interpreter: each pass loads the next pair into
// d0 and d1 and runs the code given, every interrupt level enabled (each one
// to an RTE), the whole table again and again.
#pragma once
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "board/pgm_board.h"
#include "tools/m68k_fuzz/diff_run.h"

namespace pair_loop
{

constexpr u32 CODE = 0x400, TABLE = 0x1000, HANDLER = 0x1800;

// The program: pairs (d0, d1) at TABLE, the code from CODE on; code gets the
// loop's start (move.l (a0)+,d0 ...) and appends what each pass runs.
inline fuzz::program program(const std::vector<std::pair<u32, u32>> &pairs, const std::vector<u16> &pass)
{
	fuzz::program p;
	p.map = fuzz::board_memory_map();
	p.image.assign(fuzz::IMAGE_BYTES / 2, 0);
	p.image[0] = 0x0081, p.image[1] = 0x0000; // supervisor stack in work RAM
	p.image[2] = 0x0000, p.image[3] = u16(CODE);
	// Every interrupt level (autovectors 25-31) to an RTE.
	for (u32 v = 25; v <= 31; v++)
		p.image[v * 2 + 1] = u16(HANDLER);
	p.image[HANDLER / 2] = 0x4e73;
	p.handlers.assign(256, 0);
	for (u32 v = 25; v <= 31; v++)
		p.handlers[v] = HANDLER;
	size_t t = TABLE / 2;
	for (const auto &[b, a] : pairs)
		for (u32 v : {b, a})
			p.image[t++] = u16(v >> 16), p.image[t++] = u16(v);

	std::vector<u16> code = {
	        0x46fc,
	        0x2000, // move #$2000,sr: every interrupt level
	        0x41f9,
	        0x0000,
	        0x1000,                           // top: lea TABLE,a0
	        u16(0x7e00 | (pairs.size() - 1)), // moveq #pairs-1,d7
	        0x2018,
	        0x2218, // pair: move.l (a0)+,d0; move.l (a0)+,d1
	};
	size_t pair_at = code.size() - 2;
	code.insert(code.end(), pass.begin(), pass.end());
	code.push_back(0x51cf); // dbra d7,pair
	code.push_back(u16(pair_at * 2 - code.size() * 2));
	code.push_back(0x6000); // bra.w top
	code.push_back(u16(4 - code.size() * 2));
	EXPECT_LT(CODE + 2 * code.size(), TABLE);
	size_t at = CODE / 2;
	for (u16 w : code)
		p.image[at++] = w;
	p.entries = {CODE, HANDLER};
	p.code_bytes = HANDLER + 2;
	return p;
}

// Runs p compiled and interpreted side by side in every budget profile, a
// line raised in a fifth of the slices; with large budgets most of it must
// run in compiled code.
inline void expect_runs_as_interpreted(const fuzz::program &p)
{
	using fuzz::budget_profile;
	for (budget_profile b :
	     {budget_profile::tiny, budget_profile::small, budget_profile::large, budget_profile::mixed}) {
		SCOPED_TRACE(int(b));
		fuzz::run_options o;
		o.budgets = b;
		o.slices = b == budget_profile::large ? 600 : 4000;
		o.line_percent = 20;
		fuzz::run_report r = fuzz::run_differential(p, 0, o);
		ASSERT_TRUE(r.ok) << r.failure;
		if (b == budget_profile::large) {
			EXPECT_GT(r.native, 10 * r.interpreted);
		}
	}
}

} // namespace pair_loop

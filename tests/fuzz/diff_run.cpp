// The differential run of one program: schedules, comparison, resumes.
#include "tests/fuzz/diff_run.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "board/cpu_slot.h"
#include "tests/record_fields.h"

namespace fuzz
{

// Runs one program on two machines in lockstep, one interpreting and one running compiled code,
// and reports the first point where they disagree. Each slice gives both machines the same line
// changes and the same cycle budget, then compares registers, cycle counts, memory and bus log.
// Now and then the compiled machine's saved state is loaded into a third, interpreting machine,
// which follows along for a number of slices. The choices come from one generator seeded by the
// run options, so adding, dropping or reordering a draw changes the rest of the schedule for a
// given seed.
const char *profile_name(budget_profile p)
{
	switch (p) {
	case budget_profile::mixed:
		return "mixed";
	case budget_profile::tiny:
		return "tiny";
	case budget_profile::small:
		return "small";
	default:
		return "large";
	}
}

namespace
{

std::string hex(u64 v)
{
	char s[24];
	std::snprintf(s, sizeof s, "0x%llx", (unsigned long long)v);
	return s;
}

std::string pair(const char *what, u64 a, u64 b)
{
	return std::string(what) + ": " + hex(a) + " / " + hex(b);
}

// Widens a field for printing. Signed values are sign-extended, so an s32 of -1 shows as sixteen f
// digits, while a u32 of 0xffffffff shows as eight.
template <typename T> u64 raw(T v)
{
	if constexpr (std::is_signed_v<T>)
		return u64(s64(v));
	else
		return u64(v);
}

s32 draw_budget(rng &r, budget_profile p)
{
	switch (p) {
	case budget_profile::tiny:
		return r.range(1, 8);
	case budget_profile::small:
		return r.range(1, 40);
	case budget_profile::large:
		return r.range(500, 5000);
	default: {
		u32 k = r.below(10);
		// Three draws in ten fall in each of the first three bands and one in ten in the longest:
		// k = 5 picks from 9 to 100, k = 9 from 1001 to 5000.
		return k < 3   ? r.range(1, 8)
		       : k < 6 ? r.range(9, 100)
		       : k < 9 ? r.range(101, 1000)
		               : r.range(1001, 5000);
	}
	}
}

struct line_change {
	int line, state;
};

line_change draw_line(rng &r, const run_options &o)
{
	// Needs at least one entry in o.lines, as an empty list has no valid index.
	int line = o.lines[r.below(u32(o.lines.size()))];
	u32 k = r.below(100);
	// The two percentages split one draw: with 50 and 30, k below 50 asserts, 50 to 79 clears and
	// 80 upwards holds.
	int state = k < u32(o.assert_percent)                     ? cpu_slot::LINE_ASSERT
	            : k < u32(o.assert_percent + o.clear_percent) ? cpu_slot::LINE_CLEAR
	                                                          : cpu_slot::LINE_HOLD;
	return {line, state};
}

} // namespace

// An empty result means no difference. The checks stop at the first mismatch, so a register
// difference hides any in cycles, memory or log.
std::string first_difference(test_machine &a, test_machine &b)
{
	const m68k_regs &x = a.cpu(), &y = b.cpu();
	std::string d;
#define DIFF_I(f)                                                                                            \
	if (d.empty() && x.f != y.f)                                                                         \
		d = pair(#f, raw(x.f), raw(y.f));
#define DIFF_A(f)                                                                                            \
	for (size_t i = 0; d.empty() && i < sizeof x.f / sizeof x.f[0]; i++)                                 \
		if (x.f[i] != y.f[i])                                                                        \
			d = pair((std::string(#f "[") + std::to_string(i) + "]").c_str(), x.f[i], y.f[i]);
// Expands to nothing, which leaves this kind of field out of the comparison.
#define DIFF_P(f)
	M68K_REGS_FIELDS(DIFF_I, DIFF_A, DIFF_P)
#undef DIFF_I
#undef DIFF_A
#undef DIFF_P
	if (!d.empty())
		return "field " + d;
	if (a.cycles() != b.cycles())
		return pair("cycles run", a.cycles(), b.cycles());
	// The sizes are compared first, so memcmp never reads past the shorter memory.
	if (a.ram_words() != b.ram_words() ||
	    std::memcmp(a.ram(), b.ram(), a.ram_words() * sizeof(u16)) != 0) {
		u32 i = 0;
		while (i < a.ram_words() && a.ram()[i] == b.ram()[i])
			i++;
		// The word index is doubled into a byte offset: word 3 is reported at 0x6.
		return pair(("RAM word at RAM base + " + hex(2 * i)).c_str(), a.ram()[i], b.ram()[i]);
	}
	if (!(a.log == b.log))
		return "bus accesses outside plain memory: " + std::to_string(a.log.count) + " / " +
		       std::to_string(b.log.count) + "; last of the first machine:" + a.log.describe() +
		       "\n  last of the second:" + b.log.describe();
	return "";
}

// The program seed serves only to label failures. Without cov no coverage is gathered.
run_report run_differential(const program &p, u64 program_seed, const run_options &o, coverage *cov)
{
	run_report rep;
	rng r(o.seed * 0x2545f4914f6cdd1dull + 17);
	std::string error;
	char where[256];
	std::snprintf(where, sizeof where,
	              "program seed %llu, run seed %llu (%s budgets, pages %s, seeds %s)",
	              (unsigned long long)program_seed, (unsigned long long)o.seed, profile_name(o.budgets),
	              o.pages ? "on" : "off", o.seeds ? "on" : "off");
	auto fail = [&](const std::string &what) {
		rep.ok = false;
		rep.failure = std::string(where) + ": " + what;
		return rep;
	};

	auto interp = make_machine(p.image, {false, false});
	auto comp = make_machine(p.image, {true, o.pages});
	if (!interp->power_on({}, error) || !comp->power_on(o.seeds ? p.entries : std::vector<u32>{}, error))
		return fail("power-on failed: " + error);
	// One counter per instruction word, indexed by address / 2: a handler at 0x400 is read back
	// from starts[0x200].
	std::vector<u64> starts(cov ? std::min<size_t>(p.image.size(), CODE_LIMIT / 2) : 0);
	interp->watch(cov ? &cov->states : nullptr, cov ? &starts : nullptr);
	comp->watch(nullptr, nullptr);

	std::unique_ptr<test_machine> resumed; // interpreter-only, loaded from the compiled one
	int resume_left = 0;
	// With frame_slices at 4 this gives 1 to 8 slices until the next compile.
	int frame_left = 1 + int(r.below(u32(2 * o.frame_slices)));

	// An asserted line is cleared again a few slices later: a level left
	// asserted above the mask would interrupt every handler's return.
	int clear_in[cpu_slot::LINE_COUNT] = {};
	// A resumed machine must get the change too, or it would drift from the compiled one. Any
	// state but assert also cancels a pending timed clear.
	auto set_line = [&](int line, int state) {
		for (test_machine *m : {interp.get(), comp.get(), resumed.get()})
			if (m)
				m->set_line(line, state);
		clear_in[line] = state == cpu_slot::LINE_ASSERT ? 1 + int(r.below(8)) : 0;
	};

	for (int i = 0; i < o.slices; i++) {
		for (int line = 0; line < cpu_slot::LINE_COUNT; line++)
			if (clear_in[line] && --clear_in[line] == 0)
				set_line(line, cpu_slot::LINE_CLEAR);
		if (r.chance(u32(o.line_percent))) {
			line_change c = draw_line(r, o);
			set_line(c.line, c.state);
		}
		s32 budget = draw_budget(r, o.budgets);
		interp->run_watched(budget);
		comp->run_watched(budget);
		if (resumed)
			resumed->run_watched(budget);

		auto slice = [&] {
			char text[160];
			std::snprintf(text, sizeof text,
			              "after slice %d (budget %d, cycle %llu, pc %06x / %06x)", i, budget,
			              (unsigned long long)interp->cycles(), interp->cpu().m_pc,
			              comp->cpu().m_pc);
			return std::string(text);
		};
		std::string d = first_difference(*interp, *comp);
		if (!d.empty())
			return fail(slice() + ": interpreter / compiled differ: " + d);
		if (resumed) {
			d = first_difference(*comp, *resumed);
			if (!d.empty())
				return fail(
				        slice() + ", " + std::to_string(o.resume_slices - resume_left) +
				        " slices after a resume: compiled / resumed interpreter differ: " +
				        d);
			// A resume counts only once its whole span has matched; one still under way when the
			// run ends is not counted.
			if (--resume_left == 0) {
				resumed.reset();
				rep.resumes++;
			}
		} else if (rep.resumes < o.resumes && comp->yielded_in_module && r.chance(25)) {
			// Stopped inside compiled code: the state goes to a fresh
			// interpreter-only machine, which must go on the same way.
			std::vector<u8> state;
			comp->save(state);
			resumed = make_machine(p.image, {false, false});
			if (!resumed->power_on({}, error))
				return fail("power-on of the resumed machine failed: " + error);
			if (!resumed->load(state))
				return fail(slice() + ": the saved state does not load");
			// The comparison covers the whole log, and the fresh machine has not made the earlier
			// accesses itself.
			resumed->log = comp->log;
			// Comparing before either machine runs on tells a loss in saving or loading from a
			// later divergence.
			d = first_difference(*comp, *resumed);
			if (!d.empty())
				return fail(slice() + ": the loaded state differs from the saved one: " + d);
			resume_left = o.resume_slices;
		}

		if (--frame_left == 0) {
			if (!comp->compile_pending(error))
				return fail(slice() + ": compile failed: " + error);
			frame_left = 1 + int(r.below(u32(2 * o.frame_slices)));
		}
	}

	rep.cycles = interp->cycles();
	rep.native = comp->cpu().m_native_insns;
	rep.interpreted = comp->cpu().m_interpreted_insns;
	rep.module_yields = comp->module_yields;
	rep.bus_accesses = interp->log.count;
	// Copied out because the machines are destroyed on return.
	rep.ram.assign(interp->ram(), interp->ram() + interp->ram_words());
	if (cov)
		for (size_t v = 0; v < p.handlers.size(); v++)
			if (p.handlers[v])
				cov->vectors[v] += starts[p.handlers[v] / 2];
	return rep;
}

} // namespace fuzz

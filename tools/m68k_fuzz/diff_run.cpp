// The differential run of one program: schedules, comparison, resumes.
#include "tools/m68k_fuzz/diff_run.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "cpu68k/cpu_slot.h"
#include "cpu68k/m68k_record.h"

namespace fuzz
{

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
	int line = o.lines[r.below(u32(o.lines.size()))];
	u32 k = r.below(100);
	int state = k < u32(o.assert_percent)                     ? cpu_slot::LINE_ASSERT
	            : k < u32(o.assert_percent + o.clear_percent) ? cpu_slot::LINE_CLEAR
	                                                          : cpu_slot::LINE_HOLD;
	return {line, state};
}

// The fields of the 68000's block by size, in block order, and their
// indices in it.
#define BLOCK_FIELD_SIZE(f) sizeof(m68k_regs::f),
constexpr u8 block_fields[] = {M68K_STATE_BLOCK_FIELDS(BLOCK_FIELD_SIZE, BLOCK_FIELD_SIZE)};
#undef BLOCK_FIELD_SIZE
#define BLOCK_FIELD_INDEX(f) at_##f,
enum block_field : u8 { M68K_STATE_BLOCK_FIELDS(BLOCK_FIELD_INDEX, BLOCK_FIELD_INDEX) };
#undef BLOCK_FIELD_INDEX

constexpr size_t block_offset(size_t field)
{
	size_t offset = 0;
	for (size_t i = 0; i < field; i++)
		offset += block_fields[i];
	return offset;
}

// The fields the loader holds against the rest of the state.
constexpr block_field checked_fields[] = {at_m_pc, at_m_irc, at_m_ird, at_m_last_vpa_time,
                                          at_m_access_to_be_redone};

} // namespace

size_t damage_cpu_block(std::vector<u8> &state, rng &r)
{
	size_t field = r.chance(50) ? size_t(checked_fields[r.below(u32(std::size(checked_fields)))])
	                            : r.below(u32(std::size(block_fields)));
	size_t offset = block_offset(field), size = block_fields[field];
	if (field == at_m_da) { // one register
		offset += 4 * r.below(17);
		size = 4;
	}
	u8 *bytes = state.data() + cpu_block_at(state) + offset;
	switch (r.below(3)) {
	case 0:
		for (size_t k = 0; k < size; k++)
			bytes[k] = u8(r.next());
		break;
	case 1:
		bytes[r.below(u32(size))] ^= u8(1u << r.below(8));
		break;
	default:
		for (size_t k = 0; k < size && ++bytes[k] == 0; k++)
			;
		break;
	}
	return offset;
}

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
#define DIFF_P(f)
	M68K_REGS_FIELDS(DIFF_I, DIFF_A, DIFF_P)
#undef DIFF_I
#undef DIFF_A
#undef DIFF_P
	if (!d.empty())
		return "field " + d;
	if (a.cycles() != b.cycles())
		return pair("cycles run", a.cycles(), b.cycles());
	if (a.ram_words() != b.ram_words() ||
	    std::memcmp(a.ram(), b.ram(), a.ram_words() * sizeof(u16)) != 0) {
		u32 i = 0;
		while (i < a.ram_words() && a.ram()[i] == b.ram()[i])
			i++;
		return pair(("RAM word at RAM base + " + hex(2 * i)).c_str(), a.ram()[i], b.ram()[i]);
	}
	if (!(a.log == b.log))
		return "bus accesses outside plain memory: " + std::to_string(a.log.count) + " / " +
		       std::to_string(b.log.count) + "; last of the first machine:" + a.log.describe() +
		       "\n  last of the second:" + b.log.describe();
	return "";
}

// The instruction starts of two machines that ran the same program from
// power-on: the compiled machine's modules count theirs, its handlers the
// rest, and the two add up to the interpreter's.
std::string count_difference(test_machine &a, test_machine &b)
{
	u64 x = a.cpu().m_native_insns + a.cpu().m_interpreted_insns,
	    y = b.cpu().m_native_insns + b.cpu().m_interpreted_insns;
	return x == y ? "" : pair("instructions started", x, y);
}

namespace
{

// One program run on both machines: the schedule of slices and lines, the
// comparison after each slice, the resumed and the damaged states.
struct differential_run {
	const program &p;
	const run_options &o;
	coverage *cov;
	run_report rep;
	rng r;  // the main schedule
	rng dr; // the damaged states' own
	char where[256];
	std::string error;

	std::unique_ptr<test_machine> interp, comp;
	std::vector<u64> starts; // instruction starts per word address, for the exceptions taken
	std::unique_ptr<test_machine> resumed; // interpreter-only, loaded from the compiled one
	int resume_left = 0;
	// Machines that take the damaged states: made at the first one.
	std::unique_ptr<test_machine> d_interp, d_comp;
	int damaged_done = 0;
	int frame_left = 0;
	// An asserted line is cleared again a few slices later: a level left
	// asserted above the mask would interrupt every handler's return.
	int clear_in[cpu_slot::LINE_COUNT] = {};

	differential_run(const program &prog, u64 program_seed, const run_options &opt, coverage *c)
	    : p(prog), o(opt), cov(c), r(o.seed * 0x2545f4914f6cdd1dull + 17),
	      dr(o.seed * 0x9e3779b97f4a7c15ull + 5)
	{
		std::snprintf(where, sizeof where,
		              "program seed %llu, run seed %llu (%s budgets, pages %s, seeds %s%s)",
		              (unsigned long long)program_seed, (unsigned long long)o.seed,
		              profile_name(o.budgets), o.pages ? "on" : "off", o.seeds ? "on" : "off",
		              o.gated ? ", heat gate" : "");
	}

	run_report fail(const std::string &what)
	{
		rep.ok = false;
		rep.failure = std::string(where) + ": " + what;
		return rep;
	}

	// A machine of the program: interpreter-only, or with compiled code
	// that reads plain memory through pages when the run says so.
	std::unique_ptr<test_machine> machine(bool compiled) const
	{
		return make_machine(p.image, {compiled, compiled && o.pages, compiled && o.gated});
	}

	run_report run()
	{
		interp = machine(false);
		comp = machine(true);
		if (!interp->power_on({}, error) ||
		    !comp->power_on(o.seeds ? p.entries : std::vector<u32>{}, error))
			return fail("power-on failed: " + error);
		starts.assign(cov ? std::min<size_t>(p.image.size(), CODE_LIMIT / 2) : 0, 0);
		interp->watch(cov ? &cov->states : nullptr, cov ? &starts : nullptr);
		comp->watch(nullptr, nullptr);
		frame_left = 1 + int(r.below(u32(2 * o.frame_slices)));
		for (int i = 0; i < o.slices; i++) {
			std::string d = slice(i);
			if (!d.empty())
				return fail(d);
		}
		return finish();
	}

	// Where a slice ended, for a failure found after it.
	std::string after_slice(int i, s32 budget)
	{
		char text[160];
		std::snprintf(text, sizeof text, "after slice %d (budget %d, cycle %llu, pc %06x / %06x)", i,
		              budget, (unsigned long long)interp->cycles(), interp->cpu().m_pc,
		              comp->cpu().m_pc);
		return std::string(text);
	}

	void set_line(int line, int state)
	{
		for (test_machine *m : {interp.get(), comp.get(), resumed.get()})
			if (m)
				m->set_line(line, state);
		clear_in[line] = state == cpu_slot::LINE_ASSERT ? 1 + int(r.below(8)) : 0;
	}

	// Before a slice: the asserted lines due to be cleared, now and then a
	// line changed.
	void change_lines()
	{
		for (int line = 0; line < cpu_slot::LINE_COUNT; line++)
			if (clear_in[line] && --clear_in[line] == 0)
				set_line(line, cpu_slot::LINE_CLEAR);
		if (r.chance(u32(o.line_percent))) {
			line_change c = draw_line(r, o);
			set_line(c.line, c.state);
		}
	}

	// One slice on every machine and what follows it; the failure, or empty.
	std::string slice(int i)
	{
		change_lines();
		s32 budget = draw_budget(r, o.budgets);
		interp->run_watched(budget);
		comp->run_watched(budget);
		if (resumed)
			resumed->run_watched(budget);

		std::string d = first_difference(*interp, *comp);
		if (d.empty())
			d = count_difference(*interp, *comp);
		if (!d.empty())
			return after_slice(i, budget) + ": interpreter / compiled differ: " + d;
		d = resumed ? follow_resumed(i, budget) : maybe_resume(i, budget);
		if (!d.empty())
			return d;

		if (--frame_left == 0) {
			if (!comp->compile_pending(error))
				return after_slice(i, budget) + ": compile failed: " + error;
			frame_left = 1 + int(r.below(u32(2 * o.frame_slices)));
		}

		// A damaged copy of the compiled machine's state, on machines of
		// its own with a schedule of its own (the main schedule stays that
		// of the seed).
		if (damaged_done < o.damaged && dr.chance(2)) {
			damaged_done++;
			d = damaged_run(*comp, dr);
			if (!d.empty())
				return after_slice(i, budget) + ", damaged state " +
				       std::to_string(damaged_done) + ": " + d;
		}
		return "";
	}

	// The resumed machine against the compiled one, until its slices are up.
	std::string follow_resumed(int i, s32 budget)
	{
		std::string d = first_difference(*comp, *resumed);
		if (!d.empty())
			return after_slice(i, budget) + ", " + std::to_string(o.resume_slices - resume_left) +
			       " slices after a resume: compiled / resumed interpreter differ: " + d;
		if (--resume_left == 0) {
			resumed.reset();
			rep.resumes++;
		}
		return "";
	}

	// Stopped inside compiled code: now and then the state goes to a fresh
	// interpreter-only machine, which must go on the same way.
	std::string maybe_resume(int i, s32 budget)
	{
		if (rep.resumes >= o.resumes || !comp->yielded_in_module || !r.chance(25))
			return "";
		std::vector<u8> state;
		comp->save(state);
		resumed = machine(false);
		if (!resumed->power_on({}, error))
			return "power-on of the resumed machine failed: " + error;
		if (!resumed->load(state))
			return after_slice(i, budget) + ": the saved state does not load";
		resumed->log = comp->log;
		std::string d = first_difference(*comp, *resumed);
		if (!d.empty())
			return after_slice(i, budget) + ": the loaded state differs from the saved one: " + d;
		resume_left = o.resume_slices;
		return "";
	}

	// A damaged copy of from's state into the second pair of machines: both
	// refuse it and stay as they were, or both take it and run alike.
	std::string damaged_run(test_machine &from, rng &g)
	{
		if (!d_interp) {
			d_interp = machine(false);
			d_comp = machine(true);
			if (!d_interp->power_on({}, error) || !d_comp->power_on({}, error))
				return "power-on of the machines for damaged states failed: " + error;
		}
		std::vector<u8> state;
		from.save(state);
		size_t field = damage_cpu_block(state, g);
		const std::string at = "field at " + std::to_string(field) + " of the 68000's block";
		std::vector<u8> interp_before, comp_before;
		d_interp->save(interp_before);
		d_comp->save(comp_before);
		bool taken = d_interp->load(state);
		if (d_comp->load(state) != taken)
			return at + ": loaded by one machine only";
		if (!taken) {
			rep.damaged_refused++;
			std::vector<u8> interp_after, comp_after;
			d_interp->save(interp_after);
			d_comp->save(comp_after);
			if (interp_after != interp_before)
				return at + ": the refused state changed the interpreter-only machine";
			if (comp_after != comp_before)
				return at + ": the refused state changed the compiled machine";
			return "";
		}
		rep.damaged_loaded++;
		d_interp->log = d_comp->log;
		for (int k = 0; k < o.damaged_slices; k++) {
			s32 budget = draw_budget(g, o.budgets);
			d_interp->run(budget);
			d_comp->run(budget);
			std::string d = first_difference(*d_interp, *d_comp);
			if (!d.empty())
				return at + ", " + std::to_string(k) +
				       " slices after the load: interpreter / " + "compiled differ: " + d;
			if (k % 20 == 19 && !d_comp->compile_pending(error))
				return at + ": compile failed: " + error;
		}
		return "";
	}

	// The totals of a run that passed, and the exceptions it took.
	run_report finish()
	{
		rep.cycles = interp->cycles();
		rep.native = comp->cpu().m_native_insns;
		rep.interpreted = comp->cpu().m_interpreted_insns;
		rep.module_yields = comp->module_yields;
		rep.bus_accesses = interp->log.count;
		rep.ram.assign(interp->ram(), interp->ram() + interp->ram_words());
		if (cov)
			for (size_t v = 0; v < p.handlers.size(); v++)
				if (p.handlers[v])
					cov->vectors[v] += starts[p.handlers[v] / 2];
		return rep;
	}
};

} // namespace

run_report run_differential(const program &p, u64 program_seed, const run_options &o, coverage *cov)
{
	return differential_run(p, program_seed, o, cov).run();
}

} // namespace fuzz

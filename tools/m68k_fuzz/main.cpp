// Long fuzzing sessions of compiled code against the interpreter: random
// programs, each run on both machines in random timeslices with interrupts,
// with and without plain-memory pages, with state saves inside compiled code
// resumed on the interpreter, and with damaged copies of such states loaded
// into a second pair of machines, which must both refuse them or run them
// alike. Prints every failure with its seeds and a
// coverage report: which handler states the programs placed and reached,
// which exceptions they took, how much ran in compiled code.
//
//   m68k_fuzz [--seeds N] [--first S] [--slices N] [--blocks N]
//             [--budgets mixed|tiny|small|large] [--pages on|off]
//             [--resumes N] [--damaged N] [--list-unreached] [--verbose]
// Without --budgets and --pages the runs cycle through every combination.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tools/m68k_fuzz/diff_run.h"

using namespace fuzz;

namespace
{

struct options {
	u64 seeds = 20;
	u64 first = 1;
	int slices = 6000;
	int blocks = 64;
	int budgets = -1; // budget_profile, -1 = cycle
	int pages = -1;   // 0 / 1, -1 = alternate
	int resumes = 3;
	int damaged = 4;
	bool list_unreached = false;
	bool verbose = false; // a line per program
};

void usage()
{
	std::fprintf(stderr, "usage: m68k_fuzz [--seeds N] [--first S] [--slices N] [--blocks N]\n"
	                     "                 [--budgets mixed|tiny|small|large] [--pages on|off]\n"
	                     "                 [--resumes N] [--damaged N] [--list-unreached] [--verbose]\n");
}

bool parse(int argc, char **argv, options &o)
{
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		auto value = [&](long lo, long hi, long &out) {
			if (i + 1 >= argc)
				return false;
			char *end = nullptr;
			out = std::strtol(argv[++i], &end, 10);
			return *end == 0 && out >= lo && out <= hi;
		};
		long v = 0;
		if (a == "--seeds" && value(1, 100000000, v))
			o.seeds = u64(v);
		else if (a == "--first" && value(0, 2000000000, v))
			o.first = u64(v);
		else if (a == "--slices" && value(1, 100000000, v))
			o.slices = int(v);
		else if (a == "--blocks" && value(1, 128, v) && (v & (v - 1)) == 0)
			o.blocks = int(v);
		else if (a == "--resumes" && value(0, 1000, v))
			o.resumes = int(v);
		else if (a == "--damaged" && value(0, 1000, v))
			o.damaged = int(v);
		else if (a == "--budgets" && i + 1 < argc) {
			std::string b = argv[++i];
			o.budgets = -2;
			for (int k = 0; k < 4; k++)
				if (b == profile_name(budget_profile(k)))
					o.budgets = k;
			if (o.budgets == -2)
				return false;
		} else if (a == "--pages" && i + 1 < argc) {
			std::string b = argv[++i];
			if (b != "on" && b != "off")
				return false;
			o.pages = b == "on";
		} else if (a == "--list-unreached")
			o.list_unreached = true;
		else if (a == "--verbose")
			o.verbose = true;
		else
			return false;
	}
	return true;
}

const char *vector_name(int v)
{
	static const std::map<int, const char *> names = {
	        {2, "bus error"}, {3, "address error"}, {4, "illegal"},   {5, "divide by zero"},
	        {6, "CHK"},       {7, "TRAPV"},         {8, "privilege"}, {9, "trace"},
	        {10, "line A"},   {11, "line F"},       {24, "spurious"}, {47, "TRAP #15 (block end)"}};
	auto it = names.find(v);
	if (it != names.end())
		return it->second;
	static char buf[32];
	if (v >= 25 && v <= 31)
		std::snprintf(buf, sizeof buf, "interrupt level %d", v - 24);
	else if (v >= 32 && v < 48)
		std::snprintf(buf, sizeof buf, "TRAP #%d", v - 32);
	else
		std::snprintf(buf, sizeof buf, "vector %d", v);
	return buf;
}

} // namespace

int main(int argc, char **argv)
{
	options o;
	if (!parse(argc, argv, o)) {
		usage();
		return 2;
	}
	m68000_cpu probe;
	probe.build_decode_table();
	opcode_index index(probe.m_decode_table);
	memory_map map = board_memory_map();
	program_options po;
	po.blocks = o.blocks;

	std::vector<u64> placed(M68K_STATE_COUNT);
	coverage cov;
	const std::vector<u64> &reached = cov.states;
	u64 cycles = 0, native = 0, interpreted = 0, yields = 0, bus = 0, instructions = 0;
	int resumes = 0, failures = 0, damaged_loaded = 0, damaged_refused = 0;
	auto start = std::chrono::steady_clock::now();

	for (u64 s = o.first; s < o.first + o.seeds; s++) {
		program p = generate_program(s, map, index, po);
		for (u16 st : p.placed_states)
			placed[st]++;
		instructions += u64(p.random_instructions);
		run_options ro;
		ro.seed = s;
		// The seed alone chooses the schedule, so that a failure runs
		// again by itself with --first and --seeds 1.
		ro.budgets = budget_profile(o.budgets >= 0 ? o.budgets : int(s % 4));
		ro.pages = o.pages >= 0 ? o.pages == 1 : (s / 4) % 2 == 0;
		ro.seeds = (s % 3) != 2;
		ro.gated = (s / 8) % 2 == 1;
		// Short budgets cover fewer cycles per slice: more slices.
		static const int slice_factor[] = {1, 10, 5, 1}; // mixed, tiny, small, large
		ro.slices = o.slices * slice_factor[int(ro.budgets)];
		ro.resumes = o.resumes;
		ro.damaged = o.damaged;
		run_report r = run_differential(p, s, ro, &cov);
		if (!r.ok) {
			failures++;
			std::printf("FAIL %s\n  again: m68k_fuzz --first %llu --seeds 1 --slices %d --blocks "
			            "%d --resumes %d --damaged %d%s%s\n",
			            r.failure.c_str(), (unsigned long long)s, o.slices, o.blocks, o.resumes,
			            o.damaged,
			            o.budgets >= 0
			                    ? (std::string(" --budgets ") + profile_name(ro.budgets)).c_str()
			                    : "",
			            o.pages >= 0 ? (o.pages ? " --pages on" : " --pages off") : "");
			std::fflush(stdout);
			continue;
		}
		if (o.verbose)
			std::printf(
			        "seed %llu: %s budgets, pages %s, seeds %s: %llu cycles, %llu of %llu starts "
			        "compiled, %llu stops inside compiled code, %d resumed\n",
			        (unsigned long long)s, profile_name(ro.budgets), ro.pages ? "on" : "off",
			        ro.seeds ? "on" : "off", (unsigned long long)r.cycles,
			        (unsigned long long)r.native, (unsigned long long)(r.native + r.interpreted),
			        (unsigned long long)r.module_yields, r.resumes);
		cycles += r.cycles;
		native += r.native;
		interpreted += r.interpreted;
		yields += r.module_yields;
		bus += r.bus_accesses;
		resumes += r.resumes;
		damaged_loaded += r.damaged_loaded;
		damaged_refused += r.damaged_refused;
	}
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

	// Coverage of the instruction states the generator draws from.
	int eligible = int(index.random_states.size()), placed_n = 0, reached_n = 0;
	for (u16 st : index.random_states) {
		placed_n += placed[st] > 0;
		reached_n += reached[st] > 0;
	}
	int all_reached = 0, defined = 0;
	std::vector<u16> unreached;
	for (int st = S_first_instruction; st < M68K_STATE_COUNT; st++) {
		if (!m68000_state_infos[st].defined || index.by_state[st].empty())
			continue;
		defined++;
		all_reached += reached[st] > 0;
		if (!reached[st])
			unreached.push_back(u16(st));
	}

	std::printf("programs %llu (seeds %llu-%llu), %llu random instructions placed, %.1f s\n",
	            (unsigned long long)o.seeds, (unsigned long long)o.first,
	            (unsigned long long)(o.first + o.seeds - 1), (unsigned long long)instructions, seconds);
	std::printf("emulated cycles %llu per machine; bus accesses outside plain memory %llu\n",
	            (unsigned long long)cycles, (unsigned long long)bus);
	std::printf("instruction states drawn from: %d; placed %d (%.1f%%); reached %d (%.1f%%)\n", eligible,
	            placed_n, 100.0 * placed_n / eligible, reached_n, 100.0 * reached_n / eligible);
	std::printf(
	        "all decoded instruction states reached (structured pieces included): %d of %d (%.1f%%)\n",
	        all_reached, defined, 100.0 * all_reached / defined);
	u64 starts = native + interpreted;
	std::printf("compiled machine: %llu of %llu instruction starts in compiled code (%.1f%%), %llu stops "
	            "inside compiled code, %d states resumed on the interpreter\n",
	            (unsigned long long)native, (unsigned long long)starts,
	            starts ? 100.0 * double(native) / double(starts) : 0.0, (unsigned long long)yields,
	            resumes);
	std::printf("damaged states: %d loaded and run alike, %d refused\n", damaged_loaded, damaged_refused);
	std::printf("exceptions taken:\n");
	for (int v = 2; v < 64; v++)
		if (cov.vectors[v])
			std::printf("  %-24s %llu\n", vector_name(v), (unsigned long long)cov.vectors[v]);
	if (o.list_unreached || unreached.size() <= 40) {
		std::printf("instruction states never reached (%zu):", unreached.size());
		for (u16 st : unreached)
			std::printf(" %s", m68000_state_infos[st].name);
		std::printf("\n");
	} else {
		std::printf("instruction states never reached: %zu (--list-unreached lists them)\n",
		            unreached.size());
	}
	std::printf("programs: %d passed, %d failed\n", int(o.seeds) - failures, failures);
	return failures ? 1 : 0;
}

// m68k_vectors: runs the 68000 single-instruction test vectors on the device
// and prints one line per instruction family, then the totals.
//
//   m68k_vectors [--sliced | --redo | --compiled] [--verbose] [--limit N]
//                [--dir DIR] [--family NAME]... [FILE.bin]...
//
// With neither a family nor a file, every family of the folder runs. Exit
// code 0 when every test passed, 1 otherwise, 2 for a usage error, 77 when
// the vectors folder is absent.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/m68k_vectors/vector_file.h"
#include "tools/m68k_vectors/vector_run.h"

namespace fs = std::filesystem;
using namespace m68k_vectors;

namespace
{

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SKIP = 77;
const char *const DEFAULT_DIR = "../shared/m68k-vectors";

void usage(FILE *to)
{
	std::fprintf(
	        to,
	        "usage: m68k_vectors [--sliced | --redo | --compiled] [--verbose] [--limit N]\n"
	        "                    [--dir DIR] [--family NAME]... [FILE.bin]...\n"
	        "  --sliced      give the cycles one at a time (the instruction yields at every access)\n"
	        "  --redo        sliced, and the bus asks for every access to be made again once\n"
	        "  --compiled    compile each test's instruction and run it in the module, then once more\n"
	        "                for every access with the budget ending there (combines with the above),\n"
	        "                then under the pages of the fast rendering; prints how many tests\n"
	        "                entered it\n"
	        "  --verbose     print the first mismatch of every failing test and, compiled, the\n"
	        "                states that never entered the fast rendering and why\n"
	        "  --limit N     run only the first N tests of each file\n"
	        "  --dir DIR     folder of the vector files (default: %s, from the\n"
	        "                current folder or from a parent of the executable's)\n"
	        "  --family NAME run DIR/NAME.bin; without families or files, every family runs\n",
	        DEFAULT_DIR);
}

bool is_dir(const fs::path &p)
{
	// The error_code overload makes a missing or unreadable path answer false instead of throwing.
	std::error_code ec;
	return fs::is_directory(p, ec);
}

// The default folder: relative to the current folder, else relative to each
// folder above the executable (a build tree inside the repository).
fs::path find_default_dir(const char *argv0)
{
	if (is_dir(DEFAULT_DIR))
		return DEFAULT_DIR;
	std::error_code ec;
	// On Linux this link names the running binary; where it cannot be read, argv[0] made absolute
	// against the current folder stands in for it.
	fs::path exe = fs::read_symlink("/proc/self/exe", ec);
	if (ec)
		exe = fs::absolute(argv0, ec);
	if (ec)
		return {};
	// DEFAULT_DIR itself climbs one level from p. For /repo/build/tool the first candidate is
	// therefore /repo/shared/m68k-vectors and the next /shared/m68k-vectors.
	for (fs::path p = exe.parent_path(); !p.empty(); p = p.parent_path()) {
		fs::path candidate = p / DEFAULT_DIR;
		if (is_dir(candidate))
			return candidate.lexically_normal();
		// The root is its own parent, so without this test the loop would never end.
		if (p == p.root_path())
			break;
	}
	// main takes an empty path as an absent folder and exits with EXIT_SKIP.
	return {};
}

// How one state met the fast rendering over the run.
struct fast_state {
	long entered = 0;
	std::map<std::string, long> refused; // reason -> tests
};

// Sums over one run: run_file adds to them, report_fast and main read them. file_error is kept
// apart because a file that does not load adds nothing to failed, yet must still turn the exit
// code to 1.
struct totals {
	long passed = 0;
	long failed = 0;
	bool file_error = false;
	long fast_entered = 0;
	// Ordered by state number, which is the order report_fast prints in; filled in compiled runs
	// only.
	std::map<u16, fast_state> fast;
};

// The compiled runs' account of the fast rendering: how many tests entered
// it, and (verbose) the states that never did, with the reasons.
void report_fast(const totals &sum, bool verbose)
{
	std::printf("fast rendering: %ld of %ld tests\n", sum.fast_entered, sum.passed + sum.failed);
	if (!verbose)
		return;
	for (const auto &[state, f] : sum.fast) {
		// One entry is enough to leave a state out, even if other tests of it were refused.
		if (f.entered)
			continue;
		std::string why;
		for (const auto &[reason, n] : f.refused)
			why += (why.empty() ? "" : ", ") + reason + " (" + std::to_string(n) + ")";
		// No reason is recorded when each test of the state ended in a mismatch before it could
		// enter or be refused.
		std::printf("  never fast: %s: %s\n", state_name(state).c_str(),
		            why.empty() ? "no test passed" : why.c_str());
	}
}

void run_file(vector_runner &runner, const fs::path &path, run_mode mode, bool compiled, bool verbose,
              long limit, totals &sum)
{
	std::string family = path.filename().string();
	// Only the last four characters go, so MOVE.b.bin becomes MOVE.b. A file named just .bin keeps
	// its name.
	if (family.size() > 4 && family.compare(family.size() - 4, 4, ".bin") == 0)
		family.resize(family.size() - 4);

	std::vector<vector_test> tests;
	std::string error;
	// The tests read before a fault are not run. The error is recorded and main goes on with the
	// next file.
	if (!load_vector_file(path.string(), tests, error)) {
		std::printf("%s: error: %s\n", family.c_str(), error.c_str());
		sum.file_error = true;
		return;
	}
	size_t n = tests.size();
	// A negative limit means no limit. With 8 tests, a limit of 10 still runs 8, and a limit of 0
	// runs none and prints 0/0.
	if (limit >= 0 && size_t(limit) < n)
		n = size_t(limit);
	long passed = 0;
	for (size_t i = 0; i < n; i++) {
		test_outcome out = runner.run(tests[i], mode, compiled);
		if (compiled) {
			fast_state &f = sum.fast[out.state];
			// A test that failed before the fast runs counts neither as entered nor as refused, so
			// the two need not add up to the tests run.
			if (out.fast.entered) {
				f.entered++;
				sum.fast_entered++;
			} else if (!out.fast.refused.empty())
				f.refused[out.fast.refused]++;
		}
		if (out.passed()) {
			passed++;
			continue;
		}
		if (verbose) {
			// front() needs at least one mismatch, so this must stay below the passed() branch,
			// which skips the rest of the loop.
			const mismatch &m = out.mismatches.front();
			std::printf("  %s: %s: %s: expected %s, got %s", family.c_str(),
			            tests[i].name.c_str(), m.field.c_str(), m.expected.c_str(),
			            m.got.c_str());
			if (out.mismatches.size() > 1)
				std::printf(" (+%zu more)", out.mismatches.size() - 1);
			std::printf("\n");
		}
	}
	std::printf("%s: %ld/%zu passed\n", family.c_str(), passed, n);
	// Shows each family's line as soon as it is done, also when the output goes to a pipe, where
	// stdout is normally buffered in blocks.
	std::fflush(stdout);
	sum.passed += passed;
	// n is the count after the limit, so tests the limit left out count neither as passed nor as
	// failed.
	sum.failed += long(n) - passed;
}

} // namespace

int main(int argc, char **argv)
{
	run_mode mode = run_mode::straight;
	bool compiled = false;
	bool verbose = false;
	long limit = -1;
	std::string dir_arg;
	std::vector<std::string> families;
	std::vector<std::string> files;

	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		// Takes the next argument as the option's value. It captures i by reference, so the main
		// loop skips the value afterwards. The value is not inspected: in "--dir --verbose" the
		// folder is "--verbose".
		auto value = [&](const char *what) -> const char * {
			if (i + 1 >= argc) {
				std::fprintf(stderr, "m68k_vectors: %s needs %s\n", a.c_str(), what);
				std::exit(EXIT_USAGE);
			}
			return argv[++i];
		};
		// --sliced and --redo set the same variable, so the last one given wins; --compiled is a
		// separate flag and combines with either.
		if (a == "--sliced")
			mode = run_mode::sliced;
		else if (a == "--redo")
			mode = run_mode::redo;
		else if (a == "--compiled")
			compiled = true;
		else if (a == "--verbose" || a == "-v")
			verbose = true;
		else if (a == "--limit") {
			const char *v = value("a count");
			char *end = nullptr;
			limit = std::strtol(v, &end, 10);
			// Refuses an empty value, trailing characters (for 10x, end stops at the x) and
			// negative numbers, which would otherwise read as no limit.
			if (!*v || *end || limit < 0) {
				std::fprintf(stderr, "m68k_vectors: bad --limit %s\n", v);
				return EXIT_USAGE;
			}
		} else if (a == "--dir")
			dir_arg = value("a folder");
		else if (a == "--family")
			families.push_back(value("a family name"));
		else if (a == "--help" || a == "-h") {
			usage(stdout);
			return 0;
		} else if (!a.empty() && a[0] == '-') {
			std::fprintf(stderr, "m68k_vectors: unknown option %s\n", a.c_str());
			usage(stderr);
			return EXIT_USAGE;
		} else
			files.push_back(a);
	}
	// The folder is needed for families, and for the default of all of them.
	std::vector<fs::path> paths;
	// When only files are named the folder is never looked up, so its absence does not stop them.
	if (!families.empty() || files.empty()) {
		fs::path dir = dir_arg.empty() ? find_default_dir(argv[0]) : fs::path(dir_arg);
		if (dir.empty() || !is_dir(dir)) {
			std::printf("vectors folder %s not found\n",
			            dir_arg.empty() ? DEFAULT_DIR : dir_arg.c_str());
			return EXIT_SKIP;
		}
		if (families.empty()) {
			std::error_code ec;
			for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
				if (e.path().extension() == ".bin")
					paths.push_back(e.path());
			// Directory iteration has no specified order; sorting makes the output of two runs
			// comparable.
			std::sort(paths.begin(), paths.end());
		}
		// Named families run in command-line order, before the files. A name without a file shows
		// up as a load error in run_file.
		for (const std::string &f : families)
			paths.push_back(dir / (f + ".bin"));
	}
	for (const std::string &f : files)
		paths.push_back(f);

	// One runner serves all files, because it keeps its recompiler and program image from test to
	// test instead of building them anew.
	vector_runner runner;
	totals sum;
	for (const fs::path &p : paths)
		run_file(runner, p, mode, compiled, verbose, limit, sum);
	if (compiled)
		report_fast(sum, verbose);
	std::printf("%ld passed, %ld failed\n", sum.passed, sum.failed);
	return sum.failed == 0 && !sum.file_error ? 0 : 1;
}

// The headless runner: its command line, bad input (one clear line and a
// non-zero exit, never a crash), the demo's report and the figures of a run
// checked against the board's, and a state saved by one run and loaded by
// the next, never where it would destroy what it should not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/demo/pgm_demo.h"
#include "app/pgm_run.h"
#include "board/pgm_board.h"
#include "tests/board_fixture.h"

namespace
{

struct run_result {
	int status;
	std::string out, err;
};

std::string contents(FILE *f)
{
	std::string s;
	std::rewind(f);
	for (int c; (c = std::fgetc(f)) != EOF;)
		s += char(c);
	std::fclose(f);
	return s;
}

run_result run(std::vector<std::string> args)
{
	args.insert(args.begin(), "pgm_run");
	std::vector<const char *> argv;
	for (const std::string &a : args)
		argv.push_back(a.c_str());
	FILE *out = std::tmpfile(), *err = std::tmpfile();
	int status = pgm_run_main(int(argv.size()), argv.data(), out, err);
	return {status, contents(out), contents(err)};
}

// A folder of its own for the files of one test, removed afterwards.
struct temp_dir {
	std::string path;
	temp_dir()
	{
		char name[] = "/tmp/pgm_run_test_XXXXXX";
		path = mkdtemp(name);
	}
	~temp_dir() { std::system(("rm -rf " + path).c_str()); }
	std::string file(const std::string &name, const std::vector<u8> &bytes) const
	{
		std::string p = path + "/" + name;
		FILE *f = std::fopen(p.c_str(), "wb");
		if (!bytes.empty())
			std::fwrite(bytes.data(), 1, bytes.size(), f);
		std::fclose(f);
		return p;
	}
};

// The line of the report that starts with key.
std::string line(const std::string &report, const std::string &key)
{
	size_t at = report.find("\n" + key);
	at = at == std::string::npos ? (report.rfind(key, 0) == 0 ? 0 : std::string::npos) : at + 1;
	if (at == std::string::npos)
		return "";
	return report.substr(at, report.find('\n', at) - at);
}

TEST(RunOptions, ReadsEveryOption)
{
	const char *argv[] = {"pgm_run", "game.bin", "--frames",     "30",        "--version",    "2",
	                      "--state", "in.state", "--save-state", "out.state", "--interpreter"};
	run_options o;
	std::string error;
	ASSERT_TRUE(parse_run_options(11, argv, nullptr, o, error)) << error;
	EXPECT_EQ(o.image, "game.bin");
	EXPECT_EQ(o.frames, 30u);
	EXPECT_EQ(o.version, 2);
	EXPECT_EQ(o.state, "in.state");
	EXPECT_EQ(o.save_state, "out.state");
	EXPECT_TRUE(o.interpreter);
	EXPECT_FALSE(o.help);
}

TEST(RunOptions, TheEnvironmentVariableSwitchesCompiledCodeOff)
{
	const char *argv[] = {"pgm_run"};
	struct {
		const char *value;
		bool interpreter;
	} cases[] = {{nullptr, false}, {"", false}, {"0", false},
	             {"0yes", false},  {"1", true}, {"yes", true}};
	for (auto c : cases) {
		run_options o;
		std::string error;
		ASSERT_TRUE(parse_run_options(1, argv, c.value, o, error));
		EXPECT_EQ(o.interpreter, c.interpreter) << (c.value ? c.value : "unset");
	}
}

TEST(RunOptions, BadCommandLinesGetOneClearLine)
{
	struct {
		std::vector<std::string> args;
		const char *message;
	} cases[] = {
	        {{"--frames"}, "--frames needs a value"},
	        {{"--frames", "ten"}, "--frames wants a whole number"},
	        {{"--frames", "-5"}, "--frames wants a whole number"},
	        {{"--frames", "99999999999999999999999"}, "--frames wants a whole number"},
	        {{"--frames", ""}, "--frames wants a whole number"},
	        {{"--version", "3"}, "--version wants a game version 0, 1 or 2"},
	        {{"--version", "1x"}, "--version wants a game version"},
	        {{"--state"}, "--state needs a value"},
	        {{"--save-state", ""}, "--save-state needs a file name"},
	        {{"--seeds"}, "--seeds needs a value"},
	        {{"--seeds", ""}, "--seeds needs a file name"},
	        {{"--fast"}, "unknown option --fast"},
	        {{"a.bin", "b.bin"}, "one program image only"},
	        {{""}, "the program image name is empty"},
	};
	for (const auto &c : cases) {
		run_result r = run(c.args);
		EXPECT_EQ(r.status, 2) << c.message;
		EXPECT_EQ(r.err, std::string("pgm_run: ") + r.err.substr(9)) << c.message;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
		EXPECT_TRUE(r.out.empty());
	}
}

TEST(PgmRun, HelpPrintsTheUsage)
{
	run_result r = run({"--help"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.rfind("usage: pgm_run [IMAGE]", 0), 0u) << r.out;
	EXPECT_NE(r.out.find("--save-state FILE"), std::string::npos);
	EXPECT_EQ(run({"-h"}).out, r.out);
}

// A file that cannot be read is refused with the system's reason.
TEST(PgmRun, BadImagesAreRefused)
{
	temp_dir dir;
	const std::string loop = dir.path + "/loop.bin";
	EXPECT_EQ(symlink("loop.bin", loop.c_str()), 0);
	struct {
		std::string path;
		std::string message;
	} cases[] = {
	        {dir.path + "/missing.bin",
	         "cannot read \"" + dir.path + "/missing.bin\": No such file or directory"},
	        {dir.file("plain", {}) + "/x.bin", "Not a directory"},
	        {loop, "Too many levels of symbolic links"},
	        {dir.path, "not a file"},
	        {dir.file("empty.bin", {}), "is empty"},
	        {dir.file("odd.bin", std::vector<u8>(101)), "odd size"},
	        {dir.file("big.bin", std::vector<u8>(PGM_IMAGE_BYTES + 2)), "at most 2097152"},
	};
	for (const auto &c : cases) {
		run_result r = run({c.path, "--frames", "1"});
		EXPECT_EQ(r.status, 2) << c.path;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
	}
}

// A seed list: hexadecimal addresses, comments and blank lines; anything
// else, and an address no instruction of the image can start at, is
// refused with the file and line.
TEST(PgmRun, SeedListsAreReadOrRefusedByLine)
{
	temp_dir dir;
	auto text = [&](const std::string &t) {
		return dir.file("seeds.txt", std::vector<u8>(t.begin(), t.end()));
	};
	std::vector<u32> seeds;
	std::string error;
	ASSERT_TRUE(read_seed_list(text("0x400\n# a comment\n\n  1a2 # and one after\r\n0XFFFFFE"), 1 << 24,
	                           seeds, error))
	        << error;
	EXPECT_EQ(seeds, (std::vector<u32>{0x400, 0x1a2, 0xfffffe}));
	struct {
		const char *text, *message;
	} bad[] = {{"0x400\n0x1000000\n", "line 2: \"0x1000000\" is no 24-bit address"},
	           {"0x\n", "line 1: \"0x\""},
	           {"400 402\n", "line 1: \"400 402\""},
	           {"-4\n", "line 1: \"-4\""},
	           {"0x400\r\n0x401\r\n", "line 2: \"0x401\" is odd"},
	           {"0x5fe\n0x600\n", "line 2: \"0x600\" lies past the program image (1536 bytes)"}};
	for (const auto &c : bad) {
		EXPECT_FALSE(read_seed_list(text(c.text), 0x600, seeds, error)) << c.text;
		EXPECT_NE(error.find(c.message), std::string::npos) << error;
	}
	// A byte that is no printable ASCII (a NUL would end the message) is
	// shown escaped, and a long line cut short.
	EXPECT_FALSE(read_seed_list(text(std::string("0x400\0\n", 7)), 0x600, seeds, error));
	EXPECT_NE(error.find("line 1: \"0x400\\x00\" is no 24-bit address"), std::string::npos) << error;
	EXPECT_FALSE(read_seed_list(text(std::string(100, 'x')), 0x600, seeds, error));
	EXPECT_NE(error.find("line 1: \"" + std::string(40, 'x') + "...\" is no"), std::string::npos)
	        << error;
	EXPECT_FALSE(read_seed_list(dir.path + "/missing", 0x600, seeds, error));
	EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// The runner hands a seed list to the first compile: code that nothing
// reaches (a routine after an endless loop) is compiled when its address is
// listed. A bad list stops the run before it starts.
TEST(PgmRun, ASeedListReachesTheFirstCompile)
{
	temp_dir dir;
	std::vector<u8> bytes(0x600);
	auto word = [&](u32 at, u16 w) {
		bytes[at] = u8(w >> 8);
		bytes[at + 1] = u8(w);
	};
	word(0, 0x0082); // SSP 0x820000; the reset PC and every other vector 0x400
	for (u32 v = 4; v < 0x400; v += 4)
		word(v + 2, 0x0400);
	word(0x400, 0x60fe); // BRA.S to itself
	for (u32 a = 0x500; a < 0x506; a += 2)
		word(a, 0x4e71); // NOP
	word(0x506, 0x4e75);     // RTS
	std::string image = dir.file("loop.bin", bytes);
	std::string seeds = dir.file("seeds.txt", {'0', 'x', '5', '0', '0', '\n'});
	run_result plain = run({image, "--frames", "1"});
	run_result seeded = run({image, "--frames", "1", "--seeds", seeds});
	ASSERT_EQ(plain.status, 0) << plain.err;
	ASSERT_EQ(seeded.status, 0) << seeded.err;
	EXPECT_EQ(line(plain.out, "seed list:"), "");
	EXPECT_EQ(line(seeded.out, "seed list:"), "seed list: 1 addresses from " + seeds);
	// The listed routine's four instructions, and nothing else, come in.
	auto compiled = [&](const run_result &r) {
		std::string l = line(r.out, "modules:");
		size_t at = l.find(" holding ");
		return at == std::string::npos ? 0ul : std::stoul(l.substr(at + 9));
	};
	EXPECT_EQ(compiled(seeded), compiled(plain) + 4) << plain.out << seeded.out;
	run_result bad = run({image, "--seeds", dir.file("bad.txt", {'x', '\n'})});
	EXPECT_EQ(bad.status, 2);
	EXPECT_NE(bad.err.find("pgm_run: --seeds: "), std::string::npos) << bad.err;
	EXPECT_TRUE(bad.out.empty());
}

// A random image is no crash either: the run reports what the CPU did.
TEST(PgmRun, ARandomImageRunsWithoutHarm)
{
	temp_dir dir;
	std::vector<u8> bytes(0x10000);
	u32 x = 12345;
	for (u8 &b : bytes)
		b = u8((x = x * 1103515245 + 12345) >> 16);
	std::string image = dir.file("random.bin", bytes);
	for (const char *mode : {"--interpreter", "--frames"}) {
		std::vector<std::string> args = {image, "--frames", "3"};
		if (std::string(mode) == "--interpreter")
			args.push_back(mode);
		run_result r = run(args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_NE(line(r.out, "cycles: "), "") << r.out;
		EXPECT_EQ(line(r.out, "demo:"), "");
	}
}

TEST(PgmRun, TheDemoMatchesInBothModes)
{
	for (bool interpreter : {false, true}) {
		std::vector<std::string> args = {"--frames", "30"};
		if (interpreter)
			args.push_back("--interpreter");
		run_result r = run(args);
		EXPECT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_NE(line(r.out, "demo: ").find(": matches"), std::string::npos) << r.out;
		EXPECT_NE(line(r.out, "frames: 30, 0.51 s emulated"), "") << r.out;
		EXPECT_EQ(line(r.out, "cycles: "), "cycles: " + std::to_string(30 * PGM_FRAME_CYCLES));
		EXPECT_NE(line(r.out, "compiled code: ").find(interpreter ? "off (--interpreter)" : "on"),
		          std::string::npos)
		        << r.out;
		EXPECT_NE(line(r.out, "D0 "), "");
		EXPECT_NE(line(r.out, "PC "), "");
	}
}

// Ten frames in one run, or five, a saved state and five more in a second
// run (the other mode): the same registers, cycles and demo result.
TEST(PgmRun, AStateSavedByOneRunIsLoadedByTheNext)
{
	temp_dir dir;
	std::string state = dir.path + "/demo.state";
	run_result whole = run({"--frames", "10"});
	run_result first = run({"--frames", "5", "--save-state", state});
	ASSERT_EQ(first.status, 0) << first.err;
	EXPECT_NE(first.out.find("state saved to " + state), std::string::npos);
	run_result second = run({"--frames", "5", "--state", state, "--interpreter"});
	ASSERT_EQ(second.status, 0) << second.err;
	for (const char *key : {"D0 ", "D4 ", "A0 ", "A4 ", "PC ", "cycles: ", "demo: "})
		EXPECT_EQ(line(second.out, key), line(whole.out, key)) << key;
}

TEST(PgmRun, BadStateFilesAreRefused)
{
	temp_dir dir;
	std::string good = dir.path + "/good.state";
	ASSERT_EQ(run({"--frames", "2", "--save-state", good}).status, 0);
	std::vector<u8> bytes;
	FILE *f = std::fopen(good.c_str(), "rb");
	for (int c; (c = std::fgetc(f)) != EOF;)
		bytes.push_back(u8(c));
	std::fclose(f);
	std::vector<u8> truncated(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
	std::vector<u8> damaged = bytes;
	damaged[0] = 'X';
	std::vector<u8> huge(2 << 20);
	struct {
		std::string path;
		const char *message;
	} cases[] = {
	        {dir.path + "/missing.state", "No such file or directory"},
	        {dir.file("empty.state", {}), "not a saved state"},
	        {dir.file("truncated.state", truncated), "truncated"},
	        {dir.file("damaged.state", damaged), "not a saved state"},
	        {dir.file("huge.state", huge), "at most"},
	};
	for (const auto &c : cases) {
		run_result r = run({"--frames", "1", "--state", c.path});
		EXPECT_EQ(r.status, 2) << c.path;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
	}
	// A state of another program image.
	std::string image = dir.file("other.bin", std::vector<u8>(pgm_demo_image, pgm_demo_image + 64));
	run_result r = run({image, "--frames", "1", "--state", good});
	EXPECT_EQ(r.status, 2);
	EXPECT_NE(r.err.find("another program image"), std::string::npos) << r.err;
}

} // namespace

namespace
{

std::vector<u8> read_bytes(const std::string &path)
{
	std::vector<u8> bytes;
	if (FILE *f = std::fopen(path.c_str(), "rb")) {
		for (int c; (c = std::fgetc(f)) != EOF;)
			bytes.push_back(u8(c));
		std::fclose(f);
	}
	return bytes;
}

mode_t file_type(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A state saved over a link goes to the link's target, the link staying a
// link (a dangling one gets its target made); over a FIFO or a device it is
// written into it, which stays what it was; a regular file is replaced
// whole, keeping its permissions.
TEST(PgmRun, SaveStateWritesThroughLinksAndIntoFifosAndDevices)
{
	temp_dir dir;
	const std::string reference = dir.path + "/reference.state";
	ASSERT_EQ(run({"--frames", "1", "--save-state", reference}).status, 0);
	const std::vector<u8> state = read_bytes(reference);
	ASSERT_FALSE(state.empty());

	const std::string target = dir.file("target.state", {1, 2, 3});
	ASSERT_EQ(chmod(target.c_str(), 0640), 0);
	ASSERT_EQ(symlink("target.state", (dir.path + "/link.state").c_str()), 0);
	ASSERT_EQ(symlink("link.state", (dir.path + "/link2.state").c_str()), 0);
	ASSERT_EQ(symlink("new.state", (dir.path + "/dangling.state").c_str()), 0);
	for (const char *name : {"link2.state", "dangling.state"}) {
		run_result r = run({"--frames", "1", "--save-state", dir.path + "/" + name});
		EXPECT_EQ(r.status, 0) << name << ": " << r.err;
		EXPECT_EQ(file_type(dir.path + "/" + name), S_IFLNK) << name;
	}
	EXPECT_EQ(file_type(dir.path + "/link.state"), S_IFLNK);
	EXPECT_EQ(read_bytes(target), state);
	EXPECT_EQ(read_bytes(dir.path + "/new.state"), state);
	struct stat st;
	ASSERT_EQ(stat(target.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);

	const std::string fifo = dir.path + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	auto through_fifo = std::make_shared<std::vector<u8>>();
	std::thread reader([fifo, through_fifo] { *through_fifo = read_bytes(fifo); });
	run_result r = run({"--frames", "1", "--save-state", fifo});
	EXPECT_EQ(r.status, 0) << r.err;
	if (file_type(fifo) == S_IFIFO) {
		reader.join();
		EXPECT_EQ(*through_fifo, state);
	} else {
		// Replaced by a file: the reader waits for a writer that never
		// comes.
		reader.detach();
		ADD_FAILURE() << "the FIFO was replaced";
	}

	// A null device of the test's own (making one needs root).
	const std::string device = dir.path + "/null";
	if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
		r = run({"--frames", "1", "--save-state", device});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(file_type(device), S_IFCHR);
	}
	// Nothing was left beside the targets.
	std::string left;
	for (const char *name : {"/target.state.", "/new.state.", "/fifo.", "/null."})
		if (std::system(("ls " + dir.path + name + "* >/dev/null 2>&1").c_str()) == 0)
			left += name;
	EXPECT_EQ(left, "");
}

// A pipe the runner holds open (/dev/stdout, /dev/fd/N) is reached by the
// kernel's link to it, whose text ("pipe:[N]") names no file: the state is
// written into the pipe, not refused nor made as a file beside the link.
TEST(PgmRun, SaveStateGoesIntoAPipeThroughItsDescriptor)
{
	temp_dir dir;
	const std::string reference = dir.path + "/reference.state";
	ASSERT_EQ(run({"--frames", "1", "--interpreter", "--save-state", reference}).status, 0);
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	std::vector<u8> through_pipe;
	std::thread reader([&] {
		u8 buffer[4096];
		for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
			through_pipe.insert(through_pipe.end(), buffer, buffer + n);
	});
	run_result r = run({"--frames", "1", "--interpreter", "--save-state",
	                    "/proc/self/fd/" + std::to_string(fds[1])});
	close(fds[1]);
	reader.join();
	close(fds[0]);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(through_pipe, read_bytes(reference));
}

// The report that cannot be written (a full disk, a stream closed for
// writing) fails the run, with the reason.
TEST(PgmRun, AReportThatCannotBeWrittenFailsTheRun)
{
	temp_dir dir;
	const std::string readonly = dir.file("readonly", {});
	struct {
		const char *what;
		std::vector<std::string> args;
	} runs[] = {{"the demo", {"--frames", "1"}}, {"the help", {"--help"}}};
	for (const auto &c : runs)
		for (const char *path : {"/dev/full", readonly.c_str()}) {
			FILE *out = std::fopen(path, path == readonly ? "r" : "w");
			ASSERT_TRUE(out) << path;
			std::vector<std::string> args = c.args;
			args.insert(args.begin(), "pgm_run");
			std::vector<const char *> argv;
			for (const std::string &a : args)
				argv.push_back(a.c_str());
			FILE *err = std::tmpfile();
			int status = pgm_run_main(int(argv.size()), argv.data(), out, err);
			std::fclose(out);
			std::string message = contents(err);
			EXPECT_EQ(status, 1) << c.what << " to " << path;
			EXPECT_NE(message.find("pgm_run: cannot write the report: "), std::string::npos)
			        << c.what << " to " << path << ": " << message;
		}
}

} // namespace

namespace
{

// The exit status of fn run in a child process (-1 when it did not exit).
template <typename F> int in_child(F fn)
{
	std::fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0)
		_exit(fn());
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

int run_status(std::vector<std::string> args)
{
	return run(std::move(args)).status;
}

std::vector<std::string> folder(const std::string &path)
{
	std::vector<std::string> names;
	FILE *ls = popen(("ls -A " + path).c_str(), "r");
	char name[512];
	while (ls && std::fgets(name, sizeof name, ls)) {
		std::string n = name;
		names.push_back(n.substr(0, n.size() - 1));
	}
	if (ls)
		pclose(ls);
	return names;
}

// The registers set to distinct values (D0-D7 by MOVEQ, A0-A6 by LEA, the
// user stack pointer from A0), then, in user mode, the status register
// dropped to user mode with interrupts masked, and a loop.
std::vector<u8> register_program(bool user)
{
	image_builder b;
	b.put32(0, 0x810000); // supervisor stack
	b.vector(1, 0x400);
	std::vector<u16> code;
	for (u16 d = 0; d < 8; d++)
		code.push_back(u16(0x7000 | d << 9 | (0x11 * (d + 1)))); // moveq #$11*(d+1),dd
	for (u16 a = 0; a < 7; a++) {
		code.push_back(u16(0x41f9 | a << 9)); // lea $00812340+$100*a,aa
		code.push_back(0x0081);
		code.push_back(u16(0x2340 + 0x100 * a));
	}
	code.push_back(0x4e60); // move.l a0,usp
	if (user) {
		code.push_back(0x46fc); // move.w #$0700,sr
		code.push_back(0x0700);
	}
	code.push_back(0x60fe); // bra.s *
	for (size_t i = 0; i < code.size(); i++)
		b.put(u32(0x400 + 2 * i), {code[i]});
	return b.bytes;
}

// The report's register lines as the record holds them.
std::string register_lines(const m68000_cpu &cpu, u32 a7)
{
	char text[512];
	const u32 *r = cpu.m_da;
	std::snprintf(text, sizeof text,
	              "D0 %08X  D1 %08X  D2 %08X  D3 %08X\nD4 %08X  D5 %08X  D6 %08X  D7 %08X\n"
	              "A0 %08X  A1 %08X  A2 %08X  A3 %08X\nA4 %08X  A5 %08X  A6 %08X  A7 %08X\n"
	              "PC %08X  SR %04X  USP %08X  SSP %08X",
	              r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13],
	              r[14], a7, cpu.m_pc, cpu.m_sr, r[15], r[16]);
	return text;
}

// The report's registers are the record's, saved by the same run: A7 the
// supervisor stack pointer in supervisor mode, the user stack pointer in
// user mode.
TEST(PgmRun, TheReportedRegistersAreTheRecords)
{
	temp_dir dir;
	for (bool user : {false, true})
		for (const char *mode : {"--frames", "--interpreter"}) {
			SCOPED_TRACE(std::string(user ? "user mode, " : "supervisor mode, ") + mode);
			const std::vector<u8> bytes = register_program(user);
			const std::string image = dir.file("registers.bin", bytes);
			const std::string state = dir.path + "/registers.state";
			std::vector<std::string> args = {image, "--frames", "2", "--save-state", state};
			if (std::string(mode) == "--interpreter")
				args.push_back(mode);
			run_result r = run(args);
			ASSERT_EQ(r.status, 0) << r.err;

			auto board = board_with(bytes, false);
			std::vector<u8> saved = read_bytes(state);
			std::string error;
			ASSERT_TRUE(pgm_board_load_state(*board, saved.data(), saved.size(), error)) << error;
			const m68000_cpu &cpu = board->m_maincpu;
			ASSERT_EQ((cpu.m_sr & SR_S) != 0, !user);
			EXPECT_EQ(cpu.m_da[15], 0x812340u);
			EXPECT_EQ(cpu.m_da[16], 0x810000u);
			const std::string want = register_lines(cpu, user ? cpu.m_da[15] : cpu.m_da[16]);
			const size_t at = r.out.find("D0 ");
			ASSERT_NE(at, std::string::npos) << r.out;
			EXPECT_EQ(r.out.substr(at, want.size()), want);
		}
}

// A save that fails halfway (here at the file size limit, its signal
// ignored, as a full disk would) leaves the old state as it was and nothing
// beside it.
TEST(PgmRun, AFailedSaveLeavesTheOldStateAndNoTemporaryFile)
{
	temp_dir dir;
	const std::vector<u8> old = {1, 2, 3};
	const std::string target = dir.file("target.state", old);
	const int status = in_child([&] {
		std::signal(SIGXFSZ, SIG_IGN);
		rlimit limit = {64 << 10, 64 << 10};
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
			return 99;
		return run_status({"--frames", "1", "--interpreter", "--save-state", target});
	});
	EXPECT_EQ(status, 1);
	EXPECT_EQ(read_bytes(target), old);
	EXPECT_EQ(folder(dir.path), std::vector<std::string>{"target.state"});
}

// A state is never saved over the program image (named as it is, through a
// link or by another name for the same file), which is left as it was; a
// state may be saved over the one it was loaded from.
TEST(PgmRun, SaveStateRefusesTheProgramImage)
{
	temp_dir dir;
	const std::vector<u8> bytes = register_program(false);
	const std::string image = dir.file("program.bin", bytes);
	ASSERT_EQ(symlink("program.bin", (dir.path + "/link.bin").c_str()), 0);
	ASSERT_EQ(link(image.c_str(), (dir.path + "/hard.bin").c_str()), 0);
	for (const char *name : {"program.bin", "link.bin", "hard.bin"}) {
		run_result r = run({image, "--frames", "1", "--save-state", dir.path + "/" + name});
		EXPECT_EQ(r.status, 2) << name;
		EXPECT_NE(r.err.find("is the program image"), std::string::npos) << r.err;
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
		EXPECT_EQ(r.out, "") << name;
		EXPECT_EQ(read_bytes(image), bytes) << name;
	}
	const std::string state = dir.path + "/program.state";
	ASSERT_EQ(run_status({image, "--frames", "1", "--save-state", state}), 0);
	run_result again = run({image, "--frames", "1", "--state", state, "--save-state", state});
	EXPECT_EQ(again.status, 0) << again.err;
	EXPECT_EQ(line(again.out, "cycles: "), "cycles: " + std::to_string(2 * PGM_FRAME_CYCLES));
}

// A file the user may not write is not replaced, though the folder would
// let a new file be renamed over it; the rule is the kernel's, as for cp:
// root may write a read-only file. Run as root, the refusal is also tested
// for an ordinary user.
TEST(PgmRun, SaveStateKeepsAFileTheUserMayNotWrite)
{
	temp_dir dir;
	ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
	const std::vector<u8> old = {1, 2, 3};
	const std::string target = dir.file("readonly.state", old);
	ASSERT_EQ(chmod(target.c_str(), 0444), 0);
	auto save = [&] {
		run_result r = run({"--frames", "1", "--interpreter", "--save-state", target});
		if (r.status == 2 && (r.err.find("Permission denied") == std::string::npos ||
		                      std::count(r.err.begin(), r.err.end(), '\n') != 1))
			return 98; // refused, but not with the one line expected
		return r.status;
	};
	const bool may_write = faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
	EXPECT_EQ(may_write, geteuid() == 0);
	if (geteuid() == 0) {
		const int status = in_child([&] { return setgid(65534) || setuid(65534) ? 99 : save(); });
		EXPECT_EQ(status, 2);
		EXPECT_EQ(read_bytes(target), old);
	}
	EXPECT_EQ(save(), may_write ? 0 : 2);
	if (may_write) {
		EXPECT_NE(read_bytes(target), old);
		struct stat st;
		ASSERT_EQ(stat(target.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0444u);
	} else {
		EXPECT_EQ(read_bytes(target), old);
	}
	EXPECT_EQ(folder(dir.path), std::vector<std::string>{"readonly.state"});
}

// A writable state in a read-only folder, beside which the new file cannot
// be made to be renamed over it, is refused before the run, and neither it
// nor the folder changes. Tried as an ordinary user: root may write into
// the folder.
TEST(PgmRun, SaveStateRefusesAFolderThatCannotTakeTheFile)
{
	temp_dir dir;
	const std::string locked = dir.path + "/locked";
	ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
	const std::vector<u8> old = {1, 2, 3};
	const std::string target = dir.file("locked/old.state", old);
	ASSERT_EQ(chmod(target.c_str(), 0666), 0);
	ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
	ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
	const int status = in_child([&] {
		if (geteuid() == 0 && (setgid(65534) || setuid(65534)))
			return 99;
		run_result s = run({"--frames", "1", "--interpreter", "--save-state", target});
		if (s.status == 2 && (s.err.find("Permission denied") == std::string::npos || !s.out.empty()))
			return 98; // refused, but not before the run with the reason
		return s.status;
	});
	EXPECT_EQ(status, 2);
	EXPECT_EQ(read_bytes(target), old);
	EXPECT_EQ(folder(locked), std::vector<std::string>{"old.state"});
}

// A state that cannot be saved, or would be saved over the seed list, is
// refused before the run, and the file or folder named is left as it was.
TEST(PgmRun, SaveStateRefusesWhatItCannotOrMustNotWriteBeforeTheRun)
{
	temp_dir dir;
	const std::string image = dir.file("loop.bin", tiny_program().bytes);
	const std::string seeds = dir.file("seeds.txt", {'0', 'x', '4', '0', '0', '\n'});
	const std::string states = dir.path + "/states";
	ASSERT_EQ(mkdir(states.c_str(), 0755), 0);
	struct {
		std::string target;
		const char *message;
	} cases[] = {
	        {dir.path + "/no/such/folder/x.state", "No such file or directory"},
	        {states, "Is a directory"},
	        {states + "/", "Is a directory"},
	        {seeds + "/x.state", "Not a directory"},
	        {seeds, "is the seed list, which is left as it is"},
	};
	for (const auto &c : cases) {
		run_result r = run({image, "--frames", "1", "--seeds", seeds, "--save-state", c.target});
		EXPECT_EQ(r.status, 2) << c.target;
		EXPECT_NE(r.err.find("pgm_run: --save-state: "), std::string::npos) << r.err;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_EQ(r.out, "") << c.target;
	}
	EXPECT_EQ(read_bytes(seeds), (std::vector<u8>{'0', 'x', '4', '0', '0', '\n'}));
	EXPECT_EQ(folder(states), std::vector<std::string>{});
}

// Module texts asked for (PGM_RECOMP_DUMP) where none can be written are
// refused before the run; they do not matter to an interpreted run. An empty
// value asks for none: the texts are not written to the root folder.
TEST(PgmRun, ADumpFolderThatTakesNoFileIsRefused)
{
	temp_dir dir;
	const std::string file = dir.file("file", {});
	struct {
		std::string folder;
		bool interpreter;
		int status;
		const char *message;
	} cases[] = {
	        {dir.path + "/missing", false, 2, "No such file or directory"},
	        {file, false, 2, "Not a directory"},
	        {dir.path + "/missing", true, 0, ""},
	        {"", false, 0, ""},
	};
	const bool root_had_one = access("/module0.c", F_OK) == 0;
	for (const auto &c : cases) {
		ASSERT_EQ(setenv("PGM_RECOMP_DUMP", c.folder.c_str(), 1), 0);
		std::vector<std::string> args = {"--frames", "1"};
		if (c.interpreter)
			args.push_back("--interpreter");
		run_result r = run(args);
		unsetenv("PGM_RECOMP_DUMP");
		EXPECT_EQ(r.status, c.status) << c.folder << r.err;
		if (c.status) {
			EXPECT_EQ(r.err, "pgm_run: PGM_RECOMP_DUMP: cannot write into \"" + c.folder +
			                         "\": " + c.message + "\n");
			EXPECT_EQ(r.out, "");
		}
	}
	if (!root_had_one && access("/module0.c", F_OK) == 0) {
		ADD_FAILURE() << "a module text was written to /module0.c";
		std::remove("/module0.c");
	}
	EXPECT_EQ(folder(dir.path), std::vector<std::string>{"file"});
}

// A program that waits in STOP between its interrupts, all of it compiled:
// the passes of the waits are counted apart, the same number of them in
// both modes, and the native share is that of the instructions run.
TEST(PgmRun, TheInstructionsLineCountsTheStopPassesApart)
{
	image_builder b;
	b.put32(0, 0x810000);
	b.vector(1, 0x400);
	b.vector(28, 0x500);
	b.vector(30, 0x500);
	b.put(0x400, {0x46fc, 0x2000, // move.w #$2000,sr
	              0x4e72, 0x2000, // wait: stop #$2000
	              0x60fa});       // bra.s wait
	b.put(0x500, {0x4e73});       // rte
	temp_dir dir;
	const std::string image = dir.file("stop.bin", b.bytes);
	struct counts {
		unsigned long long native, interpreted, passes;
		double share;
	};
	auto counted = [&](bool interpreter) {
		std::vector<std::string> args = {image, "--frames", "5"};
		if (interpreter)
			args.push_back("--interpreter");
		run_result r = run(args);
		EXPECT_EQ(r.status, 0) << r.err;
		if (!interpreter) { // everything compiled at power-on
			EXPECT_NE(line(r.out, "modules: ").find(", no compile after a frame"),
			          std::string::npos)
			        << r.out;
		}
		counts c = {};
		const std::string l = line(r.out, "instructions: ");
		EXPECT_EQ(std::sscanf(l.c_str(),
		                      "instructions: %llu native, %llu interpreted, native share %lf%%; %llu "
		                      "STOP passes",
		                      &c.native, &c.interpreted, &c.share, &c.passes),
		          4)
		        << l;
		return c;
	};
	const counts compiled = counted(false), interpreted = counted(true);
	EXPECT_GT(compiled.passes, 1000u);
	EXPECT_EQ(compiled.passes, interpreted.passes);
	EXPECT_EQ(compiled.native + compiled.interpreted, interpreted.interpreted);
	EXPECT_EQ(interpreted.native, 0u);
	EXPECT_GT(compiled.native, 10 * compiled.interpreted);
	EXPECT_GE(compiled.share, 90.0);
	EXPECT_EQ(interpreted.share, 0.0);
}

// Two modules that jump into each other all the time are compiled again as
// one: the line gives the one live module and the instructions it holds,
// the two it replaced, and every instruction compiled (those of the two and
// of the merged one) with the time of every compile; each compile's text is
// dumped to a file of its own.
TEST(PgmRun, TheModulesLineCountsLiveModulesAndTheMerged)
{
	std::string error;
	std::vector<u8> bytes =
	        program_build::assemble(program_build::source_root() + "/bench/module_exits.s", error);
	if (bytes.empty())
		GTEST_SKIP() << error;
	temp_dir dir;
	const std::string image = dir.file("exits.bin", bytes);
	const std::string dump = dir.path + "/dump";
	ASSERT_EQ(mkdir(dump.c_str(), 0700), 0);
	ASSERT_EQ(setenv("PGM_RECOMP_DUMP", dump.c_str(), 1), 0);
	// Compiled after frame pgm_compile_every_frames, merged after the next compile.
	run_result r = run({image, "--frames", std::to_string(2 * pgm_compile_every_frames + 1)});
	unsetenv("PGM_RECOMP_DUMP");
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string l = line(r.out, "modules: ");
	size_t live = 0, held = 0, replaced = 0, compiled = 0;
	double ms = 0, longest = -1;
	ASSERT_EQ(std::sscanf(l.c_str(),
	                      "modules: %zu holding %zu instructions, %zu replaced by merges; %zu "
	                      "instructions compiled in %lf ms, longest %lf ms after one frame",
	                      &live, &held, &replaced, &compiled, &ms, &longest),
	          6)
	        << l;
	EXPECT_EQ(live, 1u) << l;
	EXPECT_EQ(replaced, 2u) << l;
	EXPECT_GT(held, 20u) << l;
	EXPECT_EQ(compiled, 2 * held) << l;
	EXPECT_GT(longest, 0.0) << l;
	EXPECT_LT(longest, ms) << l;
	EXPECT_EQ(folder(dump), (std::vector<std::string>{"module0.c", "module1.c", "module2.c"}));
}

// Which compile switched compiled code off: the first one, at power-on, or
// one after a frame, also where the first found nothing to compile.
TEST(PgmRun, TheCompiledCodeLineSaysWhichCompileFailed)
{
	image_builder program = tiny_program();
	program.put(0x40a, {0x307c, 0x0800,   // movea.w #$800,a0
	                    0x4ed0});         // jmp (a0): code the first compile does not find
	program.put(0x800, {0x5240, 0x60fc}); // loop: addq.w #1,d0; bra.s loop
	std::vector<m68000_template> none(m68000_templates, m68000_templates + M68K_TEMPLATE_COUNT);
	std::vector<m68000_template> broken = none;
	for (size_t i = 0; i < none.size(); i++) {
		none[i].body = nullptr;
		if (broken[i].body)
			broken[i].body = "this is not C;";
	}
	const std::string after_first = "compiled code: off since the compile after frame " +
	                                std::to_string(pgm_compile_every_frames) + " of the run failed";
	struct {
		const char *what;
		const m68000_template *at_power_on, *after;
		std::string line;
	} cases[] = {
	        {"all compiled", m68000_templates, m68000_templates, "compiled code: on"},
	        {"the first fails", broken.data(), m68000_templates,
	         "compiled code: off (the first compile, at power-on, failed)"},
	        {"a later one fails", m68000_templates, broken.data(), after_first},
	        {"the first finds nothing, a later one fails", none.data(), broken.data(), after_first},
	};
	for (const auto &c : cases) {
		auto board = std::make_unique<pgm_board>();
		std::string error;
		ASSERT_TRUE(pgm_board_load_image(*board, program.bytes.data(), program.bytes.size(), error));
		board->m_templates = c.at_power_on;
		pgm_board_power_on(*board);
		board->m_templates = c.after;
		run_options options;
		options.image = "tiny.bin";
		options.frames = pgm_compile_every_frames + 2;
		FILE *out = std::tmpfile(), *err = std::tmpfile();
		EXPECT_EQ(pgm_run_board(*board, options, out, err), 0) << c.what;
		std::fclose(err);
		const std::string report = contents(out);
		EXPECT_EQ(line(report, "compiled code: "), c.line) << c.what;
	}
}

} // namespace

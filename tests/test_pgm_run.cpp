// The headless runner: its command line, bad input (one clear line and a
// non-zero exit, never a crash), the demo's report, and a state saved by one
// run and loaded by the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/demo/pgm_demo.h"
#include "app/pgm_run.h"
#include "board/pgm_board.h"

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

TEST(PgmRun, BadImagesAreRefused)
{
	temp_dir dir;
	struct {
		std::string path;
		const char *message;
	} cases[] = {
	        {dir.path + "/missing.bin", "no such file"},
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
	        {dir.path + "/missing.state", "no such file"},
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
	// A state that cannot be written.
	r = run({"--frames", "1", "--save-state", dir.path + "/no/such/folder/x.state"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

} // namespace

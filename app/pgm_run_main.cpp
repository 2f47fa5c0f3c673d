// The runner: image, power-on, frames, report.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/demo/pgm_demo.h"
#include "app/pgm_run.h"
#include "board/pgm_board.h"

namespace
{

const char usage[] = "usage: pgm_run [IMAGE] [--frames N] [--interpreter] [--version N] [--state FILE]\n"
                     "               [--save-state FILE] [--seeds FILE] [--help]\n"
                     "Runs a 68000 program image on the board without picture or sound and reports\n"
                     "what it did. Without IMAGE it runs the bundled demo and checks its result.\n"
                     "  IMAGE              raw big-endian program image for address 0 (at most 2 MB);\n"
                     "                     the initial stack pointer and program counter at 0 and 4\n"
                     "  --frames N         frames to run (default 592, about ten seconds at 59.19 Hz)\n"
                     "  --interpreter      interpreter only, no compiled code (so does the environment\n"
                     "                     variable VARSEL_INTERPRETER, unless empty or starting with 0)\n"
                     "  --version N        game version 0, 1 or 2: its list of addresses compiled first\n"
                     "  --state FILE       load a saved state before running\n"
                     "  --save-state FILE  save the state after the last frame\n"
                     "  --seeds FILE       more addresses compiled first: one hexadecimal address a\n"
                     "                     line, '#' starts a comment\n"
                     "  --help, -h         this text\n";

// A whole regular file of at most max bytes.
bool read_file(const std::string &path, size_t max, std::vector<u8> &bytes, std::string &error)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		error = "cannot read \"" + path + "\": no such file";
		return false;
	}
	if (!S_ISREG(st.st_mode)) {
		error = "cannot read \"" + path + "\": not a file";
		return false;
	}
	if (size_t(st.st_size) > max) {
		error = "\"" + path + "\" has " + std::to_string(st.st_size) + " bytes; at most " +
		        std::to_string(max) + " are expected";
		return false;
	}
	FILE *f = std::fopen(path.c_str(), "rb");
	if (!f) {
		error = "cannot open \"" + path + "\"";
		return false;
	}
	// Room for the size stat gave and one byte more: a file that grew since
	// is still read whole up to the limit, and one past it is seen.
	bytes.resize(size_t(st.st_size) + 1);
	size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
	while (!std::ferror(f) && n == bytes.size() && n <= max) {
		bytes.resize(std::min(2 * bytes.size(), max + 1));
		n += std::fread(bytes.data() + n, 1, bytes.size() - n, f);
	}
	bool failed = std::ferror(f);
	std::fclose(f);
	if (failed || n > max) {
		error = "cannot read \"" + path + "\"";
		return false;
	}
	bytes.resize(n);
	return true;
}

// The file a chain of symbolic links ends at (path itself when it is no
// link), whether that file exists or not: a state saved over a link goes to
// the link's target and leaves the link in place.
bool link_target(std::string path, std::string &target, std::string &error)
{
	for (int hops = 0; hops < 40; hops++) {
		struct stat st;
		if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
			target = path;
			return true;
		}
		std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
		ssize_t n = readlink(path.c_str(), link.data(), link.size());
		if (n <= 0 || size_t(n) >= link.size()) {
			error = "cannot read the link \"" + path + "\"";
			return false;
		}
		std::string to(link.data(), size_t(n));
		size_t slash = path.rfind('/');
		if (to[0] != '/' && slash != std::string::npos)
			to = path.substr(0, slash + 1) + to;
		path = to;
	}
	error = "cannot write \"" + path + "\": too many levels of symbolic links";
	return false;
}

bool write_all(FILE *f, const std::vector<u8> &bytes)
{
	bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	return std::fflush(f) == 0 && ok;
}

std::string write_error(const std::string &path, int code)
{
	return "cannot write \"" + path + "\": " + std::strerror(code);
}

// A regular file (or none yet) is written beside itself and renamed over
// the old one, so that a failed write never leaves a damaged state where a
// good one was. A FIFO or a device is written directly: renaming over it
// would put a regular file in its place.
bool write_file(const std::string &path, const std::vector<u8> &bytes, std::string &error)
{
	std::string target;
	if (!link_target(path, target, error))
		return false;
	struct stat st;
	const bool exists = stat(target.c_str(), &st) == 0;
	if (exists && !S_ISREG(st.st_mode)) {
		FILE *f = std::fopen(target.c_str(), "wb");
		if (!f) {
			error = write_error(target, errno);
			return false;
		}
		bool ok = write_all(f, bytes);
		int code = errno;
		if (std::fclose(f) != 0 && ok) {
			ok = false;
			code = errno;
		}
		if (!ok)
			error = write_error(target, code);
		return ok;
	}
	// The new file gets the old one's permissions, or those of any new
	// file.
	mode_t mask = umask(0);
	umask(mask);
	mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~mask);
	std::string temp = target + ".XXXXXX";
	int fd = mkstemp(temp.data());
	if (fd < 0) {
		error = write_error(target, errno);
		return false;
	}
	FILE *f = fdopen(fd, "wb");
	bool ok = f && fchmod(fd, mode) == 0 && write_all(f, bytes) && fsync(fd) == 0;
	int code = errno;
	if ((f ? std::fclose(f) : close(fd)) != 0 && ok) {
		ok = false;
		code = errno;
	}
	if (ok && std::rename(temp.c_str(), target.c_str()) == 0)
		return true;
	error = write_error(target, ok ? errno : code);
	std::remove(temp.c_str());
	return false;
}

// The report's stream, once everything is printed: a full disk or a closed
// standard output is a failed run, not a silent one.
int finish(FILE *out, FILE *err, int status)
{
	if (std::fflush(out) == 0 && !std::ferror(out))
		return status;
	std::fprintf(err, "pgm_run: cannot write the report: %s\n", std::strerror(errno));
	return 1;
}

// The progress line on a terminal, rewritten in place.
struct progress {
	FILE *err;
	bool on;
	std::chrono::steady_clock::time_point next;

	explicit progress(FILE *e) : err(e), on(isatty(fileno(e))), next(std::chrono::steady_clock::now()) {}

	void show(u64 frame, u64 frames, double wall)
	{
		if (!on || std::chrono::steady_clock::now() < next)
			return;
		next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
		double emulated = double(frame) * PGM_FRAME_CYCLES / PGM_MAINCPU_CLOCK;
		std::fprintf(err, "\rframe %llu of %llu, %.1fx real time ", (unsigned long long)frame,
		             (unsigned long long)frames, wall > 0 ? emulated / wall : 0.0);
		std::fflush(err);
	}
	void clear()
	{
		if (on)
			std::fprintf(err, "\r\033[K");
	}
};

void print_registers(FILE *out, const m68000_cpu &cpu)
{
	for (int i = 0; i < 8; i++)
		std::fprintf(out, "D%d %08X%s", i, cpu.m_da[i], i == 3 || i == 7 ? "\n" : "  ");
	for (int i = 0; i < 8; i++) {
		u32 a = i == 7 ? cpu.m_da[cpu.m_sp <= 16 ? cpu.m_sp : 15] : cpu.m_da[8 + i];
		std::fprintf(out, "A%d %08X%s", i, a, i == 3 || i == 7 ? "\n" : "  ");
	}
	std::fprintf(out, "PC %08X  SR %04X  USP %08X  SSP %08X\n", cpu.m_pc, cpu.m_sr, cpu.m_da[15],
	             cpu.m_da[16]);
}

} // namespace

bool read_seed_list(const std::string &path, std::vector<u32> &seeds, std::string &error)
{
	std::vector<u8> text;
	if (!read_file(path, 1 << 24, text, error))
		return false;
	seeds.clear();
	size_t at = 0;
	for (int line = 1; at < text.size(); line++) {
		size_t end = at;
		while (end < text.size() && text[end] != '\n')
			end++;
		std::string s(text.begin() + at, text.begin() + end);
		at = end + 1;
		s = s.substr(0, s.find('#'));
		size_t first = s.find_first_not_of(" \t\r"), last = s.find_last_not_of(" \t\r");
		if (first == std::string::npos)
			continue;
		s = s.substr(first, last - first + 1);
		size_t digits = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? 2 : 0;
		bool hex = s.size() > digits && s.size() - digits <= 6 &&
		           s.find_first_not_of("0123456789abcdefABCDEF", digits) == std::string::npos;
		if (!hex) {
			error = path + ": line " + std::to_string(line) + ": \"" + s +
			        "\" is no 24-bit address";
			return false;
		}
		seeds.push_back(u32(std::stoul(s.substr(digits), nullptr, 16)));
	}
	return true;
}

int pgm_run_main(int argc, const char *const *argv, FILE *out, FILE *err)
{
	run_options opt;
	std::string error;
	if (!parse_run_options(argc, argv, std::getenv("VARSEL_INTERPRETER"), opt, error)) {
		std::fprintf(err, "pgm_run: %s\n", error.c_str());
		return 2;
	}
	if (opt.help) {
		std::fputs(usage, out);
		return finish(out, err, 0);
	}

	std::vector<u8> image;
	const bool demo = opt.image.empty();
	if (demo) {
		image.assign(pgm_demo_image, pgm_demo_image + pgm_demo_image_size);
	} else if (!read_file(opt.image, PGM_IMAGE_BYTES, image, error)) {
		std::fprintf(err, "pgm_run: %s\n", error.c_str());
		return 2;
	}
	auto board = std::make_unique<pgm_board>();
	if (!pgm_board_load_image(*board, image.data(), image.size(), error)) {
		std::fprintf(err, "pgm_run: %s: %s\n", demo ? "the demo" : opt.image.c_str(), error.c_str());
		return 2;
	}
	if (!opt.seeds.empty() && !read_seed_list(opt.seeds, board->extra_seed_addresses, error)) {
		std::fprintf(err, "pgm_run: --seeds: %s\n", error.c_str());
		return 2;
	}
	board->m_version = opt.version;
	board->native_enabled = !opt.interpreter;
	pgm_board_power_on(*board);

	if (!opt.state.empty()) {
		std::vector<u8> state;
		// A state is the board's header and blocks and 128 KB of RAM: a
		// file many times that size is no state of this board.
		if (!read_file(opt.state, 1 << 20, state, error) ||
		    !pgm_board_load_state(*board, state.data(), state.size(), error)) {
			std::fprintf(err, "pgm_run: --state %s: %s\n", opt.state.c_str(), error.c_str());
			return 2;
		}
	}

	const m68000_cpu &cpu = board->m_maincpu;
	const u64 cycles_before = board->m_maincpu_slot.total;
	progress bar(err);
	auto start = std::chrono::steady_clock::now();
	double wall = 0;
	for (u64 f = 0; f < opt.frames; f++) {
		pgm_board_run_frame(*board);
		wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		bar.show(f + 1, opt.frames, wall);
	}
	bar.clear();

	double emulated = double(board->m_maincpu_slot.total - cycles_before) / PGM_MAINCPU_CLOCK;
	std::fprintf(out, "program: %s, %u bytes, game version %d\n",
	             demo ? "the bundled demo" : opt.image.c_str(), board->m_image_bytes, opt.version);
	if (!opt.seeds.empty())
		std::fprintf(out, "seed list: %zu addresses from %s\n", board->extra_seed_addresses.size(),
		             opt.seeds.c_str());
	std::fprintf(out, "frames: %llu, %.2f s emulated, %.2f s wall", (unsigned long long)opt.frames,
	             emulated, wall);
	if (wall > 0 && opt.frames)
		std::fprintf(out, ", %.1fx real time", emulated / wall);
	std::fprintf(out, "\n");
	if (opt.interpreter)
		std::fprintf(out, "compiled code: off (%s)\n", opt.interpreter_reason);
	else if (!board->native_ok && board->m_recompiler.m_modules.empty())
		std::fprintf(out, "compiled code: off (the first compile failed)\n");
	else if (!board->native_enabled)
		std::fprintf(out, "compiled code: off since a compile after a frame failed\n");
	else
		std::fprintf(out, "compiled code: on\n");
	std::fprintf(out, "instructions: %llu native, %llu interpreted, native share %s\n",
	             (unsigned long long)cpu.m_native_insns, (unsigned long long)cpu.m_interpreted_insns,
	             pgm_adapter_info_native(*board).c_str());
	if (!opt.interpreter)
		std::fprintf(out, "modules: %zu, %u instructions compiled in %.1f ms\n",
		             board->m_recompiler.m_modules.size(), board->m_recompiler.m_compiled_insns,
		             board->m_recompiler.m_compile_ms);
	if (!board->recompiler_error.empty())
		std::fprintf(out, "recompiler error: %s\n", board->recompiler_error.c_str());
	print_registers(out, cpu);
	std::fprintf(out, "cycles: %llu\n", (unsigned long long)board->m_maincpu_slot.total);

	int status = 0;
	if (demo) {
		pgm_demo_report r = pgm_demo_check(board->m_work_ram);
		std::fprintf(out, "demo: %u pass%s, %u line and %u vblank interrupts", r.passes,
		             r.passes == 1 ? "" : "es", r.line_irqs, r.vblank_irqs);
		if (r.passes)
			std::fprintf(out, ", last result %08X, host %08X", r.result, r.expected);
		if (r.fault)
			std::fprintf(out, ", fault: vector %u at %06X", r.fault >> 24, r.fault & 0xffffff);
		std::fprintf(out, ": %s\n",
		             !r.ok      ? "DOES NOT MATCH"
		             : r.passes ? "matches"
		                        : "no pass finished yet");
		if (!r.ok)
			status = 1;
	}

	if (!opt.save_state.empty()) {
		std::vector<u8> state;
		pgm_board_save_state(*board, state);
		if (!write_file(opt.save_state, state, error)) {
			std::fprintf(err, "pgm_run: --save-state: %s\n", error.c_str());
			return 1;
		}
		std::fprintf(out, "state saved to %s\n", opt.save_state.c_str());
	}
	return finish(out, err, status);
}

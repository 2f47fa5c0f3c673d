// The runner's command line.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/pgm_run.h"

namespace
{

// A whole decimal number from 0 to max, nothing else.
bool parse_number(const char *text, u64 max, u64 &value)
{
	// strtoull would turn an empty text into 0 without an error.
	if (!*text)
		return false;
	// Digits are checked first because strtoull takes more: it skips leading spaces, accepts a
	// sign (-1 wraps to a huge value) and stops quietly at the x of 5x.
	for (const char *p = text; *p; p++)
		if (*p < '0' || *p > '9')
			return false;
	// strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
	// refuse a good number.
	errno = 0;
	unsigned long long v = std::strtoull(text, nullptr, 10);
	if (errno == ERANGE || v > max)
		return false;
	value = v;
	return true;
}

} // namespace

bool parse_run_options(int argc, const char *const *argv, const char *interpreter_env, run_options &options,
                       std::string &error)
{
	options = run_options();
	// Both 0 and 01 leave compiled code on, while any other text, even "no", turns it off.
	if (interpreter_env && interpreter_env[0] && interpreter_env[0] != '0') {
		options.interpreter = true;
		options.interpreter_reason = "VARSEL_INTERPRETER";
	}
	bool have_image = false;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		auto value = [&](const char *&v) {
			// The next argument is taken whatever it looks like: --seeds --help names a file
			// called --help. Advancing i here keeps the loop from reading the value as an option.
			if (i + 1 >= argc) {
				error = arg + " needs a value";
				return false;
			}
			v = argv[++i];
			return true;
		};
		const char *v = nullptr;
		if (arg == "--help" || arg == "-h") {
			options.help = true;
		} else if (arg == "--interpreter") {
			options.interpreter = true;
			options.interpreter_reason = "--interpreter";
		} else if (arg == "--frames") {
			if (!value(v))
				return false;
			if (!parse_number(v, 100000000, options.frames)) {
				error = std::string("--frames wants a whole number of frames from 0 to "
				                    "100000000, not \"") +
				        v + "\"";
				return false;
			}
		} else if (arg == "--version") {
			if (!value(v))
				return false;
			u64 n;
			if (!parse_number(v, 2, n)) {
				error = std::string("--version wants a game version 0, 1 or 2, not \"") + v +
				        "\"";
				return false;
			}
			options.version = int(n);
		} else if (arg == "--seeds") {
			if (!value(v))
				return false;
			if (!*v) {
				error = arg + " needs a file name";
				return false;
			}
			options.seeds = v;
		} else if (arg == "--state" || arg == "--save-state") {
			if (!value(v))
				return false;
			if (!*v) {
				error = arg + " needs a file name";
				return false;
			}
			(arg == "--state" ? options.state : options.save_state) = v;
		} else if (arg.size() > 1 && arg[0] == '-') {
			// A lone "-" does not come here: it is taken as an image name.
			error = "unknown option " + arg + " (--help lists them)";
			return false;
		} else if (have_image) {
			error = "one program image only: \"" + arg + "\" follows \"" + options.image + "\"";
			return false;
		} else {
			// An empty image name means the demo later on, so one given explicitly is refused.
			if (arg.empty()) {
				error = "the program image name is empty";
				return false;
			}
			options.image = arg;
			have_image = true;
		}
	}
	return true;
}

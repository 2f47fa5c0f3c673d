// The runner's files: reading whole files, and writing a state safely.
#include "app/pgm_run_files.h"

#include "app/pgm_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A whole regular file of at most max bytes.
bool read_file(const std::string &path, size_t max, std::vector<u8> &bytes, std::string &error)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		const int code = errno; // before the strings below are built
		error = "cannot read \"" + path + "\": " + std::strerror(code);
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
		const int code = errno;
		error = "cannot read \"" + path + "\": " + std::strerror(code);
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
	const bool failed = std::ferror(f);
	const int code = errno;
	std::fclose(f);
	if (failed || n > max) {
		error = "cannot read \"" + path + "\": " +
		        (failed ? std::string(std::strerror(code))
		                : "it grew past " + std::to_string(max) + " bytes while read");
		return false;
	}
	bytes.resize(n);
	return true;
}

int folder_error(const std::string &folder)
{
	struct stat st;
	return stat(folder.c_str(), &st) != 0                                      ? errno
	       : !S_ISDIR(st.st_mode)                                              ? ENOTDIR
	       : faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ? errno
	                                                                           : 0;
}

namespace
{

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
		// The kernel's link to an open file (/proc/self/fd/N, behind
		// /dev/stdout) reaches a pipe whose name ("pipe:[N]") is no path:
		// such a file is written through the link itself.
		struct stat end;
		if (lstat(to.c_str(), &st) != 0 && stat(path.c_str(), &end) == 0) {
			target = path;
			return true;
		}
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

// Whether a file can be made beside path (a state written in place of a
// regular file, or a new one, is made there and renamed): a missing or
// read-only folder is found before the run, not after it.
bool folder_takes_files(const std::string &path, std::string &error)
{
	size_t slash = path.rfind('/');
	std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
	if (int code = folder_error(folder)) {
		error = write_error(path, code);
		return false;
	}
	return true;
}

} // namespace

bool save_target(const std::string &path, const std::vector<run_input> &inputs, std::string &target,
                 std::string &error)
{
	if (!link_target(path, target, error))
		return false;
	struct stat to, from;
	if (stat(target.c_str(), &to) != 0)
		return folder_takes_files(target, error); // a new file
	for (const run_input &input : inputs)
		if (!input.path.empty() && stat(input.path.c_str(), &from) == 0 && from.st_dev == to.st_dev &&
		    from.st_ino == to.st_ino) {
			error = "\"" + path + "\" is " + input.what + ", which is left as it is";
			return false;
		}
	if (S_ISDIR(to.st_mode)) {
		error = write_error(target, EISDIR);
		return false;
	}
	// The new file is renamed over the old one, which the folder's
	// permissions alone would allow: the file's own are asked here.
	if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
		error = write_error(target, errno);
		return false;
	}
	return !S_ISREG(to.st_mode) || folder_takes_files(target, error);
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

namespace
{

// A line of a file as a message shows it: bytes that are no printable
// ASCII (a NUL would end the message) as \xNN, and a long line cut short.
std::string quoted_line(const std::string &line)
{
	std::string q = "\"";
	for (size_t i = 0; i < line.size() && i < 40; i++) {
		unsigned char c = u8(line[i]);
		char hex[8];
		std::snprintf(hex, sizeof hex, "\\x%02X", c);
		q += c >= 0x20 && c < 0x7f ? std::string(1, char(c)) : hex;
	}
	return q + (line.size() > 40 ? "...\"" : "\"");
}

} // namespace

bool read_seed_list(const std::string &path, u32 image_bytes, std::vector<u32> &seeds, std::string &error)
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
		const std::string at_line =
		        path + ": line " + std::to_string(line) + ": " + quoted_line(s) + " ";
		if (!hex) {
			error = at_line + "is no 24-bit address";
			return false;
		}
		u32 address = u32(std::stoul(s.substr(digits), nullptr, 16));
		if (address & 1) {
			error = at_line + "is odd: an instruction starts at an even address";
			return false;
		}
		if (address >= image_bytes) {
			error = at_line + "lies past the program image (" + std::to_string(image_bytes) +
			        " bytes), whose code alone is compiled";
			return false;
		}
		seeds.push_back(address);
	}
	return true;
}

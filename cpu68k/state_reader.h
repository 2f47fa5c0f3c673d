// Reader over a saved state block: every read either copies the bytes asked
// for or, past the block's end, sets the error flag and yields zeros.
#pragma once
#include <cstddef>
#include <cstring>

#include "cpu68k/m68k_types.h"

struct state_reader {
	const u8 *data = nullptr;
	size_t size = 0;
	size_t pos = 0;
	bool error = false;

	state_reader(const u8 *d, size_t n) : data(d), size(n) {}

	void read(void *out, size_t n)
	{
		if (size - pos < n) {
			error = true;
			std::memset(out, 0, n);
			return;
		}
		std::memcpy(out, data + pos, n);
		pos += n;
	}
	size_t remaining() const { return size - pos; }
};

// CRC-32 (the zip polynomial, zlib's table-driven one), used to name the
// program image in a state.
#pragma once
#include <cstddef>

#include "cpu68k/m68k_types.h"

u32 crc32(const u8 *data, size_t size);

/*
 * One-call CRC-32 of a buffer through zlib.
 */
#include "board/crc32.h"

#include <zlib.h>

u32 crc32(const u8 *data, size_t size)
{
	// crc32_z takes a size_t length, so size is not narrowed.
	return u32(crc32_z(0, data, size));
}

// The fields of m68k_regs, for tests that walk the record field by field:
// M68K_REGS_FIELDS(I, A, P) of cpu68k/m68k_record.h, the one list of them.
#pragma once
#include "cpu68k/m68k_record.h"

#include <cstddef>

// Each field's place in the record, for the tests that fill records and
// compare them field by field (padding left out).
struct record_field {
	const char *name;
	size_t offset, size;
	bool pointer;
};

#define M68K_RECORD_FIELD_I(f) {#f, offsetof(m68k_regs, f), sizeof(m68k_regs::f), false},
#define M68K_RECORD_FIELD_P(f) {#f, offsetof(m68k_regs, f), sizeof(m68k_regs::f), true},
inline const record_field record_fields[] = {
        M68K_REGS_FIELDS(M68K_RECORD_FIELD_I, M68K_RECORD_FIELD_I, M68K_RECORD_FIELD_P)};
#undef M68K_RECORD_FIELD_I
#undef M68K_RECORD_FIELD_P

inline unsigned char *field_bytes(m68k_regs &r, const record_field &f)
{
	return reinterpret_cast<unsigned char *>(&r) + f.offset;
}

// The fields of m68k_regs, for tests that walk the record field by field:
// M68K_REGS_FIELDS(I, A, P) of cpu68k/m68k_record.h, the one list of them.
#pragma once
#include "cpu68k/m68k_record.h"

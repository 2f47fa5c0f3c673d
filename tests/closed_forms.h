// The loops without accesses that the fast rendering runs through a closed
// form (the table m68k_closed_forms, generated): the loop's pass-by-pass host
// function as the generator writes it from the micro-code, next to the closed
// form that stands for it.
#pragma once
#include "cpu68k/m68k_record.h"

struct m68k_closed_form {
	const char *name;   // the closed form (cpu68k/m68k_helpers.h)
	const char *states; // the states whose loop it is
	int (*passes)(m68k_regs *st);
	int (*closed)(m68k_regs *st);
};

// Ends with a null name.
extern const m68k_closed_form m68k_closed_forms[];

// The demo's work built for the host: the result pass number `pass`
// (counted from 0) must leave on the board.
#pragma once
#include "cpu68k/m68k_types.h"

u32 demo_expected(u32 pass);

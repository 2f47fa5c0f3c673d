// pgm_run: the headless runner (see app/pgm_run.h and --help).
#include <cstdio>

#include <malloc.h>

#include "app/pgm_run.h"

int main(int argc, char **argv)
{
	// A compile builds a module's text and TinyCC its tokens and sections in
	// blocks of up to megabytes that grow and are freed. Left to the
	// allocator's first choice, each such block is mapped afresh and every
	// page of it faulted in again (a fault costs microseconds). Kept in the
	// heap, which grows 32 MB at a time and is never trimmed below that, the
	// pages freed are used again. Growing it in one step matters under
	// valgrind too, whose heap stops at 8 MB: the allocator then maps the
	// whole step at once; grown in small steps there, a realloc of TinyCC's
	// failed and compiled code was switched off.
	mallopt(M_MMAP_THRESHOLD, 32 << 20);
	mallopt(M_TOP_PAD, 32 << 20);
	return pgm_run_main(argc, argv, stdout, stderr);
}

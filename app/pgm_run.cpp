// pgm_run: the headless runner (see app/pgm_run.h and --help).
#include <cstdio>

#include <malloc.h>

#include "app/pgm_run.h"

int main(int argc, char **argv)
{
	// A compile builds a module's text and TinyCC its tokens and sections in
	// blocks of megabytes that grow and are freed. Left to the allocator's
	// first choice, each such block is mapped afresh and every page of it is
	// faulted in again; kept in the heap, the pages freed are reused. (The
	// allocator itself moves to this after the first such free; the runner's
	// first compile is most of its compiling.)
	mallopt(M_MMAP_THRESHOLD, 32 << 20);
	return pgm_run_main(argc, argv, stdout, stderr);
}

// pgm_run: the headless runner (see app/pgm_run.h and --help).
#include <cstdio>

#include "app/pgm_run.h"

int main(int argc, char **argv)
{
	return pgm_run_main(argc, argv, stdout, stderr);
}

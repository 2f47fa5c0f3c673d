#!/bin/sh
# x86 bytes per compiled instruction: runs one benchmark with the modules
# written out (PGM_RECOMP_DUMP), compiles each module text with the tcc
# command (the same compiler as libtcc) and divides the code of all modules
# by the number of instruction blocks in them.
#   bench/module_size.sh build/release/m68k_bench 'run_program/c_O2_compiled_pages$'
set -e
bench=${1:-build/release/m68k_bench}
filter=${2:-run_program/c_O2_compiled_pages\$}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
PGM_RECOMP_DUMP=$dir "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.01 >/dev/null 2>&1
bytes=0
blocks=0
for f in "$dir"/module*.c; do
	tcc -nostdlib -nostdinc -c "$f" -o "$f.o"
	bytes=$((bytes + $(size "$f.o" | awk 'NR == 2 { print $1 }')))
	blocks=$((blocks + $(grep -c '^L[0-9A-F]*:$' "$f")))
done
echo "modules: $(ls "$dir"/module*.c | wc -l), blocks: $blocks, code: $bytes bytes, $((bytes / blocks)) bytes per block"

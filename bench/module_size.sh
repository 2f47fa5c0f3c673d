#!/bin/sh
# x86 bytes per compiled instruction: runs the runner on a program image
# (the bundled demo without one) with the modules written out
# (PGM_RECOMP_DUMP), compiles each module text with the tcc command (the same
# compiler as libtcc) and divides the code of every module written by every
# instruction compiled (the runner's modules line; both count a module that
# a merge replaced and the merged one alike).
#   bench/module_size.sh build/release/pgm_run build/release/bench/game_busy.bin 300
set -eu
unset VARSEL_INTERPRETER # it would leave the run without modules
runner=${1:-build/release/pgm_run}
image=${2:-}
frames=${3:-300}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# shellcheck disable=SC2086 # no image: the demo
out=$(PGM_RECOMP_DUMP=$dir "$runner" $image --frames "$frames")
insns=$(printf '%s\n' "$out" | sed -n 's/.*; \([0-9]*\) instructions compiled.*/\1/p')
bytes=0
for f in "$dir"/module*.c; do
	tcc -nostdlib -nostdinc -c "$f" -o "$f.o"
	bytes=$((bytes + $(size "$f.o" | awk 'NR == 2 { print $1 }')))
done
echo "modules written: $(ls "$dir"/module*.c | wc -l), instructions compiled: $insns," \
	"code: $bytes bytes, $((bytes / insns)) bytes per instruction"

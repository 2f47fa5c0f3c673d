#!/bin/sh
# The compile's work in host instructions, counted by callgrind inside
# build_module only: each workload's compile_cost benchmark compiles
# everything its warmed-up board holds again in one module, once per
# iteration; with --benchmark_min_time=0.01 it runs two iterations, so the
# figure is two compiles of that module.
#
#   bench/compile_work.sh build/release/m68k_bench demo game_busy c_O2
set -eu
if [ $# -lt 2 ]; then
	echo "usage: bench/compile_work.sh M68K_BENCH WORKLOAD..." >&2
	exit 2
fi
bench=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Every name looked for before the first run: one that matches none would
# give 0 or a traceback, not an error.
[ -x "$bench" ] || { echo "$bench: no such program" >&2; exit 2; }
for name in "$@"; do
	[ -n "$("$bench" --benchmark_list_tests --benchmark_filter="^compile_cost/$name\$" 2>/dev/null)" ] ||
		{ echo "compile_cost/$name: no such benchmark (--benchmark_list_tests lists them)" >&2; exit 2; }
done
printf '%-14s %14s\n' workload 'host instr.'
for name in "$@"; do
	valgrind --tool=callgrind --toggle-collect='*build_module*' \
		--callgrind-out-file="$dir/cg.out" "$bench" \
		--benchmark_filter="^compile_cost/$name\$" --benchmark_min_time=0.01 \
		>/dev/null 2>"$dir/log" || { cat "$dir/log" >&2; exit 1; }
	total=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$dir/cg.out" | head -n 1)
	printf '%-14s %14s\n' "$name" "$total"
done

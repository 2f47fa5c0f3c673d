#!/bin/sh
# The compile's work in host instructions, counted by callgrind inside
# build_module only: each workload's compile_cost benchmark compiles
# everything its warmed-up board holds again in one module, once per
# iteration; with --benchmark_min_time=0.01 it runs two iterations, so the
# figure is two compiles of that module.
#
#   bench/compile_work.sh build/release/m68k_bench demo game_busy c_O2
set -eu
. "$(dirname "$0")/bench_start.sh"
bench_start "bench/compile_work.sh M68K_BENCH WORKLOAD..." "compile_cost/" "$@"
shift
printf '%-14s %14s\n' workload 'host instr.'
for name in "$@"; do
	valgrind --tool=callgrind --toggle-collect='*build_module*' \
		--callgrind-out-file="$dir/cg.out" "$bench" \
		--benchmark_filter="^compile_cost/$name\$" --benchmark_min_time=0.01 \
		>/dev/null 2>"$dir/log" || { cat "$dir/log" >&2; exit 1; }
	total=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$dir/cg.out" | head -n 1)
	printf '%-14s %14s\n' "$name" "$total"
done

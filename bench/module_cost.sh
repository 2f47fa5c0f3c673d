#!/bin/sh
# A module's fixed cost in host instructions: runs each module_cost
# benchmark named (nop_lean, add_w_mem_lean, ori_sr_lean, nop_exact,
# tinycc_empty) under callgrind, counting inside timed_modules only
# (one-instruction modules compiled one after another: walk, text, TinyCC,
# install; or TinyCC given an empty text), and divides by the modules it
# compiled.
#
#   bench/module_cost.sh build/release/m68k_bench nop_lean ori_sr_lean
set -eu
. "$(dirname "$0")/bench_start.sh"
bench_start "bench/module_cost.sh M68K_BENCH NAME..." "module_cost/" "$@"
shift
printf '%-16s %14s %8s\n' module 'host/module' modules
for name in "$@"; do
	valgrind --tool=callgrind --toggle-collect='*timed_modules*' \
		--callgrind-out-file="$dir/cg.out" "$bench" \
		--benchmark_filter="^module_cost/$name\$" --benchmark_min_time=0.01 \
		--benchmark_format=json --benchmark_out="$dir/b.json" >/dev/null 2>"$dir/log" ||
		{ cat "$dir/log" >&2; exit 1; }
	python3 - "$name" "$dir/cg.out" "$dir/b.json" <<'PY'
import json, sys
name, cg, bj = sys.argv[1:]
total = None
for line in open(cg):
    if line.startswith(("summary:", "totals:")):
        total = int(line.split()[1])
        break
b = [x for x in json.load(open(bj))["benchmarks"] if x.get("run_type") == "iteration"][0]
if "error_message" in b:
    sys.exit(f"{name}: {b['error_message']}")
modules = b["modules"]
print(f"{name:<16} {total / modules:14.0f} {modules:8.0f}")
PY
done

#!/bin/sh
# Host instructions and first-level instruction-cache misses per emulated
# instruction, execution only: runs each benchmark named (one of m68k_bench's
# frames/... or run_program/...) under callgrind, counting inside its timed
# part (timed_frames, timed_slices) only, and divides the totals by the
# benchmark's insns counter.
#
#   bench/callgrind.sh build/release/m68k_bench frames/game_busy_compiled frames/game_busy_interpreted
set -eu
. "$(dirname "$0")/bench_start.sh"
bench_start "bench/callgrind.sh M68K_BENCH BENCHMARK..." "" "$@"
shift
printf '%-32s %12s %10s %12s\n' benchmark 'host/insn' 'I1mr/insn' 'emulated'
for name in "$@"; do
	valgrind --tool=callgrind --cache-sim=yes --toggle-collect='*timed_frames*' \
		--toggle-collect='*timed_slices*' --callgrind-out-file="$dir/cg.out" \
		"$bench" --benchmark_filter="^$name\$" --benchmark_min_time=0.01 \
		--benchmark_format=json --benchmark_out="$dir/b.json" >/dev/null 2>"$dir/log" ||
		{ cat "$dir/log" >&2; exit 1; }
	python3 - "$name" "$dir/cg.out" "$dir/b.json" <<'PY'
import json, sys
name, cg, bj = sys.argv[1:]
events = totals = None
for line in open(cg):
    if line.startswith("events:"):
        events = line.split()[1:]
    elif line.startswith(("summary:", "totals:")):
        totals = [int(v) for v in line.split()[1:]]
b = [x for x in json.load(open(bj))["benchmarks"] if x.get("run_type") == "iteration"][0]
if "error_message" in b:
    sys.exit(f"{name}: {b['error_message']}")
insns = b["insns"]  # the whole timed part, every iteration
t = dict(zip(events, totals))
print(f"{name:<32} {t['Ir'] / insns:12.1f} {t['I1mr'] / insns:10.2f} {insns:12.0f}")
PY
done

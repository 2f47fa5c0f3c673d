# The common start of the callgrind scripts (sourced, then called):
#   bench_start USAGE PREFIX M68K_BENCH NAME...
# stops with USAGE unless a program and a name are given, and checks that
# M68K_BENCH runs and that every NAME, with PREFIX before it, is one of its
# benchmarks, all before the first run (a name that matches none would give
# 0 or a traceback, not an error). Sets bench and dir, a scratch folder
# removed on exit; the caller shifts M68K_BENCH off its arguments.
bench_start() {
	usage=$1 prefix=$2
	shift 2
	if [ $# -lt 2 ]; then
		echo "usage: $usage" >&2
		exit 2
	fi
	bench=$1
	shift
	[ -x "$bench" ] || { echo "$bench: no such program" >&2; exit 2; }
	for name in "$@"; do
		[ -n "$("$bench" --benchmark_list_tests --benchmark_filter="^$prefix$name\$" 2>/dev/null)" ] ||
			{ echo "$prefix$name: no such benchmark (--benchmark_list_tests lists them)" >&2; exit 2; }
	done
	dir=$(mktemp -d)
	trap 'rm -rf "$dir"' EXIT
}

#!/usr/bin/env bash
# Installs what is missing (Debian, as root), builds, and runs the main job or
# every test.
#   tools/build.sh run    build and run the demo in the headless runner, compiled, then interpreted
#   tools/build.sh test   build (release and sanitizer) and run every test
# With M68K_REQUIRE_VECTORS=ON (as .ci/run sets it) a missing test vector
# folder fails the vector tests; otherwise they are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}
[[ $mode == run || $mode == test ]] || { echo "usage: $0 run|test" >&2; exit 2; }

# What the build needs, by group: one line for each group installed, apt's
# own output kept in a log that is shown only when the install fails.
groups=("the build tools:cmake ninja-build g++ python3"
        "the test and benchmark libraries:libgtest-dev libgmock-dev libbenchmark-dev"
        "TinyCC:libtcc-dev tcc"
        "zlib:zlib1g-dev"
        "the 68000 cross tools:gcc-m68k-linux-gnu binutils-m68k-linux-gnu")
missing=()
for g in "${groups[@]}"; do
	wanted=()
	for p in ${g#*:}; do
		dpkg -s "$p" >/dev/null 2>&1 || wanted+=("$p")
	done
	if ((${#wanted[@]})); then
		echo "installing ${g%%:*}: ${wanted[*]}"
		missing+=("${wanted[@]}")
	fi
done
if ((${#missing[@]})); then
	log=$(mktemp)
	export DEBIAN_FRONTEND=noninteractive
	if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
		cat "$log" >&2
		echo "the install failed (apt's output above)" >&2
		rm -f "$log"
		exit 1
	fi
	rm -f "$log"
fi

jobs=$(nproc)
require_vectors=${M68K_REQUIRE_VECTORS:-OFF}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DM68K_REQUIRE_VECTORS="$require_vectors" >/dev/null
ninja -C build/release -j"$jobs"

case "$mode" in
run)
	echo "== the demo with compiled code"
	build/release/pgm_run
	echo
	echo "== the demo on the interpreter"
	build/release/pgm_run --interpreter
	;;
test)
	ctest --test-dir build/release --output-on-failure -j"$jobs"
	# The sanitizer build runs the unit tests (in a few shards) and the vector
	# families again, the latter on a slice of each file.
	# Unoptimised: the generated handlers take minutes to compile with the
	# sanitizers at -O2, seconds at -O0.
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
		-DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DM68K_SANITIZE=ON \
		-DM68K_VECTOR_LIMIT=60 -DM68K_REQUIRE_VECTORS="$require_vectors" >/dev/null
	ninja -C build/asan -j"$jobs"
	ctest --test-dir build/asan --output-on-failure -j"$jobs"
	;;
*)
	echo "usage: $0 run|test" >&2
	exit 2
	;;
esac

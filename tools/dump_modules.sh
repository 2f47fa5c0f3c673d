#!/bin/sh
# The module texts a build writes, for comparing two builds.
#
#   tools/dump_modules.sh dump BUILD_DIR OUT_DIR
#       dumps every module the build's tools compile on the demo, the C
#       workload, the game-like program (busy and idle), the module-exits
#       program (300 frames each), 80 random programs (m68k_fuzz, one folder a
#       seed; the machine that takes the damaged states in machine1 inside
#       it) and a few vector families (m68k_vectors --compiled). OUT_DIR is
#       emptied first: a folder that is neither empty nor an earlier dump is
#       refused.
#   tools/dump_modules.sh compare OUT_A OUT_B
#       compares two dumps: the file names, then each text byte for byte;
#       a text that differs is compiled with tcc on both sides and its
#       machine code and data compared (objdump). Exit status 0 when every
#       text or, failing that, every object is the same.
set -eu
vectors_families="ADD.l CMP.l SUB.w Bcc DBcc MOVE.w MOVEM.l LSL.l ADDX.b MULU ANDItoSR Scc"

dump() {
	build=$1 out=$2
	[ -z "$(ls -A "$out" 2>/dev/null)" ] || [ -d "$out/demo" ] || { echo "$out holds no dump: left as it is" >&2; exit 2; }
	rm -rf "$out"
	mkdir -p "$out"
	for w in demo game_busy game_idle cwork_O2 module_exits; do
		mkdir -p "$out/$w"
		image=$build/bench/$w.bin
		[ "$w" = demo ] && image=
		PGM_RECOMP_DUMP=$out/$w "$build/pgm_run" $image --frames 300 >/dev/null
	done
	seed=0
	while [ $seed -lt 80 ]; do
		mkdir -p "$out/fuzz$seed"
		PGM_RECOMP_DUMP=$out/fuzz$seed "$build/m68k_fuzz" --first $seed --seeds 1 >/dev/null
		seed=$((seed + 1))
	done
	for f in $vectors_families; do
		mkdir -p "$out/vectors_$f"
		PGM_RECOMP_DUMP=$out/vectors_$f "$build/m68k_vectors" --compiled --family "$f" \
			--limit 100 >/dev/null
	done
	echo "$(find "$out" -name '*.c' | wc -l) module texts in $out"
}

# The machine code and data of a module text, as objdump prints them.
code() {
	tcc -nostdlib -nostdinc -c "$1" -o "$2.o"
	{
		objdump -d -r "$2.o"
		objdump -s -j .data "$2.o" 2>/dev/null || true
	} | grep -v 'file format' >"$2"
}

compare() {
	a=$1 b=$2
	(cd "$a" && find . -name '*.c' | sort) >/tmp/dump_modules.$$.a
	(cd "$b" && find . -name '*.c' | sort) >/tmp/dump_modules.$$.b
	tmp=$(mktemp -d)
	trap 'rm -rf "$tmp" /tmp/dump_modules.$$.a /tmp/dump_modules.$$.b' EXIT
	status=0
	if ! cmp -s /tmp/dump_modules.$$.a /tmp/dump_modules.$$.b; then
		echo "the dumps hold other files:"
		diff /tmp/dump_modules.$$.a /tmp/dump_modules.$$.b | head -20
		status=1
	fi
	same=0 code_same=0 differ=0
	while read -r f; do
		[ -f "$b/$f" ] || continue
		if cmp -s "$a/$f" "$b/$f"; then
			same=$((same + 1))
			continue
		fi
		code "$a/$f" "$tmp/a"
		code "$b/$f" "$tmp/b"
		if cmp -s "$tmp/a" "$tmp/b"; then
			code_same=$((code_same + 1))
		else
			differ=$((differ + 1))
			[ $differ -le 5 ] && echo "machine code differs: $f"
			status=1
		fi
	done </tmp/dump_modules.$$.a
	echo "texts the same: $same, other text with the same machine code: $code_same," \
		"machine code differs: $differ"
	return $status
}

case ${1:-} in
dump) dump "$2" "$3" ;;
compare) compare "$2" "$3" ;;
*)
	echo "usage: tools/dump_modules.sh dump BUILD_DIR OUT_DIR | compare OUT_A OUT_B" >&2
	exit 2
	;;
esac

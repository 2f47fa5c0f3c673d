#!/usr/bin/env python3
"""The scale table: how compiled code fares against the interpreter as
programs grow, the large programs (bench/large/gen_large.py) beside the
small workloads, all in one run.

Per workload:
  - whole process, pgm_run compiled and with --interpreter in turn (--runs
    pairs, --frames a run), user + system seconds, medians of the pairwise
    ratios as speed-ups (interpreted time over compiled time: above 1,
    compiled code is faster), compile included, and compile excluded (the
    runner's own compile figure, walk and TinyCC, taken off the compiled
    run's time); every run's result checked (the demo's line, the game's
    and the large programs' saved state against their host builds);
  - instructions compiled and modules (the runner's line), and x real time
    of both;
  - the compile: at power-on, the longest after one frame, and how many
    frames compiled (large_probe, the same frames);
  - x86 bytes per compiled instruction (the modules written out with
    PGM_RECOMP_DUMP by one more probe run, each compiled with the tcc
    command: their code over the instructions compiled);
  - peak RSS of both runs (the largest of the runs);
  - with --callgrind, host instructions and I1 misses per emulated
    instruction, execution only: large_probe under callgrind with the
    instrumentation on only in its timed frames, after --warm frames (so
    that the code they run is compiled).

    bench/scale_table.py --build build/release --runs 3 --callgrind

The 200k programs are built by `ninja -C build/release large_programs`.
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_process import check as small_check, image_args  # noqa: E402

SMALL = ["demo", "game_busy", "c_O2"]
LARGE = [f"large_{shape}_{size}k" for size in (10, 50, 200) for shape in ("uniform", "skewed", "table")]
SEEDED = [f"{w}+seeds" for w in LARGE if "_table_" in w]
FRAME_SECONDS = 337920 / 20e6


def program(build, workload):
    """(image arguments of pgm_run, probe's image, seed file or None)."""
    name = workload.removesuffix("+seeds")
    if name in SMALL:
        args = image_args(build, name)
        return args, args[0] if args else "demo", None
    image = os.path.join(build, "bench", name + ".bin")
    seeds = os.path.join(build, "bench", name + ".seeds") if workload.endswith("+seeds") else None
    return [image], image, seeds


def check(build, workload, out, state):
    name = workload.removesuffix("+seeds")
    if name in SMALL:
        return small_check(build, name, out, state)
    tool = os.path.join(build, "bench", "large_check_" + name)
    r = subprocess.run([tool, program(build, workload)[1], state], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{workload}: the result does not match the host's:\n{out}{r.stdout}{r.stderr}")


def timed(cmd):
    """(cpu seconds, peak RSS MB, stdout) of one whole process."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"{' '.join(cmd)} failed:\n{out}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, out


def whole_process(a, workload, state):
    args, _, seeds = program(a.build, workload)
    base = [os.path.join(a.build, "pgm_run")] + args + ["--frames", str(a.frames), "--save-state", state]
    if seeds:
        base += ["--seeds", seeds]
    r = {k: [] for k in ("ti", "tc", "ratio", "ratio_excl", "rss_i", "rss_c")}
    for _ in range(a.runs):
        ti, rss_i, out_i = timed(base + ["--interpreter"])
        check(a.build, workload, out_i, state)
        tc, rss_c, out = timed(base)
        check(a.build, workload, out, state)
        m = re.search(r"modules: (\d+), (\d+) instructions compiled in ([\d.]+) ms", out)
        compile_s = float(m.group(3)) / 1000
        r["ti"].append(ti)
        r["tc"].append(tc)
        r["ratio"].append(ti / tc)
        r["ratio_excl"].append(ti / (tc - compile_s))
        r["rss_i"].append(rss_i)
        r["rss_c"].append(rss_c)
        r["modules"], r["compiled"], r["compile_ms"] = int(m.group(1)), int(m.group(2)), float(m.group(3))
        r["share"] = re.search(r"native share (\S+)", out).group(1)
    emulated = a.frames * FRAME_SECONDS
    return {
        "modules": r["modules"], "compiled": r["compiled"], "compile_ms": r["compile_ms"], "share": r["share"],
        "xi": emulated / statistics.median(r["ti"]), "xc": emulated / statistics.median(r["tc"]),
        "ratio": statistics.median(r["ratio"]), "ratio_excl": statistics.median(r["ratio_excl"]),
        "rss_i": max(r["rss_i"]), "rss_c": max(r["rss_c"]),
    }


def probe_cmd(a, workload, extra):
    _, image, seeds = program(a.build, workload)
    cmd = [os.path.join(a.build, "bench", "large_probe"), image] + extra
    return cmd + (["--seeds", seeds] if seeds else [])


def compile_figures(a, workload):
    out = subprocess.run(probe_cmd(a, workload, ["--frames", str(a.frames)]), capture_output=True,
                         text=True, check=True).stdout
    p = re.search(r"power-on compile: ([\d.]+) ms, (\d+) instructions", out)
    f = re.search(r"frame compiles: (\d+) of \d+ frames, longest ([\d.]+) ms", out)
    return {"power_on_ms": float(p.group(1)), "power_on_insns": int(p.group(2)),
            "compile_frames": int(f.group(1)), "longest_ms": float(f.group(2))}


def bytes_per_insn(a, workload):
    folder = tempfile.mkdtemp()
    try:
        env = dict(os.environ, PGM_RECOMP_DUMP=folder)
        out = subprocess.run(probe_cmd(a, workload, ["--frames", str(a.frames)]), env=env, check=True,
                             capture_output=True, text=True).stdout
        # Every module written, merged ones and those they replaced alike,
        # over every instruction compiled, which counts them alike too.
        insns = int(re.search(r"(\d+) instructions compiled", out).group(1))
        code = 0
        for f in glob.glob(os.path.join(folder, "module*.c")):
            subprocess.run(["tcc", "-nostdlib", "-nostdinc", "-c", f, "-o", f + ".o"], check=True)
            size = subprocess.run(["size", f + ".o"], capture_output=True, text=True, check=True).stdout
            code += int(size.splitlines()[1].split()[0])
        return code / insns
    finally:
        shutil.rmtree(folder)


def callgrind(a, workload, interpreter):
    folder = tempfile.mkdtemp()
    try:
        out_file = os.path.join(folder, "cg.out")
        extra = ["--frames", str(a.warm if not interpreter else 10), "--timed", str(a.timed)]
        cmd = ["valgrind", "--tool=callgrind", "--cache-sim=yes", "--instr-atstart=no",
               f"--callgrind-out-file={out_file}"] + probe_cmd(a, workload, extra + (["--interpreter"] if interpreter else []))
        out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
        insns = int(re.search(r"timed: \d+ frames, (\d+) emulated instructions", out).group(1))
        events = totals = None
        with open(out_file) as f:
            for line in f:
                if line.startswith("events:"):
                    events = line.split()[1:]
                elif line.startswith(("summary:", "totals:")):
                    totals = [int(v) for v in line.split()[1:]]
        t = dict(zip(events, totals))
        return t["Ir"] / insns, t["I1mr"] / insns
    finally:
        shutil.rmtree(folder)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--runs", type=int, default=3, help="pairs of whole-process runs (default 3)")
    ap.add_argument("--frames", type=int, default=1000, help="frames a run (default 1000)")
    ap.add_argument("--callgrind", action="store_true", help="host instructions and I1 misses too")
    ap.add_argument("--warm", type=int, default=500, help="frames before callgrind's timed ones (default 500)")
    ap.add_argument("--timed", type=int, default=20, help="frames callgrind counts (default 20)")
    ap.add_argument("workloads", nargs="*", default=SMALL + LARGE + SEEDED)
    a = ap.parse_args()
    state = os.path.join(tempfile.mkdtemp(), "state")
    head = ("| workload | instructions compiled | modules | interpreted x real time | compiled x real time "
            "| speed-up, compile included | compile excluded | compile in all, ms | power-on compile, ms "
            "| longest after a frame, ms | frames that compiled | x86 bytes / instruction "
            "| peak RSS MB, compiled / interpreted")
    if a.callgrind:
        head += " | host / insn, compiled / interpreted | I1 misses / insn, compiled / interpreted"
    print(head + " |")
    print("|---" * head.count("|") + "|")
    for w in a.workloads:
        r = whole_process(a, w, state)
        r.update(compile_figures(a, w))
        r["bytes"] = bytes_per_insn(a, w)
        row = (f"| {w} | {r['compiled']:,} | {r['modules']} | {r['xi']:.1f} | {r['xc']:.1f} | {r['ratio']:.2f} "
               f"| {r['ratio_excl']:.2f} | {r['compile_ms']:.0f} | {r['power_on_ms']:.1f} "
               f"| {r['longest_ms']:.1f} | {r['compile_frames']} | {r['bytes']:.0f} "
               f"| {r['rss_c']:.0f} / {r['rss_i']:.0f}")
        if a.callgrind:
            hc, mc = callgrind(a, w, False)
            hi, mi = callgrind(a, w, True)
            row += f" | {hc:.1f} / {hi:.1f} | {mc:.2f} / {mi:.2f}"
        print(row + " |", flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The scale table: how compiled code fares against the interpreter as
programs grow, the large programs (bench/large/gen_large.py) beside the
small workloads, all in one run.

Per workload, with every run's result checked (the demo's line, the
game's and the large programs' saved states against their host builds):
  - whole process: pgm_run compiled and with --interpreter in turn (--runs
    pairs of --frames frames), user + system seconds; the median of the
    pairwise ratios as a speed-up (interpreted time over compiled time:
    above 1, compiled code is faster), compile included, and x real time;
  - execution only: large_probe runs the same frames, compiled and
    interpreted, and takes the CPU time of the frames' timeslices apart from
    the compile after each; the same median ratio of the timeslices' time;
  - the compile (the probe's CPU time): all of it and its share of the
    compiled run, at power-on, the longest after one frame, how many frames
    compiled and the last that did; instructions compiled and modules (the
    runner's line);
  - x86 bytes per compiled instruction: the modules written out with
    PGM_RECOMP_DUMP by one more probe run, each compiled with the tcc
    command, their code over the instructions compiled;
  - peak RSS of the whole processes (the largest of the runs);
  - with --callgrind, host instructions and I1 misses per emulated
    instruction, execution only: the probe under callgrind with the
    instrumentation on in its --timed frames only, after --warm frames
    (compiled; 10 interpreted), run --jobs at a time.

    bench/scale_table.py --build build/release --runs 3 --callgrind

The 200k programs are built by `ninja -C build/release large_programs`.
A workload may also be any program image, IMAGE or IMAGE@SEED_FILE (its
result is not checked):

    bench/scale_table.py --runs 3 demo /path/to/program.bin@/path/to/program.seeds

"""
import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_process import at_least, check as small_check, image_args, positive, start, state_path  # noqa: E402

SMALL = ["demo", "game_busy", "c_O2"]
LARGE = [f"large_{shape}_{size}k" for size in (10, 50, 200) for shape in ("uniform", "skewed", "table")]
SEEDED = [f"{w}+seeds" for w in LARGE if "_table_" in w]
FRAME_SECONDS = 337920 / 20e6


def program(build, workload):
    """(image arguments of pgm_run, probe's image, seed file or None). A
    workload may also be a program image of its own, IMAGE or
    IMAGE@SEED_FILE."""
    if "/" in workload or workload.endswith(".bin"):
        image, _, seeds = workload.partition("@")
        return [image], image, seeds or None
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
    if not os.path.exists(tool):
        return  # an image of its own: no host build to check it against
    r = subprocess.run([tool, program(build, workload)[1], state], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{workload}: the result does not match the host's:\n{out}{r.stdout}{r.stderr}")


def timed(cmd):
    """(cpu seconds, peak RSS MB, stdout) of one whole process."""
    p = start(cmd)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{out}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, out


def ratio(a, b):
    """a over b; not a number where b is too short to be measured (0)."""
    return a / b if b else float("nan")


def probe_cmd(a, workload, extra):
    _, image, seeds = program(a.build, workload)
    cmd = [os.path.join(a.build, "bench", "large_probe"), image] + extra
    return cmd + (["--seeds", seeds] if seeds else [])


def probe(a, workload, interpreter):
    """The probe's figures of one run of --frames frames."""
    extra = ["--frames", str(a.frames)] + (["--interpreter"] if interpreter else [])
    out = subprocess.run(probe_cmd(a, workload, extra), capture_output=True, text=True, check=True).stdout
    p = re.search(r"power-on compile: ([\d.]+) ms", out)
    f = re.search(r"frame compiles: (\d+) of \d+ frames, longest ([\d.]+) ms .*, last after frame (\d+), "
                  r"([\d.]+) ms in all", out)
    e = re.search(r"execution: ([\d.]+) s, .* second half ([\d.]+) s", out)
    return {"power_on_ms": float(p.group(1)), "compile_frames": int(f.group(1)), "longest_ms": float(f.group(2)),
            "last": int(f.group(3)), "frame_compile_ms": float(f.group(4)), "exec": float(e.group(1)),
            "late": float(e.group(2))}


def measure(a, workload, state):
    """Whole-process pairs (pgm_run) and execution-only pairs (the probe),
    in turn; medians, and the largest peak RSS."""
    args, _, seeds = program(a.build, workload)
    base = [os.path.join(a.build, "pgm_run")] + args + ["--frames", str(a.frames), "--save-state", state]
    if seeds:
        base += ["--seeds", seeds]
    r = {k: [] for k in ("ti", "tc", "ratio", "ratio_exec", "ratio_late", "rss_i", "rss_c", "longest", "compile_ms",
                         "power_on")}
    for _ in range(a.runs):
        ti, rss_i, out = timed(base + ["--interpreter"])
        check(a.build, workload, out, state)
        tc, rss_c, out = timed(base)
        check(a.build, workload, out, state)
        m = re.search(r"modules: (\d+) holding (\d+) instructions", out)
        pi, pc = probe(a, workload, True), probe(a, workload, False)
        r["ti"].append(ti)
        r["tc"].append(tc)
        r["ratio"].append(ti / tc)
        r["ratio_exec"].append(ratio(pi["exec"], pc["exec"]))
        r["ratio_late"].append(ratio(pi["late"], pc["late"]))
        r["rss_i"].append(rss_i)
        r["rss_c"].append(rss_c)
        r["longest"].append(pc["longest_ms"])
        r["power_on"].append(pc["power_on_ms"])
        r["compile_ms"].append(pc["power_on_ms"] + pc["frame_compile_ms"])
        last = {"modules": int(m.group(1)), "compiled": int(m.group(2)), "frames": pc["compile_frames"],
                "last": pc["last"], "share": re.search(r"native share (\S+)", out).group(1)}
    emulated = a.frames * FRAME_SECONDS
    med = {k: statistics.median(v) for k, v in r.items()}
    return dict(last, xi=emulated / med["ti"], xc=emulated / med["tc"], ratio=med["ratio"],
                ratio_exec=med["ratio_exec"], ratio_late=med["ratio_late"], rss_i=max(r["rss_i"]), rss_c=max(r["rss_c"]),
                longest=med["longest"], power_on=med["power_on"], compile_ms=med["compile_ms"],
                compile_share=med["compile_ms"] / 1000 / med["tc"])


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
    """(host instructions, I1 misses) per emulated instruction of the timed
    frames, and the share of them started in compiled code."""
    folder = tempfile.mkdtemp()
    try:
        out_file = os.path.join(folder, "cg.out")
        # The compile pace is not learnt under callgrind, where a compile takes
        # some 50 times as long and the pace learnt from it would cut every
        # module after a frame to a few instructions.
        extra = ["--frames", str(10 if interpreter else a.warm), "--timed", str(a.timed), "--fixed-pace"]
        cmd = ["valgrind", "--tool=callgrind", "--cache-sim=yes", "--instr-atstart=no",
               f"--callgrind-out-file={out_file}"]
        cmd += probe_cmd(a, workload, extra + (["--interpreter"] if interpreter else []))
        out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
        m = re.search(r"timed: \d+ frames, (\d+) emulated instructions, ([\d.]+)% of them native", out)
        insns = int(m.group(1))
        events = totals = None
        with open(out_file) as f:
            for line in f:
                if line.startswith("events:"):
                    events = line.split()[1:]
                elif line.startswith(("summary:", "totals:")):
                    totals = [int(v) for v in line.split()[1:]]
        t = dict(zip(events, totals))
        return t["Ir"] / insns, t["I1mr"] / insns, float(m.group(2))
    finally:
        shutil.rmtree(folder)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--runs", type=positive, default=3, help="pairs of whole-process runs (default 3)")
    ap.add_argument("--frames", type=positive, default=1000, help="frames a run (default 1000)")
    ap.add_argument("--callgrind", action="store_true", help="host instructions and I1 misses too")
    ap.add_argument("--warm", type=at_least(0), default=150, help="frames before callgrind's timed ones (default 150)")
    ap.add_argument("--timed", type=positive, default=10, help="frames callgrind counts (default 10)")
    ap.add_argument("--jobs", type=positive, default=4, help="callgrind runs at once (default 4)")
    ap.add_argument("workloads", nargs="*", default=SMALL + LARGE + SEEDED)
    a = ap.parse_args()
    # Every image and seed list is looked for first, not after the
    # workloads before it have run.
    for w in a.workloads:
        args, image, seeds = program(a.build, w)
        for f in ([image] if args else []) + ([seeds] if seeds else []):
            if not os.path.isfile(f):
                hint = f" (`ninja -C {a.build} large_programs` builds it)" if "_200k" in w else ""
                sys.exit(f"{w}: no file {f}{hint}")
    state = state_path()
    head = ("| workload | instructions compiled | modules | interpreted x real time | compiled x real time "
            "| speed-up, whole process | speed-up, execution only | the same, second half | compile, ms (share of the compiled run) "
            "| power-on compile, ms | longest after a frame, ms | frames that compiled, the last "
            "| x86 bytes / instruction | peak RSS MB, compiled / interpreted")
    rows = []
    for w in a.workloads:
        r = measure(a, w, state)
        r["bytes"] = bytes_per_insn(a, w)
        rows.append(f"| {w} | {r['compiled']:,} | {r['modules']} | {r['xi']:.1f} | {r['xc']:.1f} | {r['ratio']:.2f} "
                    f"| {r['ratio_exec']:.2f} | {r['ratio_late']:.2f} | {r['compile_ms']:.0f} ({100 * r['compile_share']:.0f}%) "
                    f"| {r['power_on']:.1f} | {r['longest']:.1f} | {r['frames']}, {r['last']} | {r['bytes']:.0f} "
                    f"| {r['rss_c']:.0f} / {r['rss_i']:.0f}")
        print(rows[-1] + " |", file=sys.stderr, flush=True)
    if a.callgrind:
        # Under valgrind a 200k program's warm-up takes minutes: in parallel.
        head += (" | host / insn, compiled / interpreted | I1 misses / insn, compiled / interpreted "
                 "| native share of callgrind's frames")
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            jobs = [(pool.submit(callgrind, a, w, False), pool.submit(callgrind, a, w, True)) for w in a.workloads]
            for k, (c, i) in enumerate(jobs):
                (hc, mc, share), (hi, mi, _) = c.result(), i.result()
                rows[k] += f" | {hc:.1f} / {hi:.1f} | {mc:.2f} / {mi:.2f} | {share:.1f}%"
    print(head + " |")
    print("|---" * head.count("|") + "|")
    for row in rows:
        print(row + " |")


if __name__ == "__main__":
    main()

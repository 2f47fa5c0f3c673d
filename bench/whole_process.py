#!/usr/bin/env python3
"""Whole-process figures of the runner: pgm_run compiled and with
--interpreter on the benchmark workloads, run in turn, the median of each
and of the pairwise ratios (interpreted time over compiled time: above 1,
compiled code is faster). Times are user + system CPU seconds of the whole
process (wall seconds beside them). From the compiled runs' line "modules:
..., M instructions compiled in X ms" it gives the compile time per
instruction, and from the interpreted runs the interpreter's time per
instruction (the whole process, start-up included), and their ratio. Every
run's result is checked: the demo's own line, the game-like program's
saved state by game_check; a run that does not match stops the script.

Several runners can be measured side by side in one run, each given as
LABEL=PATH (e.g. the state before and after a change):

    bench/whole_process.py --build build/release --runner base=/tmp/base/pgm_run \\
        --runner new=build/release/pgm_run --runs 3 demo game_busy game_idle
"""
import argparse
import atexit
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORKLOADS = ["c_O2", "demo", "game_busy", "game_idle", "module_exits"]


def state_path():
    """A path for the runs' saved state, in a folder of its own that is
    removed when the script ends."""
    folder = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, folder, True)
    return os.path.join(folder, "state")


def image_args(build, workload):
    if workload == "demo":
        return []
    name = "cwork_O2" if workload == "c_O2" else workload
    return [os.path.join(build, "bench", name + ".bin")]


def at_least(least):
    """An argparse type: a whole number of at least least."""
    def parse(text):
        try:
            n = int(text)
        except ValueError:
            n = least - 1
        if n < least:
            raise argparse.ArgumentTypeError(f"a whole number of at least {least} is wanted, not {text!r}")
        return n
    return parse


positive = at_least(1)


def runner_env():
    """The environment of the runs: without VARSEL_INTERPRETER, which would
    make the compiled runs interpreted too."""
    return {k: v for k, v in os.environ.items() if k != "VARSEL_INTERPRETER"}


def start(cmd):
    """cmd started with its output piped, or the script stopped with the
    reason when it cannot be."""
    try:
        return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=runner_env())
    except OSError as e:
        sys.exit(f"cannot run {cmd[0]}: {e.strerror}")


def run(cmd):
    """Runs cmd; returns (cpu seconds, wall seconds, stdout). A run that
    fails (a result that does not match, a state not saved) stops the
    script: its figures, and a state left by an earlier run, are not used."""
    begun = time.monotonic()
    p = start(cmd)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - begun
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({p.returncode}):\n{out}")
    return usage.ru_utime + usage.ru_stime, wall, out


def check(build, workload, out, state):
    if workload == "demo":
        if re.search(r"^demo: .*: no pass finished yet$", out, re.M):
            sys.exit(f"demo: no pass finished in the run's frames; more --frames are needed:\n{out}")
        ok = re.search(r"^demo: .*: matches$", out, re.M) is not None
    elif workload.startswith("game"):
        image = image_args(build, workload)[0]
        r = subprocess.run([os.path.join(build, "bench", "game_check"), image, state],
                           capture_output=True, text=True)
        out += r.stdout + r.stderr
        ok = r.returncode == 0
    else:
        ok = True
    if not ok:
        sys.exit(f"{workload}: the result does not match the host's:\n{out}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release", help="the build folder (images, game_check)")
    ap.add_argument("--runner", action="append", metavar="LABEL=PATH",
                    help="a pgm_run to measure (default: the build's)")
    ap.add_argument("--runs", type=positive, default=3, help="runs of each command (default 3)")
    ap.add_argument("--frames", type=positive, default=3000, help="frames a run (default 3000)")
    ap.add_argument("workloads", nargs="*", default=WORKLOADS, help=f"of {', '.join(WORKLOADS)}")
    a = ap.parse_args()
    runners = [r.split("=", 1) for r in a.runner or ["current=" + os.path.join(a.build, "pgm_run")]]
    for r in runners:
        if len(r) != 2 or not r[0] or not r[1]:
            ap.error(f"--runner wants LABEL=PATH, not {'='.join(r)!r}")
    for w in a.workloads:
        if w not in WORKLOADS:
            sys.exit(f"unknown workload {w}")

    state = state_path()
    print(f"{'workload':<13} {'runner':<10} {'interp s':>9} {'comp s':>8} {'ratio':>6} {'wall ratio':>10} "
          f"{'compile us/insn':>15} {'interp us/insn':>14} {'compile/interp':>14}")
    for w in a.workloads:
        base = image_args(a.build, w) + ["--frames", str(a.frames), "--save-state", state]
        times = {label: {"i": [], "c": [], "ratio": [], "wall_ratio": [],
                         "compile": [], "interp": []} for label, _ in runners}
        for _ in range(a.runs):
            for label, path in runners:
                t = times[label]
                ti, wi, out = run([path] + base + ["--interpreter"])
                check(a.build, w, out, state)
                # A STOP wait's passes counted with the instructions, as they
                # always were here.
                m = re.search(r"instructions: \d+ native, (\d+) interpreted.*; (\d+) STOP passes", out)
                insns = int(m.group(1)) + int(m.group(2))
                t["interp"].append(1e6 * ti / insns)
                tc, wc, out = run([path] + base)
                check(a.build, w, out, state)
                m = re.search(r"; (\d+) instructions compiled in ([\d.]+) ms", out)
                t["compile"].append(1000 * float(m.group(2)) / int(m.group(1)))
                t["i"].append(ti)
                t["c"].append(tc)
                t["ratio"].append(ti / tc)
                t["wall_ratio"].append(wi / wc)
        for label, _ in runners:
            t = {k: statistics.median(v) for k, v in times[label].items()}
            print(f"{w:<13} {label:<10} {t['i']:9.2f} {t['c']:8.2f} {t['ratio']:6.2f} {t['wall_ratio']:10.2f} "
                  f"{t['compile']:15.1f} {t['interp']:14.4f} {t['compile'] / t['interp']:14.0f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Start to idle with no file of two builds of the program, run in
interleaved pairs so that both see the same machine load.  Prints the medians
of the time to idle and of the CPU time of each run, their ratios (second
build over first) and the load average; fails when the idle ratio is above
the limit.

usage: bench/app/startup_pair.py FIRST_BUILD_DIR SECOND_BUILD_DIR [RUNS] [LIMIT]
(Release builds are meant; the first is the figure to keep, e.g. main before
a change.)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    builds = [os.path.join(d, "bin", "KestrovaTarnview") for d in sys.argv[1:3]]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 41
    limit = float(sys.argv[4]) if len(sys.argv) > 4 else 1.05
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KTV_QUIT_WHEN_IDLE="1",
                   KTV_TEST_ANSWERS="", KTV_REGISTRY_DIR=work + "/registry",
                   XDG_CONFIG_HOME=work + "/config", TMPDIR=work,
                   KTV_STATE_FILE=work + "/state.json")
        for program in builds:  # the first start writes the registry store
            subprocess.run([program], env=env, capture_output=True, check=False)
        idle = [[], []]
        cpu = [[], []]
        for _ in range(runs):
            for i, program in enumerate(builds):
                start = time.time_ns() // 1000
                child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                _, _, usage = os.wait4(child.pid, 0)
                with open(work + "/state.json") as state:
                    idle[i].append((int(json.load(state)["idleAtUs"]) - start) / 1000)
                cpu[i].append((usage.ru_utime + usage.ru_stime) * 1000)
    mi = [statistics.median(x) for x in idle]
    mc = [statistics.median(x) for x in cpu]
    ratio = mi[1] / mi[0]
    print(f"start to idle: first {mi[0]:.1f} ms | second {mi[1]:.1f} ms | ratio {ratio:.3f}")
    print(f"CPU per run:   first {mc[0]:.1f} ms | second {mc[1]:.1f} ms | ratio {mc[1] / mc[0]:.3f}")
    print(f"{runs} pairs, load average {os.getloadavg()[0]:.1f}")
    if ratio > limit:
        sys.exit(f"FAIL: ratio {ratio:.3f} above {limit}")


if __name__ == "__main__":
    main()

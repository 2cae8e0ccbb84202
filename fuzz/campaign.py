#!/usr/bin/python3
"""Runs every libFuzzer target of a fuzz build for a while, a few at once,
each on a scratch copy of its corpus, and prints one line per target: runs,
coverage (edges), features, corpus size, finds (crash, leak, timeout and
out-of-memory inputs, kept in OUT/artifacts).

usage: fuzz/campaign.py BUILD_DIR OUT [--seconds S] [--runs N] [--jobs J] [--only REGEX]
A target stops at S seconds or N runs, whichever comes first.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time


def targets(build, only):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    found = []
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not test["name"].startswith("fuzz_") or len(command) < 3 or "-runs=0" not in command:
            continue
        if only and not re.search(only, test["name"]):
            continue
        found.append((test["name"], command[0], command[-1]))
    return found


def start(name, binary, seeds, out, seconds, runs):
    work = os.path.join(out, "corpus", name)
    artifacts = os.path.join(out, "artifacts", name)
    os.makedirs(work, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    log = open(os.path.join(out, name + ".log"), "w")
    args = [binary, "-max_total_time=%d" % seconds, "-runs=%d" % runs, "-timeout=30", "-rss_limit_mb=2560",
            "-print_final_stats=1", "-artifact_prefix=" + artifacts + "/", work, seeds]
    # The leaks of the system libraries the tests suppress (fontconfig's caches at exit) are no finds.
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lsan.supp")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1", QT_QPA_PLATFORM="offscreen",
               LSAN_OPTIONS="suppressions=%s:print_suppressions=0" % os.path.normpath(suppressions))
    return subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=env), log


def summary(name, out, seconds_taken):
    text = open(os.path.join(out, name + ".log"), errors="replace").read()
    runs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
    progress = re.findall(r"#(\d+)\s+\w+\s+cov: (\d+) ft: (\d+) corp: (\d+)", text)
    last = progress[-1] if progress else ("0", "0", "0", "0")
    finds = sorted(os.listdir(os.path.join(out, "artifacts", name)))
    return {"target": name, "runs": int(runs[-1]) if runs else int(last[0]), "cov": int(last[1]),
            "ft": int(last[2]), "corpus": int(last[3]), "seconds": int(seconds_taken), "finds": finds}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("out")
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--runs", type=int, default=5000000)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only", default="")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    queue = targets(options.build, options.only)
    running = {}
    results = []
    while queue or running:
        while queue and len(running) < options.jobs:
            name, binary, seeds = queue.pop(0)
            process, log = start(name, binary, seeds, options.out, options.seconds, options.runs)
            running[name] = (process, log, time.time())
        time.sleep(1)
        for name in [n for n, (p, _, _) in running.items() if p.poll() is not None]:
            process, log, began = running.pop(name)
            log.close()
            result = summary(name, options.out, time.time() - began)
            results.append(result)
            print("%-32s %10d runs %6d cov %7d ft %6d corpus %5d s  finds: %s" % (
                name, result["runs"], result["cov"], result["ft"], result["corpus"], result["seconds"],
                " ".join(result["finds"]) or "none"), flush=True)
    with open(os.path.join(options.out, "results.json"), "w") as out:
        json.dump(results, out, indent=1)
    return 1 if any(r["finds"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())

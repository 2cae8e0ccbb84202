#!/usr/bin/python3
"""Runs one shell command and prints "wall_seconds cpu_seconds peak_kb".

CPU is user + system time of the command and every process it waited for,
from wait4's resource usage (microseconds), so a 60 ms start-up is not
rounded to 10 ms as GNU time's output is. Output of the command goes to
/dev/null; the exit status is the command's.
    bench/measure.py "<command>"
"""
import os
import sys
import time


def main() -> int:
    if len(sys.argv) != 2:
        print('usage: measure.py "<command>"', file=sys.stderr)
        return 2
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.monotonic_ns()
    pid = os.posix_spawn("/bin/bash", ["bash", "-c", sys.argv[1]], os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.monotonic_ns() - start) / 1e9
    print(f"{wall:.4f} {usage.ru_utime + usage.ru_stime:.4f} {usage.ru_maxrss}")
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times two commands side by side: runs them alternately N times, each with
its own stdin/stdout files, and reports both medians, the median of the
per-pair ratios (first / second) and the peak resident memory of each.

usage: compare.py N NAME_A 'CMD_A' NAME_B 'CMD_B'
A command is a shell-free argument list split on blanks; '<FILE' and '>FILE'
redirect standard input and output. Prints one line of JSON.
"""
import json
import os
import statistics
import subprocess
import sys
import time


def parse(cmd):
    args, stdin, stdout = [], None, None
    for word in cmd.split():
        if word.startswith("<"):
            stdin = word[1:]
        elif word.startswith(">"):
            stdout = word[1:]
        else:
            args.append(word)
    return args, stdin, stdout


MEM_FILE = f"/tmp/compare-{os.getpid()}.mem"


def run_once(cmd):
    args, stdin, stdout = parse(cmd)
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout or os.devnull, "wb")
    # GNU time reports the command's own peak: a child forked from this
    # Python process would count the parent's pages until it execs.
    start = time.perf_counter()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", MEM_FILE] + args,
                             stdin=fin, stdout=fout)
    elapsed = time.perf_counter() - start
    fout.close()
    if stdin:
        fin.close()
    if status != 0:
        sys.exit(f"command failed: {cmd}")
    with open(MEM_FILE) as f:
        peak = int(f.read().split()[-1])
    return elapsed, peak  # seconds, KiB


def main():
    n = int(sys.argv[1])
    name_a, cmd_a, name_b, cmd_b = sys.argv[2:6]
    run_once(cmd_a), run_once(cmd_b)  # warm the page cache
    times_a, times_b, ratios, mem_a, mem_b = [], [], [], 0, 0
    for _ in range(n):
        ta, ma = run_once(cmd_a)
        tb, mb = run_once(cmd_b)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
        mem_a, mem_b = max(mem_a, ma), max(mem_b, mb)
    print(json.dumps({
        "a": name_a, "b": name_b, "runs": n,
        "median_a_s": statistics.median(times_a),
        "median_b_s": statistics.median(times_b),
        "median_ratio": statistics.median(ratios),
        "peak_kib_a": mem_a, "peak_kib_b": mem_b,
    }))
    os.unlink(MEM_FILE)


if __name__ == "__main__":
    main()

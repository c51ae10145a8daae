#!/usr/bin/env python3
"""Runs commands alternately and reports wall time and peak RSS.

usage: measure.py RUNS NAME_A 'cmd a' NAME_B 'cmd b' ...
       measure.py RUNS --prepare NAME_A 'prep a' 'cmd a' NAME_B 'prep b' 'cmd b' ...
Each command runs through /bin/sh; its output is discarded (stderr is shown
when it fails). With --prepare, each timed command follows its untimed
preparation (such as removing the previous run's output, so that every run
writes a new file). Prints one line per command: median seconds, min
seconds, peak RSS in MiB; then the median ratio of the first command to
each other one, and of a command named "baseline" (if any) to each one after
it.
"""
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd):
    # GNU time reports the peak RSS of the command's own processes (a fork
    # of this interpreter would otherwise count).
    with tempfile.NamedTemporaryFile("r") as rss, tempfile.TemporaryFile("w+") as err:
        start = time.perf_counter()
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss.name, "sh", "-c", cmd],
                                 stdout=subprocess.DEVNULL, stderr=err)
        elapsed = time.perf_counter() - start
        if status != 0:
            err.seek(0)
            sys.exit(f"command failed: {cmd}\n{err.read()}")
        return elapsed, int(rss.read().split()[-1]) / 1024.0


def main():
    runs = int(sys.argv[1])
    args = sys.argv[2:]
    if args[:1] == ["--prepare"]:
        args = args[1:]
        pairs = [(args[i], args[i + 2]) for i in range(0, len(args), 3)]
        prepare = {args[i]: args[i + 1] for i in range(0, len(args), 3)}
    else:
        pairs = list(zip(args[0::2], args[1::2]))
        prepare = {}
    times = {name: [] for name, _ in pairs}
    rss = {name: 0.0 for name, _ in pairs}
    for _ in range(runs):
        for name, cmd in pairs:
            if name in prepare:
                subprocess.check_call(["sh", "-c", prepare[name]])
            t, r = run(cmd)
            times[name].append(t)
            rss[name] = max(rss[name], r)
    for name, _ in pairs:
        print(f"  {name:<28} median {statistics.median(times[name]):7.3f} s   "
              f"min {min(times[name]):7.3f} s   peak RSS {rss[name]:7.1f} MiB")
    names = [name for name, _ in pairs]
    subjects = [names[0]] + (["baseline"] if "baseline" in names[1:] else [])
    for subject in subjects:
        for name in names[names.index(subject) + 1:]:
            ratios = [a / b for a, b in zip(times[subject], times[name])]
            print(f"  ratio {subject} / {name}: median {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()

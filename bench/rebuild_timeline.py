#!/usr/bin/env python3
"""Which threads of a rebuild are busy when.

    rebuild_timeline.py [--window SECONDS] [--json PATH] -- VELLIX --workspace WS rebuild

Runs the command with VELLIX_REBUILD_TIMINGS set, reads the CPU time of each of its threads from
/proc every few milliseconds, and prints one line per window: the cores in use, the threads
alive, a lane per thread that was ever busy (' ' idle, '.' under a quarter of a core, ':' under
three quarters, '#' more) and the steps the rebuild finished in that window. Threads that live
one after another share a lane (the pools live for one call each), so a lane is one thread at a
time, in the order the threads were first seen; the command's standard error goes to --stderr. Pin the command with taskset to read the figures against
a known number of cores; the kernel counts CPU time in clock ticks, so windows much shorter than
a few ticks give coarse lanes.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time


def thread_ticks(pid):
    """CPU ticks (user + system) of every live thread of `pid`, by thread id."""
    ticks = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return ticks
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields start after the last ')'.
        fields = stat[stat.rfind(")") + 2:].split()
        ticks[int(tid)] = int(fields[11]) + int(fields[12])
    return ticks


def step_ends(path):
    """(end time in seconds since the rebuild began, step name) from a timings file."""
    try:
        with open(path) as f:
            steps = json.load(f).get("steps", [])
    except (OSError, ValueError):
        return []
    ends, at = [], 0.0
    for step in steps:
        at += step["seconds"]
        ends.append((at, step["step"]))
    return ends


def lane_mark(cores):
    if cores <= 0:
        return " "
    if cores < 0.25:
        return "."
    if cores < 0.75:
        return ":"
    return "#"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--window", type=float, default=0.05, help="seconds per printed line (default 0.05)")
    parser.add_argument("--interval", type=float, default=0.005, help="seconds between samples (default 0.005)")
    parser.add_argument("--json", help="keep the step timings here (default: a temporary file)")
    parser.add_argument("--stderr", default=os.devnull, help="where the command's standard error goes")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    timings = args.json or os.path.join(tempfile.mkdtemp(prefix="vellix-timeline-"), "timings.json")
    env = dict(os.environ, VELLIX_REBUILD_TIMINGS=timings)
    hz = os.sysconf("SC_CLK_TCK")
    start = time.monotonic()
    err = open(args.stderr, "w")
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=err)
    seen = {}  # thread id -> ticks at the last sample
    span = {}  # thread id -> [first window alive, last window alive]
    order = []  # thread ids in the order first seen
    used = {}  # (window, thread id) -> ticks used in that window
    alive = {}  # window -> most threads alive at once
    while child.poll() is None:
        window = int((time.monotonic() - start) / args.window)
        now = thread_ticks(child.pid)
        for tid, ticks in now.items():
            span.setdefault(tid, [window, window])[1] = window
            if tid not in seen:
                order.append(tid)
                seen[tid] = 0
            if ticks > seen[tid]:
                used[(window, tid)] = used.get((window, tid), 0) + ticks - seen[tid]
                seen[tid] = ticks
        alive[window] = max(alive.get(window, 0), len(now))
        time.sleep(args.interval)
    wall = time.monotonic() - start
    err.close()

    busy = [tid for tid in order if any(used.get((w, tid), 0) > 0 for w in alive)]
    # Each busy thread takes the first lane free since its first window.
    lanes_free_after = []  # lane -> last window of its latest thread
    lane_of = {}
    for tid in busy:
        first, last = span[tid]
        lane = next((i for i, after in enumerate(lanes_free_after) if after < first), len(lanes_free_after))
        if lane == len(lanes_free_after):
            lanes_free_after.append(last)
        else:
            lanes_free_after[lane] = last
        lane_of[tid] = lane
    ends = step_ends(timings)
    print(f"wall {wall:.2f} s, exit status {child.returncode}, {len(order)} threads, {len(busy)} ever busy, "
          f"{len(lanes_free_after)} lanes")
    print(f"{'from':>6} {'cores':>5} {'alive':>5}  lanes")
    total = 0
    for window in range(max(alive) + 1 if alive else 0):
        ticks = [0] * len(lanes_free_after)
        for tid in busy:
            ticks[lane_of[tid]] += used.get((window, tid), 0)
        total += sum(ticks)
        cores = sum(ticks) / hz / args.window
        lanes = "".join(lane_mark(t / hz / args.window) for t in ticks)
        done = [name for at, name in ends if window * args.window <= at < (window + 1) * args.window]
        note = "  <- " + ", ".join(done) if done else ""
        print(f"{window * args.window:6.2f} {cores:5.1f} {alive.get(window, 0):5d}  |{lanes}|{note}")
    print(f"CPU {total / hz:.2f} s over {wall:.2f} s: {total / hz / wall if wall > 0 else 0:.1f} cores on average")
    return child.returncode


if __name__ == "__main__":
    sys.exit(main())

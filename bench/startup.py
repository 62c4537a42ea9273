"""Start-up time and memory: many starts per round, contenders in shuffled turns."""

import dataclasses
import fcntl
import os
import random
import select
import shutil
import signal
import sys
import termios
import time

from procs import BenchError, Stage, now, spawn
from stats import median

MODES = {"pipe": "to the first 12 bytes through a pipe", "full": "to exit into /dev/full"}
# Each contender starts in each: yes loads its locale only where LANG is set.
ENVIRONMENTS = {"empty": {}, "lang": {"LANG": "C.UTF-8"}}
# Where the timer runs: on the reader's CPU, the program on the writer's; or
# both on the writer's.
TIMERS = ("other", "same")


def environment_name(environment):
    return " ".join(f"{k}={v}" for k, v in environment.items()) or "empty environment"


def times(settings, mode, argv, count, environment):
    """count start-up times in seconds from hello_start (see start.cpp), or
    None if the program gave no bytes or did not end."""
    r, w = os.pipe()
    null_in = os.open(os.devnull, os.O_RDONLY)
    other = settings.timer == "other"
    try:
        pid = spawn([settings.starter, mode, str(count),
                     str(settings.cpus["writer"] if other else -1)] + argv,
                    null_in, w, settings.cpus["reader" if other else "writer"], env=environment)
    finally:
        os.close(w)
        os.close(null_in)
    deadline = now() + settings.limit
    text, finished = b"", False
    try:
        while now() < deadline and select.select([r], [], [], deadline - now())[0]:
            chunk = os.read(r, 65536)
            if not chunk:
                finished = True  # it closes its output only by ending
                break
            text += chunk
    finally:
        os.close(r)
        if not finished:
            # Not SIGKILL: on SIGTERM it kills the program it is timing first.
            os.kill(pid, signal.SIGTERM)
        _, status = os.waitpid(pid, 0)
    if not finished:
        raise BenchError(f"starting {argv[0]} {count} times took over {settings.limit:g} s")
    if os.waitstatus_to_exitcode(status) == 3:
        return None
    found = text.split()
    if status != 0 or len(found) != count:
        raise BenchError(f"hello_start could not time {argv[0]} ({MODES[mode]})")
    return [int(x) / 1e9 for x in found]


def memory(settings, argv, environment):
    """Peak resident (ru_maxrss, and VmHWM) and private memory (Private_Clean +
    Private_Dirty of smaps_rollup) in KiB, taken while it sleeps on a full pipe."""
    r, w = os.pipe()
    null_in = os.open(os.devnull, os.O_RDONLY)
    found = {}
    try:
        stage = Stage(settings.launcher, argv, null_in, w, settings.cpus["writer"],
                      env=environment)
        try:
            held, steady = -1, 0
            deadline = now() + 10
            # Full once what the pipe holds stops changing.
            while steady < 5 and now() < deadline:
                time.sleep(0.01)
                size = fcntl.ioctl(r, termios.FIONREAD, b"\0\0\0\0")
                size = int.from_bytes(size, sys.byteorder)
                steady = steady + 1 if size == held and size > 0 else 0
                held = size
            with open(f"/proc/{stage.pid}/smaps_rollup") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            found["private"] = sum(int(fields[k].split()[0]) for k in ("Private_Clean",
                                                                          "Private_Dirty"))
            with open(f"/proc/{stage.pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            found["hwm"] = int(fields["VmHWM"].split()[0])
        finally:
            found["maxrss"] = stage.finish()["rss"]
    finally:
        for fd in (r, w, null_in):
            os.close(fd)
    return found


def copied(contenders, built, folder):
    """The contenders, with each program built under one of the built folders
    copied into folder first, so that ours start from a file like any other."""
    found = []
    for i, contender in enumerate(contenders):
        argv = contender.stages[0]
        if any(argv[0].startswith(b + os.sep) for b in built):
            path = os.path.join(folder, f"{i}-{os.path.basename(argv[0])}")
            shutil.copy(argv[0], path)
            contender = dataclasses.replace(contender, stages=([path] + argv[1:],))
        found.append(contender)
    return found


def measure(settings, contenders, rounds, starts, seed, environments, progress=sys.stderr):
    """results[contender] = one record a round and environment: the median
    time of its starts in each mode, and its memory."""
    rng = random.Random(seed + 2)
    results = {c.name: [] for c in contenders}
    t0 = now()
    for r in range(rounds):
        order = list(environments)
        rng.shuffle(order)
        for environment in order:
            for c in contenders:
                results[c.name].append({"round": r, "environment": environment})
            for mode in MODES:
                field = list(contenders)
                rng.shuffle(field)
                for position, c in enumerate(field):
                    record = results[c.name][-1]
                    record.setdefault("start", round(now() - t0, 3))
                    record[mode] = median(times(settings, mode, c.stages[0], starts, environment))
                    record[f"{mode}_position"] = position
            field = list(contenders)
            rng.shuffle(field)
            for c in field:
                results[c.name][-1].update(memory(settings, c.stages[0], environment))
        print(f"start-up round {r + 1} of {rounds} done, {time.strftime('%H:%M:%S')}",
              file=progress)
    return results


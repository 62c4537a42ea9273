"""Who is measured and in what order: each part's contenders, their rounds
in freshly shuffled turns with the time left, and the heading of the record
they fill: the command, the commit, the system and the load."""

import dataclasses
import datetime
import os
import platform
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import measure
import records
from measure import cpu_line, memory, now, times
from records import (BARE, BUSYBOX, ENVIRONMENTS, HELLO, HELLO_SHARED, HELLO_STATIC, MIB, MODES,
                     ROOT, RUST, WORD, YES, YES_TR, Loop, median)

SWEEP_OUTPUTS = ["read", "pv", "bigpv", "null"]
# Options that name a folder, which a result records only as measure.shown does.
FOLDER_OPTIONS = ("--out", "--disk", "--build")


@dataclasses.dataclass
class Settings:
    """What every run needs, handed to it rather than kept in globals."""
    launcher: str
    sink: str
    starter: str
    cpus: dict
    warmup: float
    seconds: float
    file_volume: int
    limit: float
    disk: str
    timer: str = "other"


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


def machine(cpus):
    return f"{cpu_model()}; {cpu_line(cpus)}; Linux {platform.release()}"


def system():
    """The distribution, kernel and CPU model, for the record."""
    found = {}
    try:
        with open("/etc/os-release") as f:
            found = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        pass
    name = " ".join(found.get(k, "").strip('"') for k in ("NAME", "VERSION")).strip()
    return {"os": name or "unknown", "kernel": platform.release(), "cpu": cpu_model()}


def commit():
    """The tree's commit, marked when its tracked files differ from it."""
    def git(*argv):
        done = subprocess.run(["git", "-C", ROOT, *argv], capture_output=True, text=True,
                              check=False)
        return done.stdout.strip() if done.returncode == 0 else None
    head = git("rev-parse", "HEAD")
    if head is None:
        return None
    return head + (" with changes" if git("status", "--porcelain", "--untracked-files=no")
                   else "")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def packages():
    """The versions of the peers' packages, for the record."""
    if shutil.which("dpkg-query") is None:
        return {}
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n", "coreutils",
                           "busybox", "rust-coreutils", "pv"],
                          capture_output=True, text=True, check=False)
    return dict(line.split(" ", 1) for line in done.stdout.splitlines() if " " in line)


def recorded(argv):
    """The command line as a result keeps it: its folders as measure.shown gives them."""
    found, folder_next = [], False
    for arg in argv:
        name, eq, value = arg.partition("=")
        if folder_next:
            arg = measure.shown(arg)
        elif eq and name in FOLDER_OPTIONS:
            arg = f"{name}={measure.shown(value)}"
        found.append(arg)
        folder_next = not folder_next and arg in FOLDER_OPTIONS
    return found


def begin(args, kind, cpus, notes):
    return {"kind": kind, "command": shlex.join(["bench/run"] + recorded(sys.argv[1:])),
            "machine": machine(cpus), "cpus": cpus, "commit": commit(), "system": system(),
            "started": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
            "seed": args.seed, "load": [load_average()], "rounds": args.rounds,
            "warmup": args.warmup, "seconds": args.seconds,
            "file_volume": args.file_volume * MIB, "packages": packages(), "notes": notes}


# The parts, and their rounds: every contender once per output, in a freshly shuffled order.

def measure_throughput(args, settings, build_dir, cpus, out):
    notes = []
    data = begin(args, "sweep" if args.sweep else "comparison", cpus, notes)
    print(f"Machine: {data['machine']}", file=sys.stderr)
    keys = args.outputs or (SWEEP_OUTPUTS if args.sweep else measure.COMPARISON_KEYS)
    found = (measure.make_outputs(settings, keys, notes, args.placements)
             if "throughput" in args.parts else [])
    data["placements"] = args.placements
    data["outputs"] = [{"key": o.key, "name": o.name, "kind": o.kind, "placement": o.placement}
                       for o in found]
    data["blocks"] = measure.hello_blocks(f"{build_dir}/hello",
                                          sorted({o.kind for o in found} | {"pipe", "other"}))
    data["offset"] = measure.hello_offset(f"{build_dir}/hello")
    if args.sweep:
        data["offsets"] = args.offsets or [data["offset"]]
        entrants_of = sweep_entrants(build_dir, args.sizes, args.buffering, data["offsets"])
        data["loops"] = {c.name: dataclasses.asdict(c.loop) for c in entrants_of("pipe") if c.loop}
    else:
        entrants_of = comparison_entrants(build_dir, data["blocks"], data["offset"], notes)
    data["results"] = measure_rounds(found, entrants_of, args.rounds, args.seed) if found else {}
    if "fill" in args.parts and args.fill:
        # Saved before the fill part, so that a run stopped there keeps them.
        data["load"].append(load_average())
        records.save(data, out)
        data["load"].pop()
        files = {}
        for key in ("disk", "tmpfs"):
            where = measure.file_target(settings, key, f"{key} fill", args.fill * MIB, notes)
            if where:
                files[key + " file"] = where
        if files:
            data["fill_volume"] = {file: v for file, (_, v) in files.items()}
            data["fill_rounds"] = args.fill_rounds
            data["fill"] = measure_fill(
                lambda file, st: measure.fill_run(settings, st, *files[file]),
                list(files), entrants_of("other")[:2], args.fill_rounds, args.seed)
    data["load"].append(load_average())
    return data


def measure_startup(args, settings, build_dir, cpus, static, shared):
    notes = []
    data = begin(args, "startup", cpus, notes)
    data["starts"] = args.starts
    data["blocks"] = measure.hello_blocks(f"{build_dir}/hello", ["pipe"])
    data["offset"] = measure.hello_offset(f"{build_dir}/hello")
    entrants = startup_entrants(build_dir, static, shared, data["blocks"], data["offset"], notes)
    with tempfile.TemporaryDirectory(dir=build_dir) as copies:
        built = [build_dir] + [os.path.dirname(p) for p in (static, shared) if p]
        entrants = measure.copied(entrants, built, copies)
        notes.append("the programs built here start from copies made with cp, as an "
                     "installed program would, not from the files the linker wrote")
        data["environments"] = [ENVIRONMENTS[e] for e in args.environments]
        data["timer"] = settings.timer = args.timer
        data["results"] = measure_starts(settings, entrants, args.rounds, args.starts, args.seed,
                                          data["environments"])
    data["load"].append(load_average())
    return data


def measure_rounds(outputs, entrants_of, rounds, seed, progress=sys.stderr):
    """results[output name][contender] = one record a round, each with its
    round, its position in that output's turn and its start (s from the first)."""
    rng = random.Random(seed)
    results = {o.name: {c.name: [] for c in entrants_of(o.kind)} for o in outputs}
    tracker = Progress(sum(len(entrants_of(o.kind)) for o in outputs) * rounds, progress)
    t0 = now()
    for r in range(rounds):
        order = list(outputs)
        rng.shuffle(order)
        for output in order:
            entrants = entrants_of(output.kind)
            rng.shuffle(entrants)
            for position, contender in enumerate(entrants):
                start = now() - t0
                record = output.run(contender.stages)
                record.update(round=r, position=position, start=round(start, 3))
                results[output.name][contender.name].append(record)
                tracker.step(f"round {r + 1} of {rounds}")
        tracker.say(f"round {r + 1} of {rounds} done")
    return results


class Progress:
    """Runs done and an estimate of the time left, on standard error: at
    most every EVERY seconds, and when asked."""
    EVERY = 20

    def __init__(self, total, out):
        self.total, self.out, self.done = total, out, 0
        self.start = self.last = now()

    def step(self, where):
        self.done += 1
        if now() - self.last >= self.EVERY:
            self.say(where)

    def say(self, where):
        self.last = now()
        left = (self.last - self.start) / self.done * (self.total - self.done) if self.done else 0
        ends = time.strftime("%H:%M:%S", time.localtime(time.time() + left))
        print(f"bench: {where}: {self.done} of {self.total} runs done, about "
              f"{left / 60:.1f} min left (until {ends})", file=self.out, flush=True)


def measure_fill(fill_run, files, entrants, rounds, seed, progress=sys.stderr):
    """fill[file][contender] = one curve a round, in shuffled order."""
    rng = random.Random(seed + 1)
    fill = {file: {c.name: [] for c in entrants} for file in files}
    tracker = Progress(rounds, progress)
    for r in range(rounds):
        turns = [(file, c) for file in files for c in entrants]
        rng.shuffle(turns)
        for file, contender in turns:
            curve = fill_run(file, contender.stages)
            curve["round"] = r
            fill[file][contender.name].append(curve)
        tracker.done += 1
        tracker.say(f"fill round {r + 1} of {rounds} done")
    return fill


def measure_starts(settings, entrants, rounds, starts, seed, environments, progress=sys.stderr):
    """results[contender] = one record a round and environment: the median
    time of its starts in each mode, and its memory."""
    rng = random.Random(seed + 2)
    results = {c.name: [] for c in entrants}
    tracker = Progress(rounds, progress)
    t0 = now()
    for r in range(rounds):
        order = list(environments)
        rng.shuffle(order)
        for environment in order:
            for c in entrants:
                results[c.name].append({"round": r, "environment": environment})
            for mode in MODES:
                order = list(entrants)
                rng.shuffle(order)
                for position, c in enumerate(order):
                    record = results[c.name][-1]
                    record.setdefault("start", round(now() - t0, 3))
                    record[mode] = median(times(settings, mode, c.stages[0], starts, environment))
                    record[f"{mode}_position"] = position
            order = list(entrants)
            rng.shuffle(order)
            for c in order:
                results[c.name][-1].update(memory(settings, c.stages[0], environment))
        tracker.done += 1
        tracker.say(f"start-up round {r + 1} of {rounds} done")
    return results


# Each part's contenders, for each kind of output a function gives them.

RUST_YES = "/usr/lib/cargo/bin/coreutils/yes"


@dataclasses.dataclass(frozen=True)
class Contender:
    """Its name in the results, the argv of each stage of its pipeline, and
    in the sweep what it varies."""
    name: str
    stages: tuple
    loop: Loop | None = None


def peers(notes):
    """busybox's and the Rust coreutils' yes, where installed."""
    found = []
    if shutil.which("busybox") and "yes" in subprocess.run(
            ["busybox", "--list"], capture_output=True, text=True, check=False).stdout.split():
        found.append(Contender(BUSYBOX, (["busybox", "yes", "hello"],)))
    else:
        notes.append(f"{BUSYBOX} left out: no busybox with yes (Debian package busybox)")
    if os.access(RUST_YES, os.X_OK):
        found.append(Contender(RUST, ([RUST_YES, "hello"],)))
    else:
        notes.append(f"{RUST} left out: no {RUST_YES} (Debian package rust-coreutils)")
    return found


def comparison_entrants(build, blocks, offset, notes):
    """For each kind of output, the contenders; the bare loop writes the block
    hello was seen to write there, placed in its page as hello's is."""
    others = peers(notes)

    def entrants_of(kind):
        return [
            Contender(HELLO, ([f"{build}/hello"],)),
            Contender(YES, (["yes", "hello"],)),
            Contender(YES_TR, (["yes", "hello"], ["tr", "-d", "\\n"])),
            *others,
            Contender(WORD, ([f"{build}/bench/hello_word"],)),
            Contender(BARE, ([f"{build}/bench/hello_write", str(blocks[kind]), str(offset)],)),
        ]
    return entrants_of


def sweep_entrants(build, sizes, bufferings, offsets):
    """yes hello, hello itself, and for each block and its offset within a
    page the bare loop and cout."""
    def entrants_of(_kind):
        found = [Contender(YES, (["yes", "hello"],)),
                 Contender(HELLO, ([f"{build}/hello"],), Loop("hello"))]
        for size in sizes:
            for offset in offsets:
                found.append(Contender(
                    f"write {size} @{offset}",
                    ([f"{build}/bench/hello_write", str(size), str(offset)],),
                    Loop("write", size, offset=offset)))
                for buffering in bufferings:
                    found.append(Contender(
                        f"cout {size} {buffering} @{offset}",
                        ([f"{build}/bench/hello_variant", str(size), buffering, str(offset)],),
                        Loop("cout", size, buffering, offset)))
        return found
    return entrants_of


def startup_entrants(build, static, shared, blocks, offset, notes):
    """Start-up contenders: single programs only, a pipeline has no one start;
    the bare loop writes the block hello was seen to write into a pipe."""
    found = [Contender(HELLO, ([f"{build}/hello"],))]
    if static:
        found.append(Contender(HELLO_STATIC, ([static],)))
    else:
        notes.append(f"{HELLO_STATIC} left out: no static build (cmake --workflow --preset static)")
    if shared:
        found.append(Contender(HELLO_SHARED, ([shared],)))
    else:
        notes.append(f"{HELLO_SHARED} left out: no build with HELLO_STATIC_RUNTIME=OFF")
    found.append(Contender(YES, ([shutil.which("yes"), "hello"],)))
    found += [dataclasses.replace(c, stages=([shutil.which(c.stages[0][0]) or c.stages[0][0]]
                                             + c.stages[0][1:],))
              for c in peers(notes)]
    found.append(Contender(BARE, ([f"{build}/bench/hello_write", str(blocks["pipe"]),
                                   str(offset)],)))
    return found

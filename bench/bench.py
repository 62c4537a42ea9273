#!/usr/bin/env python3
"""Throughput, start-up and memory of hello beside its peers, side by side in one run.

Prints markdown tables to standard output, and writes the raw results (JSON),
the charts (SVG) and summary.md into a folder (--out).
`bench/run --help` lists the options.
"""

import argparse
import dataclasses
import datetime
import errno
import os
import platform
import random
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import contenders
import measure
import records
from charts import charts
from contenders import MIB, MODES, PLACEMENTS, ROOT
from measure import BenchError, cpu_line, memory, now, pick_cpus, times
from records import median
from report import VERDICTS, fitted, report, summary_table, verdicts_table

SHARED = os.path.join(ROOT, "build", "bench-shared")
SWEEP_SIZES = [4095, 8190, 12285, 16385, 65535, 131070, 1048575]
SWEEP_OUTPUTS = ["read", "pv", "bigpv", "null"]
BUFFERINGS = ("default", "none")
PARTS = ("throughput", "fill", "startup")
# One benchmark at a time on a machine: two would share its CPUs. The lock
# is an abstract Unix socket's name, which goes with its holder and leaves
# no file behind.
LOCK = "\0hello-bench"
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


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line and status 2, as for any other bad option.
        fail(message)


def fail(message):
    print(f"bench: {message}", file=sys.stderr)
    sys.exit(2)


def number(kind, low, high=None):
    """An argparse type: a number within [low, high]."""
    def check(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        if not low <= value or (high is not None and value > high):
            raise argparse.ArgumentTypeError(
                f"{text} is out of range ({low}–{high if high is not None else '…'})")
        return value
    return check


def listed(item, choices=None):
    def check(text):
        found = []
        for part in text.split(","):
            value = item(part)
            if choices is not None and value not in choices:
                raise argparse.ArgumentTypeError(
                    f"{part!r} is not one of {', '.join(map(str, choices))}")
            found.append(value)
        return found
    return check


def buffering(text):
    if text in BUFFERINGS:
        return text
    return str(number(int, 1, 64 * MIB)(text))


def parse(argv):
    p = Parser(prog="bench/run", description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=number(int, 1, 1000), default=15)
    p.add_argument("--warmup", type=number(float, 0, 60), default=0.5,
                   help="seconds each pipe, socket and /dev/null run streams before it is "
                        "timed (default 0.5)")
    p.add_argument("--seconds", type=number(float, 0.001, 60), default=1.0,
                   help="the timed part of each pipe, socket and /dev/null run, in seconds "
                        "(default 1)")
    p.add_argument("--file-volume", type=number(int, 1, 1 << 20), default=512,
                   help="MiB written into each file run before fsync (default 512; at most "
                        "a quarter of the free space)")
    p.add_argument("--fill", type=number(int, 0, 1 << 20), default=8192,
                   help="MiB of the rate-against-bytes-written runs (default 8192, at most a "
                        "quarter of the free space); 0 leaves them out")
    p.add_argument("--fill-rounds", type=number(int, 1, 100), default=3)
    p.add_argument("--starts", type=number(int, 1, 100000), default=200,
                   help="starts of each contender per round and mode (default 200)")
    p.add_argument("--limit", type=number(float, 1, 3600), default=120,
                   help="seconds one run may take before it is stopped (default 120)")
    p.add_argument("--outputs", type=listed(str, measure.OUTPUT_KEYS),
                   help="comma-separated, of: " + ",".join(measure.OUTPUT_KEYS) +
                        " (default: all but head and bigpv; with --sweep: " +
                        ",".join(SWEEP_OUTPUTS) + ")")
    p.add_argument("--placements", type=listed(str, PLACEMENTS), default=list(PLACEMENTS),
                   help="of the pipes and sockets, comma-separated: one (writer, reader and "
                        "a first stage on one CPU), two (writer and reader each on its own), "
                        "unpinned (anywhere but the benchmark's own CPU) (default: all)")
    p.add_argument("--environments", type=listed(str, contenders.ENVIRONMENTS),
                   default=list(contenders.ENVIRONMENTS),
                   help="of the start-up part, comma-separated: " +
                        ",".join(contenders.ENVIRONMENTS) + " (default: all)")
    p.add_argument("--timer", choices=contenders.TIMERS, default="other",
                   help="the start-up timer on another CPU than the program it starts, or "
                        "on the same (default other)")
    p.add_argument("--seed", type=number(int, 0), help="of the shuffles (default: random)")
    p.add_argument("--disk", help="folder on a disk for the disk file (default: the build folder)")
    p.add_argument("--build", default=os.path.join(ROOT, "build", "bench"),
                   help="the bench preset's build folder")
    p.add_argument("--no-build", action="store_true", help="measure what is built already")
    p.add_argument("--out", help="folder for the results and charts (default: BUILD/results; with "
                        "--from, BUILD/redrawn/ and the run's folder name)")
    p.add_argument("--from", dest="loaded", metavar="JSON|FOLDER", action="append",
                   help="print and draw a saved run (a record, or a run's folder with its "
                        "summary) instead of measuring; given more than once, with --verdicts")
    p.add_argument("--verdicts", choices=VERDICTS,
                   help="with --from: one table of verdicts across the runs given, instead of "
                        "their tables")
    p.add_argument("--docs", metavar="FILE",
                   help="make again every table of FILE that stands between a line "
                        "'<!-- bench/run OPTIONS -->' and '<!-- end -->', as bench/run OPTIONS "
                        "prints it from the tree's root")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--sweep", action="store_true",
                      help="sweep block size and buffering instead of comparing the contenders")
    mode.add_argument("--startup", action="store_true",
                      help="only the start-up and memory part (--parts startup)")
    p.add_argument("--parts", type=listed(str, PARTS), default=list(PARTS),
                   help="of the comparison, comma-separated: " + ",".join(PARTS) +
                        " (default: all)")
    p.add_argument("--sizes", type=listed(number(int, 5, 64 * MIB)), default=SWEEP_SIZES,
                   help="with --sweep: block sizes in bytes, comma-separated")
    p.add_argument("--offsets", type=listed(number(int, 0, 4095)),
                   help="with --sweep: where each block starts within a page, in bytes, "
                        "comma-separated (default: where hello's starts)")
    p.add_argument("--buffering", type=listed(buffering), default=["none"],
                   help="with --sweep: default, none or a setvbuf size, comma-separated "
                        "(default none)")
    args = p.parse_args(argv)
    if args.startup:
        args.parts = ["startup"]
    if args.sweep:
        args.parts = ["throughput"]
    if args.verdicts and not args.loaded:
        fail("--verdicts needs --from")
    if args.out:
        args.out = os.path.abspath(args.out)
        if os.path.exists(args.out) and not os.path.isdir(args.out):
            fail(f"--out {args.out}: not a folder")
    if args.loaded:
        if len(args.loaded) > 1 and not args.verdicts:
            fail("--from given more than once compares the runs: add --verdicts")
        args.loaded = [data for path in args.loaded for data in load(path)]
        return args
    if args.disk:
        args.disk = os.path.abspath(args.disk)
        if not os.path.isdir(args.disk) or not os.access(args.disk, os.W_OK):
            fail(f"--disk {args.disk}: not a folder this user can write into")
        if measure.in_memory(args.disk):
            fail(f"--disk {args.disk}: on tmpfs, not a disk")
    return args


def load(path):
    """The records of a file, or of a run's folder in the order its summary takes them."""
    paths = [path]
    if os.path.isdir(path):
        paths = [os.path.join(path, f"{kind}.json") for kind in records.KINDS
                 if os.path.exists(os.path.join(path, f"{kind}.json"))]
        if not paths:
            fail(f"--from {path}: no record of a run in this folder")
    try:
        return [records.load(p) for p in paths]
    except records.Unusable as e:
        fail(f"--from {path}: {e}")


# The presets link the C++ runtime statically; start-up compares the shared
# one too, in a build of the program alone, which needs no GoogleTest.
BUILDS = {
    "bench": (["--preset", "bench"], ["--preset", "bench"]),
    "static": (["--preset", "static"], ["--preset", "static"]),
    "shared": (["-S", ROOT, "-B", SHARED, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                "-DHELLO_STATIC_RUNTIME=OFF"], [SHARED, "--target", "hello", "--parallel"]),
}


def build():
    """The bench preset, and for start-up the static PIE and the
    program linked with the system's shared C++ runtime."""
    for name, (configure, make) in BUILDS.items():
        for step in (["cmake"] + configure, ["cmake", "--build"] + make):
            done = subprocess.run(step, cwd=ROOT, capture_output=True, text=True, check=False)
            if done.returncode:
                sys.stderr.write(done.stdout + done.stderr)
                raise BenchError(f"{shlex.join(step)} failed (the {name} build)")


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


def write_results(data, out, summary=True):
    """The tables, the charts, and summary.md from what the folder holds."""
    print(report(data))
    for name, svg in charts(data).items():
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, f"{name}.svg"), "w") as f:
            f.write(svg)
        print(f"bench: wrote {os.path.join(out, name + '.svg')}", file=sys.stderr)
    if summary:
        write_summary(out)


def write_summary(out):
    found = {}
    for kind in records.KINDS:
        path = os.path.join(out, f"{kind}.json")
        if os.path.exists(path):
            try:
                found[kind] = records.load(path)
            except records.Unusable as e:
                print(f"bench: the summary leaves out {path}: {e}", file=sys.stderr)
    if not found:
        return
    text = fitted(summary_table(found))
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write(text)
    print("#### Summary\n\n" + text)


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
        field = contenders.sweep(build_dir, args.sizes, args.buffering, data["offsets"])
        data["loops"] = {c.name: dataclasses.asdict(c.loop) for c in field("pipe") if c.loop}
    else:
        field = contenders.comparison(build_dir, data["blocks"], data["offset"], notes)
    data["results"] = measure_rounds(found, field, args.rounds, args.seed) if found else {}
    if "fill" in args.parts and args.fill:
        # Saved before the fill part, so that a run stopped there keeps them.
        data["load"].append(load_average())
        records.save(data, out)
        data["load"].pop()
        places = {}
        for key in ("disk", "tmpfs"):
            where = measure.place(settings, key, f"{key} fill", args.fill * MIB, notes)
            if where:
                places[key + " file"] = where
        if places:
            data["fill_volume"] = {place: v for place, (_, v) in places.items()}
            data["fill_rounds"] = args.fill_rounds
            data["fill"] = measure_fill(
                lambda place, st: measure.fill_run(settings, st, *places[place]),
                list(places), field("other")[:2], args.fill_rounds, args.seed)
    data["load"].append(load_average())
    return data


def measure_startup(args, settings, build_dir, cpus, static, shared):
    notes = []
    data = begin(args, "startup", cpus, notes)
    data["starts"] = args.starts
    data["blocks"] = measure.hello_blocks(f"{build_dir}/hello", ["pipe"])
    data["offset"] = measure.hello_offset(f"{build_dir}/hello")
    field = contenders.startup(build_dir, static, shared, data["blocks"], data["offset"], notes)
    with tempfile.TemporaryDirectory(dir=build_dir) as copies:
        built = [build_dir] + [os.path.dirname(p) for p in (static, shared) if p]
        field = measure.copied(field, built, copies)
        notes.append("the programs built here start from copies made with cp, as an "
                     "installed program would, not from the files the linker wrote")
        data["environments"] = [contenders.ENVIRONMENTS[e] for e in args.environments]
        data["timer"] = settings.timer = args.timer
        data["results"] = measure_starts(settings, field, args.rounds, args.starts, args.seed,
                                          data["environments"])
    data["load"].append(load_average())
    return data


# Rounds: every contender once per output, in a freshly shuffled order.

def measure_rounds(outputs, field_of, rounds, seed, progress=sys.stderr):
    """results[output name][contender] = one record a round, each with its
    round, its position in that output's turn and its start (s from the first)."""
    rng = random.Random(seed)
    results = {o.name: {c.name: [] for c in field_of(o.kind)} for o in outputs}
    tracker = Progress(sum(len(field_of(o.kind)) for o in outputs) * rounds, progress)
    t0 = now()
    for r in range(rounds):
        order = list(outputs)
        rng.shuffle(order)
        for output in order:
            field = field_of(output.kind)
            rng.shuffle(field)
            for position, contender in enumerate(field):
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


def measure_fill(fill_run, places, entrants, rounds, seed, progress=sys.stderr):
    """fill[place][contender] = one curve a round, in shuffled order."""
    rng = random.Random(seed + 1)
    fill = {place: {c.name: [] for c in entrants} for place in places}
    tracker = Progress(rounds, progress)
    for r in range(rounds):
        turns = [(place, c) for place in places for c in entrants]
        rng.shuffle(turns)
        for place, contender in turns:
            curve = fill_run(place, contender.stages)
            curve["round"] = r
            fill[place][contender.name].append(curve)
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
                field = list(entrants)
                rng.shuffle(field)
                for position, c in enumerate(field):
                    record = results[c.name][-1]
                    record.setdefault("start", round(now() - t0, 3))
                    record[mode] = median(times(settings, mode, c.stages[0], starts, environment))
                    record[f"{mode}_position"] = position
            field = list(entrants)
            rng.shuffle(field)
            for c in field:
                results[c.name][-1].update(memory(settings, c.stages[0], environment))
        tracker.done += 1
        tracker.say(f"start-up round {r + 1} of {rounds} done")
    return results


def wait_for_others():
    """Takes the machine's benchmark lock, held until this process ends; while
    another run holds it, one line on standard error, then a wait."""
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    said = False
    while True:
        try:
            lock.bind(LOCK)
            # Kept open, and so held, until this process ends.
            return lock
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
        if not said:
            print("bench: waiting for another bench/run to end", file=sys.stderr)
            said = True
        time.sleep(1)


class Terminated(KeyboardInterrupt):
    """SIGTERM, which ends a run as Ctrl-C does: every writer stopped, nothing left."""
    signum = signal.SIGTERM


def terminated(*_):
    raise Terminated


# A table a document shows, between its command and the end mark.
MADE = re.compile(r"^<!-- bench/run ([^\n]+?) -->\n.*?^<!-- end -->$", re.MULTILINE | re.DOTALL)


def docs(path):
    """The tables of a document made again from the runs its commands name."""
    with open(path) as f:
        text = f.read()

    def made(match):
        args = parse(shlex.split(match.group(1)))
        if not args.verdicts:
            fail(f"{path}: bench/run {match.group(1)}: only --verdicts tables are made here")
        return f"<!-- bench/run {match.group(1)} -->\n{verdicts_table(args.loaded, args.verdicts)}<!-- end -->"
    os.chdir(ROOT)
    text = MADE.sub(made, text)
    with open(path, "w") as f:
        f.write(text)


def main(argv):
    args = parse(argv)
    if args.docs:
        docs(os.path.abspath(args.docs))
        return
    if args.verdicts:
        print(verdicts_table(args.loaded, args.verdicts), end="")
        return
    if args.loaded:
        # Never into the run it reads, which may be a committed one.
        out = args.out or os.path.join(os.path.abspath(args.build), "redrawn", os.path.basename(
            os.path.dirname(args.loaded[0]["path"])))
        for data in args.loaded:
            records.save(data, out)
            write_results(data, out, summary=data is args.loaded[-1])
        return
    lock = wait_for_others()  # noqa: F841, held while this process lives
    if args.seed is None:
        args.seed = random.randrange(1 << 32)
    if not args.no_build:
        build()
    build_dir = os.path.abspath(args.build)
    for program in ("hello", "bench/hello_launch", "bench/hello_sink", "bench/hello_start"):
        if not os.access(os.path.join(build_dir, program), os.X_OK):
            raise BenchError(f"{build_dir}/{program} is not built (cmake --workflow --preset bench)")
    static, shared = (os.path.join(folder, "hello") for folder in
                      (os.path.join(ROOT, "build", "static"), SHARED))
    static = static if os.access(static, os.X_OK) else None
    shared = shared if os.access(shared, os.X_OK) else None
    cpus = pick_cpus(os.sched_getaffinity(0))
    # Off the measuring CPUs; what it starts it places itself.
    os.sched_setaffinity(0, {cpus["bench"]})
    settings = Settings(launcher=f"{build_dir}/bench/hello_launch",
                        sink=f"{build_dir}/bench/hello_sink",
                        starter=f"{build_dir}/bench/hello_start", cpus=cpus,
                        warmup=args.warmup, seconds=args.seconds,
                        file_volume=args.file_volume * MIB, limit=args.limit,
                        disk=args.disk or build_dir)
    out = args.out or os.path.join(build_dir, "results")
    if "throughput" in args.parts or "fill" in args.parts:
        data = measure_throughput(args, settings, build_dir, cpus, out)
        records.save(data, out)
        # The summary once, after the start-up part if that follows.
        write_results(data, out, summary="startup" not in args.parts)
    if "startup" in args.parts:
        data = measure_startup(args, settings, build_dir, cpus, static, shared)
        records.save(data, out)
        write_results(data, out)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, terminated)
    try:
        main(sys.argv[1:])
    except BenchError as e:
        print(f"bench: {e}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt as e:
        sys.exit(128 + getattr(e, "signum", signal.SIGINT))

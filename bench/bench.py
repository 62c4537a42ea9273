#!/usr/bin/env python3
"""Throughput, start-up and memory of hello beside its peers, side by side in one run.

Prints markdown tables to standard output, and writes the raw results (JSON),
the charts (SVG) and summary.md into a folder (--out).
`bench/run --help` lists the options.
"""

import argparse
import errno
import os
import random
import re
import shlex
import signal
import socket
import subprocess
import sys
import time

import measure
import records
import rounds
from charts import charts
from measure import BenchError, pick_cpus
from records import MIB, PLACEMENTS, ROOT
from report import VERDICTS, fitted, report, summary_table, verdicts_table

SHARED = os.path.join(ROOT, "build", "bench-shared")
SWEEP_SIZES = [4095, 8190, 12285, 16385, 65535, 131070, 1048575]
BUFFERINGS = ("default", "none")
PARTS = ("throughput", "fill", "startup")
# One benchmark at a time on a machine: two would share its CPUs. The lock
# is an abstract Unix socket's name, which goes with its holder and leaves
# no file behind.
LOCK = "\0hello-bench"


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line and status 2, as for any other bad option.
        fail(message)


def fail(message):
    print(f"bench: {message}", file=sys.stderr)
    sys.exit(2)


def within(kind, low, high=None):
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
    return str(within(int, 1, 64 * MIB)(text))


def parse(argv):
    p = Parser(prog="bench/run", description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=within(int, 1, 1000), default=15)
    p.add_argument("--warmup", type=within(float, 0, 60), default=0.5,
                   help="seconds each pipe, socket and /dev/null run streams before it is "
                        "timed (default 0.5)")
    p.add_argument("--seconds", type=within(float, 0.001, 60), default=1.0,
                   help="the timed part of each pipe, socket and /dev/null run, in seconds "
                        "(default 1)")
    p.add_argument("--file-volume", type=within(int, 1, 1 << 20), default=512,
                   help="MiB written into each file run before fsync (default 512; at most "
                        "a quarter of the free space)")
    p.add_argument("--fill", type=within(int, 0, 1 << 20), default=8192,
                   help="MiB of the rate-against-bytes-written runs (default 8192, at most a "
                        "quarter of the free space); 0 leaves them out")
    p.add_argument("--fill-rounds", type=within(int, 1, 100), default=3)
    p.add_argument("--starts", type=within(int, 1, 100000), default=200,
                   help="starts of each contender per round and mode (default 200)")
    p.add_argument("--limit", type=within(float, 1, 3600), default=120,
                   help="seconds one run may take before it is stopped (default 120)")
    p.add_argument("--outputs", type=listed(str, measure.OUTPUT_KEYS),
                   help="comma-separated, of: " + ",".join(measure.OUTPUT_KEYS) +
                        " (default: all but head and bigpv; with --sweep: " +
                        ",".join(rounds.SWEEP_OUTPUTS) + ")")
    p.add_argument("--placements", type=listed(str, PLACEMENTS), default=list(PLACEMENTS),
                   help="of the pipes and sockets, comma-separated: one (writer, reader and "
                        "a first stage on one CPU), two (writer and reader each on its own), "
                        "unpinned (anywhere but the benchmark's own CPU) (default: all)")
    p.add_argument("--environments", type=listed(str, records.ENVIRONMENTS),
                   default=list(records.ENVIRONMENTS),
                   help="of the start-up part, comma-separated: " +
                        ",".join(records.ENVIRONMENTS) + " (default: all)")
    p.add_argument("--timer", choices=records.TIMERS, default="other",
                   help="the start-up timer on another CPU than the program it starts, or "
                        "on the same (default other)")
    p.add_argument("--seed", type=within(int, 0), help="of the shuffles (default: random)")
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
    p.add_argument("--sizes", type=listed(within(int, 5, 64 * MIB)), default=SWEEP_SIZES,
                   help="with --sweep: block sizes in bytes, comma-separated")
    p.add_argument("--offsets", type=listed(within(int, 0, 4095)),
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
        args.loaded = [data for path in args.loaded for data in records_of(path)]
        return args
    if args.disk:
        args.disk = os.path.abspath(args.disk)
        if not os.path.isdir(args.disk) or not os.access(args.disk, os.W_OK):
            fail(f"--disk {args.disk}: not a folder this user can write into")
        if measure.in_memory(args.disk):
            fail(f"--disk {args.disk}: on tmpfs, not a disk")
    return args


def records_of(path):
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
    settings = rounds.Settings(launcher=f"{build_dir}/bench/hello_launch",
                        sink=f"{build_dir}/bench/hello_sink",
                        starter=f"{build_dir}/bench/hello_start", cpus=cpus,
                        warmup=args.warmup, seconds=args.seconds,
                        file_volume=args.file_volume * MIB, limit=args.limit,
                        disk=args.disk or build_dir)
    out = args.out or os.path.join(build_dir, "results")
    if "throughput" in args.parts or "fill" in args.parts:
        data = rounds.measure_throughput(args, settings, build_dir, cpus, out)
        records.save(data, out)
        # The summary once, after the start-up part if that follows.
        write_results(data, out, summary="startup" not in args.parts)
    if "startup" in args.parts:
        data = rounds.measure_startup(args, settings, build_dir, cpus, static, shared)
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

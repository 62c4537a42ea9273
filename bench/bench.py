#!/usr/bin/env python3
"""Throughput of hello beside its peers, measured side by side in one run.

Prints markdown tables to standard output, and writes the raw results (JSON),
the chart's data and, with gnuplot, the chart (SVG) into a folder (--out).
Run through bench/run, which builds the programs first; `bench/run --help`
lists the options.
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
GIB = 1 << 30

HELLO = "hello"
YES = "yes hello"
YES_TR = "yes hello | tr -d '\\n'"
BUSYBOX = "busybox yes hello"
RUST = "Rust coreutils yes hello"
WORD = "word-by-word loop"
BARE = "bare write(2) loop"

PIPE_SINK = "pipe → 1 MiB reads"
PIPE_DD = "pipe → dd bs=1M"
DEV_NULL = "/dev/null"
DISK = "disk file"
TMPFS = "tmpfs file"

RUST_YES = "/usr/lib/cargo/bin/coreutils/yes"

# Timed file runs are sized so that even this rate (twice the fastest file
# write seen here) fills at most half of the free space.
FILE_RATE_CAP = 4e9
WARM_UP = 0.05
SHORTEST_RUN = 0.01

SWEEP_SIZES = [4095, 8190, 16385, 32765, 65535, 131070, 262140, 524285, 1048575]
SWEEP_BUFFERING = ["default", "none", "8192", "65536", "1048576"]


def pick_cpus():
    """Writer, reader and (for a two-stage writer) a third CPU, all distinct where possible."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 4:
        # Keep off the first CPU, which takes most of the machine's interrupts.
        return cpus[1], cpus[2], cpus[3]
    if len(cpus) >= 2:
        return cpus[0], cpus[1], cpus[0]
    return None, None, None


WRITER_CPU, READER_CPU, EXTRA_CPU = pick_cpus()


def spawn(argv, stdin, stdout, cpu=None, stderr=None, report=None):
    """Starts argv as a shell would, SIGPIPE at its default, standard error
    discarded unless given; on one CPU if given; report becomes descriptor 3."""
    path = shutil.which(argv[0])
    if path is None:
        sys.exit(f"bench: {argv[0]} not found")
    with open(os.devnull, "wb") as null:
        actions = [
            (os.POSIX_SPAWN_DUP2, stdin, 0),
            (os.POSIX_SPAWN_DUP2, stdout, 1),
            (os.POSIX_SPAWN_DUP2, null.fileno() if stderr is None else stderr, 2),
        ]
        if report is not None:
            actions.append((os.POSIX_SPAWN_DUP2, report, 3))
        # The child takes the affinity of the thread that starts it; unlike
        # taskset, this leaves no other program in the writer's process.
        saved = os.sched_getaffinity(0)
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
        try:
            return os.posix_spawn(path, argv, os.environ, file_actions=actions,
                                  setsigdef=[signal.SIGPIPE])
        finally:
            if cpu is not None:
                os.sched_setaffinity(0, saved)


class Stage:
    """One process of a writer, started through hello_launch (see launch.cpp)."""

    launcher = None

    def __init__(self, argv, stdin, stdout, cpu):
        r, w = os.pipe()
        self.launcher_pid = spawn([Stage.launcher] + argv, stdin, stdout, cpu, report=w)
        os.close(w)
        self.report = os.fdopen(r)
        line = self.report.readline()
        if not line:
            sys.exit(f"bench: could not start {argv[0]}")
        self.pid = int(line)

    def stop(self):
        os.kill(self.launcher_pid, signal.SIGTERM)

    def finish(self):
        """Waits for the end: wait status, CPU seconds and peak RSS in KiB."""
        fields = self.report.readline().split()
        self.report.close()
        os.waitpid(self.launcher_pid, 0)
        return int(fields[0]), float(fields[1]) + float(fields[2]), int(fields[3])


def spawn_writer(stages, stdout):
    """Starts a writer of one or two stages writing into stdout."""
    started = []
    source = os.open(os.devnull, os.O_RDONLY)
    for i, stage in enumerate(stages):
        last = i == len(stages) - 1
        if last:
            out, next_source = stdout, None
        else:
            next_source, out = os.pipe()
        started.append(Stage(stage, source, out, WRITER_CPU if last else EXTRA_CPU))
        os.close(source)
        if not last:
            os.close(out)
            source = next_source
    return started


def finish_writer(stages):
    """Stops a writer; its last stage's wait status, CPU seconds and summed peak RSS."""
    # Last stage first, and wait for it: ended before it, an earlier stage
    # would end its input and so let it exit by itself.
    ends = []
    for stage in reversed(stages):
        stage.stop()
        ends.append(stage.finish())
    return ends[0][0], sum(e[1] for e in ends), sum(e[2] for e in ends)


def describe(status):
    if os.WIFEXITED(status):
        return f"exit status {os.WEXITSTATUS(status)}"
    return f"signal {signal.Signals(os.WTERMSIG(status)).name}"


class Sink:
    argv_for = None

    @staticmethod
    def argv(volume):
        return Sink.argv_for + [str(volume)]

    @staticmethod
    def complete(status, _stderr, _volume):
        return status == 0


class Dd:
    @staticmethod
    def argv(volume):
        return ["dd", "of=/dev/null", "bs=1M", f"count={volume // MIB}", "iflag=fullblock",
                "status=noxfer"]

    @staticmethod
    def complete(status, stderr, volume):
        # dd ends well at end of input too, so count the blocks it copied.
        match = re.search(r"^(\d+)\+0 records out", stderr, re.MULTILINE)
        return status == 0 and match is not None and int(match.group(1)) == volume // MIB


def pipe_run(stages, reader, volume):
    """Bytes per second through a pipe for a fixed volume; CPU s/GiB of writer and reader."""
    r, w = os.pipe()
    err_r, err_w = os.pipe()
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        writer = spawn_writer(stages, w)
        reader_pid = spawn(reader.argv(volume), r, null.fileno(), READER_CPU, stderr=err_w)
        os.close(r)
        os.close(w)
        os.close(err_w)
        _, reader_status, usage = os.wait4(reader_pid, 0)
        elapsed = time.perf_counter() - start
    with os.fdopen(err_r) as f:
        stderr = f.read()
    status, cpu, rss = finish_writer(writer)
    run = {"rate": None, "cpu": None, "reader_cpu": None, "rss": rss, "missing": None}
    if not reader.complete(os.waitstatus_to_exitcode(reader_status), stderr, volume):
        run["missing"] = f"stopped short of the volume ({describe(status)})"
        return run
    run.update(rate=volume / elapsed, cpu=cpu / (volume / GIB),
               reader_cpu=(usage.ru_utime + usage.ru_stime) / (volume / GIB))
    return run


def proc_io(pid):
    """The kernel's I/O counts of a process (wchar, syscw, ...)."""
    with open(f"/proc/{pid}/io") as f:
        return {key: int(value) for key, value in (line.split(": ") for line in f)}


def timed_run(stages, path, warm_up, seconds):
    """Bytes per second into a file or device over a fixed time; also CPU s/GiB
    and peak RSS. A file's growth counts what was written; into a device, the
    kernel's count of what the last stage wrote, which leaves out splice(2)."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    writer = spawn_writer(stages, fd)
    last = writer[-1].pid
    count = (lambda: proc_io(last)["wchar"]) if path == os.devnull else (
        lambda: os.fstat(fd).st_size)
    try:
        time.sleep(warm_up)
        t0, c0 = time.perf_counter(), count()
        time.sleep(seconds)
        t1, c1 = time.perf_counter(), count()
    except OSError:  # its /proc entry went with it
        c1 = None
    status, cpu, rss = finish_writer(writer)
    os.close(fd)
    if path != os.devnull:
        os.unlink(path)
    run = {"rate": None, "cpu": None, "reader_cpu": None, "rss": rss, "missing": None}
    # Only the benchmark's SIGKILL should have ended it.
    if c1 is None or not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGKILL:
        run["missing"] = f"stopped early ({describe(status)})"
    elif c1 == 0:
        run["missing"] = "not measurable: the kernel counted no write(2) (splice(2) is not counted)"
    else:
        run.update(rate=(c1 - c0) / (t1 - t0), cpu=cpu / (c1 / GIB))
    return run


def mount_of(directory):
    """Mount point and filesystem type of a folder."""
    point = os.path.realpath(directory)
    while not os.path.ismount(point):
        point = os.path.dirname(point)
    kind = None
    with open("/proc/self/mounts") as f:
        for line in f:
            fields = line.split()
            # Octal escapes stand for spaces and the like; the last entry is the one on top.
            if fields[1].encode().decode("unicode_escape") == point:
                kind = fields[2]
    return point, kind


def tmpfs_dir():
    for d in ("/dev/shm", "/run/shm", "/tmp"):
        if os.path.isdir(d) and mount_of(d) == (d, "tmpfs") and os.access(d, os.W_OK):
            return d
    return None


def file_output(name, where, directory, seconds, notes):
    """A timed output into a new file in directory, its runs shortened to what
    the free space allows; None, with a note, when it allows too little."""
    notes.append(f"{name}: in {where}")
    st = os.statvfs(directory)
    free = st.f_bavail * st.f_frsize
    fits = free / 2 / FILE_RATE_CAP
    warm_up = WARM_UP
    if fits < warm_up + seconds:
        scale = fits / (warm_up + seconds)
        warm_up, seconds = warm_up * scale, seconds * scale
        if seconds < SHORTEST_RUN:
            notes[-1] = (f"{name} left out: {directory} has {free // MIB} MiB free, too little "
                         f"for runs of {SHORTEST_RUN} s")
            return None
        notes.append(f"{name}: {directory} has {free // MIB} MiB free, so its runs last "
                     f"{seconds:.3f} s")
    path = os.path.join(directory, f"hello-bench-{os.getpid()}")
    return name, "other", lambda st: timed_run(st, path, warm_up, seconds)


def outputs(args, notes):
    """Each output: a name, the kind of descriptor, and how one contender's run is measured."""
    result = [
        (PIPE_SINK, "pipe", lambda st: pipe_run(st, Sink, args.volume)),
        (PIPE_DD, "pipe", lambda st: pipe_run(st, Dd, args.volume)),
        (DEV_NULL, "other", lambda st: timed_run(st, os.devnull, WARM_UP, args.seconds)),
    ]
    disk = os.path.abspath(args.disk or args.build)
    point, kind = mount_of(disk)
    if kind in ("tmpfs", "ramfs"):
        notes.append(f"{DISK} left out: {disk} is on {kind} (name a folder on a disk with --disk)")
    else:
        result.append(file_output(DISK, f"{disk} ({kind} on {point})", disk, args.seconds, notes))
    shm = tmpfs_dir()
    if shm:
        result.append(file_output(TMPFS, shm, shm, args.seconds, notes))
    else:
        notes.append(f"{TMPFS} left out: no writable tmpfs found")
    return [o for o in result if o is not None]


def block_of(hello, stdout, stop):
    """The bytes per write hello makes into stdout, from the kernel's counts."""
    null_in = os.open(os.devnull, os.O_RDONLY)
    pid = spawn([hello], null_in, stdout)
    os.close(null_in)
    try:
        counts = (0, 0)
        for _ in range(1000):
            time.sleep(0.005)
            if stop:  # stopped, it is between writes
                os.kill(pid, signal.SIGSTOP)
                os.waitpid(pid, os.WUNTRACED)
            io = proc_io(pid)
            seen = io["wchar"], io["syscw"]
            # Into a pipe nobody reads, it blocks once the pipe is full.
            if seen[1] >= 2 and (stop or seen == counts):
                break
            counts = seen
            if stop:
                os.kill(pid, signal.SIGCONT)
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    written, writes = seen
    if written % writes or (written // writes) % 5:
        sys.exit(f"bench: {hello} wrote {written} bytes in {writes} writes, not whole blocks")
    return written // writes


def hello_blocks(build):
    hello = f"{build}/hello"
    r, w = os.pipe()
    pipe = block_of(hello, w, stop=False)
    os.close(r)
    os.close(w)
    with open(os.devnull, "wb") as null:
        other = block_of(hello, null.fileno(), stop=True)
    return {"pipe": pipe, "other": other}


def peers(notes):
    found = []
    if shutil.which("busybox") and "yes" in subprocess.run(
            ["busybox", "--list"], capture_output=True, text=True).stdout.split():
        found.append((BUSYBOX, [["busybox", "yes", "hello"]]))
    else:
        notes.append(f"{BUSYBOX} left out: no busybox with yes (Debian package busybox)")
    if os.access(RUST_YES, os.X_OK):
        found.append((RUST, [[RUST_YES, "hello"]]))
    else:
        notes.append(f"{RUST} left out: no {RUST_YES} (Debian package rust-coreutils)")
    return found


def main_contenders(build, blocks, notes):
    others = peers(notes)

    def contenders(kind):
        return [
            (HELLO, [[f"{build}/hello"]]),
            (YES, [["yes", "hello"]]),
            (YES_TR, [["yes", "hello"], ["tr", "-d", "\\n"]]),
            *others,
            (WORD, [[f"{build}/bench/hello_word"]]),
            (BARE, [[f"{build}/bench/hello_write", str(blocks[kind])]]),
        ]
    return contenders


def sweep_contenders(build, sizes, bufferings):
    def contenders(_kind):
        found = [(YES, [["yes", "hello"]])]
        for size in sizes:
            found.append((f"write {size}", [[f"{build}/bench/hello_write", str(size)]]))
            for buffering in bufferings:
                found.append((f"cout {size} {buffering}",
                              [[f"{build}/bench/hello_variant", str(size), buffering]]))
        return found
    return contenders


def measure(output_list, contenders, rounds):
    """results[output][contender] = one run a round. Contenders take turns
    within each round, starting one further along every round."""
    results = {name: {} for name, _, _ in output_list}
    for r in range(rounds):
        for name, kind, run in output_list:
            field = contenders(kind)
            order = field[r % len(field):] + field[:r % len(field)]
            for label, stages in order:
                results[name].setdefault(label, []).append(run(stages))
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)
    # Back in the contenders' own order.
    return {name: {label: by[label] for label, _ in contenders(kind) if label in by}
            for (name, kind, _), by in zip(output_list, results.values())}


def ratios(runs, reference, key="rate"):
    """Pair-by-pair ratios within each round, leaving out rounds where either stopped."""
    return [a[key] / b[key] for a, b in zip(runs, reference)
            if a[key] is not None and b[key] is not None]


def median(values):
    return statistics.median(values) if values else None


def fmt(value, layout):
    return "–" if value is None else format(value, layout)


def spread(values, layout):
    if not values:
        return "–"
    return f"{fmt(median(values), layout)} ({fmt(min(values), layout)}–{fmt(max(values), layout)})"


def summary(by_contender, label):
    """Median, min and max of a contender's ratios to yes hello."""
    values = ratios(by_contender[label], by_contender[YES])
    return (median(values), min(values), max(values)) if values else None


def print_main(data):
    blocks = data["blocks"]
    for output, by_contender in data["results"].items():
        pipe = output.startswith("pipe")
        yes, word, bare = by_contender[YES], by_contender[WORD], by_contender[BARE]
        print(f"#### {output}\n")
        print(f"hello writes {blocks['pipe' if pipe else 'other']}-byte blocks here; so does "
              "the bare write(2) loop.\n")
        reader = " reader CPU s/GiB |" if pipe else ""
        print("| contender | GB/s, median (min–max) | × yes hello, median (min–max) "
              f"| × bare write(2) | × word-by-word | CPU s/GiB |{reader} peak RSS KiB |")
        print("| --- | --- | --- | --- | --- | --- |" + (" --- |" if pipe else "") + " --- |")
        reasons = {}  # each reason why runs are left out: its mark and who had it
        rows = []
        for label, runs in by_contender.items():
            name = label.replace("|", "\\|")
            for why in dict.fromkeys(x["missing"] for x in runs if x["missing"]):
                mark, who = reasons.setdefault(why, ("†‡§¶"[len(reasons) % 4], []))
                who.append(f"{label} in {sum(x['missing'] == why for x in runs)} of {len(runs)}")
                name += f" {mark}"
            rate = spread([x["rate"] / 1e9 for x in runs if x["rate"] is not None], ".2f")
            vs_yes = spread(ratios(runs, yes), ".2f")
            vs_bare = fmt(median(ratios(runs, bare)), ".2f")
            vs_word = fmt(median(ratios(runs, word)), ".1f")
            cpu = fmt(median([x["cpu"] for x in runs if x["cpu"] is not None]), ".3f")
            cells = [name, rate, vs_yes, vs_bare, vs_word, cpu]
            if pipe:
                cells.append(fmt(median([x["reader_cpu"] for x in runs
                                         if x["reader_cpu"] is not None]), ".3f"))
            cells.append(str(max(x["rss"] for x in runs)))
            rows.append("| " + " | ".join(cells) + " |")
        print("\n".join(rows) + "\n")
        for why, (mark, who) in reasons.items():
            print(f"{mark} {why}: {', '.join(who)} rounds; those rounds are left out of the "
                  "figures.\n")
    print_targets(data["results"])


def print_targets(results):
    """The throughput targets, each a median of pair-by-pair ratios."""
    rows = []

    def target(what, measured, wanted, at_most=False):
        met = "–" if measured is None else (
            "yes" if (measured <= wanted if at_most else measured >= wanted) else "no")
        rows.append(f"| {what} | {'≤' if at_most else '≥'} {wanted:g} | {fmt(measured, '.2f')} "
                    f"| {met} |")

    def median_ratio(output, label, key="rate"):
        by_contender = results[output]
        return median(ratios(by_contender[HELLO], by_contender[label], key))

    target("pipe: hello ÷ yes hello", median_ratio(PIPE_SINK, YES), 1.0)
    target("pipe: hello ÷ bare write(2) loop", median_ratio(PIPE_SINK, BARE), 0.95)
    target("pipe: hello ÷ word-by-word loop", median_ratio(PIPE_SINK, WORD), 10)
    target("/dev/null: hello ÷ yes hello", median_ratio(DEV_NULL, YES), 5)
    for output in (DISK, TMPFS):
        if output in results:
            target(f"{output}: hello ÷ yes hello", median_ratio(output, YES), 1.1)
    for output in results:
        target(f"{output}: CPU s/GiB, hello ÷ yes hello",
               median_ratio(output, YES, "cpu"), 1.0, at_most=True)
    peaks = {label: max(x["rss"] for by in results.values() for x in by[label])
             for label in (HELLO, YES)}
    target("peak RSS KiB, hello − yes hello", peaks[HELLO] - peaks[YES], 1024, at_most=True)
    print("#### Targets\n")
    print("| target | wanted | measured | met |")
    print("| --- | --- | --- | --- |")
    print("\n".join(rows))
    print()


def sweep_rows(results):
    """(size, writer, {output: median × yes hello}) for each swept program."""
    first = next(iter(results.values()))
    for label in first:
        if label == YES:
            continue
        parts = label.split()
        writer = "write(2)" if parts[0] == "write" else f"cout, {parts[2]}"
        yield int(parts[1]), writer, {output: median(ratios(by[label], by[YES]))
                                      for output, by in results.items()}


def print_sweep(data):
    results = data["results"]
    print("Median × yes hello (pair by pair within a round); the bare write loop is the "
          "ceiling for each block size.\n")
    print("| block B | writer | " + " | ".join(results) + " |")
    print("| --- | --- |" + " --- |" * len(results))
    for size, writer, cells in sweep_rows(results):
        print(f"| {size} | {writer} | " + " | ".join(fmt(v, ".2f") for v in cells.values()) + " |")
    print()


def quote(text):
    return "'" + text.replace("'", "''") + "'"


SVG_HEAD = """set terminal svg size 1000,560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
set logscale y
"""


# Contender: colour and point type; hello stands out, yes hello is the black reference.
STYLES = {HELLO: ("#d62728", 7), YES: ("#000000", 5), YES_TR: ("#7f7f7f", 9),
          BUSYBOX: ("#ff7f0e", 11), RUST: ("#8c564b", 13), WORD: ("#9467bd", 15),
          BARE: ("#1f77b4", 4)}


def style(label, j):
    colour, point = STYLES.get(label, ("#17becf", 1 + j))
    return f"lw 2 pt {point} ps 1 lc rgb '{colour}'"


def rounds(data):
    return f"{data['rounds']} round" + ("s" if data["rounds"] != 1 else "")


def comparison_chart(data):
    """The chart's data and gnuplot script: each contender's × yes hello per output."""
    results = data["results"]
    names = list(results)
    labels = list(next(iter(results.values())))
    width = 0.8 / len(labels)
    dat = ["# x, median, min, max of × yes hello; one block per contender, in the order of "
           "the outputs: " + ", ".join(names)]
    notes = ""
    for j, label in enumerate(labels):
        dat.append(f"\n\n# {label}")
        for i, output in enumerate(names):
            x = i + (j - (len(labels) - 1) / 2) * width
            found = summary(results[output], label)
            if found:
                dat.append(f"{x:.3f} {found[0]:.4g} {found[1]:.4g} {found[2]:.4g}")
            else:
                notes += (f"set label 'not measured' at {x:.3f},1 rotate by 90 center "
                          f"font ',10' textcolor rgb '{STYLES.get(label, ('#17becf',))[0]}'\n")
    # Two lines for a pipe's name, so that five outputs fit side by side.
    tics = ", ".join('"' + n.replace(" → ", " →\\n") + f'" {i}' for i, n in enumerate(names))
    plots = ", \\\n    ".join(
        f"data index {j} using 1:2:3:4 with yerrorbars {style(label, j)} title {quote(label)}"
        for j, label in enumerate(labels))
    gaps = "".join(f"set arrow from {i + 0.5},graph 0 to {i + 0.5},graph 1 nohead "
                   "lc rgb '#cccccc'\n" for i in range(len(names) - 1))
    script = (SVG_HEAD + f"""set output 'comparison.svg'
data = 'comparison.dat'
set title {quote(f"{rounds(data)}; median and min–max of the pair-by-pair ratios")}
set ylabel '× yes hello (bytes per second)'
set xrange [-0.5:{len(names) - 0.5}]
set xtics ({tics}) scale 0
set bmargin 4
set key outside right top Left reverse
set arrow from -0.5,1 to {len(names) - 0.5},1 nohead dt 2 lc rgb '#888888'
{gaps}{notes}plot {plots}
""")
    return "\n".join(dat) + "\n", script


def sweep_chart(data):
    """The chart's data and gnuplot script: × yes hello against block size per output,
    for the bare write loop and for unbuffered cout."""
    results = data["results"]
    rows = list(sweep_rows(results))
    writers = [w for w in ("write(2)", "cout, none") if any(r[1] == w for r in rows)]
    dat = ["# block size, median × yes hello; one block per output and writer"]
    plots = []
    index = 0
    colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"]
    for i, output in enumerate(results):
        for k, writer in enumerate(writers):
            dat.append(f"\n\n# {output}, {writer}")
            dat += [f"{size} {cells[output]:.4g}" for size, w, cells in rows
                    if w == writer and cells[output] is not None]
            plots.append(f"data index {index} using 1:2 with linespoints lw 2 pt {7 if k == 0 else 6} "
                         f"dt {1 if k == 0 else 2} lc rgb '{colours[i % len(colours)]}' "
                         f"title {quote(f'{output}, {writer}')}")
            index += 1
    sizes = sorted({r[0] for r in rows})
    tics = ", ".join(f"'{s / 1024:.0f}' {s}" for s in sizes)
    top = max(cells[o] for _, _, cells in rows for o in cells if cells[o] is not None)
    marks = "".join(
        f"set arrow from {b},graph 0 to {b},graph 1 nohead dt 3 lc rgb '#888888'\n"
        f"set label {quote(f'hello: {what}')} at {b},{top * 1.6:.4g} left offset 0.5,0 textcolor rgb '#555555'\n"
        for b, what in ((data["blocks"]["pipe"], "pipe"),
                        (data["blocks"]["other"], "not a pipe")))
    script = (SVG_HEAD + f"""set output 'sweep.svg'
data = 'sweep.dat'
set title {quote(f"{rounds(data)}; median of the pair-by-pair ratios")}
set logscale x 2
set xlabel 'block size, KiB (whole words)'
set ylabel '× yes hello (bytes per second)'
set xtics ({tics})
set yrange [:{top * 3:.4g}]
set key outside right top Left reverse
set arrow from graph 0,first 1 to graph 1,first 1 nohead dt 2 lc rgb '#888888'
{marks}plot {", ".join(plots)}
""")
    return "\n".join(dat) + "\n", script


def write_results(data, out):
    """Raw results, the chart's data and script, and the chart itself if gnuplot is here."""
    os.makedirs(out, exist_ok=True)
    name = data["kind"]
    with open(os.path.join(out, f"{name}.json"), "w") as f:
        json.dump(data, f, indent=1, ensure_ascii=False)
        f.write("\n")
    dat, script = (sweep_chart if name == "sweep" else comparison_chart)(data)
    with open(os.path.join(out, f"{name}.dat"), "w") as f:
        f.write(dat)
    with open(os.path.join(out, f"{name}.gp"), "w") as f:
        f.write(script)
    if shutil.which("gnuplot") is None:
        print(f"bench: install gnuplot-nox for the charts, then redraw them: bench/run --from "
              f"{os.path.join(out, name + '.json')}", file=sys.stderr)
        return
    subprocess.run(["gnuplot", f"{name}.gp"], cwd=out, check=True)
    print(f"bench: wrote {os.path.join(out, name + '.svg')}", file=sys.stderr)


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    pins = "not pinned" if WRITER_CPU is None else (
        f"writer on CPU {WRITER_CPU}, reader on CPU {READER_CPU}, first stage of a two-stage "
        f"writer on CPU {EXTRA_CPU}")
    return (f"{model}, {os.cpu_count()} CPUs, Linux {platform.release()}; {pins}; "
            f"{datetime.date.today().isoformat()}")


def report(data):
    print(f"Machine: {data['machine']}\n")
    print(f"Rounds: {data['rounds']}; pipe runs move {data['volume'] // MIB} MiB each; timed "
          f"runs last {data['seconds']} s each.\n")
    for note in data["notes"]:
        print(f"({note})\n")
    (print_sweep if data["kind"] == "sweep" else print_main)(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/bench", help="the bench preset's build folder")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--volume", type=int, default=1024, help="MiB through each pipe run")
    parser.add_argument("--seconds", type=float, default=0.5, help="length of each timed run")
    parser.add_argument("--disk", help="folder on a disk for the disk file (default: --build)")
    parser.add_argument("--out", help="folder for the results and charts (default: BUILD/results)")
    parser.add_argument("--from", dest="saved", metavar="JSON",
                        help="print and draw a saved run's results instead of measuring")
    parser.add_argument("--sweep", action="store_true",
                        help="sweep block size and buffering instead of comparing the contenders")
    parser.add_argument("--sizes", default=",".join(map(str, SWEEP_SIZES)),
                        help="with --sweep: block sizes in bytes, comma-separated")
    parser.add_argument("--buffering", default=",".join(SWEEP_BUFFERING),
                        help="with --sweep: default, none or a setvbuf size, comma-separated")
    args = parser.parse_args()
    args.volume *= MIB
    build = os.path.abspath(args.build)
    out = args.out or os.path.join(build, "results")

    if args.saved:
        with open(args.saved) as f:
            data = json.load(f)
        report(data)
        write_results(data, args.out or os.path.dirname(os.path.abspath(args.saved)))
        return

    Stage.launcher = f"{build}/bench/hello_launch"
    Sink.argv_for = [f"{build}/bench/hello_sink"]
    notes = []
    data = {"kind": "sweep" if args.sweep else "comparison", "machine": machine(),
            "rounds": args.rounds, "volume": args.volume, "seconds": args.seconds}
    output_list = outputs(args, notes)
    data["blocks"] = hello_blocks(build)
    if args.sweep:
        output_list = [o for o in output_list if o[0] != PIPE_DD]
        contenders = sweep_contenders(build, [int(x) for x in args.sizes.split(",")],
                                      args.buffering.split(","))
    else:
        contenders = main_contenders(build, data["blocks"], notes)
    data["notes"] = notes
    data["results"] = measure(output_list, contenders, args.rounds)
    report(data)
    write_results(data, out)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Throughput of hello beside its peers, measured side by side in one run.

Prints markdown tables to standard output. Run through bench/run, which builds
the programs first; `bench/run --help` lists the options.
"""

import argparse
import datetime
import os
import platform
import shutil
import signal
import statistics
import sys
import tempfile
import time

MIB = 1 << 20
GIB = 1 << 30

# The blocks hello writes (main.cpp): a pipe gets the small one, anything else
# the large one. The bare write loop is run with the same block.
PIPE_BLOCK = 8190
OTHER_BLOCK = 131070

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


def pinned(argv, cpu):
    return argv if cpu is None else ["taskset", "-c", str(cpu)] + argv


def spawn(argv, stdin, stdout):
    """Starts argv as a shell would: SIGPIPE at its default, no standard error."""
    path = shutil.which(argv[0])
    if path is None:
        sys.exit(f"bench: {argv[0]} not found")
    with open(os.devnull, "wb") as null:
        actions = [
            (os.POSIX_SPAWN_DUP2, stdin, 0),
            (os.POSIX_SPAWN_DUP2, stdout, 1),
            (os.POSIX_SPAWN_DUP2, null.fileno(), 2),
        ]
        return os.posix_spawn(path, argv, os.environ, file_actions=actions,
                              setsigdef=[signal.SIGPIPE])


def spawn_writer(stages, stdout):
    """Starts a writer of one or two stages writing into stdout; their pids."""
    pids = []
    source = os.open(os.devnull, os.O_RDONLY)
    for i, stage in enumerate(stages):
        last = i == len(stages) - 1
        if last:
            out, next_source = stdout, None
        else:
            next_source, out = os.pipe()
        cpu = WRITER_CPU if last else EXTRA_CPU
        pids.append(spawn(pinned(stage, cpu), source, out))
        os.close(source)
        if not last:
            os.close(out)
            source = next_source
    return pids


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        usage = os.wait4(pid, 0)[2]
        total += usage.ru_utime + usage.ru_stime
    return total


def proc_field(pid, name, key):
    with open(f"/proc/{pid}/{name}") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    raise RuntimeError(f"no {key} in /proc/{pid}/{name}")


def pipe_run(stages, reader, volume):
    """Bytes per second through a pipe for a fixed volume; also CPU s/GiB."""
    r, w = os.pipe()
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        writers = spawn_writer(stages, w)
        reader_pid = spawn(pinned(reader(volume), READER_CPU), r, null.fileno())
        os.close(r)
        os.close(w)
        os.waitpid(reader_pid, 0)
        elapsed = time.perf_counter() - start
    cpu = cpu_seconds(writers)
    return {"rate": volume / elapsed, "cpu": cpu / (volume / GIB), "rss": None}


def timed_run(stages, path, seconds):
    """Bytes per second into a file or device over a fixed time, from the
    kernel's count of what the last stage wrote; also CPU s/GiB and peak RSS."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    writers = spawn_writer(stages, fd)
    os.close(fd)
    last = writers[-1]
    try:
        time.sleep(0.05)  # past start-up
        t0, c0 = time.perf_counter(), proc_field(last, "io", "wchar:")
        time.sleep(seconds)
        t1, c1 = time.perf_counter(), proc_field(last, "io", "wchar:")
        rss = sum(proc_field(pid, "status", "VmHWM:") for pid in writers)
    finally:
        for pid in writers:
            os.kill(pid, signal.SIGKILL)
    cpu = cpu_seconds(writers)
    if path != os.devnull:
        os.unlink(path)
    return {"rate": (c1 - c0) / (t1 - t0), "cpu": cpu / (c1 / GIB), "rss": rss}


def tmpfs_dir():
    with open("/proc/mounts") as f:
        mounts = {fields[1]: fields[2] for fields in (line.split() for line in f)}
    for d in ("/dev/shm", "/run/shm", tempfile.gettempdir()):
        if mounts.get(d) == "tmpfs" and os.access(d, os.W_OK):
            return d
    return None


def sink(build):
    return lambda volume: [f"{build}/bench/hello_sink", str(volume)]


def dd(volume):
    return ["dd", "of=/dev/null", "bs=1M", f"count={volume // MIB}", "iflag=fullblock",
            "status=none"]


def outputs(build, args):
    """Each output: a name, and how one contender's run is measured there."""
    result = [
        ("pipe → 1 MiB reads", "pipe", lambda st: pipe_run(st, sink(build), args.volume)),
        ("pipe → dd bs=1M", "pipe", lambda st: pipe_run(st, dd, args.volume)),
        ("/dev/null", "other", lambda st: timed_run(st, os.devnull, args.seconds)),
    ]
    shm = tmpfs_dir()
    if shm:
        path = os.path.join(shm, f"hello-bench-{os.getpid()}")
        result.append(("tmpfs file", "other", lambda st: timed_run(st, path, args.seconds)))
    else:
        print("(no writable tmpfs found: the file case is left out)\n")
    return result


def main_contenders(build):
    def contenders(kind):
        block = PIPE_BLOCK if kind == "pipe" else OTHER_BLOCK
        return [
            ("hello", [[f"{build}/hello"]]),
            ("yes hello", [["yes", "hello"]]),
            ("yes hello | tr -d '\\n'", [["yes", "hello"], ["tr", "-d", "\\n"]]),
            ("word-by-word loop", [[f"{build}/bench/hello_word"]]),
            (f"bare write(2) loop, {block} B", [[f"{build}/bench/hello_write", str(block)]]),
        ]
    return contenders


def sweep_contenders(build, sizes, bufferings):
    def contenders(_kind):
        found = [("yes hello", [["yes", "hello"]])]
        for size in sizes:
            found.append((f"write {size}", [[f"{build}/bench/hello_write", str(size)]]))
            for buffering in bufferings:
                found.append((f"cout {size} {buffering}",
                              [[f"{build}/bench/hello_variant", str(size), buffering]]))
        return found
    return contenders


def measure(output_list, contenders, rounds):
    """results[output][contender] = one measurement a round. Contenders take
    turns within each round, starting one further along every round."""
    results = {name: {} for name, _, _ in output_list}
    for r in range(rounds):
        for name, kind, run in output_list:
            field = contenders(kind)
            order = field[r % len(field):] + field[:r % len(field)]
            for label, stages in order:
                results[name].setdefault(label, []).append(run(stages))
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)
    return results


def spread(values, fmt):
    return f"{fmt(statistics.median(values))} ({fmt(min(values))}–{fmt(max(values))})"


def ratios(runs, reference, key="rate"):
    return [a[key] / b[key] for a, b in zip(runs, reference)]


def find(by_contender, prefix):
    return next(runs for label, runs in by_contender.items() if label.startswith(prefix))


def print_main(results):
    for output, by_contender in results.items():
        yes = by_contender["yes hello"]
        word = find(by_contender, "word")
        bare = find(by_contender, "bare")
        print(f"### {output}\n")
        print("| contender | GB/s, median (min–max) | × yes hello, median (min–max) "
              "| × bare write(2) | × word-by-word | CPU s/GiB | peak RSS KiB |")
        print("| --- | --- | --- | --- | --- | --- | --- |")
        for label, runs in by_contender.items():
            rate = spread([x["rate"] / 1e9 for x in runs], lambda v: f"{v:.2f}")
            vs_yes = spread(ratios(runs, yes), lambda v: f"{v:.2f}")
            vs_bare = statistics.median(ratios(runs, bare))
            vs_word = statistics.median(ratios(runs, word))
            cpu = statistics.median(x["cpu"] for x in runs)
            rss = [x["rss"] for x in runs if x["rss"] is not None]
            name = label.replace("|", "\\|")
            print(f"| {name} | {rate} | {vs_yes} | {vs_bare:.2f} | {vs_word:.1f} | {cpu:.3f} "
                  f"| {max(rss) if rss else '–'} |")
        print()
    print_targets(results)


def print_targets(results):
    """The throughput targets, each a median of pair-by-pair ratios."""
    rows = []

    def target(what, measured, wanted, at_most=False):
        met = measured <= wanted if at_most else measured >= wanted
        rows.append(f"| {what} | {'≤' if at_most else '≥'} {wanted:g} | {measured:.2f} "
                    f"| {'yes' if met else 'no'} |")

    def median_ratio(output, prefix, key="rate"):
        by_contender = results[output]
        return statistics.median(ratios(by_contender["hello"], find(by_contender, prefix), key))

    pipe = "pipe → 1 MiB reads"
    target("pipe: hello ÷ yes hello", median_ratio(pipe, "yes hello"), 1.0)
    target("pipe: hello ÷ bare write(2) loop", median_ratio(pipe, "bare"), 0.95)
    target("pipe: hello ÷ word-by-word loop", median_ratio(pipe, "word"), 10)
    target("/dev/null: hello ÷ yes hello", median_ratio("/dev/null", "yes hello"), 5)
    if "tmpfs file" in results:
        target("tmpfs file: hello ÷ yes hello", median_ratio("tmpfs file", "yes hello"), 1.1)
    for output in results:
        target(f"{output}: CPU s/GiB, hello ÷ yes hello",
               median_ratio(output, "yes hello", "cpu"), 1.0, at_most=True)
    peaks = {label: max(x["rss"] for by in results.values() for x in by[label] if x["rss"])
             for label in ("hello", "yes hello")}
    target("peak RSS KiB, hello − yes hello", peaks["hello"] - peaks["yes hello"], 1024,
           at_most=True)
    print("### Targets\n")
    print("| target | wanted | measured | met |")
    print("| --- | --- | --- | --- |")
    print("\n".join(rows))
    print()


def print_sweep(results):
    outputs_seen = list(results)
    print("Median × yes hello (pair by pair within a round); the bare write loop is the "
          "ceiling for each block size.\n")
    print("| block B | writer | " + " | ".join(outputs_seen) + " |")
    print("| --- | --- |" + " --- |" * len(outputs_seen))
    for label in results[outputs_seen[0]]:
        if label == "yes hello":
            continue
        parts = label.split()
        cells = []
        for output in outputs_seen:
            cells.append(f"{statistics.median(ratios(results[output][label], results[output]['yes hello'])):.2f}")
        writer = "write(2)" if parts[0] == "write" else f"cout, {parts[2]}"
        print(f"| {parts[1]} | {writer} | " + " | ".join(cells) + " |")
    print()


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/bench", help="the bench preset's build folder")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--volume", type=int, default=1024, help="MiB through each pipe run")
    parser.add_argument("--seconds", type=float, default=0.5, help="length of each timed run")
    parser.add_argument("--sweep", action="store_true",
                        help="sweep block size and buffering instead of comparing the contenders")
    parser.add_argument("--sizes", default=",".join(map(str, SWEEP_SIZES)),
                        help="with --sweep: block sizes in bytes, comma-separated")
    parser.add_argument("--buffering", default=",".join(SWEEP_BUFFERING),
                        help="with --sweep: default, none or a setvbuf size, comma-separated")
    args = parser.parse_args()
    args.volume *= MIB
    build = os.path.abspath(args.build)

    print(f"Machine: {machine()}\n")
    print(f"Rounds: {args.rounds}; pipe runs move {args.volume // MIB} MiB each; timed runs last "
          f"{args.seconds} s each.\n")
    output_list = outputs(build, args)
    if args.sweep:
        sweep_outputs = [o for o in output_list if not o[0].startswith("pipe → dd")]
        contenders = sweep_contenders(build, [int(x) for x in args.sizes.split(",")],
                                      args.buffering.split(","))
        print_sweep(measure(sweep_outputs, contenders, args.rounds))
    else:
        print_main(measure(output_list, main_contenders(build), args.rounds))


if __name__ == "__main__":
    main()

"""Starting writers and readers: CPUs, the launcher, and stopping them again."""

import os
import resource
import select
import shutil
import signal
import time

from units import counted

# However slow the machine, a stop that takes longer than this has gone wrong.
STOP_LIMIT = 10.0


class BenchError(Exception):
    """A failure the benchmark reports in one line."""


def now():
    """CLOCK_MONOTONIC in seconds, the clock the launcher reports ends in."""
    return time.clock_gettime(time.CLOCK_MONOTONIC)


# The placements of writer and reader, each with the mark its outputs bear:
# both on one CPU, each on its own, or nobody pinned.
PLACEMENTS = {"one": "one CPU", "two": "two CPUs", "unpinned": "unpinned"}


def pick_cpus(allowed):
    """Writer, reader and the first stage of a two-stage writer: distinct where
    there are enough allowed CPUs, and the writer off the first one (which
    takes most of the machine's interrupts) where there are two or more. The
    benchmark itself keeps to the first, which it shares only when there are
    fewer than four."""
    cpus = sorted(allowed)
    if len(cpus) >= 4:
        chosen = cpus[1:4]
    elif len(cpus) == 3:
        # The one-stage writers, which are all but one, keep off the first.
        chosen = [cpus[1], cpus[2], cpus[0]]
    elif len(cpus) == 2:
        # The writer keeps off the first; the first stage shares with the reader.
        chosen = [cpus[1], cpus[0], cpus[0]]
    else:
        chosen = cpus * 3
    writer, reader, extra = chosen
    shared = []
    if writer == reader:
        shared.append(f"writer and reader share CPU {writer}")
    if extra in (writer, reader):
        shared.append(f"the first stage of a two-stage writer shares CPU {extra} with the "
                      + ("writer" if extra == writer else "reader"))
    bench = cpus[0]
    if bench in (writer, reader, extra):
        shared.append(f"the benchmark itself shares CPU {bench}")
    # Unpinned runs may go anywhere the benchmark is not.
    free = [c for c in cpus if c != bench] or cpus
    return {"allowed": cpus, "writer": writer, "reader": reader, "extra": extra,
            "bench": bench, "free": free, "shared": shared}


def placed(cpus, placement):
    """The CPUs of writer, reader and first stage in a placement: one CPU
    each (the same one for "one"), or for "unpinned" the set they may share."""
    if placement == "one":
        return {"writer": cpus["writer"], "reader": cpus["writer"], "extra": cpus["writer"]}
    if placement == "unpinned":
        free = set(cpus["free"])
        return {"writer": free, "reader": free, "extra": free}
    return {role: cpus[role] for role in ("writer", "reader", "extra")}


def cpu_line(cpus):
    ranges, start = [], None
    allowed = cpus["allowed"]
    for i, cpu in enumerate(allowed):
        start = cpu if start is None else start
        if i + 1 == len(allowed) or allowed[i + 1] != cpu + 1:
            ranges.append(str(cpu) if start == cpu else f"{start}-{cpu}")
            start = None
    line = (f"{counted(len(allowed), 'CPU')} allowed ({','.join(ranges)}); writer on CPU {cpus['writer']}, "
            f"reader on CPU {cpus['reader']}, first stage of a two-stage writer on CPU "
            f"{cpus['extra']}; the benchmark itself on CPU {cpus['bench']}")
    return line + "".join(f"; {s}" for s in cpus["shared"])


def resolve(program):
    path = shutil.which(program)
    if path is None:
        raise BenchError(f"{program} not found")
    return path


def spawn(argv, stdin, stdout, cpu=None, stderr=None, report=None, env=None):
    """Starts argv as a shell would, SIGPIPE at its default, standard error
    discarded unless given; on one CPU (or a set of them) if given; report
    becomes descriptor 3; in env if given, else the benchmark's environment."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [
            (os.POSIX_SPAWN_DUP2, stdin, 0),
            (os.POSIX_SPAWN_DUP2, stdout, 1),
            (os.POSIX_SPAWN_DUP2, null if stderr is None else stderr, 2),
        ]
        if report is not None:
            actions.append((os.POSIX_SPAWN_DUP2, report, 3))
        # The child takes the affinity of the thread that starts it; unlike
        # taskset, this leaves no other program in the writer's process.
        saved = os.sched_getaffinity(0)
        if cpu is not None:
            os.sched_setaffinity(0, cpu if isinstance(cpu, set) else {cpu})
        try:
            return os.posix_spawn(resolve(argv[0]), argv, os.environ if env is None else env,
                                  file_actions=actions,
                                  setsigdef=[signal.SIGPIPE])
        finally:
            if cpu is not None:
                os.sched_setaffinity(0, saved)
    finally:
        os.close(null)


class Stage:
    """One process started through hello_launch (see launch.cpp)."""

    def __init__(self, launcher, argv, stdin, stdout, cpu, stderr=None, env=None):
        r, w = os.pipe()
        try:
            self.launcher_pid = spawn([launcher] + argv, stdin, stdout, cpu, stderr, report=w,
                                      env=env)
        except BaseException:
            os.close(r)
            raise
        finally:
            os.close(w)
        self.report = r
        self.buffer = b""
        self.end = None
        line = self.read_line(now() + STOP_LIMIT)
        if not line:
            self.reap()
            raise BenchError(f"could not start {argv[0]}")
        self.pid = int(line)

    def read_line(self, deadline):
        """The launcher's next line, or None if it has none by the deadline."""
        while b"\n" not in self.buffer:
            left = deadline - now()
            if left <= 0 or not select.select([self.report], [], [], left)[0]:
                return None
            chunk = os.read(self.report, 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def wait(self, deadline):
        """Waits until the process has ended by itself or the deadline has
        passed; its end (see finish) or None."""
        if self.end is None:
            line = self.read_line(deadline)
            if line:
                self.end = self.parse(line)
        return self.end

    @staticmethod
    def parse(line):
        fields = line.split()
        return {"status": int(fields[0]), "cpu": float(fields[1]) + float(fields[2]),
                "rss": int(fields[3]), "end": int(fields[4]) / 1e9, "rchar": int(fields[5]),
                "wchar": int(fields[6]), "syscr": int(fields[7]), "syscw": int(fields[8])}

    def finish(self):
        """Stops the process if still running and reaps its launcher: wait
        status, CPU seconds, peak RSS in KiB and I/O counts."""
        if self.end is None:
            try:
                os.kill(self.launcher_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.wait(now() + STOP_LIMIT)
        if self.end is None:
            # A launcher that does not answer has not reaped its child either,
            # so this pid is still that child's.
            for pid in (self.pid, self.launcher_pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.reap()
        if self.end is None:
            raise BenchError(f"a launcher gave no report within {STOP_LIMIT:g} s")
        return self.end

    def reap(self):
        if self.report is not None:
            os.close(self.report)
            self.report = None
            os.waitpid(self.launcher_pid, 0)


class Writer:
    """A writer of one or more stages into stdout; use it with `with`, which
    stops and reaps every stage however the run ends."""

    def __init__(self, launcher, stages, stdout, cpus, file_size=None):
        self.launcher, self.argvs, self.stdout, self.cpus = launcher, stages, stdout, cpus
        self.file_size = file_size
        self.stages = []

    def __enter__(self):
        if self.file_size is None:
            return self.start()
        # The kernel's limit on file size ends a file writer at exactly that
        # many bytes. Python ignores SIGXFSZ, and an ignored signal would stay
        # ignored across exec.
        saved = resource.getrlimit(resource.RLIMIT_FSIZE)
        handler = signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (self.file_size, saved[1]))
        try:
            return self.start()
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, saved)
            signal.signal(signal.SIGXFSZ, handler)

    def start(self):
        try:
            source = os.open(os.devnull, os.O_RDONLY)
            for i, argv in enumerate(self.argvs):
                last = i == len(self.argvs) - 1
                if last:
                    out, next_source = self.stdout, None
                else:
                    next_source, out = os.pipe()
                try:
                    self.stages.append(Stage(self.launcher, argv, source, out,
                                             self.cpus["writer" if last else "extra"]))
                finally:
                    os.close(source)
                    if not last:
                        os.close(out)
                source = next_source
        except BaseException:
            self.stop()
            raise
        return self

    @property
    def pid(self):
        return self.stages[-1].pid

    def stop(self):
        """The last stage's end, with CPU seconds and peak RSS summed over all."""
        # Last stage first, and wait for it: ended before it, an earlier stage
        # would end its input and so let it exit by itself.
        ends, failure = [], None
        for stage in reversed(self.stages):
            try:
                ends.append(stage.finish())
            except BenchError as e:
                failure = e
        self.stages = []
        if failure:
            raise failure
        if not ends:
            return None
        end = dict(ends[0])
        end["cpu"] = sum(e["cpu"] for e in ends)
        end["rss"] = sum(e["rss"] for e in ends)
        return end

    def __exit__(self, *_):
        if self.stages:
            self.stop()


def describe(status):
    if os.WIFEXITED(status):
        return f"exit status {os.WEXITSTATUS(status)}"
    return f"signal {signal.Signals(os.WTERMSIG(status)).name}"


def proc_io(pid):
    """The kernel's I/O counts of a running process (wchar, syscw, ...)."""
    with open(f"/proc/{pid}/io") as f:
        return {key: int(value) for key, value in (line.split(": ") for line in f)}

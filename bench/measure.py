"""One measurement: starting writers and readers through the launcher, the
channels, readers and files they meet, /dev/null, the block hello is seen
to write, and the start-up timer; each run gives one record."""

import dataclasses
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import socket
import sys
import termios
import time

from records import GIB, MIB, MODES, PLACEMENTS, ROOT, counted


# Starting writers and readers, CPUs, the launcher, and stopping them again.

# However slow the machine, a stop that takes longer than this has gone wrong.
STOP_LIMIT = 10.0


class BenchError(Exception):
    """A failure the benchmark reports in one line."""


def now():
    """CLOCK_MONOTONIC in seconds, the clock the launcher reports ends in."""
    return time.clock_gettime(time.CLOCK_MONOTONIC)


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


def cpus_in(cpus, placement):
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
    """One process started through hello_launch (see helpers/launch.cpp)."""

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


# One run's record, and how a writer ended: shared by every kind of output.

def new_record(**found):
    """One run's record, the same fields for every output; None where not measured."""
    record = {"rate": None, "cpu": None, "reader_cpu": None, "rss": None, "reader_rss": None,
              "write_size": None, "read_size": None, "missing": None}
    record.update(found)
    return record


def mean_size(total, calls, moved=None):
    """Bytes per call; None where the calls carried less than half of what was
    moved, as when a writer splices and writes only its error message."""
    if not calls or (moved is not None and total < moved / 2):
        return None
    return total / calls


def ended_by(status, *signals):
    """Whether a writer ended as one does when its output stops taking bytes:
    by one of these signals, or with status 1 where it catches or ignores them."""
    return (os.WIFSIGNALED(status) and os.WTERMSIG(status) in signals) or (
        os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1)


def ended_at_limit(status):
    """Ended by the file size limit, as a file writer should."""
    return ended_by(status, signal.SIGXFSZ)


# Which filesystem a folder is on.

# Filesystems in memory: nothing lies beneath their page cache.
IN_MEMORY = ("tmpfs", "ramfs")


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


def shown(directory):
    """A folder as a result may name it: relative to the tree when within it,
    else by its filesystem alone, so that no result names the machine's paths."""
    real = os.path.realpath(directory)
    if os.path.commonpath([real, ROOT]) == ROOT:
        return os.path.relpath(real, ROOT)
    return f"a folder on {mount_of(real)[1]} outside the tree"


def in_memory(directory):
    return mount_of(directory)[1] in IN_MEMORY


def tmpfs_dir():
    """A writable tmpfs folder, or None."""
    for d in ("/dev/shm", "/run/shm", "/tmp"):
        if os.path.isdir(d) and mount_of(d) == (d, "tmpfs") and os.access(d, os.W_OK):
            return d
    return None


# Pipes and sockets, and one run of a writer through one to a reader.

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
BIG_PIPE = MIB


# Each channel maker gives (the writer's end, the reader's end).

def pipe_channel(size=None):
    def make():
        r, w = os.pipe()
        if size:
            fcntl.fcntl(w, F_SETPIPE_SZ, size)
        return w, r
    return make


def socketpair_channel(kind):
    def make():
        a, b = socket.socketpair(socket.AF_UNIX, kind)
        return a.detach(), b.detach()
    return make


def tcp_channel():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        client = socket.create_connection(listener.getsockname())
        server, _ = listener.accept()
    return client.detach(), server.detach()


def channel_run(settings, stages, channel, reader, placement):
    """Bytes per second through a channel on its steady stream: the reader's
    count taken when the warm-up has passed and again a timed part later;
    CPU s/GiB of writer and reader over the whole run."""
    cpus, limit = cpus_in(settings.cpus, placement), settings.limit
    w, r = channel()
    err_r, err_w = os.pipe()
    null = os.open(os.devnull, os.O_WRONLY)
    fds = [w, r, err_w, null]
    counts = []
    try:
        with Writer(settings.launcher, stages, w, cpus) as writer:
            reading = Stage(settings.launcher, reader.argv, r, null, cpus["reader"],
                            stderr=err_w)
            for fd in fds:
                os.close(fd)
            fds = []
            try:
                start = now()
                for until in (settings.warmup, settings.warmup + settings.seconds + reader.slack):
                    time.sleep(max(0.0, start + until - now()))
                    if reading.wait(now()) or writer.stages[-1].wait(now()):
                        break
                    counts.append(reader.count(reading.pid, writer.pid))
                # Both must still be running at the end of the timed part.
                running = reading.wait(now()) is None and writer.stages[-1].wait(now()) is None
            finally:
                reader_end = reading.finish()
            writer_end = writer.stop()
        with os.fdopen(err_r) as f:
            err_r = None
            stderr = f.read()
    finally:
        for fd in fds + ([err_r] if err_r is not None else []):
            os.close(fd)
    moved = reader.moved(reader_end, writer_end, stderr)
    record = new_record(rss=writer_end["rss"], reader_rss=reader_end["rss"],
                        write_size=mean_size(writer_end["wchar"], writer_end["syscw"], moved),
                        placement=placement)
    if reader.counts_reads:
        record["read_size"] = mean_size(reader_end["rchar"], reader_end["syscr"])
    if len(counts) < 2 or not running:
        record["missing"] = (f"stopped before the end of the timed part "
                             f"(writer: {describe(writer_end['status'])})")
        return record
    if reader.from_stderr:
        counts = reader.from_stderr(stderr, settings.warmup)
    (t0, c0), (t1, c1) = counts[0] if counts else (0, 0), counts[-1] if counts else (0, 0)
    if t1 <= t0 or c1 <= c0 or not moved:
        record["missing"] = "the reader counted no bytes in the timed part"
        return record
    record.update(rate=(c1 - c0) / (t1 - t0), timed=round(t1 - t0, 4), timed_bytes=c1 - c0,
                  cpu=writer_end["cpu"] / (moved / GIB),
                  reader_cpu=reader_end["cpu"] / (moved / GIB))
    return record


# Readers at the far end of a channel, and how each counts what it took.

def sampled(pid):
    """(now, bytes read so far) of a reader that reads(2), from /proc/PID/io;
    the time is the middle of the look."""
    before = now()
    count = proc_io(pid)["rchar"]
    return (before + now()) / 2, count


class Reader:
    """A reader's command, which reads until stopped; whether it counts its
    reads (read(2) rather than splice(2)); and how its count is taken: by
    the benchmark from /proc while it runs, or from what it prints."""

    def __init__(self, argv, counts_reads=True, from_stderr=None, slack=0.0):
        self.argv, self.counts_reads, self.from_stderr = argv, counts_reads, from_stderr
        self.program = argv[0]
        # A reader that prints its count at intervals runs on long enough
        # for its last count to close a whole timed part.
        self.slack = slack

    def count(self, reader_pid, _writer_pid):
        # A splicing reader prints its own count; the look only says it still runs.
        return sampled(reader_pid) if self.counts_reads else (now(), 0)

    def moved(self, reader_end, writer_end, stderr):
        """Bytes the whole run moved, for CPU per GiB."""
        if self.counts_reads:
            return reader_end["rchar"]
        counts = self.from_stderr(stderr, 0)
        return counts[-1][1] if counts else writer_end["wchar"]


def sink_reader(sink):
    return Reader([sink])


def dd_reader():
    return Reader(["dd", "of=/dev/null", "bs=1M", "iflag=fullblock", "status=none"])


def head_reader():
    return Reader(["head", "-c", str(1 << 60)])


# pv's own count every tenth of a second, after its elapsed time.
PV_EVERY = 0.1


def pv_counts(stderr, warmup):
    """pv's (elapsed s, bytes) lines from the first at or past the warm-up."""
    counts = []
    for line in stderr.splitlines():
        fields = line.split()
        if len(fields) == 2 and re.fullmatch(r"[\d.]+", fields[0]) and fields[1].isdigit():
            if float(fields[0]) >= warmup:
                counts.append((float(fields[0]), int(fields[1])))
    return counts


def pv_reader():
    # pv splices, so the kernel counts none of what it moves: pv counts it.
    return Reader(["pv", "-n", "-b", "-t", "-i", str(PV_EVERY)], counts_reads=False,
                  from_stderr=pv_counts, slack=1.5 * PV_EVERY)


def readers(sink):
    """Every reader, by the name the outputs give it."""
    return {"sink": sink_reader(sink), "dd": dd_reader(), "pv": pv_reader(),
            "head": head_reader()}


# File outputs: where each file goes and how much it may write, the nameless file itself,
# and the runs into it (to fsync, and the fill curve).

FILES = {"disk": "disk file, to fsync", "tmpfs": "tmpfs file, to fsync"}
# A file output is left out rather than measured on less than this.
SMALLEST_FILE = 16 * MIB


def folder(settings, key, notes):
    """Where a file of this key ("disk" or "tmpfs") goes, with a note saying
    so (once, however many outputs ask); None if nowhere."""
    if key == "disk":
        kind = mount_of(settings.disk)[1]
        if kind in IN_MEMORY:
            note(notes, f"{FILES[key]} left out: {shown(settings.disk)} is on {kind} "
                        "(name a folder on a disk with --disk)")
            return None
        note(notes, f"{FILES[key]}: in {shown(settings.disk)} ({kind})")
        return settings.disk
    shm = tmpfs_dir()
    if shm is None:
        note(notes, f"{FILES[key]} left out: no writable tmpfs found")
    else:
        note(notes, f"{FILES[key]}: in {shown(shm)}; fsync there returns at once, as nothing lies "
                    "beneath the page cache")
    return shm


def note(notes, text):
    if text not in notes:
        notes.append(text)


def file_volume(name, directory, wanted, notes):
    """The volume a file output may write: what was asked, but at most a
    quarter of the free space; None, with a note, when that is too little."""
    st = os.statvfs(directory)
    free = st.f_bavail * st.f_frsize
    volume = min(wanted, free // 4 // MIB * MIB)
    if volume < SMALLEST_FILE:
        notes.append(f"{name} left out: {shown(directory)} has {free // MIB} MiB free, too little "
                     f"for {SMALLEST_FILE // MIB} MiB")
        return None
    if volume < wanted:
        notes.append(f"{name}: {shown(directory)} has {free // MIB} MiB free, so each run writes "
                     f"{volume // MIB} MiB")
    return volume


def file_target(settings, key, name, wanted, notes):
    """(folder, volume) of a file output named name, or None, with notes."""
    directory = folder(settings, key, notes)
    volume = directory and file_volume(name, directory, wanted, notes)
    return (directory, volume) if volume else None


def nameless_file(directory):
    """A new file in directory that has no name there, so that however the
    benchmark ends, even by SIGKILL, it leaves nothing behind."""
    try:
        return os.open(directory, os.O_TMPFILE | os.O_WRONLY, 0o600)
    except OSError:  # a filesystem without O_TMPFILE: unnamed at once instead
        path = os.path.join(directory, f"hello-bench-{os.getpid()}")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.unlink(path)
        return fd


def durable_run(settings, stages, directory, volume):
    """Bytes per second into a new file for a fixed volume, timed from the
    writer's start to the end of fsync: the rate to durable storage. The
    machine's Dirty and Writeback before and after say how much of others'
    data the page cache held meanwhile."""
    before = meminfo()
    fd = nameless_file(directory)
    try:
        start = now()
        with Writer(settings.launcher, stages, fd, settings.cpus, volume) as writer:
            writer.stages[-1].wait(start + settings.limit)
            end = writer.stop()
        written = os.fstat(fd).st_size
        os.fsync(fd)
        durable = now()
    finally:
        os.close(fd)
    record = new_record(rss=end["rss"], write_size=mean_size(end["wchar"], end["syscw"], volume),
                        cached_rate=written / (end["end"] - start) if end["end"] > start else None,
                        meminfo_before=before, meminfo_after=meminfo())
    if written != volume or not ended_at_limit(end["status"]):
        record["missing"] = (f"stopped at {written} of {volume} bytes "
                             f"({describe(end['status'])})")
    else:
        record.update(rate=volume / (durable - start), cpu=end["cpu"] / (volume / GIB))
    return record


def fill_run(settings, stages, directory, volume, every=0.02):
    """The file's size against time while one writer fills it to volume bytes,
    without fsync: where the page cache takes the bytes and where it stops;
    each sample is [seconds, size, Dirty KiB, Writeback KiB]."""
    fd = nameless_file(directory)
    samples = []
    try:
        start = now()
        with Writer(settings.launcher, stages, fd, settings.cpus, volume) as writer:
            last = writer.stages[-1]
            while last.wait(now() + every) is None and now() < start + settings.limit:
                samples.append((now() - start, os.fstat(fd).st_size, *dirty()))
            end = writer.stop()
        samples.append((end["end"] - start, os.fstat(fd).st_size, *dirty()))
    finally:
        os.close(fd)
    missing = None if samples[-1][1] == volume and ended_at_limit(end["status"]) else (
        f"stopped at {samples[-1][1]} of {volume} bytes ({describe(end['status'])})")
    return {"samples": [[round(t, 4), *rest] for t, *rest in samples], "missing": missing}


def meminfo():
    """Dirty and Writeback of /proc/meminfo, in KiB."""
    return dict(zip(("Dirty", "Writeback"), dirty()))


def dirty():
    """The machine's Dirty and Writeback memory in KiB: bytes the page cache holds
    that are not yet on disk, and those on their way."""
    with open("/proc/meminfo") as f:
        fields = dict(line.split(":", 1) for line in f)
    return int(fields["Dirty"].split()[0]), int(fields["Writeback"].split()[0])


# The outputs a writer is measured into: the list of them, and /dev/null.

def null_run(settings, stages, seconds):
    """Bytes per second into /dev/null over a fixed time after the warm-up,
    from the kernel's count of what the last stage wrote, which leaves out
    splice(2)."""
    fd = os.open(os.devnull, os.O_WRONLY)
    try:
        with Writer(settings.launcher, stages, fd, settings.cpus) as writer:
            try:
                time.sleep(settings.warmup)
                t0, c0 = now(), proc_io(writer.pid)["wchar"]
                time.sleep(seconds)
                t1, c1 = now(), proc_io(writer.pid)["wchar"]
            except OSError:  # its /proc entry went with it
                c1 = None
            end = writer.stop()
    finally:
        os.close(fd)
    record = new_record(rss=end["rss"], write_size=mean_size(end["wchar"], end["syscw"]))
    # Only the benchmark's SIGKILL should have ended it.
    if c1 is None or not os.WIFSIGNALED(end["status"]) or os.WTERMSIG(end["status"]) != signal.SIGKILL:
        record["missing"] = f"stopped early ({describe(end['status'])})"
    elif c1 == 0:
        record["missing"] = "not measurable: the kernel counted no write(2) (splice(2) is not counted)"
    else:
        record.update(rate=(c1 - c0) / (t1 - t0), cpu=end["cpu"] / (end["wchar"] / GIB))
    return record


class Output:
    """An output: its short key, its name, the kind of descriptor hello sees
    there (for its block), how one contender's run is measured, and for a
    channel the placement of writer and reader (see records.PLACEMENTS)."""

    def __init__(self, key, name, kind, run, placement=None):
        self.key, self.name, self.kind, self.run = key, name, kind, run
        self.placement = placement


CHANNELS = {
    # key: name, kind, channel, reader
    "read": ("pipe → read(2), 1 MiB asked", "pipe", pipe_channel(), "sink"),
    "dd": ("pipe → dd bs=1M", "pipe", pipe_channel(), "dd"),
    "pv": ("pipe → pv (splice)", "pipe", pipe_channel(), "pv"),
    "head": ("pipe → head -c", "pipe", pipe_channel(), "head"),
    "bigpv": ("1 MiB pipe → pv", "pipe", pipe_channel(BIG_PIPE), "pv"),
    "unix": ("AF_UNIX stream socket → read(2)", "unix stream",
             socketpair_channel(socket.SOCK_STREAM), "sink"),
    "dgram": ("AF_UNIX datagram socket → read(2)", "unix datagram",
              socketpair_channel(socket.SOCK_DGRAM), "sink"),
    "tcp": ("TCP loopback → read(2)", "tcp", tcp_channel, "sink"),
}
OUTPUT_KEYS = list(CHANNELS)[:4] + ["unix", "dgram", "tcp", "null", "disk", "tmpfs", "bigpv"]
# head reads as the sink does, 8 KiB a time here; bigpv belongs to the sweep.
COMPARISON_KEYS = [k for k in OUTPUT_KEYS if k not in ("head", "bigpv")]


def make_outputs(settings, keys, notes, placements=tuple(PLACEMENTS)):
    """The outputs named by keys, in that order, less those this machine
    lacks; each channel once in each placement."""
    by_name = readers(settings.sink)
    found = []
    for key in keys:
        if key in CHANNELS:
            name, kind, channel, reader = CHANNELS[key]
            reader = by_name[reader]
            if shutil.which(reader.program) is None:
                notes.append(f"{name} left out: no {reader.program} on PATH")
                continue
            for placement in placements:
                found.append(Output(key, f"{name} [{PLACEMENTS[placement]}]", kind,
                                    lambda st, c=channel, r=reader, p=placement:
                                    channel_run(settings, st, c, r, p),
                                    placement))
        elif key == "null":
            found.append(Output(key, "/dev/null", "other",
                                lambda st: null_run(settings, st, settings.seconds)))
        else:
            where = file_target(settings, key, FILES[key], settings.file_volume, notes)
            if where:
                found.append(Output(key, FILES[key], "other",
                                    lambda st, w=where: durable_run(settings, st, *w)))
    return found


# The block hello writes into each kind of output, seen from the kernel's counts.

PROBES = {
    "pipe": pipe_channel(),
    "unix stream": socketpair_channel(socket.SOCK_STREAM),
    "unix datagram": socketpair_channel(socket.SOCK_DGRAM),
    "tcp": tcp_channel,
}


def block_of(hello, stdout, stop):
    """The bytes per write hello makes into stdout. Into a channel nobody
    reads it blocks once that is full; into /dev/null it is stopped to read."""
    null_in = os.open(os.devnull, os.O_RDONLY)
    try:
        pid = spawn([hello], null_in, stdout)
    finally:
        os.close(null_in)
    seen = counts = (0, 0)
    try:
        for _ in range(1000):
            time.sleep(0.005)
            if stop:  # stopped, it is between writes
                os.kill(pid, signal.SIGSTOP)
                os.waitpid(pid, os.WUNTRACED)
            io = proc_io(pid)
            seen = io["wchar"], io["syscw"]
            if seen[1] >= 1 and (stop or seen == counts):
                break
            counts = seen
            if stop:
                os.kill(pid, signal.SIGCONT)
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    written, writes = seen
    if not writes or written % writes or (written // writes) % 5:
        raise BenchError(f"{hello} wrote {written} bytes in {writes} writes, not whole blocks")
    return written // writes


def hello_offset(hello):
    """Where in its page the block hello writes starts: the buffer of the write
    it sleeps in on a full pipe, from /proc/PID/syscall."""
    w, r = pipe_channel()()
    null_in = os.open(os.devnull, os.O_RDONLY)
    try:
        pid = spawn([hello], null_in, w)
    finally:
        os.close(null_in)
        os.close(w)
    try:
        for _ in range(2000):
            time.sleep(0.005)
            with open(f"/proc/{pid}/syscall") as f:
                call = f.read().split()
            # write(2) is call 1 on x86-64; its second argument is the buffer.
            if call[0] == "1" and int(call[1], 16) == 1:
                return int(call[2], 16) % 4096
        raise BenchError(f"{hello} never slept in a write to a full pipe")
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(r)


def hello_blocks(hello, kinds):
    """For each kind of output, the block the built hello writes there."""
    blocks = {}
    for kind in kinds:
        if kind == "other":
            fd = os.open(os.devnull, os.O_WRONLY)
            try:
                blocks[kind] = block_of(hello, fd, stop=True)
            finally:
                os.close(fd)
        else:
            w, r = PROBES[kind]()
            try:
                blocks[kind] = block_of(hello, w, stop=False)
            finally:
                os.close(w)
                os.close(r)
    return blocks


# Start-up time and memory of one contender.

def times(settings, mode, argv, count, environment):
    """count start-up times in seconds from hello_start (see helpers/start.cpp), or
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

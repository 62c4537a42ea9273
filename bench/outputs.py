"""The outputs a writer is measured into, and one run of a writer into each."""

import fcntl
import os
import re
import signal
import socket
import time

import shutil

from procs import PLACEMENTS, BenchError, Stage, Writer, describe, now, placed, proc_io, spawn

MIB = 1 << 20
GIB = 1 << 30
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
BIG_PIPE = MIB
WARM_UP = 0.05
# A file output is left out rather than measured on less than this.
SMALLEST_FILE = 16 * MIB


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


# Channels: each gives (the writer's end, the reader's end).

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


# Readers at the far end of a channel.

class Reader:
    """A reader's command for a volume, whether it counts its reads (read(2)
    rather than splice(2)), and how to tell it took the whole volume."""

    def __init__(self, argv, counts_reads=True, complete=None):
        self.argv, self.counts_reads = argv, counts_reads
        self.program = argv(MIB)[0]
        self.complete = complete or (lambda end, _stderr, _volume: end["status"] == 0)


def sink_reader(sink):
    # hello_sink fails should its input end before the volume.
    return Reader(lambda volume: [sink, str(volume)])


def dd_reader():
    def complete(end, stderr, volume):
        # dd ends well at end of input too, so count the blocks it copied.
        match = re.search(r"^(\d+)\+0 records out", stderr, re.MULTILINE)
        return end["status"] == 0 and match is not None and int(match.group(1)) == volume // MIB
    return Reader(lambda volume: ["dd", "of=/dev/null", "bs=1M", f"count={volume // MIB}",
                                  "iflag=fullblock", "status=noxfer"], complete=complete)


def head_reader():
    # head ends well at end of input too; what it read says whether it got all.
    return Reader(lambda volume: ["head", "-c", str(volume)],
                  complete=lambda end, _e, volume: end["status"] == 0 and end["rchar"] >= volume)


def pv_reader():
    # pv splices, so the kernel counts none of what it moves; but a writer only
    # ends once its reader has gone, so one that ended by itself stopped early.
    return Reader(lambda volume: ["pv", "-q", "-S", "-s", str(volume)], counts_reads=False)


def channel_run(settings, stages, channel, reader, volume, placement):
    """Bytes per second through a channel for a fixed volume, timed from the
    writer's start to the reader's end; CPU s/GiB of writer and reader."""
    cpus, limit = placed(settings.cpus, placement), settings.limit
    w, r = channel()
    err_r, err_w = os.pipe()
    null = os.open(os.devnull, os.O_WRONLY)
    fds = [w, r, err_w, null]
    try:
        start = now()
        with Writer(settings.launcher, stages, w, cpus) as writer:
            reading = Stage(settings.launcher, reader.argv(volume), r, null, cpus["reader"],
                            stderr=err_w)
            for fd in fds:
                os.close(fd)
            fds = []
            try:
                reader_end = reading.wait(start + limit)
            finally:
                reading.finish()
            writer_end = writer.stop()
        with os.fdopen(err_r) as f:
            err_r = None
            stderr = f.read()
    finally:
        for fd in fds + ([err_r] if err_r is not None else []):
            os.close(fd)
    record = new_record(rss=writer_end["rss"], reader_rss=reader_end and reader_end["rss"],
                        write_size=mean_size(writer_end["wchar"], writer_end["syscw"], volume),
                        placement=placement)
    if reader_end is None:
        record["missing"] = f"over the time limit of {limit:g} s"
        return record
    if reader.counts_reads:
        record["read_size"] = mean_size(reader_end["rchar"], reader_end["syscr"])
    status = writer_end["status"]
    ended_by_reader = ended_by(status, signal.SIGPIPE, signal.SIGKILL)
    if not reader.complete(reader_end, stderr, volume) or not ended_by_reader:
        record["missing"] = f"stopped short of the volume (writer: {describe(status)})"
        return record
    record.update(rate=volume / (reader_end["end"] - start),
                  cpu=writer_end["cpu"] / (volume / GIB),
                  reader_cpu=reader_end["cpu"] / (volume / GIB))
    return record


def null_run(settings, stages, seconds):
    """Bytes per second into /dev/null over a fixed time, from the kernel's
    count of what the last stage wrote, which leaves out splice(2)."""
    fd = os.open(os.devnull, os.O_WRONLY)
    try:
        with Writer(settings.launcher, stages, fd, settings.cpus) as writer:
            try:
                time.sleep(WARM_UP)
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


def ended_by(status, *signals):
    """Whether a writer ended as one does when its output stops taking bytes:
    by one of these signals, or with status 1 where it catches or ignores them."""
    return (os.WIFSIGNALED(status) and os.WTERMSIG(status) in signals) or (
        os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1)


def ended_at_limit(status):
    return ended_by(status, signal.SIGXFSZ)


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


def file_volume(name, directory, wanted, notes):
    """The volume a file output may write: what was asked, but at most a
    quarter of the free space; None, with a note, when that is too little."""
    st = os.statvfs(directory)
    free = st.f_bavail * st.f_frsize
    volume = min(wanted, free // 4 // MIB * MIB)
    if volume < SMALLEST_FILE:
        notes.append(f"{name} left out: {directory} has {free // MIB} MiB free, too little "
                     f"for {SMALLEST_FILE // MIB} MiB")
        return None
    if volume < wanted:
        notes.append(f"{name}: {directory} has {free // MIB} MiB free, so each run writes "
                     f"{volume // MIB} MiB")
    return volume


class Output:
    """An output: its short key, its name, the kind of descriptor hello sees
    there (for its block), how one contender's run is measured, and for a
    channel the placement of writer and reader (see procs.PLACEMENTS)."""

    def __init__(self, key, name, kind, run, placement=None):
        self.key, self.name, self.kind, self.run = key, name, kind, run
        self.placement = placement


CHANNELS = {
    # key: name, kind, channel, reader
    "read": ("pipe → read(2), 1 MiB asked", "pipe", pipe_channel(), "sink"),
    "dd": ("pipe → dd bs=1M", "pipe", pipe_channel(), "dd"),
    "pv": ("pipe → pv -q (splice)", "pipe", pipe_channel(), "pv"),
    "head": ("pipe → head -c", "pipe", pipe_channel(), "head"),
    "bigpv": ("1 MiB pipe → pv -q", "pipe", pipe_channel(BIG_PIPE), "pv"),
    "unix": ("AF_UNIX stream socket → read(2)", "unix stream",
             socketpair_channel(socket.SOCK_STREAM), "sink"),
    "dgram": ("AF_UNIX datagram socket → read(2)", "unix datagram",
              socketpair_channel(socket.SOCK_DGRAM), "sink"),
    "tcp": ("TCP loopback → read(2)", "tcp", tcp_channel, "sink"),
}
FILES = {"disk": "disk file, to fsync", "tmpfs": "tmpfs file, to fsync"}
OUTPUT_KEYS = list(CHANNELS)[:4] + ["unix", "dgram", "tcp", "null", "disk", "tmpfs", "bigpv"]
# head reads as the sink does, 8 KiB a time here; bigpv belongs to the sweep.
COMPARISON_KEYS = [k for k in OUTPUT_KEYS if k not in ("head", "bigpv")]


PLACED = {"one": "one CPU", "two": "two CPUs", "unpinned": "unpinned"}


def make_outputs(settings, keys, notes, placements=tuple(PLACEMENTS)):
    """The outputs named by keys, in that order, less those this machine
    lacks; each channel once in each placement."""
    readers = {"sink": sink_reader(settings.sink), "dd": dd_reader(), "pv": pv_reader(),
               "head": head_reader()}
    found = []
    for key in keys:
        if key in CHANNELS:
            name, kind, channel, reader = CHANNELS[key]
            reader = readers[reader]
            if shutil.which(reader.program) is None:
                notes.append(f"{name} left out: no {reader.program} on PATH")
                continue
            for placement in placements:
                found.append(Output(key, f"{name} [{PLACED[placement]}]", kind,
                                    lambda st, c=channel, r=reader, p=placement:
                                    channel_run(settings, st, c, r, settings.volume, p),
                                    placement))
        elif key == "null":
            found.append(Output(key, "/dev/null", "other",
                                lambda st: null_run(settings, st, settings.seconds)))
        else:
            directory = file_folder(settings, key, notes)
            volume = directory and file_volume(FILES[key], directory, settings.file_volume, notes)
            if volume:
                found.append(Output(key, FILES[key], "other",
                                    lambda st, d=directory, v=volume: durable_run(settings, st, d,
                                                                                  v)))
    return found


def file_folder(settings, key, notes):
    """Where a file output writes, with a note saying so; None if nowhere."""
    if key == "disk":
        point, kind = mount_of(settings.disk)
        if kind in ("tmpfs", "ramfs"):
            notes.append(f"{FILES[key]} left out: {settings.disk} is on {kind} "
                         "(name a folder on a disk with --disk)")
            return None
        notes.append(f"{FILES[key]}: in {settings.disk} ({kind} on {point})")
        return settings.disk
    shm = tmpfs_dir()
    if shm is None:
        notes.append(f"{FILES[key]} left out: no writable tmpfs found")
    else:
        notes.append(f"{FILES[key]}: in {shm}; fsync there returns at once, as nothing lies "
                     "beneath the page cache")
    return shm


# The block hello writes, seen from the kernel's counts.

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

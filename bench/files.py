"""File outputs: where each file goes and how much it may write, the nameless
file itself, and the runs into it (to fsync, and the fill curve)."""

import os

from mounts import IN_MEMORY, mount_of, shown, tmpfs_dir
from procs import Writer, describe, now
from records import ended_at_limit, mean_size, new_record
from stats import median
from units import GIB, MIB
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


def place(settings, key, name, wanted, notes):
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


# The fill curves, summed up for the tables and the chart.

def fill_bins(volume, count=16):
    step = volume / count
    return [(i * step, (i + 1) * step) for i in range(count)]


def crossing(samples, size):
    """When a filling file reached size, between the two samples around it."""
    previous = (0.0, 0)
    for t, s, *_ in samples:
        if s >= size:
            t0, s0 = previous
            return t if s == s0 else t0 + (t - t0) * (size - s0) / (s - s0)
        previous = (t, s)
    return None


def dirty_at(curve, size):
    """Dirty + Writeback GiB of the first sample at or past size."""
    for _, s, dirty, writeback in curve["samples"]:
        if s >= size:
            return (dirty + writeback) * 1024 / GIB
    return None


def fill_rates(curve, bins):
    rates = []
    for lo, hi in bins:
        t0, t1 = crossing(curve["samples"], lo), crossing(curve["samples"], hi)
        rates.append((hi - lo) / (t1 - t0) if t0 is not None and t1 and t1 > t0 else None)
    return rates


def fill_medians(data):
    """For each place: its bins, and for each contender the median GB/s over
    each bin and the median Dirty + Writeback GiB at each bin's end."""
    found = {}
    for place, by in data["fill"].items():
        bins = fill_bins(data["fill_volume"][place])
        rates, dirt = {}, {}
        for label, curves in by.items():
            kept = [c for c in curves if not c["missing"]]
            per_round = [fill_rates(c, bins) for c in kept]
            rates[label] = [median([r[i] / 1e9 for r in per_round if r[i]])
                            for i in range(len(bins))]
            dirt[label] = [median([d for d in (dirty_at(c, hi) for c in kept) if d is not None])
                           for _, hi in bins]
        found[place] = {"bins": bins, "rates": rates, "dirty": dirt}
    return found

"""The outputs a writer is measured into: the list of them, and /dev/null.
Channels, readers and files have modules of their own."""

import os
import shutil
import signal
import socket
import time

import files
from channels import BIG_PIPE, channel_run, pipe_channel, socketpair_channel, tcp_channel
from procs import PLACEMENTS, Writer, describe, now, proc_io
from readers import readers
from records import mean_size, new_record
from units import GIB
WARM_UP = 0.05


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
FILES = files.FILES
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
                                    channel_run(settings, st, c, r, settings.volume, p),
                                    placement))
        elif key == "null":
            found.append(Output(key, "/dev/null", "other",
                                lambda st: null_run(settings, st, settings.seconds)))
        else:
            where = files.place(settings, key, FILES[key], settings.file_volume, notes)
            if where:
                found.append(Output(key, FILES[key], "other",
                                    lambda st, w=where: files.durable_run(settings, st, *w)))
    return found

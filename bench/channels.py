"""Pipes and sockets, and one run of a writer through one to a reader."""

import fcntl
import os
import signal
import socket

from procs import Stage, Writer, describe, now, placed
from records import ended_by, mean_size, new_record
from units import GIB, MIB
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

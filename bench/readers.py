"""Readers at the far end of a channel, and how each tells it took the whole volume."""

import re

from units import MIB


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


def readers(sink):
    """Every reader, by the name the outputs give it."""
    return {"sink": sink_reader(sink), "dd": dd_reader(), "pv": pv_reader(),
            "head": head_reader()}

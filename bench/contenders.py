"""Who is measured, into what and how: the contenders, the placements of
writer and reader, the modes and environments of start-up, and the units,
defined once for every other module of the benchmark."""

import dataclasses
import os
import shutil
import subprocess

MIB = 1 << 20
GIB = 1 << 30
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def counted(number, noun):
    """'1 round', '3 rounds'."""
    return f"{number} {noun}" + ("" if number == 1 else "s")


# The placements of writer and reader, each with the mark its outputs bear:
# both on one CPU, each on its own, or nobody pinned.
PLACEMENTS = {"one": "one CPU", "two": "two CPUs", "unpinned": "unpinned"}

MODES = {"pipe": "to the first 12 bytes through a pipe", "full": "to exit into /dev/full"}

# Each contender starts in each: yes loads its locale only where LANG is set.
ENVIRONMENTS = {"empty": {}, "lang": {"LANG": "C.UTF-8"}}

# Where the timer runs: on the reader's CPU, the program on the writer's; or
# both on the writer's.
TIMERS = ("other", "same")


def environment_name(environment):
    return " ".join(f"{k}={v}" for k, v in environment.items()) or "empty environment"


HELLO = "hello"
HELLO_STATIC = "hello (static)"
HELLO_SHARED = "hello (shared C++ runtime)"
YES = "yes hello"
YES_TR = "yes hello | tr -d '\\n'"
BUSYBOX = "busybox yes hello"
RUST = "Rust coreutils yes hello"
WORD = "word-by-word loop"
BARE = "bare write(2) loop"

# Other programs that give this stream, or near it; the reference loops are ours.
PEERS = (YES_TR, BUSYBOX, RUST)
RUST_YES = "/usr/lib/cargo/bin/coreutils/yes"


@dataclasses.dataclass(frozen=True)
class Loop:
    """What a sweep contender is: hello itself, or the bare write(2) loop or
    cout loop of one block placed at one offset in its page."""
    writer: str
    block: int | None = None
    buffering: str | None = None
    offset: int | None = None

    def title(self):
        if self.writer == "hello":
            return "hello itself"
        return "write(2)" if self.writer == "write" else f"cout, {self.buffering}"


@dataclasses.dataclass(frozen=True)
class Contender:
    """Its name in the results, the argv of each stage of its pipeline, and
    in the sweep what it varies."""
    name: str
    stages: tuple
    loop: Loop | None = None


def peers(notes):
    """busybox's and the Rust coreutils' yes, where installed."""
    found = []
    if shutil.which("busybox") and "yes" in subprocess.run(
            ["busybox", "--list"], capture_output=True, text=True, check=False).stdout.split():
        found.append(Contender(BUSYBOX, (["busybox", "yes", "hello"],)))
    else:
        notes.append(f"{BUSYBOX} left out: no busybox with yes (Debian package busybox)")
    if os.access(RUST_YES, os.X_OK):
        found.append(Contender(RUST, ([RUST_YES, "hello"],)))
    else:
        notes.append(f"{RUST} left out: no {RUST_YES} (Debian package rust-coreutils)")
    return found


def comparison(build, blocks, offset, notes):
    """For each kind of output, the contenders; the bare loop writes the block
    hello was seen to write there, placed in its page as hello's is."""
    others = peers(notes)

    def contenders(kind):
        return [
            Contender(HELLO, ([f"{build}/hello"],)),
            Contender(YES, (["yes", "hello"],)),
            Contender(YES_TR, (["yes", "hello"], ["tr", "-d", "\\n"])),
            *others,
            Contender(WORD, ([f"{build}/bench/hello_word"],)),
            Contender(BARE, ([f"{build}/bench/hello_write", str(blocks[kind]), str(offset)],)),
        ]
    return contenders


def sweep(build, sizes, bufferings, offsets):
    """yes hello, hello itself, and for each block and its offset within a
    page the bare loop and cout."""
    def contenders(_kind):
        found = [Contender(YES, (["yes", "hello"],)),
                 Contender(HELLO, ([f"{build}/hello"],), Loop("hello"))]
        for size in sizes:
            for offset in offsets:
                found.append(Contender(
                    f"write {size} @{offset}",
                    ([f"{build}/bench/hello_write", str(size), str(offset)],),
                    Loop("write", size, offset=offset)))
                for buffering in bufferings:
                    found.append(Contender(
                        f"cout {size} {buffering} @{offset}",
                        ([f"{build}/bench/hello_variant", str(size), buffering, str(offset)],),
                        Loop("cout", size, buffering, offset)))
        return found
    return contenders


def loops(data):
    """A saved sweep's contenders by name, as Loop records."""
    return {name: Loop(**fields) for name, fields in data["loops"].items()}


def startup(build, static, shared, blocks, offset, notes):
    """Start-up contenders: single programs only, a pipeline has no one start;
    the bare loop writes the block hello was seen to write into a pipe."""
    found = [Contender(HELLO, ([f"{build}/hello"],))]
    if static:
        found.append(Contender(HELLO_STATIC, ([static],)))
    else:
        notes.append(f"{HELLO_STATIC} left out: no static build (cmake --workflow --preset static)")
    if shared:
        found.append(Contender(HELLO_SHARED, ([shared],)))
    else:
        notes.append(f"{HELLO_SHARED} left out: no build with HELLO_STATIC_RUNTIME=OFF")
    found.append(Contender(YES, ([shutil.which("yes"), "hello"],)))
    found += [dataclasses.replace(c, stages=([shutil.which(c.stages[0][0]) or c.stages[0][0]]
                                             + c.stages[0][1:],))
              for c in peers(notes)]
    found.append(Contender(BARE, ([f"{build}/bench/hello_write", str(blocks["pipe"]),
                                   str(offset)],)))
    return found


# The outputs and start-up environments as the verdict tables and the charts
# name them, short enough for a column.
SHORT = {"read": "pipe → read(2)", "dd": "pipe → dd", "pv": "pipe → pv", "head": "pipe → head",
         "bigpv": "1 MiB pipe → pv", "unix": "stream socket", "dgram": "datagram socket",
         "tcp": "TCP loopback", "null": "/dev/null", "disk": "disk file, to fsync",
         "tmpfs": "tmpfs file, to fsync", HELLO_SHARED: "shared runtime",
         environment_name({}): "empty", environment_name({"LANG": "C.UTF-8"}): "LANG"}

"""The block hello writes into each kind of output, seen from the kernel's counts."""

import os
import signal
import socket
import time

from channels import pipe_channel, socketpair_channel, tcp_channel
from procs import BenchError, proc_io, spawn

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

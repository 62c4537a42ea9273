"""Which filesystem a folder is on."""

import os

from units import ROOT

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

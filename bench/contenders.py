"""Who is measured: hello, its peers and the reference loops."""

import os
import shutil
import subprocess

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


def peers(notes):
    """busybox's and the Rust coreutils' yes, where installed."""
    found = []
    if shutil.which("busybox") and "yes" in subprocess.run(
            ["busybox", "--list"], capture_output=True, text=True, check=False).stdout.split():
        found.append((BUSYBOX, [["busybox", "yes", "hello"]]))
    else:
        notes.append(f"{BUSYBOX} left out: no busybox with yes (Debian package busybox)")
    if os.access(RUST_YES, os.X_OK):
        found.append((RUST, [[RUST_YES, "hello"]]))
    else:
        notes.append(f"{RUST} left out: no {RUST_YES} (Debian package rust-coreutils)")
    return found


def comparison(build, blocks, offset, notes):
    """For each kind of output, the contenders; the bare loop writes the block
    hello was seen to write there, placed in its page as hello's is."""
    others = peers(notes)

    def contenders(kind):
        return [
            (HELLO, [[f"{build}/hello"]]),
            (YES, [["yes", "hello"]]),
            (YES_TR, [["yes", "hello"], ["tr", "-d", "\\n"]]),
            *others,
            (WORD, [[f"{build}/bench/hello_word"]]),
            (BARE, [[f"{build}/bench/hello_write", str(blocks[kind]), str(offset)]]),
        ]
    return contenders


def sweep(build, sizes, bufferings, offsets):
    """yes hello, hello itself, and for each block and its offset within a
    page the bare loop and cout."""
    def contenders(_kind):
        found = [(YES, [["yes", "hello"]]), (HELLO, [[f"{build}/hello"]])]
        for size in sizes:
            for offset in offsets:
                found.append((f"write {size} @{offset}",
                              [[f"{build}/bench/hello_write", str(size), str(offset)]]))
                for buffering in bufferings:
                    found.append((f"cout {size} {buffering} @{offset}",
                                  [[f"{build}/bench/hello_variant", str(size), buffering,
                                    str(offset)]]))
        return found
    return contenders


def sweep_label(label):
    """(block, writer, offset) of a sweep contender's label, as sweep names
    them; the offset is None in runs made before the sweep placed its blocks.
    None if it is not one of theirs."""
    if label == HELLO:
        return None, "hello itself", None
    parts = label.split()
    offset = None
    if len(parts) in (3, 4) and parts[-1].startswith("@") and parts[-1][1:].isdigit():
        offset = int(parts.pop()[1:])
    if len(parts) == 2 and parts[0] == "write" and parts[1].isdigit():
        return int(parts[1]), "write(2)", offset
    if len(parts) == 3 and parts[0] == "cout" and parts[1].isdigit():
        return int(parts[1]), f"cout, {parts[2]}", offset
    return None


def startup(build, static, shared, blocks, offset, notes):
    """Start-up contenders: single programs only, a pipeline has no one start;
    the bare loop writes the block hello was seen to write into a pipe."""
    found = [(HELLO, [f"{build}/hello"])]
    if static:
        found.append((HELLO_STATIC, [static]))
    else:
        notes.append(f"{HELLO_STATIC} left out: no static build (cmake --workflow --preset static)")
    if shared:
        found.append((HELLO_SHARED, [shared]))
    else:
        notes.append(f"{HELLO_SHARED} left out: no build with HELLO_STATIC_RUNTIME=OFF")
    found.append((YES, [shutil.which("yes"), "hello"]))
    found += [(label, [shutil.which(stages[0][0]) or stages[0][0]] + stages[0][1:])
              for label, stages in peers(notes)]
    found.append((BARE, [f"{build}/bench/hello_write", str(blocks["pipe"]), str(offset)]))
    return found

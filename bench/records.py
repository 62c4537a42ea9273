"""What a run holds: its record saved compactly, one record a line, so that a
new run is a diff a person can read, and checked on loading, every key the
tables and charts read, so that a damaged file is refused in one line; the
statistics of its ratios and their verdicts; and what both the tables and the
charts read from it."""

import dataclasses
import functools
import json
import os
import random
import statistics


# The names every module shares: the units, the placements, start-up's modes and
# environments, the contenders' and outputs' names.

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


def loops(data):
    """A saved sweep's contenders by name, as Loop records."""
    return {name: Loop(**fields) for name, fields in data["loops"].items()}


# The outputs and start-up environments as the verdict tables and the charts
# name them, short enough for a column.
SHORT = {"read": "pipe → read(2)", "dd": "pipe → dd", "pv": "pipe → pv", "head": "pipe → head",
         "bigpv": "1 MiB pipe → pv", "unix": "stream socket", "dgram": "datagram socket",
         "tcp": "TCP loopback", "null": "/dev/null", "disk": "disk file, to fsync",
         "tmpfs": "tmpfs file, to fsync", HELLO_SHARED: "shared runtime",
         environment_name({}): "empty", environment_name({"LANG": "C.UTF-8"}): "LANG"}



KINDS = ("comparison", "sweep", "startup")
# One line for a list or record that fits in this, one item a line otherwise.
WIDTH = 100


class Unusable(Exception):
    """A saved file the tables cannot be made from, and why."""


# Saving

def scalar(value):
    return not isinstance(value, (dict, list))


def flat(value):
    """Holds scalars, or containers of scalars only: a record."""
    items = value.values() if isinstance(value, dict) else value
    return all(scalar(x) or all(scalar(y) for y in (x.values() if isinstance(x, dict) else x))
               for x in items)


def dumps(value, indent=""):
    """JSON with a record (a dict of scalars, or of small containers) or a
    short list on one line, and everything else one item a line."""
    line = json.dumps(value, ensure_ascii=False)
    if scalar(value) or (flat(value) and (isinstance(value, dict) or len(line) <= WIDTH)):
        return line
    inner = indent + " "
    if isinstance(value, dict):
        items = [f"{inner}{json.dumps(k, ensure_ascii=False)}: {dumps(v, inner)}"
                 for k, v in value.items()]
        brackets = "{}"
    else:
        items = [inner + dumps(v, inner) for v in value]
        brackets = "[]"
    if not items:
        return brackets
    return brackets[0] + "\n" + ",\n".join(items) + "\n" + indent + brackets[1]


def save(data, out):
    """The raw results into out/KIND.json, without where they were loaded from."""
    os.makedirs(out, exist_ok=True)
    saved = {k: v for k, v in data.items() if k != "path"}
    with open(os.path.join(out, f"{data['kind']}.json"), "w") as f:
        f.write(dumps(saved) + "\n")


# Loading

def numeric(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def text(value):
    return isinstance(value, str)


def nothing(value):
    return value is None


TYPE_NAMES = {numeric: "a number", integer: "a whole number", text: "a string", dict: "an object",
              list: "a list", nothing: "null"}


def location(where):
    return " → ".join(map(str, where)) or "the top level"


def get(obj, key, kinds, where, optional=False):
    """obj[key], which must be of one of kinds (predicates or types)."""
    if key not in obj:
        if optional:
            return None
        raise Unusable(f"{location(where)}: no {key!r}")
    value = obj[key]
    if not any(isinstance(value, k) if isinstance(k, type) else k(value) for k in kinds):
        raise Unusable(f"{location(where + [key])}: {json.dumps(value)[:40]} is not "
                       + " or ".join(TYPE_NAMES[k] for k in kinds))
    return value


def items(obj, key, kinds, where, optional=False, container=list):
    """obj[key], a container (list or dict), with every item checked to be
    one of kinds; the (index or name, item) pairs."""
    value = get(obj, key, (container,), where, optional)
    if value is None:
        return []
    pairs = list(value.items() if isinstance(value, dict) else enumerate(value))
    for name, item in pairs:
        get({name: item}, name, kinds, where + [key])
    return pairs


def needs(obj, keys, where):
    for key in keys:
        if key not in obj:
            raise Unusable(f"{location(where)}: no {key!r}")


def check_runs(runs, where, fields, objects=(), missing=True):
    """Every record: fields optional numbers (or null), objects optional
    Dirty and Writeback, and where a run can be left out, why (or null)."""
    for i, record in runs:
        at = where + [f"run {i}"]
        for key in fields:
            get(record, key, (numeric, nothing), at, optional=True)
        for key in objects:
            if get(record, key, (dict, nothing), at, optional=True):
                for part in ("Dirty", "Writeback"):
                    get(record[key], part, (numeric,), at + [key])
        get(record, "missing", (text, nothing), at, optional=not missing)


RUN_FIELDS = ("rate", "cpu", "reader_cpu", "rss", "reader_rss", "write_size", "read_size",
              "cached_rate", "timed", "timed_bytes")
STARTUP_FIELDS = ("pipe", "full", "maxrss", "hwm", "private")


def check_heading(data):
    for key in ("command", "machine", "started"):
        get(data, key, (text,), [])
    get(data, "commit", (text, nothing), [], optional=True)
    if get(data, "system", (dict,), [], optional=True):
        for key in ("os", "kernel", "cpu"):
            get(data["system"], key, (text,), ["system"])
    get(data, "seed", (integer,), [])
    get(data, "rounds", (integer,), [])
    load = items(data, "load", (text,), [])
    if len(load) < 2:
        raise Unusable("load: the load average before and after, not "
                       f"{counted(len(load), 'item')}")
    items(data, "notes", (text,), [])


def check_throughput(data):
    for key in ("seconds", "file_volume"):
        get(data, key, (numeric,), [])
    # A record times its channels by a warm-up and a timed part, or (older)
    # by a volume from the writer's start.
    if get(data, "warmup", (numeric,), [], optional=True) is None:
        get(data, "volume", (numeric,), [])
    blocks = dict(items(data, "blocks", (integer,), [], container=dict))
    # Optional: a record may name no offset, and its loops then none either.
    get(data, "offset", (integer,), [], optional=True)
    if data["kind"] == "sweep" and "offsets" in data:
        items(data, "offsets", (integer,), [])
    results = get(data, "results", (dict,), [])
    labels = None
    for i, output in items(data, "outputs", (dict,), []):
        at = ["outputs", i]
        name = get(output, "name", (text,), at)
        get(output, "key", (text,), at)
        kind = get(output, "kind", (text,), at)
        get(output, "placement", (text, nothing), at, optional=True)
        if kind not in blocks:
            raise Unusable(f"blocks: no block for {kind!r}, the kind of {name!r}")
        by = dict(items(results, name, (list,), ["results"], container=dict))
        if labels is None:
            labels = list(by)
            # The tables divide by these in every output.
            needs(by, (YES,) if data["kind"] == "sweep" else (HELLO, YES, BARE, WORD),
                  ["results", name])
        if set(by) != set(labels):
            raise Unusable(f"results → {name}: not the contenders of the first output")
        for label in by:
            runs = items(by, label, (dict,), ["results", name])
            check_runs(runs, ["results", name, label], RUN_FIELDS,
                       ("meminfo_before", "meminfo_after"))
    if data["kind"] == "sweep":
        needs(blocks, ("pipe",), ["blocks"])
        check_loops(data, labels or [])
    if data.get("fill"):
        check_fill(data)


def check_loops(data, labels):
    """What each sweep contender but yes hello varies, as contenders.Loop has it."""
    loops = dict(items(data, "loops", (dict,), [], container=dict))
    for label in labels:
        if label == YES:
            continue
        if label not in loops:
            raise Unusable(f"loops: no {label!r}, a contender of the results")
        at = ["loops", label]
        get(loops[label], "writer", (text,), at)
        get(loops[label], "block", (integer, nothing), at)
        get(loops[label], "buffering", (text, nothing), at)
        get(loops[label], "offset", (integer, nothing), at)
        extra = set(loops[label]) - {"writer", "block", "buffering", "offset"}
        if extra:
            raise Unusable(f"{location(at)}: {sorted(extra)[0]!r} is not a field of a loop")


def check_fill(data):
    get(data, "fill_rounds", (integer,), [])
    volumes = dict(items(data, "fill_volume", (numeric,), [], container=dict))
    for file, by in items(data, "fill", (dict,), [], container=dict):
        if file not in volumes:
            raise Unusable(f"fill_volume: no volume for {file!r}")
        for label, _ in items(data["fill"], file, (list,), ["fill"], container=dict):
            for i, curve in items(by, label, (dict,), ["fill", file]):
                at = ["fill", file, label, i]
                get(curve, "missing", (text, nothing), at)
                for j, sample in items(curve, "samples", (list,), at):
                    if len(sample) != 4 or not all(map(numeric, sample)):
                        raise Unusable(f"{location(at + ['samples', j])}: not four numbers")


def check_startup(data):
    get(data, "starts", (integer,), [])
    get(data, "timer", (text,), [], optional=True)
    for _, environment in items(data, "environments", (dict,), []):
        for key, value in environment.items():
            if not text(value):
                raise Unusable(f"environments: {key}={json.dumps(value)[:40]} is not a string")
    results = get(data, "results", (dict,), [])
    needs(results, (YES,), ["results"])
    for label, _ in items(data, "results", (list,), [], container=dict):
        runs = items(results, label, (dict,), ["results"])
        check_runs(runs, ["results", label], STARTUP_FIELDS, missing=False)
        for i, record in runs:
            get(record, "environment", (dict,), ["results", label, f"run {i}"], optional=True)


def load(path):
    """A saved run, checked; its path recorded in it. Unusable says why not."""
    try:
        with open(path) as f:
            data = json.load(f)
    except OSError as e:
        raise Unusable(e.strerror) from None
    except ValueError as e:
        raise Unusable(f"not JSON ({e})") from None
    if not isinstance(data, dict) or data.get("kind") not in KINDS or "results" not in data:
        raise Unusable("not a result of this benchmark")
    wanted = {"seed", "started", "machine", "load", "notes"}
    wanted |= {"starts", "environments"} if data["kind"] == "startup" else {"outputs", "blocks"}
    if not wanted <= set(data):
        raise Unusable("made by an older version of this benchmark; measure again")
    check_heading(data)
    if data["kind"] == "startup":
        check_startup(data)
    else:
        check_throughput(data)
    data["path"] = os.path.abspath(path)
    return data


# What both the tables and the charts read from a record.

def base_name(output):
    """An output's name without the mark of its placement. The mark stays in
    the record: an output measured in three placements needs three keys there."""
    mark = f" [{PLACEMENTS.get(output.get('placement'), '')}]"
    return output["name"][:-len(mark)] if output["name"].endswith(mark) else output["name"]


def placement_of(output):
    return PLACEMENTS.get(output.get("placement"), "–")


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
    """For each file: its bins, and for each contender the median GB/s over
    each bin and the median Dirty + Writeback GiB at each bin's end."""
    found = {}
    for file, by in data["fill"].items():
        bins = fill_bins(data["fill_volume"][file])
        rates, dirt = {}, {}
        for label, curves in by.items():
            kept = [c for c in curves if not c["missing"]]
            per_round = [fill_rates(c, bins) for c in kept]
            rates[label] = [median([r[i] / 1e9 for r in per_round if r[i]])
                            for i in range(len(bins))]
            dirt[label] = [median([d for d in (dirty_at(c, hi) for c in kept) if d is not None])
                           for _, hi in bins]
        found[file] = {"bins": bins, "rates": rates, "dirty": dirt}
    return found


def sized(data):
    """What each kind of output the run measured moves or lasts, and what is timed."""
    keys = {o["key"] for o in data["outputs"]}
    channels, null = bool(keys - {"null", "disk", "tmpfs"}), "null" in keys
    found = []
    if "warmup" in data and (channels or null):
        streams = " or ".join(w for w, there in (("pipe or socket", channels), ("/dev/null", null))
                              if there)
        found.append(f"each {streams} run streams {data['warmup']:g} s first, then is timed "
                     f"for {data['seconds']:g} s")
    else:
        # Older records: a volume through each channel, a time into /dev/null.
        if channels:
            found.append(f"each pipe or socket run moves {data['volume'] // MIB} MiB, timed "
                         "from the writer's start to the reader's end")
        if null:
            found.append(f"each /dev/null run lasts {data['seconds']:g} s, by the kernel's count")
    if keys & {"disk", "tmpfs"}:
        found.append(f"each file run writes {data['file_volume'] // MIB} MiB, timed to the end "
                     "of its fsync")
    text = "; ".join(found)
    return text[:1].upper() + text[1:] + "." if text else ""


# Medians of pair-by-pair ratios, their bootstrap intervals, and verdicts.

RESAMPLES = 2000


def median(values):
    return statistics.median(values) if values else None


def ratios(runs, reference, key="rate"):
    """Pair-by-pair ratios within each round, leaving out rounds where either
    could not be measured."""
    return [a[key] / b[key] for a, b in zip(runs, reference)
            if a.get(key) is not None and b.get(key) is not None and b[key] != 0]


def interval(values, seed, level=0.95):
    """Bootstrap interval of the median: the rounds resampled with replacement.
    The same seed gives the same interval, so a redrawn run shows what it showed."""
    if len(values) < 2:
        return None
    rng = random.Random(seed)
    medians = sorted(statistics.median(rng.choices(values, k=len(values)))
                     for _ in range(RESAMPLES))
    tail = (1 - level) / 2
    return medians[int(tail * RESAMPLES)], medians[int((1 - tail) * RESAMPLES) - 1]


def summarize(values, seed):
    """The one ratio summary: median, 95 % interval (None below two rounds), count."""
    return dict(summary_of(tuple(values), seed))


@functools.lru_cache(maxsize=None)
def summary_of(values, seed):
    # The tables, the summary and the charts all ask for the
    # same pairs: each bootstrap is drawn once.
    return tuple({"median": median(values), "interval": interval(values, seed),
                  "n": len(values)}.items())


def ratio_summary(runs, reference, seed, key="rate"):
    return summarize(ratios(runs, reference, key), seed)


# What a verdict says where the interval lies above 1, and where below: a
# rate is better higher, a time or a size lower.
WORDS = {"rate": ("faster", "slower"), "pipe": ("slower", "quicker"),
         "full": ("slower", "quicker"), "maxrss": ("larger", "smaller")}


def verdict(summary, key="rate"):
    """Faster or slower (quicker, smaller…) when the whole interval is on one
    side of 1; when it straddles 1, level if it keeps within 10 % of it, else
    not resolved (on this machine, by these rounds). With a single round the
    median alone decides."""
    m = summary["median"]
    if m is None:
        return "–"
    lo, hi = summary["interval"] or (m, m)
    above, below = WORDS[key]
    if lo > 1:
        return above
    if hi < 1:
        return below
    return "level" if 0.9 <= lo and hi <= 1.1 else "not resolved"

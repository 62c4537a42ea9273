"""What a run says: its tables on standard output, its summary, and the
tables of verdicts across runs that bench/README shows."""

import dataclasses
import os
import textwrap

from records import (BARE, GIB, HELLO, HELLO_SHARED, HELLO_STATIC, MODES, PEERS, RUST, SHORT,
                     WORD, YES, base_name, counted, environment_name, fill_medians, Loop, loops,
                     median, placement_of, ratio_summary, ratios, sized, verdict)


def fmt(value, layout):
    return "–" if value is None else format(value, layout)


def spread(values, layout):
    """median (min–max) of plain values."""
    if not values:
        return "–"
    return f"{fmt(median(values), layout)} ({fmt(min(values), layout)}–{fmt(max(values), layout)})"


def cell(summary, layout=".2f"):
    """A ratio summary as 'median [low–high]'."""
    if summary["median"] is None:
        return "–"
    if summary["interval"] is None:
        return fmt(summary["median"], layout)
    lo, hi = summary["interval"]
    return f"{fmt(summary['median'], layout)} [{fmt(lo, layout)}–{fmt(hi, layout)}]"


def escape(label):
    return label.replace("|", "\\|")


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + " --- |" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def values(runs, key):
    return [x[key] for x in runs if x.get(key) is not None]


def largest(runs, key):
    found = values(runs, key)
    return str(max(found)) if found else "–"


def heading(data):
    lines = [f"- {line}" for line in system(data)]
    lines += [f"- started {data['started']}; seed {data['seed']}; load average "
              f"{data['load'][0]} before, {data['load'][1]} after", ""]
    if data["kind"] != "startup" and data["outputs"]:
        lines += [f"Rounds: {data['rounds']}. {sized(data)}", ""]
    lines += [f"({note})\n" for note in data["notes"]]
    return "\n".join(lines)


def system(data):
    """The commit, the system and the machine, a line each, as far as the record holds them."""
    lines = [f"commit: {data['commit']}"] if data.get("commit") else []
    if data.get("system"):
        found = data["system"]
        lines.append(f"system: {found['os']}; Linux {found['kernel']}; {found['cpu']}")
    return lines + [f"machine: {data['machine']}"]


def is_channel(output):
    """A pipe or socket, with a reader at the far end."""
    return output["kind"] != "other"


# The kinds of output, as the note over the tables names them.
PLURALS = {"pipe": "pipes", "unix stream": "stream sockets", "unix datagram": "datagram sockets",
         "tcp": "TCP", "other": "/dev/null and files"}


def comparison_tables(data):
    kinds = {}
    for output in data["outputs"]:
        kinds.setdefault(data["blocks"][output["kind"]], {})[PLURALS[output["kind"]]] = None
    # Once for all the tables below.
    parts = ["hello writes " + "; ".join(f"{size}-byte blocks into {' and '.join(names)}"
                                         for size, names in kinds.items()) +
             "; so does the bare write(2) loop. [95 %]: the bootstrap 95 % interval of the "
             "median ratio. B/write and B/read are the kernel's counts over each run, bytes "
             "over calls; – where the calls carried less than half the bytes, as when a "
             "program splices. Beneath each output's rates, what each contender cost.\n"]
    for output in data["outputs"]:
        parts += output_tables(data, output)
    return "\n".join(parts)


def output_tables(data, output):
    """An output's rates, then what each contender cost there, and why any run is left out."""
    seed, by = data["seed"], data["results"][output["name"]]
    channel = is_channel(output)
    is_file = output["key"] in ("disk", "tmpfs")
    rates = ["contender", "GB/s (min–max)", "× yes hello [95 %]", "× bare write(2) [95 %]",
             "× word-by-word", "B/write"] + (["B/read"] if channel else [])
    costs = ["contender"]
    if is_file:
        costs += ["GB/s before fsync", "Dirty + Writeback MiB before", "… after fsync"]
    costs += ["CPU s/GiB"] + (["reader CPU s/GiB"] if channel else []) + ["peak RSS KiB"]
    costs += ["reader peak RSS KiB"] if channel else []
    reasons, rate_rows, cost_rows = {}, [], []
    for label, runs in by.items():
        named = escape(label)
        for why in dict.fromkeys(x["missing"] for x in runs if x["missing"]):
            mark, who = reasons.setdefault(why, (footnote(len(reasons)), []))
            who.append(f"{label} in {sum(x['missing'] == why for x in runs)} of {len(runs)}")
            named += f" {mark}"
        row = [named, spread([v / 1e9 for v in values(runs, "rate")], ".2f"),
               cell(ratio_summary(runs, by[YES], seed)),
               cell(ratio_summary(runs, by[BARE], seed)),
               fmt(median(ratios(runs, by[WORD])), ".1f"),
               fmt(median(values(runs, "write_size")), ".0f")]
        if channel:
            sizes = values(runs, "read_size")
            row.append(fmt(median(sizes), ".0f") if sizes else "splice")
        rate_rows.append(row)
        row = [named]
        if is_file:
            row.append(fmt(median([v / 1e9 for v in values(runs, "cached_rate")]), ".2f"))
            for when in ("meminfo_before", "meminfo_after"):
                row.append(spread([(x[when]["Dirty"] + x[when]["Writeback"]) / 1024
                                   for x in runs if x.get(when)], ".0f"))
        row.append(fmt(median(values(runs, "cpu")), ".3f"))
        if channel:
            row.append(fmt(median(values(runs, "reader_cpu")), ".3f"))
        row.append(largest(runs, "rss"))
        if channel:
            row.append(largest(runs, "reader_rss"))
        cost_rows.append(row)
    parts = [f"#### {output['name']}\n", table(rates, rate_rows), table(costs, cost_rows)]
    for why, (mark, who) in reasons.items():
        parts.append(f"{mark} {why}: {', '.join(who)} rounds; those rounds are left out of "
                     "the figures.\n")
    return parts


def footnote(n):
    return "†‡§¶"[n] if n < 4 else f"[{n + 1}]"


def fill_table(data):
    if not data.get("fill"):
        return ""
    sizes = ", ".join(f"{v / GIB:.1f} GiB on the {p}" for p, v in data["fill_volume"].items())
    parts = [f"#### Rate against bytes written, without fsync "
             f"({counted(data['fill_rounds'], 'round')})\n",
             f"Each run fills a new file ({sizes}); GB/s over each sixteenth of it, median "
             "of the rounds. Where the page cache stops taking the bytes, the rate falls to "
             "what lies beneath. Dirty is the machine's Dirty + Writeback memory (/proc/meminfo) "
             "when the file reached the stretch's end, while hello wrote it.\n"]
    for file, found in fill_medians(data).items():
        by, bins = found["rates"], found["bins"]
        labels = list(by)
        # tmpfs pages are never dirty: nothing lies beneath them.
        disk = file.startswith("disk")
        rows = []
        for i, (lo, hi) in enumerate(bins):
            row = [f"{lo / GIB:.2f}–{hi / GIB:.2f}"]
            row += [fmt(by[label][i], ".2f") for label in labels]
            if HELLO in by and YES in by and by[HELLO][i] and by[YES][i]:
                row.append(fmt(by[HELLO][i] / by[YES][i], ".2f"))
            else:
                row.append("–")
            if disk:
                row.append(fmt(found["dirty"].get(HELLO, [None] * len(bins))[i], ".2f"))
            rows.append(row)
        parts.append(f"{file}:\n")
        parts.append(table(["GiB written"] + [f"{escape(x)} GB/s" for x in labels] +
                           ["hello ÷ yes hello"] + (["Dirty GiB"] if disk else []), rows))
    return "\n".join(parts)


def comparison_report(data):
    parts = [heading(data)]
    if data["outputs"]:
        parts.append(comparison_tables(data))
    return "\n".join(parts + [fill_table(data)])


def sweep_report(data):
    seed, parts = data["seed"], [heading(data)]
    results = data["results"]
    parts.append("Median × yes hello of the pair-by-pair ratios within a round, with its "
                 "bootstrap 95 % interval; the bare write loop is the ceiling for each block "
                 "size and offset. A table for each output, a column for each placement.\n")
    found = loops(data)
    for name, outputs in by_base_name(data).items():
        rows = []
        for label in next(iter(results.values())):
            if label == YES:
                continue
            loop = found[label]
            rows.append([str(loop.block or "–"), "–" if loop.offset is None else str(loop.offset),
                         loop.title()] +
                        [cell(ratio_summary(results[o["name"]][label], results[o["name"]][YES],
                                            seed)) for o in outputs])
        parts.append(f"#### {escape(name)}\n\n" + table(
            ["block B", "offset B", "writer"] + [placement_of(o) for o in outputs], rows))
    parts.append(block_table(data))
    parts.append(offset_table(data))
    return "\n".join(parts)


def by_base_name(data):
    """The outputs by name, each with its placements."""
    found = {}
    for output in data["outputs"]:
        found.setdefault(base_name(output), []).append(output)
    return found


def judged(runs, base, seed):
    """'median [interval] verdict', pair by pair."""
    summary = ratio_summary(runs, base, seed)
    return f"{cell(summary)} {verdict(summary)}"


def block_table(data):
    """Each block against the pipe's block (hello's), unbuffered cout, pair by
    pair, at the program's own offset (or wherever the run put them)."""
    results, seed = data["results"], data["seed"]
    by_loop = {loop: name for name, loop in loops(data).items()}
    base = by_loop.get(Loop("cout", data["blocks"]["pipe"], "none", data.get("offset")))
    if base is None:
        return ""
    rows = []
    for output in data["outputs"]:
        by = results[output["name"]]
        for loop, label in by_loop.items():
            if (loop.writer, loop.buffering, loop.offset) != ("cout", "none", data.get("offset")) \
                    or label == base:
                continue
            rows.append([escape(base_name(output)), placement_of(output), str(loop.block),
                         judged(by[label], by[base], seed)])
    if not rows:
        return ""
    return (f"#### Each block against {data['blocks']['pipe']} bytes (unbuffered cout)\n\n"
            "Pair-by-pair ratio within a round, median [95 % interval]: faster or slower "
            "only where the interval leaves out 1, level where it keeps within 10 % of 1, "
            "else not resolved.\n\n" + table(["output", "placement", "block B",
                                              f"× {data['blocks']['pipe']} B"], rows))


def choice_table(data):
    """Each block against yes hello, unbuffered cout at hello's offset, one
    row an output and placement: where a block is behind and where ahead."""
    results, seed = data["results"], data["seed"]
    by_block = {loop.block: name for name, loop in loops(data).items()
                if (loop.writer, loop.buffering, loop.offset) == ("cout", "none", data.get("offset"))}
    if not by_block:
        return ""
    rows = []
    for output in data["outputs"]:
        by, cells = results[output["name"]], []
        for label in [by_block[b] for b in sorted(by_block)] + [HELLO]:
            summary = ratio_summary(by[label], by[YES], seed)
            mark = {"faster": " +", "slower": " −"}.get(verdict(summary), "") \
                if summary["interval"] else ""
            cells.append(fmt(summary["median"], ".2f") + mark if summary["median"] else "–")
        rows.append([SHORT.get(output["key"], base_name(output)), placement_of(output)] + cells)
    return ("#### Each block against yes hello (unbuffered cout)\n\n"
            "Median of the pair-by-pair ratios within a round; + where the 95 % interval is "
            "above 1, − where it is below.\n\n"
            + table(["output", "placement"] + [str(b) for b in sorted(by_block)]
                    + [f"hello ({data['blocks']['pipe']}, {data['blocks']['other']})"], rows))


def offset_table(data):
    """Each offset against a block that starts on a page boundary, for each
    block and writer; and hello itself against offset 0 of its own block."""
    results, seed = data["results"], data["seed"]
    by_loop = {loop: name for name, loop in loops(data).items()}
    offsets = sorted({loop.offset for loop in by_loop if loop.offset is not None})
    if len(offsets) < 2 or offsets[0] != 0:
        return ""
    rows = []
    for output in data["outputs"]:
        by = results[output["name"]]
        block = data["blocks"][output["kind"]]
        for loop, label in by_loop.items():
            if loop.offset in (None, 0):
                continue
            at_zero = by_loop[dataclasses.replace(loop, offset=0)]
            rows.append([escape(base_name(output)), placement_of(output), str(loop.block),
                         loop.title(), str(loop.offset), judged(by[label], by[at_zero], seed)])
        own = by_loop.get(Loop("cout", block, "none", 0))
        if own:
            rows.append([escape(base_name(output)), placement_of(output), str(block),
                         "hello itself", str(data.get("offset", "–")),
                         judged(by[HELLO], by[own], seed)])
    return ("#### Each offset against offset 0\n\n"
            "Pair-by-pair ratio within a round against the same block and writer starting "
            "on a page boundary, median [95 % interval], judged as above; the hello rows "
            "set hello itself against unbuffered cout of its own block there at offset "
            "0.\n\n" + table(["output", "placement", "block B", "writer", "offset B", "× offset 0"], rows))


def in_environment(results, environment):
    """The results of the runs made in one environment."""
    return {label: [x for x in runs if x.get("environment", {}) == environment]
            for label, runs in results.items()}


def startup_tables(data):
    parts = [heading(data),
             f"Rounds: {data['rounds']}; {data['starts']} starts of each contender per round, "
             "mode and environment, the contenders in shuffled turns; a round's figure is the "
             "median of its starts; ratios are pair by pair within a round. The timer runs on "
             f"{'another CPU than' if data.get('timer', 'other') == 'other' else 'the CPU of'} "
             "the program it starts.\n",
             "µs to the first 12 bytes through a pipe, or to exit into /dev/full. "
             "Memory is taken while each sleeps in a write to a full pipe; private is "
             "Private_Clean + Private_Dirty of /proc/PID/smaps_rollup. \"does not end\": "
             "still running 5 s after its start into /dev/full, as it goes on writing "
             "after a failed write.\n"]
    for environment in data["environments"]:
        parts.append(startup_table(data, in_environment(data["results"], environment),
                                   environment_name(environment)))
    return "\n".join(parts)


def startup_table(data, results, where):
    seed, times, sizes = data["seed"], [], []
    for label, runs in results.items():
        row = [escape(label)]
        for mode in MODES:
            taken = values(runs, mode)
            row.append(fmt(median(taken) * 1e6, ".0f") if taken else "does not end")
            row.append(cell(ratio_summary(runs, results[YES], seed, mode)))
        times.append(row)
        sizes.append([escape(label)] + [largest(runs, key) for key in ("maxrss", "hwm", "private")])
    header = ["contender"]
    for mode in MODES:
        header += [f"µs {MEASURES[mode]}", "× yes hello [95 %]"]
    return (f"#### Start-up and memory, {where}\n\n" + table(header, times) + "\n" +
            table(["contender", "peak RSS KiB (ru_maxrss)", "VmHWM KiB", "private KiB"], sizes))


def best_peer(by, label, seed, key="rate", lowest=False):
    """The peer hello (or label) fares worst against here, pair by pair: the
    fastest, or for time and memory the smallest, among those with a figure
    here; with its summary, and each peer without one with why it has none."""
    best, lacking = None, []
    for peer in (YES,) + PEERS:
        if peer not in by:
            continue
        summary = ratio_summary(by[label], by[peer], seed, key)
        if summary["median"] is None:
            lacking.append((peer, why_not(by[peer], key)))
        elif best is None or (summary["median"] > best[1]["median"] if lowest
                              else summary["median"] < best[1]["median"]):
            best = (peer, summary)
    return best, lacking


def why_not(runs, key):
    """Why a contender has no figure for key."""
    reasons = list(dict.fromkeys(x["missing"] for x in runs if x.get("missing")))
    if reasons:
        return "; ".join(reasons)
    if key == "full":
        return "does not end (it writes on after a failed write)"
    return "no figure"


class Footnotes:
    """A mark for each reason a peer has no figure, the same reason the same mark."""

    def __init__(self):
        self.marks = {}

    def cells(self, best, lacking):
        peer, summary = best or ("–", None)
        marks = " ".join(self.marks.setdefault(why, footnote(len(self.marks))) for why in lacking)
        return [escape(peer) + (f" {marks}" if marks else ""), cell(summary) if summary else "–"]

    def text(self):
        return "".join(f"{mark} {escape(peer)} has no figure there: {why}.\n"
                       for (peer, why), mark in self.marks.items())


def summary_table(found):
    """A run's summary from its records by kind: hello against yes hello and
    the best peer, output by output and placement by placement, then start-up
    and memory environment by environment; for a sweep, each block and each
    offset against the pipe's block at offset 0."""
    comparison, startup, sweep = (found.get(kind) for kind in ("comparison", "startup", "sweep"))
    sweep_text = "\n".join(filter(None, [choice_table(sweep) if sweep and "warmup" in sweep
                                         else "", block_table(sweep), offset_table(sweep),
                                         run_lines([sweep])])) if sweep else ""
    if not (comparison or startup):
        return sweep_text
    text = ("Median of the pair-by-pair ratios within a round, with its bootstrap 95 % "
            "interval. The best peer is, of yes hello and the other peers with a figure "
            "there, the one hello fares worst against: the fastest for throughput, the "
            "quickest or smallest for start-up and memory; a mark beside it names a peer "
            "without a figure there, and why.\n\n")
    if comparison and comparison["outputs"]:
        seed, rows, notes = comparison["seed"], [], Footnotes()
        for output in comparison["outputs"]:
            by = comparison["results"][output["name"]]
            rows.append([base_name(output), placement_of(output),
                         cell(ratio_summary(by[HELLO], by[YES], seed)),
                         *notes.cells(*best_peer(by, HELLO, seed))])
        text += "Throughput, higher is faster:\n\n" + table(
            ["output", "placement", "hello × yes hello", "best peer", "hello × best peer"],
            rows) + "\n" + notes.text() + "\n"
    if startup:
        seed, rows, notes = startup["seed"], [], Footnotes()
        by_environment = [(environment_name(e), in_environment(startup["results"], e))
                          for e in startup["environments"]]
        for key, what in MEASURES.items():
            for label in (HELLO, HELLO_STATIC, HELLO_SHARED):
                for where, by in by_environment:
                    if label in by:
                        rows.append([what, escape(label), SHORT.get(where, where),
                                     cell(ratio_summary(by[label], by[YES], seed, key)),
                                     *notes.cells(*best_peer(by, label, seed, key, lowest=True))])
        text += "Start-up and memory, lower is quicker and smaller:\n\n" + table(
            ["measure", "program", "environment", "× yes hello", "best peer", "× best peer"],
            rows) + "\n" + notes.text() + "\n"
    text += run_lines([d for d in (comparison, startup) if d])
    return text + ("\n" + sweep_text if sweep_text else "")


def run_lines(datas):
    """Each record's command and start, then the system once if they share it."""
    lines = [f"- {d['kind']}: {d['command']}; started {d['started']}"
             + (f". {sized(d)}" if d["kind"] != "startup" and d["outputs"] else "") for d in datas]
    systems = [system(d) for d in datas]
    if all(x == systems[0] for x in systems):
        lines += [f"- {line}" for line in systems[0]]
    else:
        lines += [f"- {d['kind']}: {line}" for d, found in zip(datas, systems) for line in found]
    return "".join(line + "\n" for line in lines)


def in_order(lists):
    """The items of several lists, each once, in the order first met."""
    return list(dict.fromkeys(x for items in lists for x in items))


def report(data):
    if data["kind"] == "sweep":
        return fitted(sweep_report(data))
    if data["kind"] == "startup":
        return fitted(startup_tables(data))
    return fitted(comparison_report(data))


def fitted(text, width=100):
    """Prose wrapped to width, so that a run's output reads in a terminal; tables and
    headings as they are."""
    lines = []
    for line in text.split("\n"):
        if len(line) <= width or line.startswith(("|", "#")):
            lines.append(line)
            continue
        lines += textwrap.wrap(line, width, subsequent_indent="  " if line.startswith("- ") else "",
                               break_long_words=False, break_on_hyphens=False)
    return "\n".join(lines)


# Verdicts across runs: what bench/README shows, made from the committed runs.

MEASURES = {"pipe": "first 12 bytes", "full": "exit into /dev/full", "maxrss": "peak RSS"}


def throughput_rows(label, reference):
    def rows(data):
        for output in data["outputs"]:
            by = data["results"][output["name"]]
            if label in by and reference in by:
                yield ((SHORT.get(output["key"], base_name(output)), placement_of(output)),
                       "rate", by[label], by[reference])
    return rows


def offset_rows(data):
    """hello against unbuffered cout of its own block at offset 0."""
    by_loop = {loop: name for name, loop in loops(data).items()}
    for output in data["outputs"]:
        own = by_loop.get(Loop("cout", data["blocks"][output["kind"]], "none", 0))
        if own:
            by = data["results"][output["name"]]
            yield ((SHORT.get(output["key"]), placement_of(output)), "rate", by[HELLO], by[own])


def block_rows(data):
    """Each block against the pipe's, unbuffered cout at hello's offset."""
    by_loop = {loop: name for name, loop in loops(data).items()}
    base = by_loop.get(Loop("cout", data["blocks"]["pipe"], "none", data.get("offset")))
    for output in data["outputs"]:
        by = data["results"][output["name"]]
        for loop, label in by_loop.items():
            if base and label != base and (loop.writer, loop.buffering, loop.offset) == (
                    "cout", "none", data.get("offset")):
                yield ((SHORT.get(output["key"]), placement_of(output), str(loop.block)),
                       "rate", by[label], by[base])


def startup_rows(data):
    for key, what in MEASURES.items():
        for label in (HELLO, HELLO_STATIC, HELLO_SHARED):
            for environment in data["environments"]:
                by, where = in_environment(data["results"], environment), environment_name(environment)
                if label in by:
                    yield ((what, SHORT.get(label, label), SHORT.get(where, where)), key,
                           by[label], by[YES])


# Each table: the kind of run it reads, its header before the runs' columns,
# its rows, and which rows it shows: all, those some run resolves, or those
# every run agrees on; the others are named below it.
VERDICTS = {
    "hello/yes": ("comparison", ["output", "placement"], throughput_rows(HELLO, YES), "all"),
    "hello/rust": ("comparison", ["output", "placement"], throughput_rows(HELLO, RUST), "agreed"),
    "hello/bare": ("comparison", ["output", "placement"], throughput_rows(HELLO, BARE), "agreed"),
    "startup": ("startup", ["measure", "program", "environment"], startup_rows, "all"),
    "offsets": ("sweep", ["output", "placement"], offset_rows, "resolved"),
    "blocks": ("sweep", ["output", "placement", "block B"], block_rows, "resolved"),
}
UNRESOLVED = ("not resolved", "–")


def agreed(found, names):
    """One verdict where every run that has the row gives it, in bold; else
    each run's, in the order of the columns."""
    words = set(found.values())
    if words == {"–"}:
        return "not measured"
    if len(words) == 1:
        word = next(iter(words))
        if len(found) == 1:
            return f"{word} (one run)"
        return word if word in UNRESOLVED else f"**{word}**"
    return ", ".join(found.get(name, "–") for name in names)


def run_name(data):
    return os.path.basename(os.path.dirname(data["path"]))


def verdicts_table(datas, what):
    """Median [95 % interval] in each run and the verdict they agree on."""
    kind, header, rows_of, shows = VERDICTS[what]
    runs = [d for d in datas if d["kind"] == kind]
    names = [run_name(d) for d in runs]
    found = [{row: (key, ratio_summary(measured, reference, d["seed"], key))
              for row, key, measured, reference in rows_of(d)} for d in runs]
    # In the order of the run with the most rows, then any the others add.
    order = in_order(sorted(found, key=len, reverse=True))
    kept, hidden = [], []
    for row in order:
        words = {n: verdict(f[row][1], f[row][0]) for n, f in zip(names, found) if row in f}
        if (shows == "resolved" and set(words.values()) <= set(UNRESOLVED)) or (
                shows == "agreed" and (len(set(words.values())) > 1
                                       or set(words.values()) <= set(UNRESOLVED))):
            hidden.append(row)
            continue
        kept.append([escape(x) for x in row] +
                     [cell(f[row][1]) if row in f else "–" for f in found] + [agreed(words, names)])
    text = table(header + names + ["verdict"], kept)
    if hidden:
        text += ("\nThe other rows are not resolved in any run.\n" if shows == "resolved"
                 else "\nThe other rows have no verdict that every run gives.\n")
    return text

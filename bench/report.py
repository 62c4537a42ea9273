"""What a run says: its tables on standard output, its summary, and the
tables of verdicts across runs that bench/README shows."""

import dataclasses
import os

from contenders import (BARE, GIB, HELLO, HELLO_SHARED, HELLO_STATIC, MIB, MODES, PEERS,
                        PLACEMENTS, RUST, SHORT, WORD, YES, Loop, counted, environment_name,
                        loops)
from records import median, ratio_summary, ratios, verdict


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
    lines = [f"Machine: {data['machine']}", "",
             f"Started {data['started']}; seed {data['seed']}; load average "
             f"{data['load'][0]} before, {data['load'][1]} after.", ""]
    if data.get("commit"):
        lines += [f"Commit {data['commit']}; {data['system']['os']}.", ""]
    if data["kind"] != "startup" and "warmup" in data:
        lines += [f"Rounds: {data['rounds']}; {timing(data)}; file runs write "
                  f"{data['file_volume'] // MIB} MiB each, then fsync.", ""]
    elif data["kind"] != "startup":
        lines += [f"Rounds: {data['rounds']}; channel runs move {data['volume'] // MIB} MiB each; "
                  f"/dev/null runs last {data['seconds']} s each; file runs write "
                  f"{data['file_volume'] // MIB} MiB each, then fsync.", ""]
    lines += [f"({note})\n" for note in data["notes"]]
    return "\n".join(lines)


def is_channel(output):
    """A pipe or socket, with a reader at the far end."""
    return output["kind"] != "other"


# The kinds of output, as the note over the tables names them.
KINDS = {"pipe": "pipes", "unix stream": "stream sockets", "unix datagram": "datagram sockets",
         "tcp": "TCP", "other": "/dev/null and files"}


def comparison_tables(data):
    seed = data["seed"]
    kinds = {}
    for output in data["outputs"]:
        kinds.setdefault(data["blocks"][output["kind"]], {})[KINDS[output["kind"]]] = None
    # Once for all the tables below.
    parts = ["hello writes " + "; ".join(f"{size}-byte blocks into {' and '.join(names)}"
                                         for size, names in kinds.items()) +
             "; so does the bare write(2) loop. B/write and B/read are the kernel's counts over "
             "each run, bytes over calls; – where the calls carried less than half the bytes, "
             "as when a program splices.\n"]
    for output in data["outputs"]:
        name = output["name"]
        by = data["results"][name]
        channel = is_channel(output)
        is_file = output["key"] in ("disk", "tmpfs")
        parts.append(f"#### {name}\n")
        header = ["contender", "GB/s, median (min–max)", "× yes hello [95 % interval]",
                  "× bare write(2) [95 % interval]", "× word-by-word", "B/write"]
        if channel:
            header.append("B/read")
        if is_file:
            header += ["GB/s before fsync", "Dirty + Writeback MiB before", "… after fsync"]
        header += ["CPU s/GiB"] + (["reader CPU s/GiB"] if channel else []) + ["peak RSS KiB"]
        header += ["reader peak RSS KiB"] if channel else []
        reasons, rows = {}, []
        for label, runs in by.items():
            shown = escape(label)
            for why in dict.fromkeys(x["missing"] for x in runs if x["missing"]):
                mark, who = reasons.setdefault(why, ("†‡§¶"[len(reasons) % 4], []))
                who.append(f"{label} in {sum(x['missing'] == why for x in runs)} of {len(runs)}")
                shown += f" {mark}"
            row = [shown, spread([v / 1e9 for v in values(runs, "rate")], ".2f"),
                   cell(ratio_summary(runs, by[YES], seed)),
                   cell(ratio_summary(runs, by[BARE], seed)),
                   fmt(median(ratios(runs, by[WORD])), ".1f"),
                   fmt(median(values(runs, "write_size")), ".0f")]
            if channel:
                sizes = values(runs, "read_size")
                row.append(fmt(median(sizes), ".0f") if sizes else "splice")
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
            rows.append(row)
        parts.append(table(header, rows))
        for why, (mark, who) in reasons.items():
            parts.append(f"{mark} {why}: {', '.join(who)} rounds; those rounds are left out of "
                         "the figures.\n")
    return "\n".join(parts)


def targets(data):
    """The aims, each met, missed or indistinguishable on its interval."""
    results, seed, rows = data["results"], data["seed"], []

    def target(what, summary, wanted, at_most=False):
        rows.append([what, f"{'≤' if at_most else '≥'} {wanted:g}", cell(summary),
                     verdict(summary, wanted, at_most)])

    for output in data["outputs"]:
        name, by = output["name"], results[output["name"]]
        wanted = {"null": 5, "disk": 1.1, "tmpfs": 1.1}.get(output["key"], 1)
        target(f"{name}: hello ÷ yes hello", ratio_summary(by[HELLO], by[YES], seed), wanted)
        target(f"{name}: hello ÷ bare write(2) loop", ratio_summary(by[HELLO], by[BARE], seed),
               0.95)
        if output["key"] == "read":
            target(f"{name}: hello ÷ word-by-word loop",
                   ratio_summary(by[HELLO], by[WORD], seed), 10)
        target(f"{name}: CPU s/GiB, hello ÷ yes hello",
               ratio_summary(by[HELLO], by[YES], seed, "cpu"), 1, at_most=True)
    return "#### Targets\n\n" + table(["target", "wanted", "measured [95 % interval]", "verdict"],
                                      rows)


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
    for place, found in fill_medians(data).items():
        by, bins = found["rates"], found["bins"]
        labels = list(by)
        # tmpfs pages are never dirty: nothing lies beneath them.
        disk = place.startswith("disk")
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
        parts.append(f"{place}:\n")
        parts.append(table(["GiB written"] + [f"{escape(x)} GB/s" for x in labels] +
                           ["hello ÷ yes hello"] + (["Dirty GiB"] if disk else []), rows))
    return "\n".join(parts)


def comparison_report(data):
    parts = [heading(data)]
    if data["outputs"]:
        parts += [comparison_tables(data), targets(data)]
    return "\n".join(parts + [fill_table(data)])


def sweep_report(data):
    seed, parts = data["seed"], [heading(data)]
    results = data["results"]
    parts.append("Median × yes hello of the pair-by-pair ratios within a round, with its "
                 "bootstrap 95 % interval; the bare write loop is the ceiling for each block "
                 "size and offset.\n")
    names = [o["name"] for o in data["outputs"]]
    found = loops(data)
    rows = []
    for label in next(iter(results.values())):
        if label == YES:
            continue
        loop = found[label]
        rows.append([str(loop.block or "–"), "–" if loop.offset is None else str(loop.offset),
                     loop.title()] +
                    [cell(ratio_summary(results[n][label], results[n][YES], seed)) for n in names])
    parts.append(table(["block B", "offset B", "writer"] + names, rows))
    parts.append(block_table(data))
    parts.append(offset_table(data))
    return "\n".join(parts)


def against(runs, base, seed):
    """'median [interval] faster|slower|level|not resolved', pair by pair."""
    summary = ratio_summary(runs, base, seed)
    found = verdict(summary, 1)
    return f"{cell(summary)} {({'met': 'faster', 'missed': 'slower'}).get(found.split(' (')[0], found)}"


def block_table(data):
    """Each block against the pipe's block (hello's), unbuffered cout, pair by
    pair, at the program's own offset (or wherever the run put them)."""
    results, seed = data["results"], data["seed"]
    by_loop = {loop: name for name, loop in loops(data).items()}
    base = by_loop.get(Loop("cout", data["blocks"]["pipe"], "none", data.get("offset")))
    names = [o["name"] for o in data["outputs"]]
    if base is None:
        return ""
    rows = []
    for loop, label in by_loop.items():
        if (loop.writer, loop.buffering, loop.offset) != ("cout", "none", data.get("offset")) \
                or label == base:
            continue
        rows.append([str(loop.block)] + [against(results[n][label], results[n][base], seed)
                                         for n in names])
    if not rows:
        return ""
    return (f"#### Each block against {data['blocks']['pipe']} bytes (unbuffered cout)\n\n"
            "Pair-by-pair ratio within a round, median [95 % interval]: faster or slower "
            "only where the interval leaves out 1, level where it keeps within 10 % of 1, "
            "else not resolved.\n\n" + table(["block B"] + names, rows))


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
            found = verdict(summary, 1).split(" (")[0]
            mark = {"met": " +", "missed": " −"}.get(found, "") if summary["interval"] else ""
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
            rows.append([escape(output["name"]), str(loop.block), loop.title(), str(loop.offset),
                         against(by[label], by[at_zero], seed)])
        own = by_loop.get(Loop("cout", block, "none", 0))
        if own:
            rows.append([escape(output["name"]), str(block), "hello itself",
                         str(data.get("offset", "–")), against(by[HELLO], by[own], seed)])
    return ("#### Each offset against offset 0\n\n"
            "Pair-by-pair ratio within a round against the same block and writer starting "
            "on a page boundary, median [95 % interval], judged as above; the hello rows "
            "set hello itself against unbuffered cout of its own block there at offset "
            "0.\n\n" + table(["output", "block B", "writer", "offset B", "× offset 0"], rows))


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
             "Memory is taken while each sleeps in a write to a full pipe; private is "
             "Private_Clean + Private_Dirty of /proc/PID/smaps_rollup. \"does not end\": "
             "still running 5 s after its start into /dev/full, as it goes on writing "
             "after a failed write.\n"]
    for environment in data["environments"]:
        parts.append(startup_table(data, in_environment(data["results"], environment),
                                   environment_name(environment)))
    return "\n".join(parts)


def startup_table(data, results, where):
    seed, parts = data["seed"], []
    rows = []
    for label, runs in results.items():
        row = [escape(label)]
        for mode in MODES:
            taken = values(runs, mode)
            row.append(fmt(median(taken) * 1e6, ".0f") if taken else "does not end")
            row.append(cell(ratio_summary(runs, results[YES], seed, mode)))
        row += [largest(runs, key) for key in ("maxrss", "hwm", "private")]
        rows.append(row)
    header = ["contender"]
    for mode, what in MODES.items():
        header += [f"µs {what}", "× yes hello [95 % interval]"]
    header += ["peak RSS KiB (ru_maxrss)", "VmHWM KiB", "private KiB"]
    parts.append(f"#### Start-up and memory, {where}\n\n" + table(header, rows))
    target_rows = []
    for label, time_aim, rss_aim in ((HELLO, 1.10, 1.5), (HELLO_STATIC, 0.9, 1.1)):
        if label not in results:
            continue
        for mode, what in MODES.items():
            summary = ratio_summary(results[label], results[YES], seed, mode)
            target_rows.append([f"{label}: start-up {what}, × yes hello", f"≤ {time_aim:g}",
                                cell(summary), verdict(summary, time_aim, at_most=True)])
        summary = ratio_summary(results[label], results[YES], seed, "maxrss")
        target_rows.append([f"{label}: peak RSS, × yes hello", f"≤ {rss_aim:g}", cell(summary),
                            verdict(summary, rss_aim, at_most=True)])
    parts.append(f"#### Start-up targets, {where}\n\n" +
                 table(["target", "wanted", "measured [95 % interval]", "verdict"], target_rows))
    return "\n".join(parts)


def base_name(output):
    """An output's name without the mark of its placement."""
    mark = f" [{PLACEMENTS.get(output.get('placement'), '')}]"
    return output["name"][:-len(mark)] if output["name"].endswith(mark) else output["name"]


def placement_of(output):
    return PLACEMENTS.get(output.get("placement"), "–")


def best_peer(by, label, seed, key="rate", lowest=False):
    """The peer hello (or label) fares worst against here, pair by pair: the
    fastest, or for time and memory the smallest, among those with a figure
    here; with its summary, and why each peer without one has none."""
    best, lacking = None, []
    for peer in (YES,) + PEERS:
        if peer not in by:
            continue
        summary = ratio_summary(by[label], by[peer], seed, key)
        if summary["median"] is None:
            lacking.append(f"{escape(peer)}: {why_not(by[peer], key)}")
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


def peer_cells(best, lacking):
    peer, summary = best or ("–", None)
    return [escape(peer), cell(summary) if summary else "–", "; ".join(lacking) or "–"]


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
            "quickest or smallest for start-up and memory; peers without a figure there are "
            "named with the reason.\n\n")
    if comparison and comparison["outputs"]:
        seed, rows = comparison["seed"], []
        for output in comparison["outputs"]:
            by = comparison["results"][output["name"]]
            rows.append([base_name(output), placement_of(output),
                         cell(ratio_summary(by[HELLO], by[YES], seed)),
                         *peer_cells(*best_peer(by, HELLO, seed))])
        text += "Throughput, higher is faster:\n\n" + table(
            ["output", "placement", "hello × yes hello", "best peer", "hello × best peer",
             "peers not measured"], rows) + "\n"
    if startup:
        seed, rows = startup["seed"], []
        by_environment = [(environment_name(e), in_environment(startup["results"], e))
                          for e in startup["environments"]]
        measures = [(mode, f"start-up {what}") for mode, what in MODES.items()]
        for key, what in measures + [("maxrss", "peak RSS (ru_maxrss)")]:
            for label in (HELLO, HELLO_STATIC, HELLO_SHARED):
                for where, by in by_environment:
                    if label in by:
                        rows.append([what, escape(label), where,
                                     cell(ratio_summary(by[label], by[YES], seed, key)),
                                     *peer_cells(*best_peer(by, label, seed, key, lowest=True))])
        text += "Start-up and memory, lower is quicker and smaller:\n\n" + table(
            ["measure", "program", "environment", "× yes hello", "best peer", "× best peer",
             "peers not measured"], rows) + "\n"
    text += run_lines([d for d in (comparison, startup) if d])
    return text + ("\n" + sweep_text if sweep_text else "")


def timing(data):
    """How a record times its pipe, socket and /dev/null runs."""
    return (f"each pipe, socket and /dev/null run streams {data['warmup']:g} s first, "
            f"then is timed for {data['seconds']:g} s")


def run_lines(datas):
    return "".join(f"- {d['kind']}: {d['command']} ({d['started']}; {d['machine']}"
                   + (f"; {timing(d)}" if "warmup" in d and d["kind"] != "startup" else "")
                   + (f"; commit {d['commit']}" if d.get("commit") else "") + ")\n"
                   for d in datas)


def runs_table(datas):
    """Several runs side by side, × yes hello: how far they disagree. One
    table for each kind of run given, the pipes and sockets placement by
    placement, start-up environment by environment."""
    parts = []
    for kind in ("comparison", "sweep", "startup"):
        runs = [d for d in datas if d["kind"] == kind]
        if not runs:
            continue
        header = [f"run of {d['started']}" for d in runs]
        if kind == "startup":
            parts.append("#### Start-up and memory in separate runs, × yes hello "
                         "[95 % interval]\n\n" +
                         table(["measure", "contender", "environment"] + header,
                               startup_runs_rows(runs)))
        else:
            parts.append(f"#### The same outputs in separate {kind} runs, × yes hello "
                         "[95 % interval]\n\n" +
                         table(["output", "placement", "contender"] + header,
                               throughput_runs_rows(runs)))
    return "\n".join(parts) + "\n" + "".join(
        f"- {d['started']}: {d['command']}; load average {d['load'][0]} before, "
        f"{d['load'][1]} after\n" for d in datas)


def in_order(lists):
    """The items of several lists, each once, in the order first met."""
    return list(dict.fromkeys(x for items in lists for x in items))


def throughput_runs_rows(runs):
    """A row for each output, placement and contender that any run has;
    – where a run has none."""
    outputs = {}
    for d in runs:
        for output in d["outputs"]:
            outputs.setdefault((base_name(output), placement_of(output)), []).append(
                (d, output["name"]))
    rows = []
    for (name, placement), found in outputs.items():
        labels = in_order(d["results"][n] for d, n in found)
        for label in labels:
            if label == YES:
                continue
            cells = []
            for d in runs:
                by = next((d["results"][n] for e, n in found if e is d), {})
                cells.append(cell(ratio_summary(by[label], by[YES], d["seed"]))
                             if label in by and YES in by else "–")
            rows.append([name, placement, escape(label)] + cells)
    return rows


def startup_runs_rows(runs):
    """A row for each measure, contender and environment that any run has."""
    environments = in_order(map(environment_name, d["environments"]) for d in runs)
    labels = in_order(d["results"] for d in runs)
    rows = []
    for key, what in [(m, f"start-up {w}") for m, w in MODES.items()] + [("maxrss", "peak RSS")]:
        for label in labels:
            if label == YES:
                continue
            for where in environments:
                cells = []
                for d in runs:
                    by = {environment_name(e): in_environment(d["results"], e)
                          for e in d["environments"]}.get(where, {})
                    cells.append(cell(ratio_summary(by[label], by[YES], d["seed"], key))
                                 if label in by and YES in by else "–")
                rows.append([what, escape(label), where] + cells)
    return rows


def report(data):
    if data["kind"] == "sweep":
        return sweep_report(data)
    if data["kind"] == "startup":
        return startup_tables(data)
    return comparison_report(data)



# Verdicts across runs: what bench/README shows, made from the committed runs.

MEASURES = {"pipe": "first 12 bytes", "full": "exit into /dev/full", "maxrss": "peak RSS"}
# What a verdict says of each measure where the interval leaves out 1: better, worse.
WORDS = {"rate": ("faster", "slower"), "pipe": ("quicker", "slower"),
         "full": ("quicker", "slower"), "maxrss": ("smaller", "larger")}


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


def verdict_word(summary, key):
    found = verdict(summary, 1, at_most=key != "rate").split(" (")[0]
    better, worse = WORDS[key]
    return {"met": better, "missed": worse}.get(found, found)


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
    shown, hidden = [], []
    for row in order:
        words = {n: verdict_word(f[row][1], f[row][0]) for n, f in zip(names, found) if row in f}
        if (shows == "resolved" and set(words.values()) <= set(UNRESOLVED)) or (
                shows == "agreed" and (len(set(words.values())) > 1
                                       or set(words.values()) <= set(UNRESOLVED))):
            hidden.append(row)
            continue
        shown.append([escape(x) for x in row] +
                     [cell(f[row][1]) if row in f else "–" for f in found] + [agreed(words, names)])
    text = table(header + names + ["verdict"], shown)
    if hidden:
        text += ("\nThe other rows are not resolved in any run.\n" if shows == "resolved"
                 else "\nThe other rows have no verdict that every run gives.\n")
    return text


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

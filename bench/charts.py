"""The charts: gnuplot scripts and their data, drawn when gnuplot is installed."""

from contenders import BARE, BUSYBOX, HELLO, RUST, WORD, YES, YES_TR, loops
from files import fill_medians
from stats import ratio_summary
from units import GIB, counted

# The sweep's loops drawn, as (writer, buffering): the bare loop and unbuffered cout.
DRAWN = (("write", None), ("cout", "none"))

SVG_HEAD = """set terminal svg size {width},560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
"""

# Contender: colour and point type; hello stands out, yes hello is the black reference.
STYLES = {HELLO: ("#d62728", 7), YES: ("#000000", 5), YES_TR: ("#7f7f7f", 9),
          BUSYBOX: ("#ff7f0e", 11), RUST: ("#8c564b", 13), WORD: ("#9467bd", 15),
          BARE: ("#1f77b4", 4)}
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#17becf"]


def quote(text):
    return "'" + text.replace("'", "''") + "'"


def style(label, j):
    colour, point = STYLES.get(label, ("#17becf", 1 + j))
    return f"lw 2 pt {point} ps 1 lc rgb '{colour}'"


def rounds(data):
    return counted(data["rounds"], "round")


def triple(summary):
    """median, low, high; the median thrice without an interval."""
    m = summary["median"]
    lo, hi = summary["interval"] or (m, m)
    return f"{m:.4g} {lo:.4g} {hi:.4g}"


def comparison_chart(data):
    """Each contender's × yes hello per output, median and 95 % interval."""
    results, seed = data["results"], data["seed"]
    names = [o["name"] for o in data["outputs"]]
    labels = list(results[names[0]])
    width = 0.8 / len(labels)
    dat = ["# x, median, 95 % interval of × yes hello; one block per contender, in the order "
           "of the outputs: " + ", ".join(names)]
    notes = ""
    for j, label in enumerate(labels):
        dat.append(f"\n\n# {label}")
        for i, output in enumerate(names):
            x = i + (j - (len(labels) - 1) / 2) * width
            summary = ratio_summary(results[output][label], results[output][YES], seed)
            if summary["median"] is not None:
                dat.append(f"{x:.3f} {triple(summary)}")
            else:
                notes += (f"set label 'not measured' at {x:.3f},1 rotate by 90 center "
                          f"font ',10' textcolor rgb '{STYLES.get(label, ('#17becf',))[0]}'\n")
    # Names broken after the arrow, so that a dozen outputs fit side by side.
    tics = ", ".join('"' + n.replace(" → ", " →\\n").replace(", ", ",\\n") + f'" {i}'
                     for i, n in enumerate(names))
    plots = ", \\\n    ".join(
        f"data index {j} using 1:2:3:4 with yerrorbars {style(label, j)} title {quote(label)}"
        for j, label in enumerate(labels))
    gaps = "".join(f"set arrow from {i + 0.5},graph 0 to {i + 0.5},graph 1 nohead "
                   "lc rgb '#cccccc'\n" for i in range(len(names) - 1))
    script = (SVG_HEAD.format(width=max(1000, 130 * len(names) + 300)) + f"""set logscale y
set output 'comparison.svg'
data = 'comparison.dat'
set title {quote(f"{rounds(data)}; median and bootstrap 95 % interval of the pair-by-pair ratios")}
set ylabel '× yes hello (bytes per second)'
set xrange [-0.5:{len(names) - 0.5}]
set xtics ({tics}) scale 0 font ',11'
set bmargin 5
set key outside right top Left reverse
set arrow from -0.5,1 to {len(names) - 0.5},1 nohead dt 2 lc rgb '#888888'
{gaps}{notes}plot {plots}
""")
    return {"comparison": ("\n".join(dat) + "\n", script)}


def fill_chart(data):
    """GB/s against GiB written, for each place and contender."""
    medians = fill_medians(data)
    dat = ["# GiB written (middle of the stretch), median GB/s; one block per file and contender"]
    plots, index = [], 0
    for i, (place, found) in enumerate(medians.items()):
        for k, (label, rates) in enumerate(found["rates"].items()):
            dat.append(f"\n\n# {place}, {label}")
            dat += [f"{(lo + hi) / 2 / GIB:.3f} {r:.4g}"
                    for (lo, hi), r in zip(found["bins"], rates) if r is not None]
            plots.append(f"data index {index} using 1:2 with linespoints lw 2 "
                         f"pt {7 if k == 0 else 6} dt {1 if k == 0 else 2} "
                         f"lc rgb '{COLOURS[i % len(COLOURS)]}' title {quote(f'{place}, {label}')}")
            index += 1
    for place, found in medians.items():
        # tmpfs pages are never dirty: only the disk's line says anything.
        if place.startswith("disk") and HELLO in found["dirty"]:
            dat.append(f"\n\n# {place}, Dirty + Writeback GiB at the end of each stretch of hello's")
            dat += [f"{hi / GIB:.3f} {d:.4g}"
                    for (_, hi), d in zip(found["bins"], found["dirty"][HELLO]) if d is not None]
            plots.append(f"data index {index} using 1:2 axes x1y2 with lines lw 1 dt 3 "
                         f"lc rgb '#555555' title {quote(f'{place}: Dirty + Writeback GiB (right)')}")
            index += 1
    rounds_text = counted(data["fill_rounds"], "round")
    script = (SVG_HEAD.format(width=1000) + f"""set output 'fill.svg'
data = 'fill.dat'
set title {quote(f"{rounds_text}; median GB/s over each stretch, no fsync")}
set xlabel 'GiB written into a new file'
set ylabel 'GB/s'
set y2label 'GiB not yet on disk'
set y2tics
set yrange [0:]
set y2range [0:]
set key below Left reverse maxrows 3
plot {", ".join(plots)}
""")
    return {"fill": ("\n".join(dat) + "\n", script)}


def sweep_chart(data):
    """× yes hello against block size per output, for the bare loop and
    unbuffered cout; against the offset within a page when the sweep placed
    its blocks at more than one."""
    results = data["results"]
    names = [o["name"] for o in data["outputs"]]
    found = loops(data)
    labels = [x for x in results[names[0]] if x != YES and found[x].block]
    if len({found[x].offset for x in labels}) > 1:
        return offset_chart(data, labels, found)
    writers = [w for w in DRAWN if any((found[x].writer, found[x].buffering) == w for x in labels)]
    dat = ["# block size, median and 95 % interval of × yes hello; one block per output and writer"]
    plots, top = [], 1.0
    for i, output in enumerate(names):
        for k, writer in enumerate(writers):
            drawn = [x for x in labels if (found[x].writer, found[x].buffering) == writer]
            top = series(data, output, [(found[x].block, x) for x in drawn], dat, top)
            plots.append(f"data index {len(plots)} using 1:2:3:4 with yerrorlines lw 2 "
                         f"pt {7 if k == 0 else 6} dt {1 if k == 0 else 2} "
                         f"lc rgb '{COLOURS[i % len(COLOURS)]}' title {quote(f'{output}, {found[drawn[0]].title()}')}")
    sizes = sorted({found[x].block for x in labels})
    tics = ", ".join(f"'{s / 1024:.0f}' {s}" for s in sizes)
    mark = data["blocks"]["pipe"]
    script = (SVG_HEAD.format(width=1100) + f"""set logscale y
set output 'sweep.svg'
data = 'sweep.dat'
set title {quote(f"{rounds(data)}; median and bootstrap 95 % interval of the pair-by-pair ratios")}
set logscale x 2
set xlabel 'block size, KiB (whole words)'
set ylabel '× yes hello (bytes per second)'
set xtics ({tics})
set yrange [:{top * 2:.4g}]
set key outside right top Left reverse
set arrow from graph 0,first 1 to graph 1,first 1 nohead dt 2 lc rgb '#888888'
set arrow from {mark},graph 0 to {mark},graph 1 nohead dt 3 lc rgb '#888888'
set label 'hello into a pipe' at {mark},graph 0.95 left offset 0.5,0 textcolor rgb '#555555'
plot {", ".join(plots)}
""")
    return {"sweep": ("\n".join(dat) + "\n", script)}


def series(data, output, points, dat, top):
    """One line of the sweep's chart: (x, label) points of one output, as
    median and interval × yes hello; the highest interval's top so far."""
    results, seed = data["results"], data["seed"]
    dat.append(f"\n\n# {output}")
    for x, label in points:
        summary = ratio_summary(results[output][label], results[output][YES], seed)
        if summary["median"] is not None:
            dat.append(f"{x} {triple(summary)}")
            top = max(top, (summary["interval"] or (0, summary["median"]))[1])
    return top


def offset_chart(data, labels, found):
    """× yes hello against where the block starts within a page: unbuffered
    cout of the block hello writes into each output."""
    dat = ["# offset in the page, median and 95 % interval of × yes hello; one block per output"]
    plots, top = [], 1.0
    for i, output in enumerate(data["outputs"]):
        block = data["blocks"][output["kind"]]
        points = sorted((found[x].offset, x) for x in labels
                        if (found[x].block, found[x].writer, found[x].buffering)
                        == (block, "cout", "none"))
        if not points:
            continue
        top = series(data, output["name"], points, dat, top)
        plots.append(f"data index {len(plots)} using 1:2:3:4 with yerrorlines lw 2 "
                     f"pt {7 if i % 2 == 0 else 6} dt {1 if i % 2 == 0 else 2} "
                     f"lc rgb '{COLOURS[i // 3 % len(COLOURS)]}' "
                     f"title {quote(output['name'] + f', {block} B')}")
    mark = data.get("offset")
    arrow = (f"set arrow from {mark},graph 0 to {mark},graph 1 nohead dt 3 lc rgb '#888888'\n"
             f"set label 'hello' at {mark},graph 0.95 left offset 0.5,0 textcolor rgb '#555555'\n"
             if mark is not None else "")
    script = (SVG_HEAD.format(width=1200) + f"""set logscale y
set output 'sweep.svg'
data = 'sweep.dat'
set title {quote(f"{rounds(data)}; unbuffered cout; median and bootstrap 95 % interval of the pair-by-pair ratios")}
set xlabel 'where the block starts within a page, bytes'
set ylabel '× yes hello (bytes per second)'
set xrange [-100:4196]
set xtics 0,512,4096
set yrange [:{top * 2:.4g}]
set key outside right top Left reverse
set arrow from graph 0,first 1 to graph 1,first 1 nohead dt 2 lc rgb '#888888'
{arrow}plot {", ".join(plots)}
""")
    return {"sweep": ("\n".join(dat) + "\n", script)}


def charts(data):
    """{name: (data file text, gnuplot script)} for a run."""
    if data["kind"] == "sweep":
        return sweep_chart(data)
    if data["kind"] == "comparison":
        found = comparison_chart(data) if data["outputs"] else {}
        if data.get("fill"):
            found.update(fill_chart(data))
        return found
    return {}

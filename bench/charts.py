"""The charts: gnuplot scripts and their data, drawn when gnuplot is installed."""

import math

from contenders import BARE, BUSYBOX, HELLO, RUST, WORD, YES, YES_TR, loops
from files import fill_medians
from report import base_name, placement_of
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


# The comparison's chart, drawn here as SVG: a row for each output and
# placement, each contender a mark on its interval, × yes hello on a log
# scale. Sized to be read where a README is shown, about 800 px wide.
WIDTH, LABELS, RIGHT, TOP, ROW, FONT = 800, 200, 24, 86, 34, 13
# Contender: colour and mark; yes hello is the dashed line at 1.
MARKS = {HELLO: ("#d62728", "circle"), YES_TR: ("#7f7f7f", "triangle"),
         BUSYBOX: ("#ff7f0e", "diamond"), RUST: ("#8c564b", "square"),
         WORD: ("#9467bd", "down"), BARE: ("#1f77b4", "cross")}


def xml(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def mark(shape, x, y, colour, size=4.5):
    if shape == "circle":
        return f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{size}" fill="{colour}"/>'
    if shape == "square":
        return (f'<rect x="{x - size:.1f}" y="{y - size:.1f}" width="{2 * size}" '
                f'height="{2 * size}" fill="{colour}"/>')
    if shape == "cross":
        return (f'<path d="M{x - size:.1f},{y - size:.1f}L{x + size:.1f},{y + size:.1f}'
                f'M{x - size:.1f},{y + size:.1f}L{x + size:.1f},{y - size:.1f}" '
                f'stroke="{colour}" stroke-width="2.2"/>')
    points = {"triangle": [(0, -1.2), (1.1, 0.8), (-1.1, 0.8)],
              "down": [(0, 1.2), (1.1, -0.8), (-1.1, -0.8)],
              "diamond": [(0, -1.3), (1.1, 0), (0, 1.3), (-1.1, 0)]}[shape]
    return ('<polygon points="' + " ".join(f"{x + dx * size:.1f},{y + dy * size:.1f}"
                                          for dx, dy in points) + f'" fill="{colour}"/>')


def comparison_chart(data):
    """Each contender's × yes hello per output and placement, median and 95 % interval."""
    results, seed = data["results"], data["seed"]
    outputs = data["outputs"]
    labels = [x for x in results[outputs[0]["name"]] if x != YES]
    found, missing = {}, []
    for output in outputs:
        by = results[output["name"]]
        for label in labels:
            summary = ratio_summary(by[label], by[YES], seed)
            if summary["median"] is None:
                missing.append(f"{label} into {base_name(output)}")
            else:
                found[output["name"], label] = summary
    ends = [v for s in found.values() for v in (s["interval"] or (s["median"],) * 2)]
    # The axis from the tick (1 or 3 times a power of ten) below the lowest
    # end to the one above the highest.
    ticks = [step * 10.0 ** power for power in range(-6, 7) for step in (1, 3)]
    low = max(t for t in ticks if t <= min(ends + [1]))
    high = min(t for t in ticks if t >= max(ends + [1]))
    right = WIDTH - RIGHT

    def at(value):
        return LABELS + (right - LABELS) * math.log(value / low) / math.log(high / low)

    height = TOP + ROW * len(outputs) + 50 + (18 if missing else 0)
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'viewBox="0 0 {WIDTH} {height}" font-family="sans-serif" font-size="{FONT}">',
           f'<rect width="{WIDTH}" height="{height}" fill="#ffffff"/>',
           f'<text x="{WIDTH / 2}" y="20" text-anchor="middle" font-size="15">'
           f'× yes hello, bytes per second: median and 95 % interval, {rounds(data)}</text>']
    # The legend, two rows of three.
    for j, label in enumerate(labels):
        colour, shape = MARKS.get(label, ("#17becf", "circle"))
        x, y = 20 + (j % 3) * 260, 44 + (j // 3) * 20
        svg.append(mark(shape, x + 5, y - 4, colour))
        svg.append(f'<text x="{x + 16}" y="{y}">{xml(label)}</text>')
    bottom = TOP + ROW * len(outputs)
    for i, output in enumerate(outputs):
        y = TOP + ROW * i
        if i % 2 == 0:
            svg.append(f'<rect x="0" y="{y}" width="{WIDTH}" height="{ROW}" fill="#f2f2f2"/>')
        name = base_name(output)
        place = placement_of(output)
        text = name if place == "–" else f"{name}, {place}"
        svg.append(f'<text x="{LABELS - 8}" y="{y + ROW / 2 + 4.5}" text-anchor="end">'
                   f'{xml(short_output(output["key"], text, place))}</text>')
    for value in (t for t in ticks if low <= t <= high):
        x = at(value)
        svg.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{bottom}" stroke="#cccccc"/>')
        svg.append(f'<text x="{x:.1f}" y="{bottom + 16}" text-anchor="middle">{value:g}</text>')
    svg.append(f'<line x1="{at(1):.1f}" y1="{TOP - 4}" x2="{at(1):.1f}" y2="{bottom}" '
               'stroke="#000000" stroke-dasharray="5,3"/>')
    svg.append(f'<text x="{(LABELS + right) / 2}" y="{bottom + 36}" text-anchor="middle">'
               '× yes hello (log scale; the dashed line is yes hello itself)</text>')
    for i, output in enumerate(outputs):
        for j, label in enumerate(labels):
            summary = found.get((output["name"], label))
            if summary is None:
                continue
            colour, shape = MARKS.get(label, ("#17becf", "circle"))
            y = TOP + ROW * i + 5 + (ROW - 10) * (j + 0.5) / len(labels)
            lo, hi = summary["interval"] or (summary["median"],) * 2
            svg.append(f'<line x1="{at(lo):.1f}" y1="{y:.1f}" x2="{at(hi):.1f}" y2="{y:.1f}" '
                       f'stroke="{colour}" stroke-width="1.6"/>')
            svg.append(mark(shape, at(summary["median"]), y, colour, 3.2))
    if missing:
        svg.append(f'<text x="20" y="{height - 10}">Not measured: {xml("; ".join(missing))}'
                   '</text>')
    svg.append("</svg>")
    return "\n".join(svg) + "\n"


def short_output(key, name, place):
    """The row's label, short enough for the chart's left column."""
    short = {"read": "pipe → read(2)", "dd": "pipe → dd", "pv": "pipe → pv",
             "unix": "stream socket", "dgram": "datagram socket", "tcp": "TCP loopback",
             "null": "/dev/null", "disk": "disk file, to fsync", "tmpfs": "tmpfs file, to fsync"}
    if key not in short:
        return name
    return short[key] if place == "–" else f"{short[key]}, {place}"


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
        return fill_chart(data) if data.get("fill") else {}
    return {}


def svg_charts(data):
    """{name: SVG text}, the charts drawn here rather than by gnuplot."""
    if data["kind"] == "comparison" and data["outputs"]:
        return {"comparison": comparison_chart(data)}
    return {}

"""The charts, drawn here as SVG, legible at the width a README is shown."""

import math

from contenders import (BARE, BUSYBOX, GIB, HELLO, MIB, RUST, SHORT, WORD, YES,
                        YES_TR, Loop, counted, loops)
from records import base_name, fill_medians, placement_of, ratio_summary, sized

# The sweep's loops drawn, as (writer, buffering): the bare loop and unbuffered cout.
DRAWN = (("write", None), ("cout", "none"))

def rounds(data):
    return counted(data["rounds"], "round")


# The comparison's chart: a row for each output and placement, each
# contender a mark on its interval, × yes hello on a log scale around 1;
# what lies far from 1 is given by value in a column at either side. Sized
# to be read where a README is shown, about 800 px wide.
WIDTH, LABELS, RIGHT, TOP, ROW, FONT = 800, 192, 8, 108, 44, 13
# The axis's reach, and its ticks.
NEAR = (0.25, 4)
NEAR_TICKS = (0.25, 0.4, 0.5, 0.7, 1, 1.5, 2, 3, 4)
# Room for each value beyond the axis.
FAR_ITEM = 44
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


def wrapped(text, width=118):
    """Lines of at most width characters, which 12 px text keeps within the chart."""
    lines = [""]
    for word in text.split():
        if lines[-1] and len(lines[-1]) + 1 + len(word) > width:
            lines.append("")
        lines[-1] += (" " if lines[-1] else "") + word
    return lines


def far(value):
    return f"{value:.2g}" if value < 100 else f"{value:.0f}"


def cpus_note(data):
    """Where writer and reader ran, placement by placement."""
    cpus = data["cpus"]
    placements = {o.get("placement") for o in data["outputs"]} - {None}
    found = [f"writer on CPU {cpus['writer']}, reader on {cpus['reader']}"]
    if "one" in placements:
        found.append(f"one CPU: both on {cpus['writer']}")
    if "unpinned" in placements:
        found.append(f"unpinned: any of {ranges(cpus['free'])}")
    return ("CPUs: " + "; ".join(found) + f"; the benchmark on {cpus['bench']}; "
            f"{counted(data['rounds'], 'round')}.")


def ranges(numbers):
    """'8-14' for 8, 9, …, 14; commas between runs."""
    found, start = [], None
    for i, n in enumerate(numbers):
        start = n if start is None else start
        if i + 1 == len(numbers) or numbers[i + 1] != n + 1:
            found.append(str(n) if start == n else f"{start}-{n}")
            start = None
    return ",".join(found)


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
    # The axis spans what hello, the bare loop and the Rust yes reach, within NEAR.
    near = [v for (_, label), s in found.items() if label in (HELLO, BARE, RUST)
            for v in (s["interval"] or (s["median"],) * 2) if NEAR[0] <= v <= NEAR[1]]
    low = max(t for t in NEAR_TICKS if t <= min(near + [1]))
    high = min(t for t in NEAR_TICKS if t >= max(near + [1]))
    # Each contender beyond the axis keeps one column on its side in every row.
    below = [x for x in labels if any(s["median"] < low for (_, y), s in found.items() if y == x)]
    above = [x for x in labels if any(s["median"] > high for (_, y), s in found.items() if y == x)]
    left = LABELS + (FAR_ITEM * len(below) + 12 if below else 10)
    right = WIDTH - RIGHT - (FAR_ITEM * len(above) + 12 if above else 10)

    def at(value):
        value = min(max(value, low), high)
        return left + (right - left) * math.log(value / low) / math.log(high / low)

    bottom = TOP + ROW * len(outputs)
    notes = wrapped(sized(data)) + wrapped(cpus_note(data))
    if missing:
        notes += wrapped("Not measured: " + "; ".join(missing))
    height = bottom + 50 + 16 * len(notes)
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'viewBox="0 0 {WIDTH} {height}" font-family="sans-serif" font-size="{FONT}">',
           f'<rect width="{WIDTH}" height="{height}" fill="#ffffff"/>',
           f'<text x="{WIDTH / 2}" y="20" text-anchor="middle" font-size="15">'
           '× yes hello, bytes per second: median and 95 % interval. Higher is faster.</text>']
    # The legend, two rows of three.
    for j, label in enumerate(labels):
        colour, shape = MARKS.get(label, ("#17becf", "circle"))
        x, y = 20 + (j % 3) * 260, 44 + (j // 3) * 20
        svg.append(mark(shape, x + 5, y - 4, colour))
        svg.append(f'<text x="{x + 16}" y="{y}">{xml(label)}</text>')
    for i, output in enumerate(outputs):
        y = TOP + ROW * i
        if i % 2 == 0:
            svg.append(f'<rect x="0" y="{y}" width="{WIDTH}" height="{ROW}" fill="#f2f2f2"/>')
        name = base_name(output)
        placement = placement_of(output)
        text = name if placement == "–" else f"{name}, {placement}"
        svg.append(f'<text x="{LABELS - 8}" y="{y + ROW / 2 + 4.5}" text-anchor="end">'
                   f'{xml(short_output(output["key"], text, placement))}</text>')
    for value in (t for t in NEAR_TICKS if low <= t <= high):
        x = at(value)
        svg.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{bottom}" stroke="#cccccc"/>')
        svg.append(f'<text x="{x:.1f}" y="{bottom + 16}" text-anchor="middle">{value:g}</text>')
    for edge, x, anchor, word in ((low, left - 6, "end", "below"),
                                  (high, WIDTH - RIGHT, "end", "above")):
        if (edge == low and left - LABELS > 10) or (edge == high and WIDTH - RIGHT - right > 10):
            svg.append(f'<line x1="{at(edge):.1f}" y1="{TOP - 4}" x2="{at(edge):.1f}" '
                       f'y2="{bottom}" stroke="#777777"/>')
            svg.append(f'<text x="{x:.1f}" y="{TOP - 8}" text-anchor="{anchor}" font-size="11">'
                       f'{word} {edge:g}, by value</text>')
    svg.append(f'<line x1="{at(1):.1f}" y1="{TOP - 4}" x2="{at(1):.1f}" y2="{bottom}" '
               'stroke="#000000" stroke-dasharray="5,3"/>')
    svg.append(f'<text x="{(left + right) / 2}" y="{bottom + 34}" text-anchor="middle">'
               '× yes hello (log scale; the dashed line is yes hello itself) →  faster</text>')
    for i, output in enumerate(outputs):
        row = TOP + ROW * i
        for j, label in enumerate(labels):
            summary = found.get((output["name"], label))
            if summary is None:
                continue
            colour, shape = MARKS.get(label, ("#17becf", "circle"))
            m = summary["median"]
            if m < low or m > high:
                # Beyond the axis: the mark and its value side by side.
                x = (LABELS + 4 + below.index(label) * FAR_ITEM if m < low
                     else right + 10 + above.index(label) * FAR_ITEM)
                svg.append(mark(shape, x + 4, row + ROW / 2, colour, 3.6))
                svg.append(f'<text x="{x + 10}" y="{row + ROW / 2 + 4}" font-size="10.5">'
                           f'{far(m)}</text>')
                continue
            y = row + 6 + (ROW - 12) * (j + 0.5) / len(labels)
            lo, hi = summary["interval"] or (m, m)
            svg.append(f'<line x1="{at(lo):.1f}" y1="{y:.1f}" x2="{at(hi):.1f}" y2="{y:.1f}" '
                       f'stroke="{colour}" stroke-width="1.6"/>')
            svg.append(mark(shape, at(m), y, colour, 3.4))
    svg += [f'<text x="20" y="{bottom + 58 + 16 * k}" font-size="12">{xml(line)}</text>'
            for k, line in enumerate(notes)]
    svg.append("</svg>")
    return "\n".join(svg) + "\n"


def short_output(key, name, placement):
    """The row's label, short enough for the chart's left column."""
    short = SHORT.get(key, name)
    return short if placement == "–" else f"{short}, {placement}"


# The fill chart's files: colour; hello solid with filled marks, yes hello dashed.
FILE_COLOURS = {"disk file": "#1f77b4", "tmpfs file": "#2ca02c"}


def linear_ticks(high, count=5):
    """Round steps from 0 to at least high."""
    raw = max(high, 1e-9) / count
    step = min(m * 10.0 ** math.floor(math.log10(raw)) for m in (1, 2, 2.5, 5, 10)
               if m * 10.0 ** math.floor(math.log10(raw)) >= raw)
    return [i * step for i in range(math.ceil(high / step - 1e-9) + 1)]


def ended(data, file):
    """Where and why a file's curves end."""
    volume = data["fill_volume"][file]
    end = f"{file} at " + (f"{volume / GIB:.1f} GiB" if volume >= GIB else f"{volume // MIB} MiB")
    key = file.split()[0]
    if any(note.startswith(f"{key} fill: ") for note in data["notes"]):
        end += ", a quarter of the free space there"
    return end


def fill_chart(data):
    """GB/s against GiB written for each file and contender; beneath, on its
    own axis, the bytes the disk file's writes left not yet on disk."""
    medians = fill_medians(data)
    dirt = [(file, found) for file, found in medians.items()
            if file.startswith("disk") and HELLO in found["dirty"]]
    width, left, right, top = WIDTH, 70, 24, 96
    upper, lower, gap = 300, 150 if dirt else 0, 56 if dirt else 0
    height = top + upper + gap + lower + 74
    x_high = max(data["fill_volume"].values()) / GIB
    x_ticks = linear_ticks(x_high, 8)
    x_high = x_ticks[-1]

    def at_x(v):
        return left + (width - left - right) * v / x_high

    rates = [r for found in medians.values() for by in found["rates"].values() for r in by if r]
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="#ffffff"/>',
           f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="14">Filling a new file '
           f'without fsync: GB/s over each sixteenth of it, median of {counted(data["fill_rounds"], "round")}; higher is faster</text>']
    lines = [(file, label, found) for file, found in medians.items() for label in found["rates"]]
    for j, (file, label, _) in enumerate(lines):
        x, y = 20 + (j % 2) * 390, 44 + (j // 2) * 18
        colour = FILE_COLOURS.get(file, "#555555")
        dash = '' if label == HELLO else ' stroke-dasharray="6,4"'
        svg.append(f'<line x1="{x}" y1="{y - 4}" x2="{x + 28}" y2="{y - 4}" stroke="{colour}" '
                   f'stroke-width="2"{dash}/>')
        svg.append(point(x + 14, y - 4, colour, label == HELLO))
        svg.append(f'<text x="{x + 36}" y="{y}">{xml(f"{file}, {label}")}</text>')
    panels = [("GB/s", top, upper, linear_ticks(max(rates + [1])),
               [(FILE_COLOURS.get(file, "#555555"), label == HELLO,
                 [((lo + hi) / 2 / GIB, r) for (lo, hi), r in zip(found["bins"], found["rates"][label])
                  if r is not None])
                for file, label, found in lines])]
    if dirt:
        highest = max(d for _, found in dirt for d in found["dirty"][HELLO] if d is not None)
        panels.append(("GiB not yet on disk", top + upper + gap, lower,
                       linear_ticks(max(highest, 0.5), 3),
                       [("#555555", True, [(hi / GIB, d) for (_, hi), d in
                                           zip(found["bins"], found["dirty"][HELLO]) if d is not None])
                        for _, found in dirt]))
    for unit, y0, ph, y_ticks, curves in panels:
        def at_y(v, y0=y0, ph=ph, y_high=y_ticks[-1]):
            return y0 + ph - ph * v / y_high
        svg.append(f'<rect x="{left}" y="{y0}" width="{width - left - right}" height="{ph}" '
                   'fill="none" stroke="#999999"/>')
        for t in y_ticks:
            svg.append(f'<line x1="{left}" y1="{at_y(t):.1f}" x2="{width - right}" '
                       f'y2="{at_y(t):.1f}" stroke="#dddddd"/>')
            svg.append(f'<text x="{left - 5}" y="{at_y(t) + 4:.1f}" text-anchor="end">{t:g}</text>')
        svg.append(f'<text x="16" y="{y0 + ph / 2}" text-anchor="middle" '
                   f'transform="rotate(-90 16 {y0 + ph / 2})">{unit}</text>')
        for t in x_ticks:
            svg.append(f'<line x1="{at_x(t):.1f}" y1="{y0}" x2="{at_x(t):.1f}" y2="{y0 + ph}" '
                       'stroke="#eeeeee"/>')
            svg.append(f'<text x="{at_x(t):.1f}" y="{y0 + ph + 15}" text-anchor="middle">{t:g}</text>')
        for colour, solid, points in curves:
            if not points:
                continue
            dash = '' if solid else ' stroke-dasharray="6,4"'
            path = "M" + "L".join(f"{at_x(x):.1f},{at_y(v):.1f}" for x, v in points)
            svg.append(f'<path d="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
            svg += [point(at_x(x), at_y(v), colour, solid) for x, v in points]
    if dirt:
        y0 = top + upper + gap
        svg.append(f'<text x="{left + 8}" y="{y0 + 16}" fill="#333333">Dirty + Writeback '
                   '(/proc/meminfo) as hello filled the disk file; tmpfs has none</text>')
    bottom = top + upper + gap + lower
    svg.append(f'<text x="{(left + width - right) / 2}" y="{bottom + 34}" text-anchor="middle">'
               'GiB written into the file</text>')
    svg.append(f'<text x="20" y="{bottom + 58}">Each curve ends where its file does: '
               f'{xml("; ".join(ended(data, file) for file in medians))}.</text>')
    svg.append("</svg>")
    return "\n".join(svg) + "\n"


def point(x, y, colour, filled):
    fill = colour if filled else "#ffffff"
    return (f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3.2" fill="{fill}" stroke="{colour}" '
            'stroke-width="1.5"/>')


def sweep_chart(data):
    """An output in each panel, a line for each placement. Where the sweep
    placed its blocks at more than one offset: unbuffered cout of hello's
    block at each offset against the same at offset 0, and hello itself
    against that; else × yes hello against the block size, for the bare loop
    and unbuffered cout."""
    results, seed = data["results"], data["seed"]
    found = loops(data)
    labels = [x for x in results[data["outputs"][0]["name"]] if x != YES and found[x].block]
    by_offset = len({found[x].offset for x in labels}) > 1
    by_loop = {loop: name for name, loop in found.items()}
    panels = {}
    for output in data["outputs"]:
        by = results[output["name"]]
        block = data["blocks"][output["kind"]]
        title = short_output(output["key"], base_name(output), "–")
        placement = placement_of(output)
        if by_offset:
            title += f", {block} B"
            base = by_loop.get(Loop("cout", block, "none", 0))
            if base is None:
                continue
            drawn = sorted((found[x].offset, x) for x in labels if found[x].offset
                           and (found[x].writer, found[x].buffering, found[x].block)
                           == ("cout", "none", block))
            points = [(x, ratio_summary(by[label], by[base], seed)) for x, label in drawn]
            hello = ratio_summary(by[HELLO], by[base], seed)
            extra = [(data["offset"], hello)] if hello["median"] is not None else []
            panels.setdefault(title, []).append((placement, False, usable(points), extra))
            continue
        for writer in DRAWN:
            drawn = sorted((found[x].block, x) for x in labels
                           if (found[x].writer, found[x].buffering) == writer)
            points = usable([(x, ratio_summary(by[label], by[YES], seed)) for x, label in drawn])
            if points:
                panels.setdefault(title, []).append(
                    (f"{placement}, {found[drawn[0][1]].title()}", writer != ("write", None),
                     points, []))
    if by_offset:
        offsets = sorted({found[x].offset for x in labels} - {0})
        axis = ("where the block starts in its page, bytes", [(x, str(x)) for x in offsets],
                data.get("offset"), "× offset 0 of the same block")
        title = (f"Unbuffered cout of hello's block × the same at offset 0 (◆ hello itself): "
                 f"median and 95 % interval, {rounds(data)}")
    else:
        sizes = sorted({found[x].block for x in labels})
        axis = ("block size, KiB (whole words)", [(x, f"{x / 1024:.0f}") for x in sizes],
                data["blocks"]["pipe"], "× yes hello")
        title = f"× yes hello: median and 95 % interval, {rounds(data)}"
    return {"sweep": panels_svg(title, panels, axis)}


def usable(points):
    return [(x, s) for x, s in points if s["median"] is not None]


PLACEMENT_COLOURS = {"one CPU": "#d62728", "two CPUs": "#1f77b4", "unpinned": "#2ca02c"}


def panels_svg(title, panels, axis):
    """Small charts in two columns, on a shared log scale with the reference
    at 1; each line a placement, dashed for cout where the bare loop is drawn
    too, the placements set a little apart so that no interval hides another."""
    label, x_ticks, marked, reference = axis
    ends = [v for lines in panels.values() for _, _, points, extra in lines
            for _, s in points + extra for v in (s["interval"] or (s["median"],) * 2)]
    # Close steps, as most of what these charts show lies near 1.
    ticks = [step * 10.0 ** power for power in range(-6, 7) for step in (1, 1.5, 2, 3, 5, 7)]
    low = max(t for t in ticks if t <= min(ends + [1]))
    high = min(t for t in ticks if t >= max(ends + [1]))
    names = list(dict.fromkeys(name for lines in panels.values() for name, *_ in lines))
    width, gap, left, top, ph = WIDTH, 60, 56, 50 + 18 * ((len(names) + 2) // 3), 170
    pw = (width - left - 16 - gap) / 2
    rows = (len(panels) + 1) // 2
    # Taller panels where there are few, so that the chart is at most twice as wide as high.
    ph = max(ph, (width / 2 - top - 10) // rows - 56)
    height = top + rows * (ph + 56) + 10
    column = {x: i for i, (x, _) in enumerate(x_ticks)}
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="#ffffff"/>',
           f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="14">{xml(title)}</text>']
    for j, name in enumerate(names):
        x, y = 20 + (j % 3) * 260, 44 + (j // 3) * 18
        colour = PLACEMENT_COLOURS.get(name.split(",")[0], "#555555")
        dash = ' stroke-dasharray="5,3"' if "cout" in name else ""
        svg.append(f'<line x1="{x}" y1="{y - 4}" x2="{x + 24}" y2="{y - 4}" stroke="{colour}" '
                   f'stroke-width="2"{dash}/>')
        svg.append(f'<text x="{x + 30}" y="{y}">{xml(name)}</text>')
    for k, (name, lines) in enumerate(panels.items()):
        x0 = left + (k % 2) * (pw + gap)
        y0 = top + (k // 2) * (ph + 56) + 18

        def at_x(v, shift=0.0, x0=x0):
            # Between two columns where v is none of them, as hello's own offset may be.
            if v in column:
                i = column[v]
            else:
                xs = [x for x, _ in x_ticks]
                after = next((n for n, x in enumerate(xs) if x > v), len(xs))
                i = after - 0.5
            return x0 + pw * (i + 0.5) / len(x_ticks) + shift

        def at_y(v, y0=y0):
            return y0 + ph - ph * math.log(v / low) / math.log(high / low)
        svg.append(f'<text x="{x0 + pw / 2}" y="{y0 - 6}" text-anchor="middle" '
                   f'font-size="13">{xml(name)}</text>')
        svg.append(f'<rect x="{x0}" y="{y0}" width="{pw:.1f}" height="{ph}" fill="none" '
                   'stroke="#999999"/>')
        for t in (t for t in ticks if low <= t <= high):
            y = at_y(t)
            style = 'stroke="#000000" stroke-dasharray="4,3"' if t == 1 else 'stroke="#dddddd"'
            svg.append(f'<line x1="{x0}" y1="{y:.1f}" x2="{x0 + pw:.1f}" y2="{y:.1f}" {style}/>')
            svg.append(f'<text x="{x0 - 4}" y="{y + 4:.1f}" text-anchor="end">{t:g}</text>')
        for v, text in x_ticks:
            svg.append(f'<text x="{at_x(v):.1f}" y="{y0 + ph + 15}" text-anchor="middle">'
                       f'{text}{" (hello’s)" if v == marked else ""}</text>')
        for n, (line_name, dashed, points, extra) in enumerate(lines):
            colour = PLACEMENT_COLOURS.get(line_name.split(",")[0], "#555555")
            shift = (n - (len(lines) - 1) / 2) * 9
            dash = ' stroke-dasharray="5,3"' if dashed and "cout" in line_name else ""
            if points:
                path = "M" + "L".join(f"{at_x(x, shift):.1f},{at_y(s['median']):.1f}"
                                      for x, s in points)
                svg.append(f'<path d="{path}" fill="none" stroke="{colour}" '
                           f'stroke-width="1.8"{dash}/>')
            for shape, (x, s) in [("circle", p) for p in points] + [("diamond", p) for p in extra]:
                lo, hi = s["interval"] or (s["median"],) * 2
                if shape == "diamond":
                    x_at = at_x(x, shift) + pw / len(x_ticks) / 4
                else:
                    x_at = at_x(x, shift)
                svg.append(f'<line x1="{x_at:.1f}" y1="{at_y(lo):.1f}" x2="{x_at:.1f}" '
                           f'y2="{at_y(hi):.1f}" stroke="{colour}" stroke-width="1.4"/>')
                svg.append(mark(shape, x_at, at_y(s["median"]), colour, 3.4))
        if k >= len(panels) - 2:
            svg.append(f'<text x="{x0 + pw / 2}" y="{y0 + ph + 32}" text-anchor="middle">'
                       f'{xml(label)}</text>')
    middle = top + rows * (ph + 56) / 2
    svg.append(f'<text x="14" y="{middle}" text-anchor="middle" '
               f'transform="rotate(-90 14 {middle})">{xml(reference)} (log scale); '
               'higher is faster</text>')
    svg.append("</svg>")
    return "\n".join(svg) + "\n"


def charts(data):
    """{name: SVG text}: every chart a run has."""
    found = {}
    if data["kind"] == "sweep" and data["outputs"]:
        found.update(sweep_chart(data))
    if data["kind"] == "comparison" and data["outputs"]:
        found["comparison"] = comparison_chart(data)
    if data["kind"] == "comparison" and data.get("fill"):
        found["fill"] = fill_chart(data)
    return found

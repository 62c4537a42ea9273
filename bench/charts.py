"""The charts, drawn here as SVG, legible at the width a README is shown."""

import math
import textwrap

from records import (BARE, BUSYBOX, GIB, HELLO, MIB, RUST, SHORT, WORD, YES, YES_TR, base_name,
                     counted, fill_medians, Loop, loops, placement_of, ratio_summary, sized)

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


def element(name, body=None, **attrs):
    """An SVG element; underscores in attribute names stand for dashes, floats keep one decimal."""
    found = "".join(f' {k.replace("_", "-")}="{f"{v:.1f}" if isinstance(v, float) else v}"'
                    for k, v in attrs.items() if v is not None)
    return f"<{name}{found}/>" if body is None else f"<{name}{found}>{xml(body)}</{name}>"


def text(x, y, body, **attrs):
    return element("text", body, x=float(x), y=float(y), **attrs)


def line(x1, y1, x2, y2, stroke, **attrs):
    return element("line", x1=float(x1), y1=float(y1), x2=float(x2), y2=float(y2), stroke=stroke,
                   **attrs)


def opened(width, height, title, size=12):
    """An SVG's start: its size, a white ground and its title."""
    return [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="{size}">',
            element("rect", width=width, height=height, fill="#ffffff"),
            text(width / 2, 20, title, text_anchor="middle", font_size=size + 2)]


def closed(svg):
    return "\n".join(svg + ["</svg>"]) + "\n"


def path(points, colour, width, dashed=False):
    return element("path", d="M" + "L".join(f"{x:.1f},{y:.1f}" for x, y in points), fill="none",
                   stroke=colour, stroke_width=width, stroke_dasharray="5,3" if dashed else None)


def mark(shape, x, y, colour, size=4.5):
    if shape == "circle":
        return element("circle", cx=float(x), cy=float(y), r=size, fill=colour)
    if shape == "ring":
        return element("circle", cx=float(x), cy=float(y), r=size, fill="#ffffff", stroke=colour,
                       stroke_width=1.5)
    if shape == "square":
        return element("rect", x=float(x - size), y=float(y - size), width=2 * size,
                       height=2 * size, fill=colour)
    if shape == "cross":
        return element("path", d=f"M{x - size:.1f},{y - size:.1f}L{x + size:.1f},{y + size:.1f}"
                       f"M{x - size:.1f},{y + size:.1f}L{x + size:.1f},{y - size:.1f}",
                       stroke=colour, stroke_width=2.2)
    points = {"triangle": [(0, -1.2), (1.1, 0.8), (-1.1, 0.8)],
              "down": [(0, 1.2), (1.1, -0.8), (-1.1, -0.8)],
              "diamond": [(0, -1.3), (1.1, 0), (0, 1.3), (-1.1, 0)]}[shape]
    return element("polygon", points=" ".join(f"{x + dx * size:.1f},{y + dy * size:.1f}"
                                              for dx, dy in points), fill=colour)


def wrapped(body, width=118):
    """Lines of at most width characters, which 12 px text keeps within the chart."""
    return textwrap.wrap(body, width, break_long_words=False, break_on_hyphens=False)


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
    svg = opened(WIDTH, height, "× yes hello, bytes per second: median and 95 % interval. "
                 "Higher is faster.", FONT)
    # The legend, two rows of three.
    for j, label in enumerate(labels):
        colour, shape = MARKS.get(label, ("#17becf", "circle"))
        x, y = 20 + (j % 3) * 260, 44 + (j // 3) * 20
        svg += [mark(shape, x + 5, y - 4, colour), text(x + 16, y, label)]
    for i, output in enumerate(outputs):
        y = TOP + ROW * i
        if i % 2 == 0:
            svg.append(element("rect", x=0, y=y, width=WIDTH, height=ROW, fill="#f2f2f2"))
        svg.append(text(LABELS - 8, y + ROW / 2 + 4.5, short_output(output), text_anchor="end"))
    for value in (t for t in NEAR_TICKS if low <= t <= high):
        svg += [line(at(value), TOP, at(value), bottom, "#cccccc"),
                text(at(value), bottom + 16, f"{value:g}", text_anchor="middle")]
    for edge, x, word, beyond in ((low, left - 6, "below", below),
                                  (high, WIDTH - RIGHT, "above", above)):
        if beyond:
            svg += [line(at(edge), TOP - 4, at(edge), bottom, "#777777"),
                    text(x, TOP - 8, f"{word} {edge:g}, by value", text_anchor="end", font_size=11)]
    svg += [line(at(1), TOP - 4, at(1), bottom, "#000000", stroke_dasharray="5,3"),
            text((left + right) / 2, bottom + 34, "× yes hello (log scale; the dashed line is yes "
                 "hello itself) →  faster", text_anchor="middle")]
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
                svg += [mark(shape, x + 4, row + ROW / 2, colour, 3.6),
                        text(x + 10, row + ROW / 2 + 4, far(m), font_size=10.5)]
                continue
            y = row + 6 + (ROW - 12) * (j + 0.5) / len(labels)
            lo, hi = summary["interval"] or (m, m)
            svg += [line(at(lo), y, at(hi), y, colour, stroke_width=1.6),
                    mark(shape, at(m), y, colour, 3.4)]
    svg += [text(20, bottom + 58 + 16 * k, note, font_size=12) for k, note in enumerate(notes)]
    return closed(svg)


def short_output(output):
    """The row's label, short enough for the chart's left column."""
    placement = placement_of(output)
    return SHORT[output["key"]] + ("" if placement == "–" else f", {placement}")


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
    svg = opened(width, height, "Filling a new file without fsync: GB/s over each sixteenth of it, "
                 f"median of {counted(data['fill_rounds'], 'round')}; higher is faster")
    lines = [(file, label, found) for file, found in medians.items() for label in found["rates"]]
    for j, (file, label, _) in enumerate(lines):
        x, y = 20 + (j % 2) * 390, 44 + (j // 2) * 18
        colour = FILE_COLOURS.get(file, "#555555")
        svg += [path([(x, y - 4), (x + 28, y - 4)], colour, 2, dashed=label != HELLO),
                mark("circle" if label == HELLO else "ring", x + 14, y - 4, colour, 3.2),
                text(x + 36, y, f"{file}, {label}")]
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
        svg.append(element("rect", x=left, y=y0, width=width - left - right, height=ph,
                           fill="none", stroke="#999999"))
        for t in y_ticks:
            svg += [line(left, at_y(t), width - right, at_y(t), "#dddddd"),
                    text(left - 5, at_y(t) + 4, f"{t:g}", text_anchor="end")]
        svg.append(text(16, y0 + ph / 2, unit, text_anchor="middle",
                        transform=f"rotate(-90 16 {y0 + ph / 2})"))
        for t in x_ticks:
            svg += [line(at_x(t), y0, at_x(t), y0 + ph, "#eeeeee"),
                    text(at_x(t), y0 + ph + 15, f"{t:g}", text_anchor="middle")]
        for colour, solid, points in curves:
            if points:
                svg.append(path([(at_x(x), at_y(v)) for x, v in points], colour, 2,
                                dashed=not solid))
                svg += [mark("circle" if solid else "ring", at_x(x), at_y(v), colour, 3.2)
                        for x, v in points]
    if dirt:
        svg.append(text(left + 8, top + upper + gap + 16, "Dirty + Writeback (/proc/meminfo) as "
                        "hello filled the disk file; tmpfs has none", fill="#333333"))
    bottom = top + upper + gap + lower
    svg += [text((left + width - right) / 2, bottom + 34, "GiB written into the file",
                 text_anchor="middle"),
            text(20, bottom + 58, "Each curve ends where its file does: "
                 + "; ".join(ended(data, file) for file in medians) + ".")]
    return closed(svg)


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
        title = SHORT[output["key"]]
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
                    (found[drawn[0][1]].title() if placement == "–"
                     else f"{placement}, {found[drawn[0][1]].title()}", writer != ("write", None),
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
    # Close steps, as most of what these charts show lies near 1; wider ones
    # where the panels span more than twenty times.
    steps = (1, 1.5, 2, 3, 5, 7) if max(ends + [1]) / min(ends + [1]) <= 20 else (1, 2, 5)
    ticks = [step * 10.0 ** power for power in range(-6, 7) for step in steps]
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
    svg = opened(width, height, title)
    for j, name in enumerate(names):
        x, y = 20 + (j % 3) * 260, 44 + (j // 3) * 18
        colour = PLACEMENT_COLOURS.get(name.split(",")[0], "#555555")
        svg += [path([(x, y - 4), (x + 24, y - 4)], colour, 2, dashed="cout" in name),
                text(x + 30, y, name)]
    for k, (name, lines) in enumerate(panels.items()):
        x0 = left + (k % 2) * (pw + gap)
        y0 = top + (k // 2) * (ph + 56) + 18

        def at_x(v, shift=0.0, x0=x0):
            # Between two columns where v is none of them, as hello's own offset may be.
            if v in column:
                i = column[v]
            else:
                xs = [x for x, _ in x_ticks]
                i = next((n for n, x in enumerate(xs) if x > v), len(xs)) - 0.5
            return x0 + pw * (i + 0.5) / len(x_ticks) + shift

        def at_y(v, y0=y0):
            return y0 + ph - ph * math.log(v / low) / math.log(high / low)
        svg += [text(x0 + pw / 2, y0 - 6, name, text_anchor="middle", font_size=13),
                element("rect", x=x0, y=y0, width=f"{pw:.1f}", height=ph, fill="none",
                        stroke="#999999")]
        for t in (t for t in ticks if low <= t <= high):
            svg += [line(x0, at_y(t), x0 + pw, at_y(t), "#000000" if t == 1 else "#dddddd",
                         stroke_dasharray="4,3" if t == 1 else None),
                    text(x0 - 4, at_y(t) + 4, f"{t:g}", text_anchor="end")]
        svg += [text(at_x(v), y0 + ph + 15, tick + (" (hello’s)" if v == marked else ""),
                     text_anchor="middle") for v, tick in x_ticks]
        for n, (line_name, dashed, points, extra) in enumerate(lines):
            colour = PLACEMENT_COLOURS.get(line_name.split(",")[0], "#555555")
            shift = (n - (len(lines) - 1) / 2) * 9
            if points:
                svg.append(path([(at_x(x, shift), at_y(s["median"])) for x, s in points], colour,
                                1.8, dashed=dashed and "cout" in line_name))
            # hello itself a little to the right of its column.
            for shape, nudge, (x, s) in [("circle", 0, p) for p in points] + \
                    [("diamond", pw / len(x_ticks) / 4, p) for p in extra]:
                lo, hi = s["interval"] or (s["median"],) * 2
                x_at = at_x(x, shift) + nudge
                svg += [line(x_at, at_y(lo), x_at, at_y(hi), colour, stroke_width=1.4),
                        mark(shape, x_at, at_y(s["median"]), colour, 3.4)]
        if k >= len(panels) - 2:
            svg.append(text(x0 + pw / 2, y0 + ph + 32, label, text_anchor="middle"))
    middle = top + rows * (ph + 56) / 2
    svg.append(text(14, middle, f"{reference} (log scale); higher is faster", text_anchor="middle",
                    transform=f"rotate(-90 14 {middle})"))
    return closed(svg)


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

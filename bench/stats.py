"""Medians of pair-by-pair ratios, their bootstrap intervals, and verdicts."""

import functools
import random
import statistics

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
    # The tables, the targets, the summary and the charts all ask for the
    # same pairs: each bootstrap is drawn once.
    return tuple({"median": median(values), "interval": interval(values, seed),
                  "n": len(values)}.items())


def ratio_summary(runs, reference, seed, key="rate"):
    return summarize(ratios(runs, reference, key), seed)


def verdict(summary, wanted, at_most=False):
    """met or missed when the whole interval is on one side of the line; when
    it straddles the line, level if it keeps within 10 % of it, else not
    resolved (on this machine, by these rounds); with a single round, the
    median alone decides but says so."""
    m = summary["median"]
    if m is None:
        return "–"
    lo, hi = summary["interval"] or (m, m)
    level = 0.9 * wanted <= lo and hi <= 1.1 * wanted
    if at_most:
        lo, hi, wanted = -hi, -lo, -wanted
    if lo >= wanted:
        found = "met"
    elif hi < wanted:
        found = "missed"
    else:
        found = "level" if level else "not resolved"
    return found if summary["interval"] else f"{found} (one round, no interval)"

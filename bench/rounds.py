"""Rounds: every contender once per output, in a freshly shuffled order."""

import random
import sys
import time

from procs import now


def measure(outputs, contenders, rounds, seed, progress=sys.stderr):
    """results[output name][contender] = one record a round, each with its
    round, its position in that output's turn and its start (s from the first)."""
    rng = random.Random(seed)
    results = {o.name: {c.name: [] for c in contenders(o.kind)} for o in outputs}
    t0 = now()
    for r in range(rounds):
        order = list(outputs)
        rng.shuffle(order)
        for output in order:
            field = contenders(output.kind)
            rng.shuffle(field)
            for position, contender in enumerate(field):
                start = now() - t0
                record = output.run(contender.stages)
                record.update(round=r, position=position, start=round(start, 3))
                results[output.name][contender.name].append(record)
        print(f"round {r + 1} of {rounds} done, {time.strftime('%H:%M:%S')}", file=progress)
    return results


def measure_fill(fill_run, places, contenders, rounds, seed, progress=sys.stderr):
    """fill[place][contender] = one curve a round, in shuffled order."""
    rng = random.Random(seed + 1)
    fill = {place: {c.name: [] for c in contenders} for place in places}
    for r in range(rounds):
        turns = [(place, c) for place in places for c in contenders]
        rng.shuffle(turns)
        for place, contender in turns:
            curve = fill_run(place, contender.stages)
            curve["round"] = r
            fill[place][contender.name].append(curve)
        print(f"fill round {r + 1} of {rounds} done, {time.strftime('%H:%M:%S')}", file=progress)
    return fill

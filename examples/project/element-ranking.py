#!/usr/bin/env python3
"""Ranks the elements of an identified dataset (the output of IdentifyPeaks).

    element-ranking.py IDENTIFIED.qvi [--top N]

Two columns per element, summed over all output spectra (peaks) of all shots and divided
by the number of shots:
  occurrence  the node's score: the fraction of the element's database lines seen in a
              shot (each line counted at its first peak only);
  peaks       how many peaks of a shot name the element as a candidate at all.
Elements are ranked by the summed occurrence score.
"""
import json
import sys
from collections import defaultdict


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    top = 15
    if "--top" in args:
        top = int(args[args.index("--top") + 1])
    with open(args[0], encoding="utf-8") as f:
        meta = json.load(f)
    rows = meta.get("data", [])
    shots = {row.get("column", row.get("file", i)) for i, row in enumerate(rows)} or {None}
    occurrence = defaultdict(float)
    peaks = defaultdict(int)
    for row in rows:
        for symbol, score in (row.get("occurance") or {}).items():
            occurrence[symbol] += score
        for symbol in row.get("elements") or []:
            peaks[symbol] += 1
    n = len(shots)
    print(f"{args[0]}: {len(rows)} peaks in {n} spectra")
    print(f"{'rank':>4}  {'element':<7} {'occurrence':>10} {'peaks':>7}")
    ranked = sorted(occurrence, key=lambda s: -occurrence[s])
    for rank, symbol in enumerate(ranked[:top], 1):
        print(f"{rank:>4}  {symbol:<7} {occurrence[symbol] / n:>10.3f} {peaks[symbol] / n:>7.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

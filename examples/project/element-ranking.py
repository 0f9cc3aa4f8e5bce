#!/usr/bin/env python3
"""Ranks the elements of an identified dataset (the output of IdentifyPeaks).

    element-ranking.py IDENTIFIED.qvi [--database FILE.sqlite] [--top N] [--weighted]

Per element, averaged over the spectra (shots) of the dataset:
  occurrence  the node's score summed over a shot's peaks: the fraction of all the
              element's database lines that lie near a peak of the shot;
  peaks       how many peaks of a shot name the element as a candidate;
  observed    the fraction of the element's lines inside the calibrated range that lie
              near a peak (needs the line database);
  z           how far the lines observed exceed chance, in standard deviations of a
              binomial count: (observed - c) * n / sqrt(n * c * (1 - c)) for n lines in
              range, with c the fraction of the calibrated range within the search range
              of some peak (what a random line scores).
              With --weighted, lines count by gk * Aki * exp(-Ek / 1 eV) where known.

The node's occurrence score divides by every line of the element in the database, so it
favours elements with few lines and ignores which of them the spectrometer can see at all;
with many peaks it also rewards elements whose many lines fall near peaks by chance. The
z score corrects both and is printed as a second ranking. Lines are compared on the
dataset's scale (converted to vacuum when its "wavelengthMedium" says vacuum).
"""
import json
import os
import sqlite3
import sys
from collections import defaultdict

import numpy as np


def shot_key(row, index):
    return row.get("column", row.get("file", index))


def covered_fraction(centres, radius, low, high):
    """Fraction of [low, high] within `radius` of one of `centres`."""
    if high <= low:
        return 0.0
    spans = sorted((max(low, c - radius), min(high, c + radius)) for c in centres)
    total, end = 0.0, low
    for a, b in spans:
        a = max(a, end)
        if b > a:
            total += b - a
            end = b
    return total / (high - low)


def air_to_vacuum(wavelengths):
    """Vacuum wavelengths of line-list wavelengths (NIST: air from 200 to 2000 nm), by the
    Peck and Reeder (1972) index of standard air, as the nodes convert them."""
    w = np.asarray(wavelengths, dtype=np.float64)
    vacuum = w.copy()
    for _ in range(4):
        s2 = (1000.0 / np.maximum(vacuum, 200.0)) ** 2
        n = 1 + 1e-8 * (8060.51 + 2480990.0 / (132.274 - s2) + 17455.7 / (39.32957 - s2))
        vacuum = w * n
    return np.where((w >= 200.0) & (w <= 2000.0), vacuum, w)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("--"):
        print(__doc__, file=sys.stderr)
        return 2
    top = int(args[args.index("--top") + 1]) if "--top" in args else 15
    weighted = "--weighted" in args
    path = args[0]
    with open(path, encoding="utf-8") as f:
        meta = json.load(f)
    rows = meta.get("data", [])
    record = meta.get("lastOperation", {})
    radius = float(record.get("range", 1.0))
    database = None
    if "--database" in args:
        database = args[args.index("--database") + 1]
    else:
        name = {"NIST": "nist.sqlite", "Quorlin optimized": "Quorlin.sqlite"}.get(record.get("db"))
        here = os.path.dirname(os.path.abspath(__file__))
        for build in ("build", "build-release"):
            candidate = os.path.join(here, "..", "..", build, "share", "sgraph", name or "")
            if name and os.path.isfile(candidate):
                database = candidate
                break

    shots = defaultdict(list)
    for i, row in enumerate(rows):
        shots[shot_key(row, i)].append(i)
    n = max(1, len(shots))
    occurrence = defaultdict(float)
    peaks = defaultdict(int)
    for row in rows:
        for symbol, score in (row.get("occurance") or {}).items():
            occurrence[symbol] += score
        for symbol in row.get("elements") or []:
            peaks[symbol] += 1

    print(f"{path}: {len(rows)} peaks in {n} spectra, database {record.get('db')}, "
          f"range {radius} nm")
    print(f"{'rank':>4}  {'element':<7} {'occurrence':>10} {'peaks':>7}")
    for rank, symbol in enumerate(sorted(occurrence, key=lambda s: -occurrence[s])[:top], 1):
        print(f"{rank:>4}  {symbol:<7} {occurrence[symbol] / n:>10.3f} {peaks[symbol] / n:>7.1f}")

    if not database:
        print("(no line database found: --database FILE for the excess ranking)")
        return 0
    # Peak wavelengths from the data file: each output spectrum holds one value.
    width = int(meta["wavelengths"])
    samples = int(meta["samples"])
    data = np.memmap(path[:-4] + ".qvd", dtype=np.float32, mode="r", shape=(samples + 1, width))
    calibration = np.asarray(data[0], dtype=np.float64)
    low, high = float(calibration.min()), float(calibration.max())
    con = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    lines_by_element = defaultdict(list)
    weights_by_element = defaultdict(list)
    for wavelength, element, stage, strength in con.execute(
            "SELECT wavelength, element, ionization, gk * aki * exp(-ek) FROM lines WHERE "
            "wavelength > ? AND wavelength < ?", (low, high)):
        lines_by_element[element].append(wavelength)
        weights_by_element[element].append(strength)
    con.close()
    if meta.get("wavelengthMedium") == "vacuum":
        lines_by_element = {e: list(air_to_vacuum(w)) for e, w in lines_by_element.items()}
    excess = defaultdict(float)
    observed_sum = defaultdict(float)
    for shot, indices in shots.items():
        centres = []
        for i in indices:
            values = np.asarray(data[i + 1])
            nonzero = np.flatnonzero(values)
            if len(nonzero):
                centres.append(float(calibration[nonzero[0]]))
        centres.sort()
        chance = covered_fraction(centres, radius, low, high)
        centre_array = np.array(centres)
        for element, wavelengths in lines_by_element.items():
            w = np.array(wavelengths)
            strength = weights_by_element[element]
            known = np.array([v is not None and v > 0 for v in strength])
            if len(centre_array) == 0:
                hit = 0.0
            else:
                pos = np.searchsorted(centre_array, w)
                near = np.zeros(len(w), dtype=bool)
                for offset in (-1, 0):
                    k = np.clip(pos + offset, 0, len(centre_array) - 1)
                    near |= np.abs(centre_array[k] - w) < radius
                if weighted and known.any():
                    weights = np.where(known, [float(v) if v else 0.0 for v in strength], 0.0)
                    hit = float((near * weights).sum() / weights.sum())
                else:
                    hit = float(near.mean())
            observed_sum[element] += hit
            # Binomial significance of the matches: lines near a peak beyond chance, in
            # standard deviations, so that two lines out of two count for little.
            count = float(len(w)) if not (weighted and known.any()) else float(known.sum())
            spread = np.sqrt(count * chance * (1.0 - chance))
            excess[element] += (hit - chance) * count / spread if spread > 0 else 0.0
    names = element_symbols()
    print()
    print(f"{'rank':>4}  {'element':<7} {'z':>7} {'observed':>9} {'lines':>6}  "
          f"(lines inside {low:.1f}..{high:.1f} nm)")
    ranked = sorted(excess, key=lambda z: -excess[z])
    for rank, z in enumerate(ranked[:top], 1):
        print(f"{rank:>4}  {names.get(z, str(z)):<7} {excess[z] / n:>7.3f} "
              f"{observed_sum[z] / n:>9.3f} {len(lines_by_element[z]):>6}")
    return 0


def element_symbols():
    symbols = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu "
               "Zn Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs "
               "Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl "
               "Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh "
               "Hs Mt Ds Rg Cn Nh Fl Mc Lv").split()
    return {z: s for z, s in enumerate(symbols, 1)}


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Per-spectrum intensities of two emission lines of the steel UV spectra, as a metadata
table for `sgraph import --meta` (one row per spectrum, in file order).

   line-intensities.py SPECTRA.txt OUT.csv

The intensity of a line is the largest count within +-0.1 nm of its wavelength minus the
median of the spectrum (a rough continuum level): Fe II 259.94 nm and Cr II 267.72 nm.
"""
import sys

import numpy as np

LINES = {"Fe_II_259.94": 259.94, "Cr_II_267.72": 267.72}

rows = open(sys.argv[1]).read().splitlines()
start = rows.index(">>>>>Begin Spectral Data<<<<<") + 1
wavelengths = np.array([float(v) for v in rows[start].split("\t")[2:]])
with open(sys.argv[2], "w") as out:
    out.write(";".join(["shot"] + list(LINES)) + "\n")
    for shot, row in enumerate(r for r in rows[start + 1:] if r.strip()):
        counts = np.array([float(v) for v in row.split("\t")[2:]])
        level = np.median(counts)
        values = [counts[np.abs(wavelengths - nm) <= 0.1].max() - level for nm in LINES.values()]
        out.write(";".join([str(shot)] + ["%.3f" % v for v in values]) + "\n")

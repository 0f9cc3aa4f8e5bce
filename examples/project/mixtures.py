#!/usr/bin/python3
"""Spectra of known composition for the quantification example: mixtures of the real steel
and basalt UV spectra (examples/data/libs-lab-basalt-steel) at known fractions, written as
import files with per-spectrum metadata tables for `sgraph import --meta`.

   mixtures.py DATA_DIR OUT_PREFIX

writes OUT_PREFIX_standards.txt/.csv and OUT_PREFIX_unknowns.txt/.csv.

Spectrum k is f_k x steel shot + (1 - f_k) x basalt shot, the shots taken in turn (steel
shots 11-20 are weak shots and are left out; every mixture pairs a different steel and
basalt shot, so shot-to-shot noise stays in). A mixture of emission spectra at fraction f
stands for a sample whose steel-borne lines are f times as strong: the "truth" is the
fraction, not a chemical concentration. Standards (the column "steel %" filled): 0 % (3
blanks: basalt alone), 10, 20, 40, 60, 80 and 100 %, two of each; unknowns ("steel %"
empty): 15, 35, 50, 70 and 90 %, with the fraction kept in "true steel %" to check the
prediction. "Cr_II_267.72" is the Cr II 267.72 nm intensity: the largest count within 0.1
nm of the line minus the spectrum's median (as line-intensities.py measures it); the steel
holds chromium, the basalt shows no line there.
"""
import sys

import numpy as np


def read(path):
    rows = open(path).read().splitlines()
    start = rows.index(">>>>>Begin Spectral Data<<<<<") + 1
    wavelengths = np.array([float(v) for v in rows[start].split("\t")[2:]])
    spectra = np.array([[float(v) for v in r.split("\t")[2:]] for r in rows[start + 1:] if r.strip()])
    return wavelengths, spectra


data, prefix = sys.argv[1:3]
wavelengths, steel = read(f"{data}/TestSS_UV_01.txt")
_, basalt = read(f"{data}/TestBasalt_UV_01.txt")
steel = np.delete(steel, range(10, 20), axis=0)  # the weak shots 11-20

standards = [0, 0, 0, 10, 10, 20, 20, 40, 40, 60, 60, 80, 80, 100, 100]
unknowns = [15, 35, 50, 70, 90]
fractions = standards + unknowns
spectra = []
for k, percent in enumerate(fractions):
    f = percent / 100.0
    spectra.append(f * steel[(3 * k) % len(steel)] + (1 - f) * basalt[k % len(basalt)])
spectra = np.array(spectra)

line = np.abs(wavelengths - 267.72) <= 0.1
for part, rows in (("standards", range(len(standards))),
                   ("unknowns", range(len(standards), len(fractions)))):
    with open(f"{prefix}_{part}.txt", "w") as out:
        out.write("wavelength\t" + "\t".join(f"mix{k + 1}" for k in rows) + "\n")
        for j, nm in enumerate(wavelengths):
            out.write(f"{nm:.3f}\t" + "\t".join(f"{spectra[k, j]:.3f}" for k in rows) + "\n")
    with open(f"{prefix}_{part}.csv", "w") as out:
        out.write("sample;steel %;true steel %;Cr_II_267.72\n")
        for k in rows:
            known = str(fractions[k]) if part == "standards" else ""
            s = spectra[k]
            out.write(f"mix{k + 1};{known};{fractions[k]};{s[line].max() - np.median(s):.3f}\n")

#!/usr/bin/python3
"""The line table as a user would write it with SciPy, and its comparison with the
"Peak table" node.

    peak_table_scipy.py table INPUT.qvi OUTPUT.csv [--threshold T] [--min-width W]
    peak_table_scipy.py compare INPUT.qvi NODE.csv [--threshold T] [--min-width W]

table: per spectrum, the noise is the median absolute deviation of the first differences
(scaled by 1.4826 / sqrt 2, as the node's); scipy.signal.find_peaks keeps the peaks with a
prominence of T noises and a width (at half the prominence) of W channels; the centre is
the middle of the two interpolated half-height crossings (peak_widths), the height the
prominence, the area the trapezoids over the widths at 95 % of the prominence less the
straight line between their ends. Writes one CSV line per peak and prints one JSON line
{"wall": s, "cpu": s, "lines": n} from opening the input to having written the table.

compare: runs the same on INPUT and matches its peaks with the rows of NODE.csv (the
node's table exported by "Export table" with the columns spectrum, centre_channel,
fwhm_channels, snr): a node line and a SciPy peak of the same spectrum match when their
centres are within 1.5 channels (nearest first, each used once). Prints the shares
matched both ways, the median centre and relative FWHM differences of the matches, and
the median SNR of the lines only one side found.
"""
import argparse
import csv
import json
import os
import sys
import time

import numpy as np
from scipy.signal import find_peaks, peak_widths

NOISE_SCALE = 1.482602218505602 / np.sqrt(2.0)


def load(path):
    with open(path, "rb") as f:
        meta = json.load(f)
    rows, columns = int(meta["samples"]), int(meta["wavelengths"])
    data = np.memmap(os.path.splitext(path)[0] + ".qvd", dtype="<f4", mode="r",
                     shape=(rows + 1, columns))
    return data[0].astype(np.float64), data[1:]


def spectrum_lines(calibration, row, threshold, min_width):
    s = np.asarray(row, dtype=np.float64)
    d = np.diff(s)
    noise = NOISE_SCALE * np.median(np.abs(d - np.median(d)))
    peaks, props = find_peaks(s, prominence=threshold * noise, width=min_width)
    if len(peaks) == 0:
        return None
    channels = np.arange(len(s), dtype=np.float64)
    left, right = props["left_ips"], props["right_ips"]
    centre = 0.5 * (left + right)
    prominence = props["prominences"]
    base = peak_widths(s, peaks, rel_height=0.95, prominence_data=(
        prominence, props["left_bases"], props["right_bases"]))
    area = np.empty(len(peaks))
    for i, (a, b) in enumerate(zip(np.floor(base[2]).astype(int), np.ceil(base[3]).astype(int))):
        w = calibration[a:b + 1]
        y = s[a:b + 1] - np.interp(w, [w[0], w[-1]], [s[a], s[b]])
        area[i] = np.trapz(y, w)
    return {
        "centre": np.interp(centre, channels, calibration),
        "centre_channel": centre,
        "height": prominence,
        "fwhm": np.interp(right, channels, calibration) - np.interp(left, channels, calibration),
        "fwhm_channels": props["widths"],
        "area": area,
        "noise": np.full(len(peaks), noise),
        "snr": prominence / noise,
    }


COLUMNS = ["spectrum", "centre", "centre_channel", "height", "fwhm", "fwhm_channels", "area",
           "noise", "snr"]


def table(args):
    wall, cpu = time.perf_counter(), time.process_time()
    calibration, spectra = load(args.input)
    lines = 0
    with open(args.output, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(COLUMNS)
        for r in range(spectra.shape[0]):
            found = spectrum_lines(calibration, spectra[r], args.threshold, args.min_width)
            if found is None:
                continue
            n = len(found["centre"])
            block = np.column_stack([np.full(n, r + 1.0)] + [found[c] for c in COLUMNS[1:]])
            out.writerows([["%d" % v[0]] + [repr(float(x)) for x in v[1:]] for v in block])
            lines += n
    print(json.dumps({"wall": time.perf_counter() - wall, "cpu": time.process_time() - cpu,
                      "lines": lines}))


def compare(args):
    calibration, spectra = load(args.input)
    node = {}
    with open(args.node, newline="") as f:
        for row in csv.DictReader(f):
            node.setdefault(int(row["spectrum"]), []).append(
                (float(row["centre_channel"]), float(row["fwhm_channels"] or "nan"),
                 float(row["snr"] or "inf")))
    centre_differences, width_ratios, only_node, only_scipy = [], [], [], []
    node_total = scipy_total = matched = 0
    for r in range(spectra.shape[0]):
        found = spectrum_lines(calibration, spectra[r], args.threshold, args.min_width)
        ours = node.get(r + 1, [])
        theirs = [] if found is None else list(zip(found["centre_channel"],
                                                   found["fwhm_channels"], found["snr"]))
        node_total += len(ours)
        scipy_total += len(theirs)
        pairs = sorted((abs(a[0] - b[0]), i, j) for i, a in enumerate(ours)
                       for j, b in enumerate(theirs) if abs(a[0] - b[0]) <= 1.5)
        used_ours, used_theirs = set(), set()
        for distance, i, j in pairs:
            if i in used_ours or j in used_theirs:
                continue
            used_ours.add(i)
            used_theirs.add(j)
            matched += 1
            centre_differences.append(ours[i][0] - theirs[j][0])
            if np.isfinite(ours[i][1]):
                width_ratios.append(ours[i][1] / theirs[j][1] - 1.0)
        only_node += [ours[i][2] for i in range(len(ours)) if i not in used_ours]
        only_scipy += [theirs[j][2] for j in range(len(theirs)) if j not in used_theirs]
    report = {
        "spectra": int(spectra.shape[0]),
        "node lines": node_total,
        "scipy peaks": scipy_total,
        "matched": matched,
        "share of node lines matched": matched / max(node_total, 1),
        "share of scipy peaks matched": matched / max(scipy_total, 1),
        "median |centre difference| [channels]": float(np.median(np.abs(centre_differences)))
        if centre_differences else None,
        "median centre difference [channels]": float(np.median(centre_differences))
        if centre_differences else None,
        "median |FWHM difference| [relative]": float(np.median(np.abs(width_ratios)))
        if width_ratios else None,
        "median FWHM difference [relative]": float(np.median(width_ratios))
        if width_ratios else None,
        "median SNR of node-only lines": float(np.median(only_node)) if only_node else None,
        "median SNR of scipy-only peaks": float(np.median(only_scipy)) if only_scipy else None,
    }
    print(json.dumps(report, indent=1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["table", "compare"])
    parser.add_argument("input")
    parser.add_argument("other", help="OUTPUT.csv (table) or NODE.csv (compare)")
    parser.add_argument("--threshold", type=float, default=5.0)
    parser.add_argument("--min-width", type=float, default=1.5)
    args = parser.parse_args()
    if args.mode == "table":
        args.output = args.other
        table(args)
    else:
        args.node = args.other
        compare(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())

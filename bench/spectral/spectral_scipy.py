#!/usr/bin/python3
"""What a user would write instead of the spectral nodes: numpy and SciPy on the
memory-mapped data file, the result written to a new dataset file pair.

    spectral_scipy.py METHOD INPUT.qvi OUTPUT.qvi [--window W] [--smooth S] [--threshold T]
                      [--ranges "START:END;..."] [--column NAME]

METHOD is one of
  moving-minimum  x - uniform_filter1d(minimum_filter1d(x, W), S)
  minimum         x - the straight lines through the first smallest sample of each
                  block of W samples (block minima vectorised, lines by np.interp)
  peaks           scipy.signal.find_peaks with a height of the local mean of W samples
                  plus T; every other sample set to 0
  mean, sd        the mean and the sample standard deviation of all spectra (one row)
  group-mean, group-sd
                  the same per value of the metadata column "sample" (one row per group)
  subtract-value  x - 100;  sqrt  sqrt(|x|);  subtract-row  x - the first spectrum
  interval-sum, interval-sd
                  the sum or sample standard deviation of 50 intervals of 0.2 nm spread
                  over the axis, per spectrum, into the metadata; spectra copied
  snr             (max of peak - mean of background) / SD of background per spectrum,
                  the twenty-first of those intervals as the peak and 2 nm beside it
  select          the samples of every interval of --ranges (nm), side by side
  none            a copy
  snv             (x - mean) / population standard deviation, per spectrum
  total           x / sum of x, per spectrum
  metadata        x / the spectrum's value in the metadata column --column
  peak-intensity  x / (trapezoid area of the first interval of --ranges less the area of
                  the second scaled to the first one's width)

Prints one JSON line: {"wall": seconds, "cpu": seconds} from opening the input to
having written the output (interpreter start and imports excluded).
"""
import argparse
import json
import os
import time

import numpy as np
from scipy.ndimage import minimum_filter1d, uniform_filter1d
from scipy.signal import find_peaks


def load(path):
    with open(path, "rb") as f:
        meta = json.load(f)
    rows, columns = int(meta["samples"]), int(meta["wavelengths"])
    data = np.memmap(os.path.splitext(path)[0] + ".qvd", dtype="<f4", mode="r",
                     shape=(rows + 1, columns))
    return meta, data[0], data[1:]


def save(path, meta, calibration, spectra):
    with open(path, "w") as f:
        json.dump(meta, f, indent=4)
    with open(os.path.splitext(path)[0] + ".qvd", "wb") as f:
        calibration.astype("<f4").tofile(f)
        spectra.astype("<f4", copy=False).tofile(f)


def moving_minimum(x, window, smooth):
    background = minimum_filter1d(x, window, axis=1, mode="nearest")
    background = uniform_filter1d(background, smooth, axis=1, mode="nearest")
    return x - background


def minimum(x, window):
    rows, n = x.shape
    out = np.empty_like(x)
    starts = np.arange(1, n - window, window)
    blocks = x[:, 1:1 + len(starts) * window].reshape(rows, len(starts), window)
    anchors = starts + blocks.argmin(axis=2)
    positions = np.arange(n)
    for r in range(rows):
        knots = np.concatenate(([0], anchors[r], [n - 1]))
        out[r] = x[r] - np.interp(positions, knots, x[r, knots])
    return out


def peaks(x, window, threshold):
    local = uniform_filter1d(x, window, axis=1, mode="nearest") + threshold
    out = np.zeros_like(x)
    for r in range(x.shape[0]):
        found, _ = find_peaks(x[r], height=local[r])
        out[r, found] = x[r, found]
    return out


def fifty_lines(calibration):
    first, last = float(calibration[0]), float(calibration[-1])
    centres = first + (np.arange(50) + 0.5) * (last - first) / 50
    return [(c - 0.1, c + 0.1) for c in centres]


def indexes(calibration, start, end):
    # First sample above the start, last sample not above the end (inclusive).
    n = len(calibration)
    s = min(int(np.searchsorted(calibration, np.float32(start), side="right")), n - 1)
    e = min(max(int(np.searchsorted(calibration, np.float32(end), side="right")) - 1, 0), n - 1)
    return s, e


def groups(meta, rows):
    order, members = [], {}
    for r, row in enumerate(meta.get("data", [])[:rows]):
        key = row.get("sample")
        if key not in members:
            order.append(key)
            members[key] = []
        members[key].append(r)
    return [np.array(members[key]) for key in order]


def reduce(method, meta, x):
    if method == "mean":
        return x.mean(axis=0, keepdims=True)
    if method == "sd":
        return x.std(axis=0, ddof=1, keepdims=True)
    rows = groups(meta, x.shape[0])
    if method == "group-mean":
        return np.stack([x[r].mean(axis=0) for r in rows])
    return np.stack([x[r].std(axis=0, ddof=1) for r in rows])


def intervals(method, meta, calibration, x):
    lines = fifty_lines(calibration)
    data = meta.setdefault("data", [{} for _ in range(x.shape[0])])
    if method == "snr":
        p = indexes(calibration, *lines[20])
        b = indexes(calibration, lines[20][1] + 0.4, lines[20][1] + 2.4)
        background = x[:, b[0]:b[1]].astype(np.float64)
        values = (x[:, p[0]:max(p[1], p[0] + 1)].max(axis=1) - background.mean(axis=1)) \
            / background.std(axis=1, ddof=1)
        for r, value in enumerate(values):
            data[r]["SNR"] = float(value)
        return np.array(x)
    for k, (start, end) in enumerate(lines):
        s, e = indexes(calibration, start, end)
        part = x[:, s:e + 1].astype(np.float64)
        if method == "interval-sum":
            values, suffix = part.sum(axis=1), "_SUM"
        else:
            values, suffix = part.std(axis=1, ddof=1), "_SD"
        for r, value in enumerate(values):
            data[r]["L%02d%s" % (k, suffix)] = float(value)
    return np.array(x)


def range_indexes(calibration, text):
    """Inclusive sample indexes of "start:end;..." as the nodes map them."""
    result = []
    for record in filter(None, text.split(";")):
        start, end = (np.float32(v) for v in record.split(":")[:2])
        first = min(int(np.searchsorted(calibration, start, side="right")), len(calibration) - 1)
        last = max(int(np.searchsorted(calibration, end, side="right")) - 1, 0)
        result.append((first, last))
    return result


def select(calibration, x, text):
    parts = range_indexes(calibration, text)
    columns = np.concatenate([np.arange(first, last + 1) for first, last in parts])
    return calibration[columns], x[:, columns]


def snv(x):
    y = x - x.mean(axis=1, dtype=np.float64, keepdims=True)
    return y / np.sqrt((y * y).mean(axis=1, keepdims=True))


def peak_intensity(calibration, x, text):
    (ps, pe), (bs, be) = range_indexes(calibration, text)[:2]
    peak = np.trapz(x[:, ps:pe], calibration[ps:pe], axis=1)
    background = np.trapz(x[:, bs:be], calibration[bs:be], axis=1)
    width = (calibration[pe] - calibration[ps]) / (calibration[be] - calibration[bs])
    return x / (peak - background * width)[:, None]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("method", choices=[
        "moving-minimum", "minimum", "peaks", "mean", "sd", "group-mean", "group-sd",
        "subtract-value", "sqrt", "subtract-row", "interval-sum", "interval-sd", "snr",
        "select", "none", "snv", "total", "metadata", "peak-intensity"])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--window", type=int, default=10)
    parser.add_argument("--smooth", type=int, default=10)
    parser.add_argument("--threshold", type=float, default=1000.0)
    parser.add_argument("--ranges", default="")
    parser.add_argument("--column", default="shot")
    args = parser.parse_args()

    wall, cpu = time.perf_counter(), time.process_time()
    meta, calibration, x = load(args.input)
    if args.method == "moving-minimum":
        result = moving_minimum(x, args.window, args.smooth)
    elif args.method == "minimum":
        result = minimum(x, args.window)
    elif args.method == "peaks":
        result = peaks(x, args.window, args.threshold)
    elif args.method in ("mean", "sd", "group-mean", "group-sd"):
        result = reduce(args.method, meta, x)
        meta["samples"] = result.shape[0]
        meta["data"] = [{} for _ in range(result.shape[0])]
    elif args.method == "subtract-value":
        result = x - np.float32(100)
    elif args.method == "sqrt":
        result = np.sqrt(np.abs(x))
    elif args.method == "subtract-row":
        result = x - x[0]
    elif args.method in ("interval-sum", "interval-sd", "snr"):
        result = intervals(args.method, meta, calibration, x)
    elif args.method == "select":
        calibration, result = select(calibration, x, args.ranges)
        meta["wavelengths"] = len(calibration)
    elif args.method == "none":
        result = np.array(x)
    elif args.method == "snv":
        result = snv(x)
    elif args.method == "total":
        result = x / x.sum(axis=1, keepdims=True)
    elif args.method == "metadata":
        values = np.array([row.get(args.column, np.nan) for row in meta["data"]], dtype=np.float64)
        with np.errstate(divide="ignore", invalid="ignore"):
            result = x / values[:, None]
    else:
        result = peak_intensity(calibration, x, args.ranges)
    meta["lastOperation"] = {"script": os.path.basename(__file__), "method": args.method,
                             "window": args.window, "smooth": args.smooth,
                             "threshold": args.threshold, "ranges": args.ranges}
    save(args.output, meta, calibration, result)
    print(json.dumps({"wall": time.perf_counter() - wall, "cpu": time.process_time() - cpu}))


if __name__ == "__main__":
    main()

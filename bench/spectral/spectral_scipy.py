#!/usr/bin/python3
"""What a user would write instead of the spectral nodes: numpy and SciPy on the
memory-mapped data file, the result written to a new dataset file pair.

    spectral_scipy.py METHOD INPUT.qvi OUTPUT.qvi [--window W] [--smooth S] [--threshold T]

METHOD is one of
  moving-minimum  x - uniform_filter1d(minimum_filter1d(x, W), S)
  minimum         x - the straight lines through the first smallest sample of each
                  block of W samples (block minima vectorised, lines by np.interp)
  peaks           scipy.signal.find_peaks with a height of the local mean of W samples
                  plus T; every other sample set to 0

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("method", choices=["moving-minimum", "minimum", "peaks"])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--window", type=int, default=10)
    parser.add_argument("--smooth", type=int, default=10)
    parser.add_argument("--threshold", type=float, default=1000.0)
    args = parser.parse_args()

    wall, cpu = time.perf_counter(), time.process_time()
    meta, calibration, x = load(args.input)
    if args.method == "moving-minimum":
        result = moving_minimum(x, args.window, args.smooth)
    elif args.method == "minimum":
        result = minimum(x, args.window)
    else:
        result = peaks(x, args.window, args.threshold)
    meta["lastOperation"] = {"script": os.path.basename(__file__), "method": args.method,
                             "window": args.window, "smooth": args.smooth,
                             "threshold": args.threshold}
    save(args.output, meta, calibration, result)
    print(json.dumps({"wall": time.perf_counter() - wall, "cpu": time.process_time() - cpu}))


if __name__ == "__main__":
    main()

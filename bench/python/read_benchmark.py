#!/usr/bin/env python3
"""Opening a dataset and summing every spectrum in Python (libsgraph.Dataset: a read-only
memory mapping, no copy) against `cat` of its data file.

    read_benchmark.py [--work DIR] [--rows N] [--channels N] [--repeat N]

Writes a synthetic dataset (2000 x 20000 float32: 160 MB) with Dataset.create, reads it
once to have it in the page cache, then times, best and median of --repeat runs:
  cat > /dev/null   the data file read once (a process of its own, as a user runs it)
  cat > file        the data file copied (the floor of bench/compare-spectral.sh)
  open              Dataset.open alone (metadata parsed and checked, the file mapped)
  open + sum        Dataset.open and spectra.sum(axis=1) (numpy's pairwise float32 sum)
  open + einsum     the same with np.einsum("ij->i", spectra) (numpy's unrolled sum)
  sum in memory     spectra.sum(axis=1) of an array already in memory: numpy's share
Each run opens the dataset anew, so its pages are mapped again (from the page cache).
CPU times (user + system, of cat's process for cat) are steadier than wall times on a
loaded machine.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "python"))
import libsgraph  # noqa: E402


def cpu_seconds():
    """User and system time of this process and its finished children (cat)."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def timed(function, repeat):
    """(best wall, median wall, best CPU) seconds of `repeat` calls."""
    walls, cpus = [], []
    for _ in range(repeat):
        cpu, start = cpu_seconds(), time.perf_counter()
        function()
        walls.append(time.perf_counter() - start)
        cpus.append(cpu_seconds() - cpu)
    return min(walls), statistics.median(walls), min(cpus)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", help="folder for the dataset (default: a temporary one)")
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--channels", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=9)
    options = parser.parse_args()
    work = options.work or tempfile.mkdtemp(prefix="sgraph-python-bench-")
    try:
        path = os.path.join(work, "spectra.qvi")
        rng = np.random.default_rng(1)
        spectra = rng.uniform(0, 1000, (options.rows, options.channels)).astype(np.float32)
        libsgraph.Dataset.create(path, np.linspace(200, 900, options.channels), spectra,
                                 [{"shot": i, "file": "shot%04d.txt" % i}
                                  for i in range(options.rows)], overwrite=True)
        data = path[:-4] + ".qvd"
        reference = spectra.sum(axis=1, dtype=np.float64)
        del spectra
        subprocess.run(["cat", data], stdout=subprocess.DEVNULL, check=True)  # page cache

        def cat_null():
            subprocess.run(["cat", data], stdout=subprocess.DEVNULL, check=True)

        def cat_file():
            with open(os.path.join(work, "copy.qvd"), "wb") as out:
                subprocess.run(["cat", data], stdout=out, check=True)

        def open_only():
            libsgraph.Dataset.open(path, pandas=False)

        sums = {}

        def open_sum():
            sums["sum"] = libsgraph.Dataset.open(path, pandas=False).spectra.sum(axis=1)

        def open_einsum():
            ds = libsgraph.Dataset.open(path, pandas=False)
            sums["einsum"] = np.einsum("ij->i", ds.spectra)

        in_memory = np.fromfile(data, dtype=np.float32).reshape(options.rows + 1, -1)[1:]
        rows = [("cat > /dev/null", cat_null), ("cat > file", cat_file),
                ("open", open_only), ("open + sum", open_sum), ("open + einsum", open_einsum),
                ("sum in memory", lambda: in_memory.sum(axis=1))]
        results = {name: timed(function, options.repeat) for name, function in rows}
        for name, got in sums.items():
            error = np.max(np.abs(got - reference) / np.abs(reference))
            assert error < 1e-4, "%s differs from the float64 sum by %g" % (name, error)
        floor, floor_median, floor_cpu = results["cat > /dev/null"]
        print("%d spectra of %d channels, data file %.1f MB; best and median wall time and "
              "best CPU time (user + system) of %d runs"
              % (options.rows, options.channels, os.path.getsize(data) / 1e6, options.repeat))
        print("%-16s %8s %9s %8s %9s %11s %8s"
              % ("", "best s", "median s", "CPU s", "best/cat", "median/cat", "CPU/cat"))
        for name, _ in rows:
            best, median, cpu = results[name]
            print("%-16s %8.4f %9.4f %8.4f %8.2fx %10.2fx %7.2fx"
                  % (name, best, median, cpu, best / floor, median / floor_median,
                     cpu / floor_cpu))
        ratios = [results["open + sum"][i] / results["cat > /dev/null"][i] for i in (0, 1, 2)]
        print("goal open + sum <= 1.5 x cat > /dev/null: best %.2fx, median %.2fx, CPU %.2fx"
              % tuple(ratios))
    finally:
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Node-level comparison of the spectral, arithmetic and metadata-rule nodes.

    compare_spectral.py BUILD_DIR [--work DIR] [--rows N] [--channels N] [--repeat N]

Writes (once) a synthetic dataset with bench_generate_spectra, then times on it, each
as the best of --repeat runs (other work on a shared machine only adds time), with the
page cache warm and earlier writes synced:
  - every node method on a cache miss (bench_compare_spectral),
  - the floor: MatrixCopy with all options, `cp` of the two files and `cat` of the data
    file into a new file (the cost of reading and writing the numbers once),
  - what a user would write instead: spectral_scipy.py (numpy/SciPy, memory-mapped input,
    result written to a new file pair),
and prints the table with the ratios node/MatrixCopy, node/cat and SciPy/node, plus the ratio of
"Moving minimum" at window 1000 to window 10; then the same for the reduction, binary
operation and interval nodes against numpy. Wall-clock seconds come first; CPU
seconds (user + system) follow, since other work on the machine inflates them less.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Node case (as bench_compare_spectral names it) -> SciPy arguments.
CASES = [
    ("Minimum W=10", ["minimum", "--window", "10"]),
    ("Moving minimum W=10", ["moving-minimum", "--window", "10", "--smooth", "10"]),
    ("Moving minimum W=1000", ["moving-minimum", "--window", "1000", "--smooth", "10"]),
    ("Moving average", ["peaks", "--window", "10", "--threshold", "1000"]),
    ("Alder", ["peaks", "--window", "10", "--threshold", "1000"]),
    ("Birch", ["peaks", "--window", "10", "--threshold", "1000"]),
    ("Select 2 x 100", ["select", "--ranges", "400:403.5;600:603.5"]),
    ("Select half", ["select", "--ranges", "300:650"]),
    ("Norm None", ["none"]),
    ("Norm SNV", ["snv"]),
    ("Norm Total emissivity", ["total"]),
    ("Norm Metadata value", ["metadata", "--column", "shot"]),
    ("Norm Peak intensity", ["peak-intensity", "--ranges", "400:401;402:404"]),
]
# Node cases without a SciPy counterpart (metadata rules), compared with the floor only.
NODE_ONLY = ["Split half/half", "Edit metadata", "Scale to vacuum, mean fit",
             "Scale to vacuum, each fit"]
# The line table against find_peaks/peak_widths with a table written (peak_table_scipy.py).
PEAK_TABLE_CASES = ["Peak table", "Peak table, table only"]


# Arithmetic node case -> numpy arguments.
ARITHMETIC_CASES = [
    ("Mean", ["mean"]),
    ("Standard deviation", ["sd"]),
    ("Mean, 20 groups", ["group-mean"]),
    ("Standard deviation, 20 groups", ["group-sd"]),
    ("Subtract value", ["subtract-value"]),
    ("Square root", ["sqrt"]),
    ("Subtract dark spectrum", ["subtract-row"]),
    ("Sum, 50 intervals", ["interval-sum"]),
    ("SD, 50 intervals", ["interval-sd"]),
    ("SNR", ["snr"]),
]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def time_cp(source, folder, repeat):
    walls, cpus = [], []
    for _ in range(repeat):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        os.sync()
        cpu, wall = children_cpu(), time.perf_counter()
        base = os.path.splitext(source)[0]
        subprocess.run(["cp", base + ".qvi", base + ".qvd", folder], check=True)
        walls.append(time.perf_counter() - wall)
        cpus.append(children_cpu() - cpu)
    shutil.rmtree(folder, ignore_errors=True)
    return min(walls), min(cpus)


def time_cat(source, folder, repeat):
    walls, cpus = [], []
    data = os.path.splitext(source)[0] + ".qvd"
    for _ in range(repeat):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        os.sync()
        with open(os.path.join(folder, "out.qvd"), "wb") as out:
            cpu, wall = children_cpu(), time.perf_counter()
            subprocess.run(["cat", data], stdout=out, check=True)
            walls.append(time.perf_counter() - wall)
            cpus.append(children_cpu() - cpu)
    shutil.rmtree(folder, ignore_errors=True)
    return min(walls), min(cpus)


def time_scipy(arguments, source, folder, repeat):
    walls, cpus = [], []
    for _ in range(repeat):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        os.sync()
        method, options = arguments[0], arguments[1:]
        result = subprocess.run(
            ["/usr/bin/python3", os.path.join(HERE, "spectral_scipy.py"), method, source,
             os.path.join(folder, "out.qvi")] + options,
            check=True, capture_output=True, text=True)
        timing = json.loads(result.stdout.strip().splitlines()[-1])
        walls.append(timing["wall"])
        cpus.append(timing["cpu"])
    shutil.rmtree(folder, ignore_errors=True)
    return min(walls), min(cpus)


def time_peak_table_scipy(source, folder, repeat):
    walls, cpus = [], []
    for _ in range(repeat):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        os.sync()
        result = subprocess.run(
            ["/usr/bin/python3", os.path.join(HERE, "peak_table_scipy.py"), "table", source,
             os.path.join(folder, "table.csv")], check=True, capture_output=True, text=True)
        timing = json.loads(result.stdout.strip().splitlines()[-1])
        walls.append(timing["wall"])
        cpus.append(timing["cpu"])
    shutil.rmtree(folder, ignore_errors=True)
    return min(walls), min(cpus)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build directory holding bin/bench_compare_spectral")
    parser.add_argument("--work", default="/tmp/sgraph-compare-spectral")
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--channels", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    tools = os.path.join(os.path.abspath(args.build), "bin")
    os.makedirs(args.work, exist_ok=True)
    dataset = os.path.join(args.work, "synthetic_%dx%d.qvi" % (args.rows, args.channels))
    # Datasets written before the "sample" column (20 groups) existed are written again.
    if (not os.path.exists(dataset) or not os.path.exists(dataset[:-4] + ".qvd")
            or '"sample"' not in open(dataset).read()):
        subprocess.run([os.path.join(tools, "bench_generate_spectra"), dataset, "--rows",
                        str(args.rows), "--channels", str(args.channels)], check=True)
    scratch = os.path.join(args.work, "run")

    print("dataset: %s (%d spectra x %d channels, %.0f MB), best of %d runs"
          % (dataset, args.rows, args.channels, os.path.getsize(dataset[:-4] + ".qvd") / 1e6,
             args.repeat), flush=True)
    nodes = {}
    output = subprocess.run([os.path.join(tools, "bench_compare_spectral"), dataset, scratch,
                             "--repeat", str(args.repeat)],
                            check=True, capture_output=True, text=True).stdout
    for line in output.strip().splitlines():
        name, _, _, best_wall, best_cpu = line.split("\t")
        nodes[name] = (float(best_wall), float(best_cpu))
    copy = nodes.pop("MatrixCopy")
    cp = time_cp(dataset, scratch, args.repeat)
    cat = time_cat(dataset, scratch, args.repeat)
    scipy_runs = {}
    peak_table_scipy = time_peak_table_scipy(dataset, scratch, args.repeat)
    for name, arguments in CASES + ARITHMETIC_CASES:
        key = tuple(arguments)
        if key not in scipy_runs:
            scipy_runs[key] = time_scipy(arguments, dataset, scratch, args.repeat)

    for title, index in (("wall-clock seconds", 0), ("CPU seconds (user + system)", 1)):
        print()
        print("%s; floor: MatrixCopy %.3f s, cp of the two files %.3f s, cat of the data file "
              "%.3f s (MatrixCopy/cat %.2fx)"
              % (title, copy[index], cp[index], cat[index], copy[index] / cat[index]))
        header = "%-24s %9s %11s %7s %9s %10s %9s %10s" % (
            "method", "node", "MatrixCopy", "cat", "SciPy", "node/copy", "node/cat",
            "SciPy/node")
        print(header)
        print("-" * len(header))
        for name, arguments in CASES:
            node = nodes[name][index]
            python = scipy_runs[tuple(arguments)][index]
            print("%-24s %9.3f %11.3f %7.3f %9.3f %9.2fx %8.2fx %9.1fx" % (
                name, node, copy[index], cat[index], python, node / copy[index],
                node / cat[index], python / node))
        for name in PEAK_TABLE_CASES:
            node = nodes[name][index]
            python = peak_table_scipy[index]
            print("%-24s %9.3f %11.3f %7.3f %9.3f %9.2fx %8.2fx %9.1fx" % (
                name, node, copy[index], cat[index], python, node / copy[index],
                node / cat[index], python / node))
        for name in NODE_ONLY:
            node = nodes[name][index]
            print("%-24s %9.3f %11.3f %7.3f %9s %9.2fx %8.2fx %10s" % (
                name, node, copy[index], cat[index], "-", node / copy[index],
                node / cat[index], "-"))
        print("Moving minimum W=1000 / W=10: %.2fx" % (
            nodes["Moving minimum W=1000"][index] / nodes["Moving minimum W=10"][index]))
        print()
        header = "%-30s %9s %11s %7s %9s %10s %9s %10s" % (
            "arithmetic node", "node", "MatrixCopy", "cat", "numpy", "node/copy", "node/cat",
            "numpy/node")
        print(header)
        print("-" * len(header))
        for name, arguments in ARITHMETIC_CASES:
            node = nodes[name][index]
            python = scipy_runs[tuple(arguments)][index]
            print("%-30s %9.3f %11.3f %7.3f %9.3f %9.2fx %8.2fx %9.1fx" % (
                name, node, copy[index], cat[index], python, node / copy[index],
                node / cat[index], python / node))
    print()
    print("SciPy: timed inside the script from opening the input to having written the "
          "output (no interpreter start);\n'peaks' (find_peaks over local mean + threshold) "
          "stands in for all three peak methods.")
    return 0


if __name__ == "__main__":
    sys.exit(main())

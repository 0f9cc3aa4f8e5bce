#!/usr/bin/env python3
"""Ranks the elements of the bundled real spectra of known composition with the
"Identify elements" node and prints, per data set, the rank of every expected element and
the false positives among the ten top-ranked, then the BHVO-2 summary (share of certified
elements in the top 10, presence precision, recall and F1, overall and per instrument).

    rank-table.py [--sgraph PATH] [--data DIR] [--work DIR] [--input alder|table]
                  [--table-threshold N] [key=value ...]

Each spectrum goes through the example project's chain (moving-minimum background, window
40, smoothing 10; Alder peaks 5/5, slope 10) and the node with its defaults in the mean
mode (one ranking per file); `key=value` pairs override the node's parameters. With
`--input table` the "Peak table" node replaces the peak search. The ambient H, O, N, C and
Ar (air, the CO2 of Mars, the rock's oxygen) are listed but counted neither as true nor as
false in the summary; the "with ambient" share counts them as false.
"""
import argparse
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "python"))
import libsgraph  # noqa: E402

AMBIENT = {"H", "O", "N", "C", "Ar"}
# The lab files have no certificate; these are the elements the spectra plainly show (the
# steel's alloying elements, the basalt's major ones), as the example's earlier runs used.
LAB = {
    "steel UV": ("libs-lab-basalt-steel/TestSS_UV_01.txt", None,
                 ["Fe", "Mn", "Cr", "Ni", "Mo", "Si"]),
    "basalt UV": ("libs-lab-basalt-steel/TestBasalt_UV_01.txt", None,
                  ["Mg", "Fe", "Ca", "Ti", "Al", "K", "Si", "Na"]),
    "ChemCam Mars": ("chemcam-mars-ccs/CL5_398645626CCS_F0030004CCAM02013P3.csv", "vacuum",
                     ["Al", "Ca", "K", "Mg", "Ti", "Fe", "Si", "Na"]),
}
BHVO2 = ["chemcam_bhvo2_loc%d" % i for i in range(1, 5)] + \
    ["csa_bhvo2_1000pulse", "csa_bhvo2_200pulse"] + \
    ["supercam_%dmm_loc%d" % (d, i) for d in (1545, 4250) for i in range(1, 4)]


def imported(sgraph, source, medium, target):
    if not os.path.exists(target):
        command = [sgraph, "import", source, "-o", target]
        if medium:
            command += ["--medium", medium]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return target


def rank(sgraph, dataset, work, name, input_kind, overrides, table_threshold=5.0):
    graph = libsgraph.Graph(sgraph=sgraph)
    graph.add("in", "InputMatrixNode", filename=os.path.relpath(dataset, work))
    graph.add("bg", "SubtractBackgroundNode", op="Moving minimum", window=40, smooth=10)
    if input_kind == "table":
        graph.add("peaks", "PeakTableNode", threshold=table_threshold)
    else:
        graph.add("peaks", "PeakSearchNode", op="Alder", leftWindowSize=5, rightWindowSize=5,
                  slope=10)
    config = {"db": "Quorlin optimized", "mode": "Mean of spectra"}
    config.update(overrides)
    graph.add("id", "IdentifyElementsNode", config=config)
    result = os.path.join(work, name + "_elements.qvi")
    graph.add("save", "OutputDatasetNode", data=os.path.relpath(result, work))
    graph.connect("in", "bg")
    graph.connect("bg", "peaks")
    graph.connect("peaks", "id")
    graph.connect("id", "save")
    graph.run(project=work, cache=os.path.join(work, ".cache"))
    rows = libsgraph.Dataset.open(result, pandas=False).rows
    rows = sorted(rows, key=lambda r: r["rank"])
    return [r["element"] for r in rows], {r["element"] for r in rows if r["present"]}


def line(name, order, expected):
    ranks = " ".join("%s %s" % (e, order.index(e) + 1 if e in order else "-") for e in expected)
    false = [e for e in order[:10] if e not in expected]
    return "%-26s %s | top 10 others: %s" % (name, ranks, " ".join(false) or "-")


def parse_value(text):
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sgraph", default=os.path.join(here, "..", "..", "build", "bin",
                                                          "sgraph"))
    parser.add_argument("--data", default="/work/shared/data")
    parser.add_argument("--work", default="/tmp/rank-table")
    parser.add_argument("--input", choices=["alder", "table"], default="alder")
    parser.add_argument("--table-threshold", type=float, default=5.0,
                        help="the Peak table's detection threshold in noises (--input table)")
    parser.add_argument("overrides", nargs="*")
    options = parser.parse_args()
    overrides = {k: parse_value(v) for k, v in (o.split("=", 1) for o in options.overrides)}
    sgraph = os.path.abspath(options.sgraph)
    work = os.path.abspath(options.work)
    os.makedirs(os.path.join(work, "raw"), exist_ok=True)
    # Results are cached by the nodes' settings, not by the build: start afresh.
    shutil.rmtree(os.path.join(work, ".cache"), ignore_errors=True)

    for name, (path, medium, expected) in LAB.items():
        key = name.replace(" ", "_")
        dataset = imported(sgraph, os.path.join(options.data, path), medium,
                           os.path.join(work, "raw", key + ".qvi"))
        order, _ = rank(sgraph, dataset, work, key, options.input, overrides,
                         options.table_threshold)
        print(line(name, order, expected))

    composition = os.path.join(options.data, "bhvo2-usgs", "composition_bhvo2.csv")
    with open(composition, encoding="utf-8") as f:
        certified = [row.split(",")[0] for row in f.read().split("\n")[1:] if row.strip()]
    shares, shares_ambient, tp, fp, fn = [], [], 0, 0, 0
    by_instrument = {}
    for name in BHVO2:
        medium = None if name.startswith("csa") else "vacuum"
        source = os.path.join(options.data, "bhvo2-usgs", name + "_spectrum.csv")
        dataset = imported(sgraph, source, medium, os.path.join(work, "raw", name + ".qvi"))
        order, present = rank(sgraph, dataset, work, name, options.input, overrides,
                                options.table_threshold)
        print(line(name, order, certified))
        kept = [e for e in order if e not in AMBIENT]
        shares.append(sum(e in certified for e in kept[:10]) / 10.0)
        shares_ambient.append(sum(e in certified for e in order[:10]) / 10.0)
        present -= AMBIENT
        counts = (len(present & set(certified)), len(present - set(certified)),
                  len(set(certified) - present))
        tp, fp, fn = tp + counts[0], fp + counts[1], fn + counts[2]
        group = by_instrument.setdefault(name.split("_")[0], [0, 0, 0])
        for k in range(3):
            group[k] += counts[k]
    precision = tp / max(1, tp + fp)
    recall = tp / max(1, tp + fn)
    f1 = 2 * precision * recall / max(1e-12, precision + recall)
    groups = {"chemcam": shares[0:4], "csa": shares[4:6], "supercam": shares[6:12]}
    print("BHVO-2: share of certified elements in the top 10 %.3f (with ambient %.3f; %s)"
          % (sum(shares) / len(shares), sum(shares_ambient) / len(shares_ambient),
             ", ".join("%s %.2f" % (k, sum(v) / len(v)) for k, v in groups.items())))
    print("BHVO-2: presence precision %.3f recall %.3f F1 %.3f (%d true, %d false, %d missed)"
          % (precision, recall, f1, tp, fp, fn))

    def f1_of(t, f, m):
        return 2.0 * t / max(1, 2 * t + f + m)
    print("BHVO-2: presence F1 %s" % ", ".join("%s %.2f" % (k, f1_of(*v))
                                               for k, v in by_instrument.items()))


if __name__ == "__main__":
    main()

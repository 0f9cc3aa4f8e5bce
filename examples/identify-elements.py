#!/usr/bin/env python3
"""Runs the example project's identification of elements from Python and prints its table.

    identify-elements.py [--sgraph PATH] [--project DIR] [--cache DIR] [--top N]

Loads project/identify-elements.json (its nodes, keys and ports are checked against the
sgraph binary's node descriptions), saves the result of each "Identify elements" node as a
dataset (results/<sample>_elements.qvi) by adding a save node after it, runs the graph
through sgraph and prints, per sample, the elements ranked by score from the saved
datasets' metadata tables. The example spectra are imported first (project/import.sh) when
the project has none yet. sgraph is taken from --sgraph, $SGRAPH or PATH.
"""
import argparse
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
try:
    import libsgraph
except ImportError:  # run from the repository without installing the package
    sys.path.insert(0, os.path.join(here, "..", "python"))
    import libsgraph

# Heading, metadata column of the identification's table, format.
COLUMNS = [("rank", "rank", "%d"), ("element", "element", "%s"), ("score", "score", "%.3f"),
           ("present", "present", "%s"), ("expected", "expectedLines", "%d"),
           ("found", "linesFound", "%d"), ("missing", "strongMissing", "%d"),
           ("offset nm", "offset", "%+.4f")]


def text(form, value):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "no"
    return form % value


def print_table(title, rows, top):
    """The `top` rows by rank as aligned columns (texts left, numbers right)."""
    shown = sorted(rows, key=lambda r: r.get("rank") or 0)[:top]
    cells = [[name for name, _, _ in COLUMNS]]
    cells += [[text(form, row.get(key)) for _, key, form in COLUMNS] for row in shown]
    widths = [max(len(line[i]) for line in cells) for i in range(len(COLUMNS))]
    print(title)
    for line in cells:
        print("  ".join(c.ljust(w) if form == "%s" else c.rjust(w)
                        for c, w, (_, _, form) in zip(line, widths, COLUMNS)).rstrip())
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sgraph", help="the sgraph binary (default: $SGRAPH or PATH)")
    parser.add_argument("--project", default=os.path.join(here, "project"))
    parser.add_argument("--cache", help="cache folder (default: PROJECT/.cache)")
    parser.add_argument("--top", type=int, default=10, help="elements shown per sample")
    options = parser.parse_args()
    project = os.path.abspath(options.project)
    sgraph = libsgraph.find_sgraph(options.sgraph)
    if not os.path.exists(os.path.join(project, "raw", "steel_uv.qvi")):
        subprocess.run([os.path.join(project, "import.sh"), sgraph], check=True,
                       stdout=subprocess.DEVNULL)

    graph = libsgraph.Graph.load(os.path.join(project, "identify-elements.json"), sgraph=sgraph)
    samples = [node for node in graph.nodes if node["class"] == "IdentifyElementsNode"]
    for node in samples:
        sample = node["id"][:-len("-elements")]
        graph.add(sample + "-save", "OutputDatasetNode", data="results/%s_elements.qvi" % sample)
        graph.connect(node["id"], sample + "-save")
    os.makedirs(os.path.join(project, "results"), exist_ok=True)
    run = graph.run(project=project, cache=options.cache or os.path.join(project, ".cache"))
    done = sum(1 for node in run.nodes if node["state"] == "done")
    print("sgraph ran %d nodes (%d results from the cache)\n"
          % (done, sum(1 for node in run.nodes if node["cache"] == "cached")))

    for node in samples:
        sample = node["id"][:-len("-elements")]
        source = next(n["config"]["filename"] for n in graph.nodes if n["id"] == sample)
        spectra = libsgraph.Dataset.open(os.path.join(project, source))
        result = libsgraph.Dataset.open(
            os.path.join(project, "results", "%s_elements.qvi" % sample), pandas=False)
        print_table("%s: %d spectra of %d wavelengths, %.1f-%.1f nm (%s scale), %d elements "
                    "ranked" % (sample, spectra.shape[0], spectra.shape[1],
                                spectra.wavelengths.min(), spectra.wavelengths.max(),
                                spectra.medium or "air", len(result.rows)),
                    result.rows, options.top)


if __name__ == "__main__":
    try:
        main()
    except (libsgraph.SgraphError, libsgraph.DatasetError, libsgraph.GraphError) as error:
        sys.exit("identify-elements.py: %s" % error)

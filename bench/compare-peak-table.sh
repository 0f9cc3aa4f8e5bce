#!/bin/sh
# The "Peak table" node against SciPy's find_peaks/peak_widths on the bundled steel UV
# spectra (examples/data): imports them, runs the node (threshold 5 noises, minimum width
# 1.5 channels, raw spectra) through sgraph with the table exported as CSV, and prints
# the comparison of bench/spectral/peak_table_scipy.py (shares of lines found by both,
# centre and FWHM differences, SNR of the lines only one side found).
#   bench/compare-peak-table.sh [BUILD_DIR] [--work DIR]
# BUILD_DIR (default: build-bench next to the sources) is configured as a Release build.
# The speed comparison on 2000 x 20000 spectra is part of bench/compare-spectral.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$source_dir/build-bench
case "${1:-}" in
    ""|--*) ;;
    *) build=$1; shift ;;
esac
work=/tmp/sgraph-compare-peak-table
if [ "${1:-}" = "--work" ]; then work=$2; fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target sgraph_host ToolkitBasic ToolkitAnalysis -j2 >/dev/null
mkdir -p "$work"
sgraph="$build/bin/sgraph"
[ -f "$work/steel_uv.qvi" ] ||
    "$sgraph" import "$source_dir/examples/data/libs-lab-basalt-steel/TestSS_UV_01.txt" \
        -o "$work/steel_uv.qvi" >/dev/null
cat >"$work/peak-table.json" <<'GRAPH'
{"version": 1,
 "nodes": [
  {"id": "steel", "class": "InputMatrixNode", "config": {"filename": "steel_uv.qvi"}},
  {"id": "lines", "class": "PeakTableNode",
   "config": {"threshold": 5, "minWidth": 1.5, "saturation": 0, "spectra": "Table only"}},
  {"id": "export", "class": "ExportTableNode",
   "config": {"file": "node_table.csv", "columns": "spectrum;centre_channel;fwhm_channels;snr"}}],
 "connections": [
  {"source": "steel", "signal": "2output(Matrix)", "sink": "lines", "slot": "1input(Matrix)"},
  {"source": "lines", "signal": "2output(Matrix)", "sink": "export", "slot": "1input(Matrix)"}]}
GRAPH
"$sgraph" run "$work/peak-table.json" --cache "$work/cache" --quiet
exec /usr/bin/python3 "$here/spectral/peak_table_scipy.py" compare "$work/steel_uv.qvi" \
    "$work/node_table.csv" --threshold 5 --min-width 1.5

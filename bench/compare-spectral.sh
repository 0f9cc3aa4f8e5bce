#!/bin/sh
# Node-level comparison of the background subtraction, peak search, split and edit-metadata
# nodes with the MatrixCopy floor, `cp` and `cat` (the copy floor) and a numpy/SciPy
# script; prints one table with every node's ratio to `cat`.
#   bench/compare-spectral.sh [BUILD_DIR] [--work DIR] [--rows N] [--channels N] [--repeat N]
# BUILD_DIR (default: build-bench next to the sources) is configured as a Release build
# with the benchmarks; only the two benchmark programs are built.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$source_dir/build-bench
case "${1:-}" in
    ""|--*) ;;
    *) build=$1; shift ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake -S "$source_dir" -B "$build" -DSGRAPH_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_generate_spectra bench_compare_spectral -j2 >/dev/null
exec /usr/bin/python3 "$here/spectral/compare_spectral.py" "$build" "$@"

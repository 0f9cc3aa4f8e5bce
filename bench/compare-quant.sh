#!/bin/sh
# The PCA and PLS kernels beside scikit-learn (Debian's python3-sklearn) on one synthetic
# 2000 x 20000 dataset: times and accuracy in one table (bench/quant/compare_quant.py).
#   bench/compare-quant.sh [BUILD_DIR] [--work DIR] [--rows N] [--columns N] [--threads N]
# BUILD_DIR (default: build-bench next to the sources) is configured as a Release build.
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
cmake --build "$build" --target bench_quant -j2 >/dev/null
exec /usr/bin/python3 "$here/quant/compare_quant.py" "$build" "$@"

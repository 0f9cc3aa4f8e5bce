#!/bin/sh
# Opening a 160 MB dataset and summing every spectrum in Python (libsgraph, a memory
# mapping) against `cat` of its data file; prints one table. Needs no build.
#   bench/compare-python-read.sh [--work DIR] [--rows N] [--channels N] [--repeat N]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/python/read_benchmark.py" "$@"

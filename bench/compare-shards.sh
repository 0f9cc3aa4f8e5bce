#!/bin/sh
# A graph (background subtraction, peak search, both saved) on a synthetic dataset, run
# whole and as N shards plus the gather; prints the times and checks that the results are
# byte for byte the same (the "cached" records aside).
#   bench/compare-shards.sh [BUILD_DIR] [--rows 2000] [--channels 20000] [--shards 4]
#                           [--parallel] [--work DIR]
# --parallel starts the shards at once (as a cluster would), else one after the other.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$source_dir/build-bench
case "${1:-}" in
    ""|--*) ;;
    *) build=$1; shift ;;
esac
rows=2000 channels=20000 shards=4 parallel=0 work=${TMPDIR:-/tmp}/sgraph-shards-bench
while [ $# -gt 0 ]; do
    case "$1" in
        --rows) rows=$2; shift 2 ;;
        --channels) channels=$2; shift 2 ;;
        --shards) shards=$2; shift 2 ;;
        --parallel) parallel=1; shift ;;
        --work) work=$2; shift 2 ;;
        *) echo "unexpected argument $1" >&2; exit 2 ;;
    esac
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake -S "$source_dir" -B "$build" -DSGRAPH_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_generate_spectra sgraph_host ToolkitBasic -j2 >/dev/null
sgraph=$build/bin/sgraph
rm -rf "$work"
mkdir -p "$work/raw"
"$build/bin/bench_generate_spectra" "$work/raw/spectra.qvi" --rows "$rows" --channels "$channels" >/dev/null
for name in whole sharded; do
    cat >"$work/$name.json" <<EOF
{"version": 1,
 "nodes": [
  {"id": "in", "class": "InputMatrixNode", "config": {"filename": "raw/spectra.qvi"}},
  {"id": "background", "class": "SubtractBackgroundNode",
   "config": {"op": "Moving minimum", "window": 40, "smooth": 10}},
  {"id": "peaks", "class": "PeakSearchNode",
   "config": {"op": "Alder", "leftWindowSize": 5, "rightWindowSize": 5, "slope": 10}},
  {"id": "save-background", "class": "OutputDatasetNode", "config": {"data": "results/$name-background.qvi"}},
  {"id": "save-peaks", "class": "OutputDatasetNode", "config": {"data": "results/$name-peaks.qvi"}}],
 "connections": [
  {"source": "in", "signal": "2output(Matrix)", "sink": "background", "slot": "1input(Matrix)"},
  {"source": "background", "signal": "2output(Matrix)", "sink": "peaks", "slot": "1input(Matrix)"},
  {"source": "background", "signal": "2output(Matrix)", "sink": "save-background", "slot": "1input(Matrix)"},
  {"source": "peaks", "signal": "2output(Matrix)", "sink": "save-peaks", "slot": "1input(Matrix)"}]}
EOF
done
export QT_QPA_PLATFORM=offscreen
seconds() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

start=$(seconds)
"$sgraph" run "$work/whole.json" --cache "$work/cache-whole" --quiet
whole=$(elapsed "$start" "$(seconds)")

start=$(seconds)
i=1
while [ "$i" -le "$shards" ]; do
    if [ "$parallel" = 1 ]; then
        "$sgraph" run "$work/sharded.json" --shard "$i/$shards" --cache "$work/cache-shards" --quiet &
    else
        "$sgraph" run "$work/sharded.json" --shard "$i/$shards" --cache "$work/cache-shards" --quiet
    fi
    i=$((i + 1))
done
wait
shard_time=$(elapsed "$start" "$(seconds)")
start=$(seconds)
"$sgraph" gather "$work/sharded.json" --shards "$shards" --cache "$work/cache-shards" --quiet
gather=$(elapsed "$start" "$(seconds)")

status=0
for result in background peaks; do
    a=$work/results/whole-$result b=$work/results/sharded-$result
    if cmp -s "$a.qvd" "$b.qvd" &&
        /usr/bin/python3 - "$a.qvi" "$b.qvi" <<'EOF'
import json, sys
def cut(path):
    text = open(path).read()
    out, skip = [], False
    for line in text.split("\n"):
        if skip:
            skip = line not in ("    },", "    ],")
            continue
        if line.startswith('    "cached": '):
            skip = line.endswith("{") or line.endswith("[")
            continue
        out.append(line)
    return "\n".join(out)
sys.exit(0 if cut(sys.argv[1]) == cut(sys.argv[2]) else 1)
EOF
    then
        echo "$result: identical ($(stat -c %s "$a.qvd") B data, $(stat -c %s "$a.qvi") B metadata)"
    else
        echo "$result: DIFFERS" && status=1
    fi
done
mode=$([ "$parallel" = 1 ] && echo "at once" || echo "one after the other")
printf '%s x %s, %s shards (%s):\n' "$rows" "$channels" "$shards" "$mode"
printf '  whole run          %8.2f s\n' "$whole"
printf '  %s shard runs       %8.2f s\n' "$shards" "$shard_time"
printf '  gather             %8.2f s\n' "$gather"
exit $status

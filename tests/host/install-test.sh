#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the example project from there, as
# a machine without the build tree would: programs, plug-ins, line databases and
# examples must all be found relative to the installed binary.
#   install-test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/usr" > /dev/null
sgraph="$tmp/usr/bin/sgraph"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$tmp/try"
if ldd "$sgraph" "$tmp/usr/lib/sgraph/plugins/"*.so | grep -F "$build"; then
    echo "the installed programs load libraries of the build tree" >&2
    exit 1
fi
nodes=$("$sgraph" nodes)
grep -q $'\tToolkitBasic$' <<< "$nodes"
grep -q $'\tToolkitAnalysis$' <<< "$nodes" || [[ $(grep -c . <<< "$nodes") -eq 19 ]]
# The example project with its data, as installed, in a folder of the user's.
cp -r "$tmp/usr/share/sgraph/examples/project" "$tmp/usr/share/sgraph/examples/data" "$tmp/try/"
project="$tmp/try/project"
"$project/import.sh" "$sgraph" > /dev/null
mkdir -p "$project/results"
for graph in uv-basalt-steel uv-peaks uv-identify; do
    "$sgraph" run "$project/$graph.json" --cache "$project/.cache" --quiet
done
for result in uv_merged.qvi uv_merged.csv steel_uv_identified.qvi basalt_uv_identified.qvi; do
    [[ -s "$project/results/$result" ]] || { echo "no $result" >&2; exit 1; }
done
# The installed docs.
[[ -s "$tmp/usr/share/doc/libsgraph/nodes.md" ]]
echo "installed sgraph ran the example project"

#!/usr/bin/env bash
# examples/identify-elements.py on a copy of the example project (imported by the script
# itself): every sample's table is printed, and the steel UV ranks Fe, Mn and Cr first.
#   example-test.sh SOURCE_DIR SGRAPH
set -euo pipefail
source=$1
sgraph=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/config"
mkdir -p "$HOME"
cp -r "$source/examples/project" "$source/examples/data" "$tmp/"
rm -rf "$tmp/project/raw" "$tmp/project/.cache" "$tmp/project/results/"*_elements.qv?
out=$(/usr/bin/python3 "$source/examples/identify-elements.py" --project "$tmp/project" \
    --sgraph "$sgraph" --top 3)
echo "$out"
for sample in steel_uv basalt_uv steel_vis basalt_vis chemcam_ccs; do
    grep -q "^$sample: .* elements ranked$" <<< "$out"
done
[[ $(grep -A4 '^steel_uv:' <<< "$out" | awk 'NR > 2 {print $2}' | sort | tr '\n' ' ') == "Cr Fe Mn " ]]

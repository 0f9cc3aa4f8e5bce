#!/usr/bin/env bash
# Imports the example spectra (examples/data) into the project's raw/ folder.
#   import.sh SGRAPH_BINARY
set -euo pipefail
sgraph=$1
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../data"
mkdir -p "$here/raw"
import() {
    local out=$1; shift
    [[ -f "$here/raw/$out.qvi" ]] || "$sgraph" import "$@" -o "$here/raw/$out.qvi"
}
import basalt_uv "$data/libs-lab-basalt-steel/TestBasalt_UV_01.txt"
import steel_uv "$data/libs-lab-basalt-steel/TestSS_UV_01.txt"
import basalt_vis "$data/libs-lab-basalt-steel/TestBasalt_VIS_01.txt"
import steel_vis "$data/libs-lab-basalt-steel/TestSS_VIS_01.txt"
import chemcam_ccs "$data/chemcam-mars-ccs/CL5_398645626CCS_F0030004CCAM02013P3.csv"
# The same Mars spectra with their scale: ChemCam records vacuum wavelengths.
import chemcam_ccs_vacuum "$data/chemcam-mars-ccs/CL5_398645626CCS_F0030004CCAM02013P3.csv" \
    --medium vacuum
# The steel UV spectra with two line intensities per spectrum as metadata (for the
# scatter plot of uv-plots.json).
if [[ ! -f "$here/raw/steel_uv_lines.qvi" ]]; then
    /usr/bin/python3 "$here/line-intensities.py" "$data/libs-lab-basalt-steel/TestSS_UV_01.txt" \
        "$here/raw/steel_uv_lines.csv"
    import steel_uv_lines "$data/libs-lab-basalt-steel/TestSS_UV_01.txt" \
        --meta "$here/raw/steel_uv_lines.csv"
fi
# Mixtures of the steel and basalt UV spectra at known fractions, the standards and the
# unknowns apart, for the quantification graph (uv-quantification.json).
for part in standards unknowns; do
    if [[ ! -f "$here/raw/uv_mixture_$part.qvi" ]]; then
        /usr/bin/python3 "$here/mixtures.py" "$data/libs-lab-basalt-steel" "$here/raw/uv_mixtures"
        import "uv_mixture_$part" "$here/raw/uv_mixtures_$part.txt" \
            --meta "$here/raw/uv_mixtures_$part.csv"
    fi
done

#!/usr/bin/env bash
# Installs the Python package with pip into a fresh virtual environment of Debian's
# python3 (with its system packages: numpy, setuptools, wheel), offline, as a user would,
# and uses it from there rather than from the source tree.
#   pip-install-test.sh PACKAGE_DIR
set -euo pipefail
package=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# pip builds in the package's folder: a copy keeps the sources clean.
cp -r "$package" "$tmp/python"
rm -rf "$tmp/python/build" "$tmp/python/"*.egg-info
/usr/bin/python3 -m venv --system-site-packages "$tmp/env"
"$tmp/env/bin/pip" install --no-index --no-build-isolation --no-cache-dir \
    --disable-pip-version-check "$tmp/python"
rm -rf "$tmp/python"
cd "$tmp"
"$tmp/env/bin/python" - <<'PYTHON'
import sys
import numpy as np
import libsgraph
assert libsgraph.__file__.startswith(sys.prefix), libsgraph.__file__
written = libsgraph.Dataset.create("check", [250.0, 251.0], np.ones((3, 2)), [{"i": i} for i in range(3)])
read = libsgraph.Dataset.open("check.qvi")
assert read.spectra.sum() == 6 and read.rows[2]["i"] == 2
print("libsgraph %s from %s" % (libsgraph.__version__, libsgraph.__file__))
PYTHON

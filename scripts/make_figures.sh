#!/usr/bin/env bash
# Makes the README's figures again: the density plot, the heat map and the
# field picture of the bundled notched plate, run as in the README's example,
# into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 scripts/make_examples.py "$work" >/dev/null
(cd "$work" && "$repo/build/quorvant" bmp=notch.bmp charges=300 markmaxfield >/dev/null)
cp "$work/output/notch-density.png" "$work/output/notch-heat.png" "$work/output/notch-field.png" \
   "$work/output/notch-field.svg" docs/
echo "docs/notch-density.png, notch-heat.png, notch-field.png and notch-field.svg made again"

#!/usr/bin/env bash
# Installs what is missing, builds quorvant (Release) and runs it on a bundled example.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
python3 scripts/make_examples.py examples
cd examples
../build/quorvant bmp=disc.bmp "$@"

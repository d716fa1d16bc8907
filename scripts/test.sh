#!/usr/bin/env bash
# Installs what is missing, builds the three variants (native, i386, sanitizers)
# and runs every test suite in each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for variant in native i386 sanitize; do
  echo "=== $variant ==="
  cmake --preset "$variant" >/dev/null
  cmake --build --preset "$variant" -j "$jobs"
  ctest --preset "$variant" -j "$jobs"
done
echo "all variants passed"

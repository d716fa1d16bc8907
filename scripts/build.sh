#!/usr/bin/env bash
# Configures and builds one variant (default: native). Extra arguments go to cmake --build,
# for example: scripts/build.sh native --target test_table
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-native}
shift || true
cmake --preset "$variant" >/dev/null
cmake --build --preset "$variant" -j "$(nproc)" "$@"

#!/usr/bin/env bash
# The main job, on a fresh machine: installs what is missing, builds the native variant and
# runs `clipdb demo`, which makes a small Clipper data set (a DBF table with memos, two NTX
# indexes) through the engines and shows it with the tool's commands.
# Arguments go to `clipdb demo`, e.g. scripts/demo.sh /tmp/mydemo to keep the files there.
# Q71_BUILD_DIR chooses another build directory (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${Q71_BUILD_DIR:-build/native}
log=$build/demo-build.log
mkdir -p "$build"
echo "building clipdb in $build (log: $log) ..."
if ! { cmake --preset native -B "$build" && cmake --build "$build" -j "$(nproc)" --target clipdb; } \
     >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo.sh: the build failed (log: $log)" >&2
  exit 1
fi
exec "$build/clipdb" demo "$@"

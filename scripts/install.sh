#!/usr/bin/env bash
# Builds the native variant (when it is not built yet or is out of date) and installs clipdb, the
# driver library, the host stand-in library, their headers and the pkg-config file under PREFIX
# (default ~/.local): PREFIX/bin/clipdb, PREFIX/<libdir>/libq71clpx.so and libq71runx.so,
# PREFIX/include/q71clpx/, PREFIX/<libdir>/pkgconfig/q71clpx.pc.
# Q71_BUILD_DIR chooses another build directory (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-$HOME/.local}
build=${Q71_BUILD_DIR:-build/native}
log=$build/install-build.log
mkdir -p "$build"
echo "building $build (log: $log) ..."
if ! { cmake --preset native -B "$build" && cmake --build "$build" -j "$(nproc)" \
       --target clipdb q71clpx q71runx; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install.sh: the build failed (log: $log)" >&2
  exit 1
fi
if ! cmake --install "$build" --prefix "$prefix" >>"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "install.sh: the install failed (log: $log)" >&2
  exit 1
fi
echo "installed under $prefix: put $prefix/bin on the PATH to run clipdb"

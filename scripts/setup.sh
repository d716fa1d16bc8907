#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping what is already there.
# Runs as root, or through sudo when it is available.
set -euo pipefail

# googletest: the sources in /usr/src/googletest, which the i386 variant builds with -m32.
# nlohmann-json3-dev: the JSON reader of `clipdb run`'s declaration files and the writer of
# `clipdb export`'s JSON (header only).
# libcli11-dev: the command-line parser of `clipdb` (header only).
# pkg-config and python3: the tests read the installed pkg-config file and check exports with
# Python's csv and json modules (those tests skip, saying so, where the tools are missing).
packages=(cmake make g++ g++-multilib libgtest-dev libgmock-dev googletest libbenchmark-dev
          nlohmann-json3-dev libcli11-dev pkg-config python3)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "setup: need root to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

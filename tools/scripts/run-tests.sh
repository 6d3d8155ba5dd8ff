#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   tools/scripts/run-tests.sh [build-dir] [extra cmake args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
shift || true

"$root/tools/scripts/install-deps.sh"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$(( jobs > 4 ? 4 : jobs ))"

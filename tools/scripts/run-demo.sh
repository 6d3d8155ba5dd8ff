#!/usr/bin/env bash
# Installs what is missing, builds, generates a demo recording and plays it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"

"$root/tools/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

demo="$build/demo"
mkdir -p "$demo"
if [ ! -f "$demo/demo.dvr" ] || [ ! -f "$demo/demo.inx" ]; then
  "$build/bin/dvrgen" --demo --out "$demo/demo"
fi
exec "$build/bin/dunmoro_demo" "$demo/demo.dvr" "$@"

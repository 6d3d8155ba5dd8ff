#!/usr/bin/env bash
# Installs what is missing, builds, generates a demo recording and starts the
# desktop program. Open the recording with "Open file" (its path is printed).
# Without an X display the recording is played through the playback library
# on the console instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"

"$root/tools/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target Kestrova dvrgen_cli dunmoro_demo Dunmoro Telvask

demo="$build/demo"
mkdir -p "$demo"
if [ ! -f "$demo/demo.dvr" ] || [ ! -f "$demo/demo.inx" ]; then
  "$build/bin/dvrgen" --demo --out "$demo/demo"
fi
echo "Demo recording: $demo/demo.dvr"

# Playing needs an audio output: without a sound device, play silently.
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -d /dev/snd ] && [ -z "${PULSE_SERVER:-}" ] \
   && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ]; then
  echo "No sound device found: playing without sound."
  export SDL_AUDIODRIVER=dummy
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "No X display: playing the demo recording on the console."
  exec "$build/bin/dunmoro_demo" "$demo/demo.dvr" "$@"
fi
cd "$build/bin"
exec ./Kestrova "$@"

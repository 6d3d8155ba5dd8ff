#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the benchmarks and the
# demo need.
# Does nothing when they are all present already (and the locale the tests
# need exists).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  lld  # links the test programs much faster than the default linker
  clang libclang-rt-14-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg
  libyuv-dev  # scales and converts the pictures into their cells
  libx11-dev libxext-dev
  libsdl2-dev
  libfreetype-dev fonts-dejavu-core
  libturbojpeg0-dev libcairo2-dev
  libwxgtk3.2-dev libgtk-3-dev libwxgtk-webview3.2-dev libjs-leaflet
  libgtest-dev
  xvfb xauth
  xdotool  # bench/memory_bench drives the program's window
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests check that texts for the map and the files do not follow a
# locale with a decimal comma: they need one such locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "Generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

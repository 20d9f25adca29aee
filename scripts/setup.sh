#!/usr/bin/env bash
# Installs the Debian packages that are missing and builds into build/.
#   scripts/setup.sh [run|test|bench]   which packages beyond the build ones
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-run}
packages=(cmake g++ make pkg-config libopencv-dev libleptonica-dev libexif-dev libgtest-dev)
case "$purpose" in
  test) packages+=(libjpeg-dev xvfb xdotool) ;;
  bench) packages+=(libbenchmark-dev hyperfine imagemagick time) ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

options=(-DCMAKE_BUILD_TYPE=Release)
[ "$purpose" = bench ] && options+=(-DORVANDELLE_BENCHMARKS=ON)
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j "$(nproc)"

#!/usr/bin/env bash
# Installs the Debian packages that are missing and builds into build/.
#   scripts/setup.sh [run|test|bench|package]   which packages beyond the build ones
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-run}
packages=(cmake g++ make pkg-config libopencv-dev libleptonica-dev zlib1g-dev libexif-dev)
tests=OFF
werror=OFF
case "$purpose" in
  test)
    packages+=(libgtest-dev libjpeg-dev xvfb xdotool man-db groff-base parallel rsync)
    tests=ON
    werror=ON
    ;;
  bench) packages+=(libbenchmark-dev hyperfine imagemagick time) ;;
  package) packages+=(dpkg-dev lintian) ;;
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

# The test build treats warnings as errors, so that none lands.
options=(-DCMAKE_BUILD_TYPE=Release -DORVANDELLE_TESTS=$tests -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror)
[ "$purpose" = bench ] && options+=(-DORVANDELLE_BENCHMARKS=ON)
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j "$(nproc)"

#!/usr/bin/env bash
# Installs the Debian packages that are missing, builds a lean static OpenCV
# once into build-deps/ and builds the program.
#   scripts/setup.sh [run|test|bench|package] [BUILD_FOLDER [CMAKE_OPTIONS...]]
# The first word picks the packages beyond the build ones; the build folder is
# build/ unless named. With ORVANDELLE_SYSTEM_OPENCV=ON in the environment the
# program links Debian's shared OpenCV (libopencv-dev) instead, as it also does
# when Debian's OpenCV source cannot be had on this machine.
# ORVANDELLE_JOBS sets the parallel build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh

invocation="$0${*:+ $*}"
purpose=${1:-run}
build=${2:-build}
shift $(($# > 2 ? 2 : $#))
jobs=${ORVANDELLE_JOBS:-$(nproc)}
system_opencv=${ORVANDELLE_SYSTEM_OPENCV:-OFF}
logs=$PWD/build-deps/logs
mkdir -p "$logs"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=no
# Installs the packages of the list that are missing.
install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
    echo "setup: Debian packages missing and no sudo to install them: as root, apt-get install ${missing[*]}; then run this again" >&2
    exit 1
  fi
  echo "Installing Debian packages: ${missing[*]}"
  if [ $updated = no ]; then
    step "$logs/apt-update.log" "Can apt-get reach the archive of /etc/apt/sources.list(.d)?" \
      $sudo apt-get update
    updated=yes
  fi
  # Through env: sudo drops the variable, and a question in the log would hang.
  step "$logs/apt-install.log" \
    "Install them by hand (sudo apt-get install ${missing[*]}) and run this again." \
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Every library the program includes, named here rather than left to arrive
# through another package's dependencies.
packages=(cmake g++ make pkg-config libleptonica-dev libexif-dev libtiff-dev libpng-dev libjpeg-dev zlib1g-dev
          libtesseract-dev)
tests=OFF
werror=OFF
case "$purpose" in
  test)
    packages+=(libgtest-dev xvfb xdotool man-db groff-base parallel rsync dpkg-dev xz-utils
               tesseract-ocr-osd imagemagick fonts-dejavu-core)
    tests=ON
    werror=ON
    ;;
  # The orientation evaluation renders pages from these manuals and fonts.
  bench) packages+=(libbenchmark-dev hyperfine imagemagick time poppler-utils r-doc-pdf gnuplot-doc
                    fonts-dejavu-core fonts-wqy-zenhei tesseract-ocr-osd) ;;
  package) packages+=(dpkg-dev lintian) ;;
esac
# What the lean OpenCV is built from: its source's tools, its codecs'
# libraries and GTK for the debug window.
lean_packages=(dpkg-dev xz-utils libwebp-dev libgtk-3-dev)
# Debian's OpenCV: its CMake configuration and the headers of the modules we use.
system_packages=(libopencv-dev libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-highgui-dev)
[ "$system_opencv" = ON ] && packages+=("${system_packages[@]}") || packages+=("${lean_packages[@]}")
install_missing "${packages[@]}"
# The engines the tests of many machines start on loopback: sshd and a
# one-node Slurm. Where they cannot be had those tests are skipped, saying why.
if [ "$purpose" = test ]; then
  install_missing openssh-server openssh-client slurm-wlm munge ||
    echo "setup: without sshd and Slurm the tests of many machines are skipped" >&2
fi

# The test build treats warnings as errors, so that none lands.
options=(-DCMAKE_BUILD_TYPE=Release -DORVANDELLE_TESTS=$tests -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror)
[ "$purpose" = bench ] && options+=(-DORVANDELLE_BENCHMARKS=ON)

lean_build() {
  local hash version opencv work status=0 opencv_options=()
  hash=$(sha256sum scripts/opencv-options.txt | cut -c 1-8)
  # A lean build of these options is reused whatever its version, so that a
  # later run needs no archive at all.
  opencv=$(ls -d build-deps/opencv-*-"$hash"/complete 2>/dev/null | sort -V | tail -n 1)
  if [ -n "$opencv" ]; then
    opencv=$PWD/$(dirname "$opencv")
  else
    work=$PWD/build-deps/work
    rm -rf "$work"
    echo "Downloading Debian's OpenCV source, through a private apt state in build-deps/apt"
    version=$(scripts/debian-source.sh opencv "$PWD/build-deps/apt" "$work") || status=$?
    rm -rf build-deps/apt/lists build-deps/apt/cache
    [ $status -eq 0 ] || return $status
    opencv=$PWD/build-deps/opencv-$version-$hash
    echo "Building OpenCV $version once into $opencv (about 2 minutes on 15 cores, several on 2)"
    local started
    started=$(date +%s)
    rm -rf "$opencv" "$work/source/contrib"
    mapfile -t opencv_options < <(grep -v '^#' scripts/opencv-options.txt)
    step "$logs/opencv-configure.log" "OpenCV's configuration failed; ORVANDELLE_SYSTEM_OPENCV=ON $0 builds against Debian's libopencv-dev instead." \
      cmake -S "$work/source" -B "$work/build" "-DCMAKE_INSTALL_PREFIX=$opencv" "-DOPENCV_VCSVERSION=$version" \
      "${opencv_options[@]}" || return 1
    step "$logs/opencv-build.log" "ORVANDELLE_SYSTEM_OPENCV=ON $0 builds against Debian's libopencv-dev instead." \
      cmake --build "$work/build" -j "$jobs" || return 1
    step "$logs/opencv-install.log" "Is there room in build-deps/?" cmake --install "$work/build" || return 1
    rm -rf "$work"
    touch "$opencv/complete"
    echo "OpenCV built in $(($(date +%s) - started)) s"
  fi
  # CMake finds the same build by the options' hash, also after they change.
  options+=(-DORVANDELLE_SYSTEM_OPENCV=OFF -DORVANDELLE_OPENCV_DIR=)
  built_with="the lean static OpenCV in ${opencv#$PWD/}; Debian's shared one instead: ORVANDELLE_SYSTEM_OPENCV=ON $invocation"
}

lean_instead="without ORVANDELLE_SYSTEM_OPENCV=ON: $invocation"
if [ "$system_opencv" != ON ]; then
  status=0
  lean_build || status=$?
  if [ $status -eq 3 ]; then
    echo "Debian's OpenCV source cannot be had on this machine: building against Debian's shared OpenCV (libopencv-dev) instead"
    system_opencv=ON
    lean_instead="once Debian's source can be had: $invocation again"
    install_missing "${system_packages[@]}"
  elif [ $status -ne 0 ]; then
    exit $status
  fi
fi
if [ "$system_opencv" = ON ]; then
  options+=(-DORVANDELLE_SYSTEM_OPENCV=ON)
  built_with="Debian's shared OpenCV (libopencv-dev); the lean static one $lean_instead"
fi

step "$logs/configure-$(basename "$build").log" "The messages of CMake say what is missing." \
  cmake -S . -B "$build" "${options[@]}" "$@"
cmake --build "$build" -j "$jobs" || {
  status=$?
  echo "setup: \"cmake --build $build\" failed with status $status: the compiler's messages are above" >&2
  exit $status
}
echo "Built $build/ with $built_with"

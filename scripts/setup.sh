#!/usr/bin/env bash
# Installs the Debian packages that are missing, builds a lean static OpenCV
# once into build-deps/ and builds the program.
#   scripts/setup.sh [run|test|bench|package] [BUILD_FOLDER [CMAKE_OPTIONS...]]
# The first word picks the packages beyond the build ones; the build folder is
# build/ unless named. With ORVANDELLE_SYSTEM_OPENCV=ON in the environment the
# program links Debian's shared OpenCV (libopencv-dev) instead.
# ORVANDELLE_JOBS sets the parallel build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-run}
build=${2:-build}
shift $(($# > 2 ? 2 : $#))
jobs=${ORVANDELLE_JOBS:-$(nproc)}
system_opencv=${ORVANDELLE_SYSTEM_OPENCV:-OFF}

packages=(cmake g++ make pkg-config libleptonica-dev libexif-dev zlib1g-dev)
if [ "$system_opencv" = ON ]; then
  packages+=(libopencv-dev)
else
  # What the lean OpenCV is built from: its codecs' libraries and GTK for the
  # debug window.
  packages+=(dpkg-dev zlib1g-dev libpng-dev libjpeg-dev libtiff-dev libwebp-dev libgtk-3-dev)
fi
tests=OFF
werror=OFF
case "$purpose" in
  test)
    packages+=(libgtest-dev libjpeg-dev libtiff-dev xvfb xdotool man-db groff-base parallel rsync)
    tests=ON
    werror=ON
    ;;
  # The orientation evaluation renders pages from these manuals and fonts.
  bench) packages+=(libbenchmark-dev hyperfine imagemagick time poppler-utils r-doc-pdf gnuplot-doc
                    fonts-dejavu-core fonts-wqy-zenhei) ;;
  package) packages+=(dpkg-dev lintian) ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=no
apt_update() {
  [ $updated = yes ] || $sudo apt-get update -qq
  updated=yes
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The test build treats warnings as errors, so that none lands.
options=(-DCMAKE_BUILD_TYPE=Release -DORVANDELLE_TESTS=$tests -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror)
[ "$purpose" = bench ] && options+=(-DORVANDELLE_BENCHMARKS=ON)

if [ "$system_opencv" = ON ]; then
  options+=(-DORVANDELLE_SYSTEM_OPENCV=ON)
else
  # Only the four modules we use, the codecs of the input formats from the
  # system's libraries, GTK for the debug window, and Debian's CPU baseline
  # (SSE2, faster code chosen at run time) and optimisation so that every
  # amd64 machine computes the same results as Debian's OpenCV.
  opencv_options=(
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2"
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2"
    -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_LIST=core,imgproc,imgcodecs,highgui
    -DCPU_BASELINE=SSE2 -DCPU_BASELINE_DISABLE=SSE3
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF
    -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF
    -DBUILD_PNG=OFF -DBUILD_JPEG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF -DBUILD_ZLIB=OFF
    -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF
    -DBUILD_IPP_IW=OFF -DBUILD_ITT=OFF -DBUILD_TBB=OFF
    -DWITH_PNG=ON -DWITH_JPEG=ON -DWITH_TIFF=ON -DWITH_WEBP=ON
    -DWITH_IMGCODEC_PXM=ON -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF
    -DWITH_IMGCODEC_PFM=OFF -DWITH_SPNG=OFF
    -DWITH_GDAL=OFF -DWITH_GDCM=OFF -DWITH_OPENEXR=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF
    -DWITH_GTK=ON -DWITH_GTK_2_X=OFF -DWITH_QT=OFF -DWITH_OPENGL=OFF -DWITH_VTK=OFF
    -DWITH_TBB=OFF -DWITH_OPENMP=OFF -DWITH_PTHREADS_PF=ON -DWITH_IPP=OFF -DWITH_ITT=OFF
    -DWITH_OPENCL=OFF -DWITH_LAPACK=OFF -DWITH_EIGEN=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF
    -DWITH_CUDA=OFF -DWITH_OPENVX=OFF -DWITH_CAROTENE=OFF -DWITH_ADE=OFF -DWITH_QUIRC=OFF
    -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_V4L=OFF -DWITH_1394=OFF -DWITH_GPHOTO2=OFF
    -DWITH_PROTOBUF=OFF
    -DENABLE_PRECOMPILED_HEADERS=OFF -DBUILD_INFO_SKIP_TIMESTAMP=ON
    -DOPENCV_GENERATE_PKGCONFIG=OFF -DOPENCV_DOWNLOAD_TRIES_LIST=)

  # The source package comes from the deb-src twin of the system's own Debian
  # archive.
  src_list=/etc/apt/sources.list.d/orvandelle-deb-src.sources
  if [ ! -e "$src_list" ]; then
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "Adding the Debian source archive: $src_list"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$suite" "$suite" | $sudo tee "$src_list" >/dev/null
    updated=no
  fi
  source_version() { apt-cache showsrc opencv 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1; }
  version=$(source_version)
  if [ -z "$version" ]; then
    apt_update
    version=$(source_version)
  fi
  [ -n "$version" ] || { echo "No OpenCV source package found in the apt sources" >&2; exit 1; }

  hash=$(printf '%s\n' "${opencv_options[@]}" | sha256sum | cut -c 1-8)
  opencv=$PWD/build-deps/opencv-$version-$hash
  if [ ! -e "$opencv/complete" ]; then
    echo "Building OpenCV $version once into $opencv (about 2 minutes on 15 cores, several on 2)"
    started=$(date +%s)
    work=$PWD/build-deps/work
    rm -rf "$opencv" "$work"
    mkdir -p "$work"
    # Only the source: no build of the whole Debian package.
    (cd "$work" && apt-get source --download-only "opencv=$version" >download.log 2>&1 &&
      dpkg-source -x ./*.dsc source >>download.log 2>&1) || { cat "$work/download.log"; exit 1; }
    rm -rf "$work/source/contrib"
    cmake -S "$work/source" -B "$work/build" "-DCMAKE_INSTALL_PREFIX=$opencv" "-DOPENCV_VCSVERSION=$version" \
      "${opencv_options[@]}" \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log"; exit 1; }
    cmake --install "$work/build" >/dev/null
    rm -rf "$work"
    touch "$opencv/complete"
    echo "OpenCV built in $(($(date +%s) - started)) s"
  fi
  options+=("-DORVANDELLE_OPENCV_DIR=$opencv/lib/cmake/opencv4")
fi

cmake -S . -B "$build" "${options[@]}" "$@" >/dev/null
cmake --build "$build" -j "$jobs"

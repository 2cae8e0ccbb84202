#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs what is missing, prepares ccache.
# Sourced, not run: it exports the build environment to the caller.

KTV_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev libpoppler-qt6-dev libpoppler-cpp-dev libfontconfig-dev
  zlib1g-dev libdeflate-dev liblzma-dev libjpeg62-turbo-dev libpng-dev libopenjp2-7-dev libpcre2-dev
  libuchardet-dev libicu-dev libssl-dev libraw-dev liblcms2-dev libwmf-dev libemf2svg-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libsdl2-dev
  p7zip-full libarchive-dev xvfb xauth adwaita-icon-theme libopencv-imgproc-dev
)
# Independent tools that only the tests use to check what we write.
KTV_TEST_PACKAGES=(
  imagemagick libtiff-tools libjpeg-turbo-progs pngcheck gifsicle libxml2-utils python3
  zip unzip openssl python3-olefile python3-msoffcrypto-tool python3-cryptography
  libreoffice-calc-nogui libreoffice-writer-nogui libreoffice-draw wv antiword python3-docx pandoc unrtf python3-openpyxl python3-xlsxwriter python3-xlrd python3-uno w3m python3-html5lib
  libimage-exiftool-perl
  genisoimage netpbm icoutils epstool
  poppler-utils xxd strace
  python3-tinycss2 pandoc uchardet python3-odf
  ghostscript qpdf python3-pypdf librsvg2-bin fonts-dejavu-core
  libopenjp2-tools libraw-bin python3-tifffile python3-pil python3-psd-tools
  tnef ytnef-tools libarchive-tools
  python3-gi gir1.2-gsf-1 libemail-outlook-message-perl libemail-address-perl mpack
  ffmpeg libsm-dev
  xsltproc
  python3-pydicom python3-numpy dcmtk libgdcm-tools
)

ktv_install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ -z "${KTV_APT_UPDATED:-}" ]; then
    $sudo apt-get update -qq || return 1
    export KTV_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

KTV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# A fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$KTV_ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
KTV_JOBS=$(nproc)

# ktv_configure BUILD_DIR [cmake options...]
ktv_configure() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KTV_ROOT" -B "$dir" -G Ninja "$@"
  else
    cmake -S "$KTV_ROOT" -B "$dir" "$@" >/dev/null
  fi
}

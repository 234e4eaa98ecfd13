#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
# With --renderers, also the full raw processors the DNG tests render with
# when present (about 300 MB).
#
#   scripts/install-deps.sh [--renderers]
set -euo pipefail

# dcraw and libraw-bin decode the DNG files in the tests, exiftool checks them, netpbm the PNG previews.
# pybind11 builds the Python module; numpy, pytest, hypothesis and Dask run it and its tests.
packages=(cmake make g++ libgtest-dev libbenchmark-dev libcli11-dev libpng-dev libtiff-dev dpkg-dev strace pkgconf
          lintian g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user dcraw libraw-bin libimage-exiftool-perl
          netpbm pybind11-dev python3-dev python3-numpy python3-pytest python3-hypothesis python3-dask
          python3-distributed)

renderers=(darktable rawtherapee)

# Installs whichever of the packages named is missing; extra apt-get options first.
install_missing() {
  local options=() missing=() package
  while [ "$1" != "--" ]; do
    options+=("$1")
    shift
  done
  shift
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    # Waits for another install in progress instead of failing on its lock.
    local lock=(-o DPkg::Lock::Timeout=600)
    $sudo apt-get "${lock[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq "${options[@]}" "${missing[@]}"
  fi
}

install_missing -- "${packages[@]}"
if [ "${1:-}" = "--renderers" ]; then
  install_missing --no-install-recommends -- "${renderers[@]}"
fi

#!/usr/bin/env bash
# Builds the display's Debian packages for gates and checks them with lintian:
#   build/packages/kestrova-display_<version>_amd64.deb  (from build/)
#   build/packages/kestrova-display_<version>_arm64.deb  (cross-built in build-arm64/)
# arm64 is built against an extracted arm64 root (scripts/arm64-sysroot.sh,
# made once per machine), so no Arm machine or emulator registration is needed.
#
#   package.sh [--amd64-only | --arm64-build-only] [--out DIR]
# --amd64-only leaves the arm64 package out; --out puts the packages in DIR
# instead (the upgrade test's later package goes beside the first);
# --arm64-build-only makes no package but builds the arm64 program and its
# unit tests (the test command builds them ahead, beside its tests).
# KESTROVA_PAGE_DIR (a copy of frontend/dist) is the page the arm64 build
# compiles in instead of building frontend/ again.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=build/packages
arm64=yes
build_only=no
while [ $# -gt 0 ]; do
  case $1 in
    --amd64-only) arm64=no; shift ;;
    --arm64-build-only) build_only=yes; shift ;;
    --out) packages=$2; shift 2 ;;
    *) echo "usage: package.sh [--amd64-only | --arm64-build-only] [--out DIR]" >&2; exit 2 ;;
  esac
done
bash scripts/deps.sh

# The packages' Maintainer field: the team that ships them to its gates.
maintainer=()
if [ -n "${KESTROVA_MAINTAINER:-}" ]; then maintainer=(-DKESTROVA_MAINTAINER="$KESTROVA_MAINTAINER"); fi

arm64_build() {
  local sysroot
  sysroot=$(bash scripts/arm64-sysroot.sh)
  cmake -S . -B build-arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    --toolchain cmake/aarch64-linux-gnu.cmake -DKESTROVA_SYSROOT="$sysroot" \
    -DKESTROVA_PAGE_DIR="${KESTROVA_PAGE_DIR:-}" "${maintainer[@]}" >/dev/null
  arm64_root=$sysroot
}

if [ "$build_only" = yes ]; then
  arm64_build
  cmake --build build-arm64 -j "$(nproc)" --target kestrova-display kestrova_unit_tests
  exit 0
fi

rm -rf "$packages" && mkdir -p "$packages"

# package <build dir> <root whose packages the program links>
package() {
  local dir=$1 root=$2 depends
  cmake --build "$dir" -j "$(nproc)" --target kestrova-display
  depends=$(bash scripts/package-depends.sh "$root" "$dir/kestrova-display")
  rm -rf "$dir/cpack"
  cpack --config "$dir/CPackConfig.cmake" -B "$dir/cpack" \
    -D CPACK_DEBIAN_PACKAGE_DEPENDS="$depends" >/dev/null
  mv "$dir"/cpack/*.deb "$packages/"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${maintainer[@]}" >/dev/null
package build /

if [ "$arm64" = yes ]; then
  arm64_build
  package build-arm64 "$arm64_root"
fi

for deb in "$packages"/*.deb; do
  lintian --fail-on error "$deb"
  echo "$deb"
done

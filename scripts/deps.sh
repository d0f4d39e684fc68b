#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  build-essential cmake pkg-config git ca-certificates clang-format
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsimdjson-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libturbojpeg0-dev
  libcurl4-openssl-dev libmicrohttpd-dev libgnutls28-dev openssl curl
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-nice gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libgtest-dev libgmock-dev googletest
  xvfb xserver-xephyr xauth x11-utils xdotool imagemagick zbar-tools iproute2
  ffmpeg chromium coturn wrk nginx-light
  libxss-dev libxext-dev x11-xserver-utils bubblewrap
  mmdebstrap qemu-user-static g++-aarch64-linux-gnu lintian dpkg-dev file gstreamer1.0-tools
  python3-prometheus-client prometheus python3-yaml
  qemu-system-x86 qemu-system-arm qemu-utils e2fsprogs
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Prints the Depends of the kestrova-display package for one architecture,
# computed from what the program needs:
# - every shared library that the program and WebKit's web and network
#   processes link, looked up in the shared-library information (shlibs) of
#   the packages installed in ROOT for that architecture;
# - the packages holding the GStreamer elements that screen streaming
#   creates, directly or inside webrtcbin, looked up on this machine (the
#   plugin packages bear the same names on every architecture);
# - adduser, which the maintainer scripts run.
# Usage: package-depends.sh ROOT PROGRAM  (ROOT is / for this machine's own
# architecture, or an arm64 root from scripts/arm64-sysroot.sh)
set -euo pipefail
root=$1 program=$2
admin=$root/var/lib/dpkg

streaming_elements=(
  appsrc capssetter rtph264pay webrtcbin
  nicesrc nicesink dtlssrtpenc dtlssrtpdec srtpenc srtpdec rtpbin rtpfunnel
)

case "$(LC_ALL=C readelf -h "$program" | awk -F: '/Machine:/ {gsub(/^ +/, "", $2); print $2}')" in
  AArch64) arch=arm64 multiarch=aarch64-linux-gnu ;;
  "Advanced Micro Devices X86-64") arch=amd64 multiarch=x86_64-linux-gnu ;;
  *) echo "package-depends: unknown architecture of $program" >&2; exit 1 ;;
esac

needed_libraries() {
  LC_ALL=C readelf -d "$@" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u
}

# libfoo.so.1 is "libfoo 1" in shlibs files, libfoo-1.2.so is "libfoo 1.2".
shlibs_key() {
  case "$1" in
    *.so.*) echo "${1%%.so.*} ${1#*.so.}" ;;
    *-[0-9]*.so) local base=${1%.so}; echo "${base%-*} ${base##*-}" ;;
    *) echo "package-depends: cannot read the soname $1" >&2; return 1 ;;
  esac
}

package_architecture() {
  dpkg-query --admindir="$admin" --showformat='${Architecture}' --show "$1" 2>/dev/null || true
}

library_dependency() {
  local key file package
  key=$(shlibs_key "$1")
  for file in $(grep -lF "$key " "$admin"/info/*.shlibs); do
    package=$(basename "$file" .shlibs)
    [ "$(package_architecture "$package")" = "$arch" ] || continue
    # Lines are "[type:] name version dependency"; no type is the normal one.
    awk -v key="$key" '$0 !~ /^[a-z-]+:/ && ($1 " " $2) == key {
      $1 = ""; $2 = ""; sub(/^ +/, ""); print; found = 1; exit
    } END { exit !found }' "$file" && return 0
  done
  echo "package-depends: no package in $root provides $1" >&2
  return 1
}

plugin_package() {
  local plugin
  plugin=$(gst-inspect-1.0 "$1" | awk '$1 == "Filename" {print $2}')
  [ -n "$plugin" ] || { echo "package-depends: no GStreamer element $1" >&2; return 1; }
  dpkg-query --search "$plugin" | cut -d: -f1
}

webkit=$root/usr/lib/$multiarch/webkit2gtk-4.1
{
  for library in $(needed_libraries "$program" "$webkit/WebKitWebProcess" "$webkit/WebKitNetworkProcess"); do
    library_dependency "$library"
  done
  for element in "${streaming_elements[@]}"; do plugin_package "$element"; done
  echo adduser
} | sort -u | paste -sd, | sed 's/,/, /g'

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

# Which package of ROOT holds each of the given files, as "file package"
# lines, in one query (each query reads the whole file database). /lib and
# /usr/lib are one folder on merged systems, but a file is recorded under only
# one of them: both are asked, and answers name the file as it was given.
owners() {
  local admin=$1 path
  shift
  local asked=()
  for path in "$@"; do asked+=("${path#/usr}" "/usr${path#/usr}"); done
  dpkg-query --admindir="$admin" --search "${asked[@]}" 2>/dev/null |
    while IFS= read -r line; do
      path=${line#*: }
      for wanted in "$@"; do
        if [ "${wanted#/usr}" = "${path#/usr}" ]; then echo "$wanted ${line%%:*}"; fi
      done
    done || true
}

library_dependencies() {
  local library dir key package
  local -A path_of package_of
  for library in "$@"; do
    for dir in /lib/$multiarch /usr/lib/$multiarch; do
      if [ -e "$root$dir/$library" ]; then path_of[$library]=$dir/$library; break; fi
    done
    [ -n "${path_of[$library]:-}" ] ||
      { echo "package-depends: $library is not in $root" >&2; return 1; }
  done
  while read -r path package; do package_of[$path]=$package; done < <(owners "$admin" "${path_of[@]}")
  for library in "$@"; do
    package=${package_of[${path_of[$library]}]:-}
    [ -n "$package" ] || { echo "package-depends: no package in $root holds $library" >&2; return 1; }
    key=$(shlibs_key "$library")
    # Lines are "[type:] name version dependency"; no type is the normal one.
    awk -v key="$key" '$0 !~ /^[a-z-]+:/ && ($1 " " $2) == key {
      $1 = ""; $2 = ""; sub(/^ +/, ""); print; found = 1; exit
    } END { exit !found }' "$(dpkg-query --admindir="$admin" --control-path "$package" shlibs)" ||
      { echo "package-depends: no shared-library information for $library in $package" >&2; return 1; }
  done
}

plugin_packages() {
  local element plugin plugins=()
  for element in "$@"; do
    plugin=$(gst-inspect-1.0 "$element" | awk '$1 == "Filename" {print $2}')
    [ -n "$plugin" ] || { echo "package-depends: no GStreamer element $element" >&2; return 1; }
    plugins+=("$plugin")
  done
  owners /var/lib/dpkg "${plugins[@]}" | cut -d' ' -f2
}

webkit=$root/usr/lib/$multiarch/webkit2gtk-4.1
{
  library_dependencies $(needed_libraries "$program" "$webkit/WebKitWebProcess" "$webkit/WebKitNetworkProcess")
  plugin_packages "${streaming_elements[@]}"
  echo adduser
} | sort -u | paste -sd, | sed 's/,/, /g'

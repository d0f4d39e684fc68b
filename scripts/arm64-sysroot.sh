#!/usr/bin/env bash
# Prints the path of an arm64 root holding the -dev packages that building the
# program and its tests for arm64 needs, making it first when missing. The root
# is only extracted (no maintainer script runs, so no Arm emulation is needed)
# and is kept in /var/cache/kestrova-display, keyed by its package list, so the
# next run on the same machine reuses it.
set -euo pipefail
cd "$(dirname "$0")/.."
# The root's path is the only thing on standard output, through a descriptor
# of its own: whatever a tool prints on the way goes to standard error.
exec 3>&1 1>&2

packages=(
  libstdc++-12-dev libgtk-3-dev libwebkit2gtk-4.1-dev libxss-dev libxext-dev
  libsimdjson-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libturbojpeg0-dev
  libcurl4-openssl-dev libmicrohttpd-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  libgtest-dev libgmock-dev
)
cache=${KESTROVA_SYSROOT_CACHE:-/var/cache/kestrova-display}
key=$(printf '%s\n' "${packages[@]}" | sha256sum | cut -c1-12)
root=$cache/sysroot-arm64-$key

# Extracting installs nothing: record the packages in the root's dpkg database
# (status, file lists and shared-library information) so that the package's
# dependencies can be computed from the root like from an installed system.
# Listing a package's files reads its whole archive: the packages are read
# side by side, one per core.
register_package() {
  local admin=$1 deb=$2 control package arch multiarch name
  control=$(mktemp -d)
  dpkg-deb --control "$deb" "$control"
  IFS=$'\t' read -r package arch multiarch \
    < <(dpkg-deb --show --showformat='${Package}\t${Architecture}\t${Multi-Arch}\n' "$deb")
  name=$package
  if [ "$multiarch" = same ]; then name=$package:$arch; fi
  { echo "Status: install ok installed"; cat "$control/control"; echo; } >"$admin/status.d/$name"
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||; /^$/d' >"$admin/info/$name.list"
  if [ -f "$control/shlibs" ]; then cp "$control/shlibs" "$admin/info/$name.shlibs"; fi
  rm -rf "$control"
}
export -f register_package

register_packages() {
  local root=$1
  local admin=$root/var/lib/dpkg
  echo 1 >"$admin/info/format"  # file names qualified by architecture
  mkdir "$admin/status.d"
  find "$root/var/cache/apt/archives" -name '*.deb' -print0 |
    xargs -0 -P "$(nproc)" -n 16 bash -c 'set -euo pipefail; for deb; do register_package "$0" "$deb"; done' "$admin"
  cat "$admin"/status.d/* >>"$admin/status"
  rm -rf "$admin/status.d" "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*
}

# Links to absolute paths (libfoo.so -> /lib/...) would point out of the root,
# and the linker would fall back to static libraries: make them relative.
relative_links() {
  local root=$1 link target
  find "$root" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
  done
}

mkdir -p "$cache"
# Several builds on one machine may ask at once: one makes the root, the
# others wait for it.
exec 9>"$cache/sysroot-arm64.lock"
flock 9
if [ ! -f "$root/.complete" ]; then
  rm -rf "$root" "$root.partial"
  # The machine's own apt sources name the mirror.
  sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && sources+=("$f")
  done
  include=$(IFS=,; echo "${packages[*]}")
  echo "Making the arm64 build root in $root (once per machine)" >&2
  mmdebstrap --quiet --variant=extract --architectures=arm64 --include="$include" \
    --skip=cleanup/apt \
    bookworm "$root.partial" "${sources[@]}" >&2
  register_packages "$root.partial"
  relative_links "$root.partial"
  mv "$root.partial" "$root"
  touch "$root/.complete"
fi
echo "$root" >&3

#!/usr/bin/env bash
# Prints the path of an arm64 root holding the -dev packages that building the
# program and its tests for arm64 needs, making it first when missing. The root
# is only extracted (no maintainer script runs, so no Arm emulation is needed)
# and is kept in /var/cache/kestrova-display, keyed by its package list, so the
# next run on the same machine reuses it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  libstdc++-12-dev libgtk-3-dev libwebkit2gtk-4.1-dev libxss-dev libxext-dev
  libsimdjson-dev libyaml-cpp-dev libspdlog-dev libfmt-dev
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
register_packages() {
  local root=$1 deb control name
  local admin=$root/var/lib/dpkg
  control=$(mktemp -d)
  echo 1 >"$admin/info/format"  # file names qualified by architecture
  for deb in "$root"/var/cache/apt/archives/*.deb; do
    rm -rf "$control" && dpkg-deb --control "$deb" "$control"
    name=$(dpkg-deb --field "$deb" Package)
    if [ "$(dpkg-deb --field "$deb" Multi-Arch)" = same ]; then
      name=$name:$(dpkg-deb --field "$deb" Architecture)
    fi
    { echo "Status: install ok installed"; cat "$control/control"; echo; } >>"$admin/status"
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||; /^$/d' >"$admin/info/$name.list"
    if [ -f "$control/shlibs" ]; then cp "$control/shlibs" "$admin/info/$name.shlibs"; fi
  done
  rm -rf "$control" "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*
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
echo "$root"

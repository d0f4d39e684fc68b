#!/usr/bin/env bash
# guest-root.sh ARCH DEB
#
# Prints the folder of a bootable Debian 12 gate for ARCH (amd64 or arm64),
# making it first when missing: a raw ext4 disk image (root.img) with
# systemd, udev, the kernel, the X server and every package that DEB depends
# on or recommends already installed (as apt installs them on a gate, with
# their own Recommends), but not DEB itself, beside the kernel (vmlinuz) and
# a small initramfs (initrd.img) to boot it with. The guest has a network
# interface configured by DHCP and the QEMU guest agent, through which the
# test drives it; nothing else (no password, no SSH).
#
# The folder is kept in /var/cache/kestrova-display, keyed by the guest's own
# packages, and made again only when DEB needs a package it does not hold
# (its list is kept beside it), so the next run on the same machine reuses it.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The folder is the only thing on standard output, and it goes there through a
# descriptor of its own: whatever a tool prints on the way (mkfs.ext4 -d
# writes a line per file it creates) goes to standard error.
exec 3>&1 1>&2

arch=$1
deb=$2

# What the display pulls in on a gate (its Depends and Recommends, names only).
needs=$(dpkg-deb --field "$deb" Depends Recommends | sed 's/^[A-Za-z]*: //' | tr ',' '\n' |
  sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g; /^$/d' | sort -u)
base=(
  systemd-sysv udev kmod initramfs-tools procps iproute2 qemu-guest-agent dbus
  systemd-timesyncd adduser
)
case $arch in
  amd64) kernel=linux-image-amd64 ;;
  arm64) kernel=linux-image-arm64 ;;
  *) echo "guest-root.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
packages=$(printf '%s\n' "${base[@]}" "$kernel" $needs | sort -u)

cache=${KESTROVA_VM_CACHE:-/var/cache/kestrova-display}
key=$(printf '%s\n' "${base[@]}" "$kernel" | sha256sum | cut -c1-12)
guest=$cache/guest-$arch-$key

mkdir -p "$cache"
# Several runs on one machine may ask at once: one makes the guest, the
# others wait for it.
exec 9>"$cache/guest-$arch.lock"
flock 9
missing=
if [ -f "$guest/.complete" ]; then
  missing=$(comm -23 <(echo "$needs") <(sort -u "$guest/packages"))
  [ -z "$missing" ] || echo "The $arch gate guest lacks $(echo $missing); making it again" >&2
fi
if [ ! -f "$guest/.complete" ] || [ -n "$missing" ]; then
  rm -rf "$guest" "$guest.partial"
  # Older guests of this architecture are replaced, not kept beside it.
  rm -rf "$cache"/guest-"$arch"-*
  mkdir -p "$guest.partial"
  root=$guest.partial/root
  sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && sources+=("$f")
  done
  echo "Making the $arch gate guest in $guest (once per machine)" >&2
  started=$(date +%s)
  # The initramfs is made once, at the end, and holds only what a virtual
  # disk needs: every package that asks for it on the way is answered by a
  # stand-in, which under emulation saves minutes per call.
  mmdebstrap --quiet --variant=minbase --architectures="$arch" \
    --include="$(echo "$packages" | paste -sd,)" \
    --aptopt='APT::Install-Recommends "true"' \
    --dpkgopt=force-unsafe-io \
    --essential-hook='chroot "$1" dpkg-divert --quiet --local --rename --add /usr/sbin/update-initramfs &&
      printf "#!/bin/sh\nexit 0\n" >"$1/usr/sbin/update-initramfs" && chmod 755 "$1/usr/sbin/update-initramfs"' \
    --customize-hook='rm "$1/usr/sbin/update-initramfs" &&
      chroot "$1" dpkg-divert --quiet --local --rename --remove /usr/sbin/update-initramfs' \
    --customize-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" &&
      printf "MODULES=list\n" >"$1/etc/initramfs-tools/conf.d/kestrova-guest" &&
      printf "virtio_pci\nvirtio_mmio\nvirtio_blk\next4\n" >>"$1/etc/initramfs-tools/modules" &&
      chroot "$1" update-initramfs -c -k all >/dev/null' \
    --customize-hook='echo gate >"$1/etc/hostname" &&
      printf "/dev/vda / ext4 defaults 0 1\n" >"$1/etc/fstab" &&
      printf "[Match]\nName=en* eth*\n\n[Network]\nDHCP=yes\n" >"$1/etc/systemd/network/20-wired.network" &&
      chroot "$1" systemctl enable systemd-networkd >/dev/null 2>&1' \
    bookworm "$root" "${sources[@]}" >&2
  # What it holds, real and virtual package names alike.
  chroot "$root" dpkg-query -W -f '${Package}\n${Provides}\n' |
    tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g; /^$/d' | sort -u >"$guest.partial/packages"
  cp "$root"/boot/vmlinuz-* "$guest.partial/vmlinuz"
  cp "$root"/boot/initrd.img-* "$guest.partial/initrd.img"
  # The disk: the root and 1 GiB to spare for the package, logs and upgrades.
  size=$(( $(du -sm "$root" | cut -f1) + 1024 ))
  mkfs.ext4 -q -L gate -d "$root" "$guest.partial/root.img" "${size}M"
  rm -rf "$root"
  mv "$guest.partial" "$guest"
  touch "$guest/.complete"
  echo "The $arch gate guest took $(( $(date +%s) - started )) s to make" >&2
fi
echo "$guest" >&3

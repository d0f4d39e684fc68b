#!/usr/bin/env bash
# Boot figures of a gate in a virtual machine (software emulation unless KVM
# works): power-on -> /health and -> the first screen, and the recoveries.
#   bench_vm.sh amd64   the whole booted-gate test (its boot part is in the test command)
#   bench_vm.sh arm64   the arm64 package in an arm64 guest: boot to the standby screen
# Needs build/packages from scripts/package.sh. The guests' roots are made
# once per machine (arm64 under user-mode emulation: binfmt_misc must be
# available; the script registers qemu-aarch64-static if it is not).
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=${1:-arm64}
if [ "$arch" = arm64 ] && ! command -v arch-test >/dev/null; then
  # mmdebstrap checks with it that the machine can run arm64 programs.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends arch-test >/dev/null
fi
if [ "$arch" = arm64 ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:OCF' \
    >/proc/sys/fs/binfmt_misc/register
fi
if [ "$arch" = amd64 ]; then exec bash tests/vm/run.sh --all; fi
exec bash tests/vm/run.sh arm64

#!/usr/bin/env bash
# The amd64 package on a booted gate (tests/vm/test_vm.py).
#   run.sh          install, first boot, who runs what and where, a clean journal
#   run.sh --all    all of it: also the screens, the recoveries, a reboot, an
#                   upgrade (the same package built again one version higher)
#                   and a purge
#   run.sh arm64    the arm64 package: boot to the standby screen
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=amd64
all=no
case ${1:-} in
  --all) all=yes ;;
  arm64) arch=arm64 ;;
esac
deb=$(ls build/packages/kestrova-display_*_"$arch".deb)
if [ "$arch" != amd64 ]; then
  # Every Arm instruction is emulated: each wait gets three times as long.
  export KESTROVA_VM_SLOW=${KESTROVA_VM_SLOW:-3}
  exec python3 tests/vm/test_vm.py "$arch" "$deb" --boot-only
fi
if [ "$all" = no ]; then
  exec python3 tests/vm/test_vm.py amd64 "$deb"
fi
version=$(dpkg-deb --field "$deb" Version)
# The build tree goes back to its own version whatever happens.
trap 'cmake -S . -B build -DKESTROVA_VERSION_OVERRIDE= >/dev/null &&
  cmake --build build -j "$(nproc)" --target kestrova-display >/dev/null' EXIT
cmake -S . -B build -DKESTROVA_VERSION_OVERRIDE="$version.1" >/dev/null
bash scripts/package.sh --amd64-only --out build/packages-next >/dev/null
python3 tests/vm/test_vm.py amd64 "$deb" build/packages-next/kestrova-display_"$version".1_amd64.deb

#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build and test packages:
# linux-perf for the profiles that bench/ui/bench_ui.py --profile records, and
# xinit as the reference session of the kiosk restart in bench/host/bench_host.py.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in linux-perf xinit; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

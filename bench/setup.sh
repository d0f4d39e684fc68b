#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build and test packages:
# linux-perf for the profiles that bench/ui/bench_ui.py --profile records.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export DEBIAN_FRONTEND=noninteractive
if ! dpkg-query -W -f='${Status}' linux-perf 2>/dev/null | grep -q 'install ok installed'; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends linux-perf
fi

#!/usr/bin/env bash
# Runs the README's test command as a machine that has never run it would: in
# a fresh clone of the committed tree (no build folders, no node_modules), with
# npm's cache, the gate guest's cache and the arm64 build root's cache pointed
# at empty folders, so that everything those hold is made again from nothing
# and this machine's own caches are left alone. The Debian packages that
# scripts/deps.sh installs stay installed (they cannot be taken back).
#
#   rehearse-fresh.sh [--busy] [--keep-guest DIR]
# --busy keeps every core busy at normal priority for the whole run, as a
# newcomer's machine or CI's is while it does something else: a test that
# passes only on a quiet machine fails here.
# --keep-guest DIR keeps the guest and arm64 root caches in DIR (made when
# missing), so that a second rehearsal measures a machine with the guest
# cached. Prints the test command's stage table and the whole time; the log
# stays in the printed folder.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /var/tmp/kestrova-rehearsal-XXXXXX)
caches=$work/caches
busy_work=no
while [ $# -gt 0 ]; do
  case $1 in
    --busy) busy_work=yes; shift ;;
    --keep-guest) caches=$2; shift 2 ;;
    *) echo "usage: rehearse-fresh.sh [--busy] [--keep-guest DIR]" >&2; exit 2 ;;
  esac
done
mkdir -p "$caches"
# The test command exactly as the README gives it.
command=$(sed -n '/^```sh$/,/^```$/p' "$repo/README.md" | grep -m1 'scripts/test.sh' | sed 's/[[:space:]]*#.*//')
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "Rehearsing '$command' in a fresh clone of $(git -C "$repo" rev-parse --short HEAD) in $work"
echo "Load average at the start: $(load)"
# The test command loads the machine itself; what was running before it is
# what makes its times untrustworthy.
busy=no
if awk '{ exit !($1 > 2) }' /proc/loadavg; then busy=yes; fi
git clone --quiet --no-local "$repo" "$work/kestrova"
source "$repo/scripts/lib/busy.sh"
if [ "$busy_work" = yes ]; then busy_start; fi
started=$(date +%s)
status=0
(
  cd "$work/kestrova"
  export npm_config_cache=$work/npm-cache KESTROVA_VM_CACHE=$caches KESTROVA_SYSROOT_CACHE=$caches CI=true
  eval "$command" </dev/null
) >"$work/test.log" 2>&1 || status=$?
took=$(( $(date +%s) - started ))
sed -n '/^Stages (wall time):/,$p' "$work/test.log"
also=''
[ "$busy_work" = yes ] && also=' and the busy loops'
echo "Load average at the end (the test command's own load$also included): $(load)"
busy_stop
if [ "$busy" = yes ]; then
  echo "Warning: the machine was busy when it started (load average above 2): the times say more about the load than about the test command"
fi
echo "Disk used: $(du -sh "$work/kestrova" | cut -f1) by the clone and its build folders, $(du -sh "$caches" | cut -f1) by the guest and arm64 root caches"
echo "The test command took $((took / 60)) min $((took % 60)) s and ended with status $status; the log is $work/test.log"
if [ "$status" = 0 ]; then
  rm -rf "$work/kestrova" "$work/npm-cache" "$work/caches"
fi
exit "$status"

#!/usr/bin/env bash
# Runs the tests that depend most on the machine's pace several times over,
# with no second try, and prints how often each one failed: the tests that
# drive the real program, WebKit, Chromium and ffmpeg (page.*, operator.*,
# webrtc.*, e2e.*) and the ThreadSanitizer stage as the test command runs it.
# A test that fails once in five runs fails one CI run in five.
#
#   repeat-tests.sh [--busy] [--times N] [--only browser|tsan]
# --busy keeps every core busy at normal priority meanwhile; --times N runs
# each N times (5 by default). Needs the builds that the test command made
# (build/ and build-tsan/). Prints a table and the load average; exits 1 when
# any run failed. Logs stay in the printed folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/tsan.sh
source scripts/lib/busy.sh

times=5 only='' busy=no
while [ $# -gt 0 ]; do
  case $1 in
    --busy) busy=yes; shift ;;
    --times) times=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: repeat-tests.sh [--busy] [--times N] [--only browser|tsan]" >&2; exit 2 ;;
  esac
done
browser_tests='^(page|operator|webrtc|e2e)\.'
logs=$(mktemp -d /var/tmp/kestrova-repeat-XXXXXX)
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "Repeating $times times; logs in $logs; load average at the start: $(load)"
if [ "$busy" = yes ]; then busy_start; fi

declare -A runs=() failures=()
# run_round KIND ROUND DIR PATTERN [RUNNER...]: one ctest run, its failures counted.
run_round() {
  local kind=$1 round=$2 dir=$3 pattern=$4 name status=0 log reports
  shift 4
  log=$logs/$kind-$round.log
  reports=$logs/$kind-$round-reports
  mkdir -p "$reports"
  (
    cd "$dir"
    if [ "$kind" = tsan ]; then tsan_environment "$reports"; fi
    "$@" ctest --output-on-failure --timeout 900 -R "$pattern"
  ) >"$log" 2>&1 || status=$?
  for name in $(cd "$dir" && ctest -N -R "$pattern" | sed -n 's/^ *Test *#[0-9]*: //p'); do
    runs[$name]=$((${runs[$name]:-0} + 1))
  done
  if [ "$status" != 0 ] && [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
    for name in $(cut -d: -f2 "$dir/Testing/Temporary/LastTestsFailed.log"); do
      failures[$name]=$((${failures[$name]:-0} + 1))
    done
  elif [ "$status" != 0 ]; then
    failures["ctest ($kind round $round)"]=1
  fi
  if compgen -G "$reports/*" >/dev/null; then
    failures["sanitizer reports ($kind round $round)"]=1
  fi
  printf '  %-8s round %d: %s (%d s), load average %s\n' "$kind" "$round" \
    "$([ "$status" = 0 ] && echo passed || echo FAILED)" "$(($(date +%s) - started))" "$(load)"
}

for round in $(seq "$times"); do
  if [ "$only" != tsan ]; then
    started=$(date +%s)
    run_round browser "$round" build "$browser_tests"
  fi
  if [ "$only" != browser ]; then
    started=$(date +%s)
    run_round tsan "$round" build-tsan "$tsan_tests" setarch -R
  fi
done

echo
echo "Failures per test (of its runs):"
failed=0
for name in "${!failures[@]}"; do
  printf '  %-60s %d of %s\n' "$name" "${failures[$name]}" "${runs[$name]:-1}"
  failed=1
done
[ "$failed" = 1 ] || echo "  none, in ${#runs[@]} tests run $times times each"
echo "Load average at the end$([ "$busy" = yes ] && echo ', the busy loops included' || true): $(load)"
exit "$failed"

#!/usr/bin/env bash
# Builds everything and runs every test: C++ unit and integration tests, the
# page's tests, and the real program under Xvfb (all registered with CTest),
# then the C++ unit and integration tests and the program itself (through its
# API tests) again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# server and streaming tests under ThreadSanitizer, and each fuzz target for a
# short time; then builds the gate packages, installs the amd64 one into a
# fresh Debian root and runs it there, boots a virtual gate with it (tests/vm:
# install, first screen, recoveries, reboot, upgrade, purge), and runs the
# arm64 build's unit and API tests under qemu-aarch64-static.
#
# What only downloads, unpacks or compiles (the arm64 build root, the gate
# guest, the sanitizer, fuzz and arm64 builds) runs beside the tests, at the
# lowest CPU and disk priority, so that it takes only what the tests leave.
# The run ends with a table of each stage's wall time and the tests that
# passed only on their second try.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/tsan.sh

stage_names=() stage_seconds=() second_tries=()
stage_name='' stage_started=$SECONDS run_started=$SECONDS
side=$(mktemp -d)
declare -A side_pid=()
awaited='' failed_beside=''

stage() {
  end_stage
  stage_name=$1 stage_started=$SECONDS
  echo "== $1"
}
end_stage() {
  if [ -n "$stage_name" ]; then
    stage_names+=("$stage_name") stage_seconds+=($((SECONDS - stage_started)))
  fi
  stage_name=''
}

# beside NAME [--after OTHER] COMMAND...: runs COMMAND (a program or a function
# of this script) in the background at the lowest CPU and disk priority, once
# OTHER (started by beside before it) has ended, its output kept for when it
# fails.
beside() {
  local name=$1 file after=''
  shift
  if [ "$1" = --after ]; then after=$side/${2//[^A-Za-z0-9]/_}.seconds; shift 2; fi
  file=$side/${name//[^A-Za-z0-9]/_}
  echo "== Beside the tests: $name"
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    ionice -c 3 -p "$BASHPID"
    while [ -n "$after" ] && [ ! -e "$after" ]; do sleep 1; done
    started=$SECONDS
    trap 'echo $((SECONDS - started)) >"$file.seconds"' EXIT
    "$@" >"$file.out" 2>"$file.log"
  ) &
  side_pid[$name]=$!
}
# hurry PID: PID and everything it started run at normal CPU and disk
# priority from now on (what they start later inherits it).
hurry() {
  local child
  renice -n 0 -p "$1" >/dev/null 2>&1 || return 0
  ionice -c 2 -n 4 -p "$1" 2>/dev/null || true
  for child in $(pgrep -P "$1"); do hurry "$child"; done
}
# await NAME [--show]: waits for a command started by beside and fails the run
# when it failed; the last line of its standard output is left in $awaited.
# --show prints what it wrote (a test's report) in any case. The tests now
# wait for it, so it no longer yields to them: on a machine busy with other
# work, the lowest priority would leave it almost nothing.
await() {
  local name=$1 file status=0 waited=$SECONDS
  file=$side/${name//[^A-Za-z0-9]/_}
  hurry "${side_pid[$name]}"
  wait "${side_pid[$name]}" || status=$?
  unset "side_pid[$name]"
  stage_names+=("$name (beside the tests)") stage_seconds+=("$(cat "$file.seconds" 2>/dev/null || echo 0)")
  if [ $((SECONDS - waited)) -gt 0 ]; then
    stage_names+=("  waited for it") stage_seconds+=($((SECONDS - waited)))
  fi
  if [ "${2:-}" = --show ]; then
    echo "== $name (beside the tests)"
    cat "$file.out" "$file.log"
  fi
  if [ "$status" != 0 ]; then
    tail -n 200 "$file.log" >&2
    echo "$name failed (status $status)" >&2
    failed_beside="$name (beside the tests)"
    return 1
  fi
  awaited=$(tail -n 1 "$file.out")
}

kill_tree() {
  local child
  # Held first, so that it starts no new child meanwhile.
  kill -STOP "$1" 2>/dev/null || return 0
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill -TERM "$1" 2>/dev/null || true
  kill -CONT "$1" 2>/dev/null || true
}
summary() {
  local status=$? i failed pid
  failed=${failed_beside:-$stage_name}
  end_stage
  # A run stopped early takes what still runs beside it down with it.
  for pid in "${side_pid[@]}"; do kill_tree "$pid"; done
  echo
  echo "Stages (wall time):"
  for i in "${!stage_names[@]}"; do
    printf '  %-50s %5d s%s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" \
      "$([ "${stage_names[$i]}" = "$failed" ] && echo '  FAILED' || true)"
  done
  printf '  %-50s %5d s\n' "whole run" $((SECONDS - run_started))
  if [ ${#second_tries[@]} -gt 0 ]; then
    echo "Passed only on their second try (a fault to look at):"
    printf '  %s\n' "${second_tries[@]}"
  else
    echo "Passed only on their second try: none"
  fi
  if [ "$status" = 0 ]; then echo "All stages passed"; else echo "Stopped by a failure in: $failed"; fi
  rm -rf "$side"
}
trap summary EXIT

# ctest_twice DIR LABEL COMMAND...: COMMAND runs ctest (perhaps under a
# wrapper such as setarch) in DIR. Tests that drive real WebKit and Chromium
# under Xvfb are timing-sensitive on a loaded machine, so a failing test gets
# one more run and fails only if both do; one that passes on its second run is
# named at the end.
ctest_twice() {
  local dir=$1 label=$2 failed name runner=()
  shift 2
  if (cd "$dir" && "$@"); then return 0; fi
  [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ] || return 1
  failed=$(cut -d: -f2 "$dir/Testing/Temporary/LastTestsFailed.log")
  # The same runner, asked for the failed tests alone.
  while [ $# -gt 0 ] && [ "$1" != ctest ]; do runner+=("$1"); shift; done
  echo "== Once more: $(echo $failed)"
  (cd "$dir" && "${runner[@]}" ctest --output-on-failure --timeout 900 --rerun-failed)
  for name in $failed; do second_tries+=("$name ($label)"); done
}

# Sanitizer runtimes write their reports into one folder; any report there
# fails the run, whether or not the test itself noticed.
sanitizer_reports() {
  if compgen -G "$1/*" >/dev/null; then
    cat "$1"/* >&2
    echo "sanitizer reports above ($2)" >&2
    exit 1
  fi
}

# The builds that only the later stages need, one after the other, each
# awaited just before the stage that needs it. The sanitizer and fuzz builds
# compile each component as one unit (a unity build): the sanitizers and the
# fuzzer see the same code in half the time, and the build above has compiled
# every file on its own.
unity=(-DCMAKE_UNITY_BUILD=ON -DKESTROVA_PAGE_DIR="$PWD/build/page")
sanitize_build() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON "${unity[@]}"
  cmake --build build-sanitize -j "$(nproc)" --target kestrova_unit_tests kestrova-display
}
tsan_build() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_TSAN=ON "${unity[@]}"
  cmake --build build-tsan -j "$(nproc)" --target kestrova_unit_tests webrtc_display
}
fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON "${unity[@]}"
  cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets
}

stage "Build"
bash scripts/deps.sh
beside "arm64 build root" bash scripts/arm64-sysroot.sh
bash scripts/build.sh
# The page's tests build and read frontend/dist while the other builds run:
# those compile in a copy of the page that the build above made.
rm -rf build/page && cp -r frontend/dist build/page
export KESTROVA_PAGE_DIR=$PWD/build/page
# The gate guest holds what the amd64 package depends on: the package is made
# first, then the guest beside the tests.
bash scripts/package.sh --amd64-only --out build/packages-guest >/dev/null
beside "Gate guest" bash tests/vm/guest-root.sh amd64 build/packages-guest/kestrova-display_*_amd64.deb
beside "Install test" python3 tests/install/test_install.py build/packages-guest/kestrova-display_*_amd64.deb
beside "ASan/UBSan build" sanitize_build
beside "TSan build" --after "ASan/UBSan build" tsan_build
beside "Fuzz build" --after "TSan build" fuzz_build
beside "arm64 build" --after "Fuzz build" bash scripts/package.sh --arm64-build-only

stage "CTest"
ctest_twice build "all tests" ctest --output-on-failure --timeout 900 -j 1
end_stage
await "ASan/UBSan build"

stage "ASan/UBSan: unit tests"
# GLib and GTK keep their type system and caches for the life of the process:
# leak reports would be theirs, not ours.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-sanitize/tests/kestrova_unit_tests --gtest_brief=1

stage "ASan/UBSan: the program through its API"
reports=$(mktemp -d)
# As in CTest above, a test that fails gets one more run; a report that the
# first run wrote stays and fails the step all the same.
ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan" KESTROVA_SLOW=4 \
  ctest_twice build-sanitize ASan/UBSan \
  ctest --output-on-failure --timeout 900 -R '^(e2e\.program|metrics\.program|page\.screens)$'
sanitizer_reports "$reports" "the program under ASan/UBSan"

end_stage
await "TSan build"
stage "TSan: server and streaming tests"
reports=$(mktemp -d)
tsan_environment "$reports"
ctest_twice build-tsan TSan setarch -R ctest --output-on-failure --timeout 900 -R "$tsan_tests"
unset TSAN_OPTIONS G_SLICE KESTROVA_SLOW
sanitizer_reports "$reports" "the server and streaming under TSan"

end_stage
await "Fuzz build"
stage "Fuzz: a short run each"
(cd build-fuzz && ctest --output-on-failure -j 2 -R '^fuzz\.')

end_stage
await "arm64 build root"
await "arm64 build"
stage "Packages (amd64, arm64)"
bash scripts/package.sh
end_stage
await "Install test" --show
await "Gate guest"

stage "Booted gate (amd64)"
python3 tests/vm/test_guest_tools.py "$awaited"
bash tests/vm/run.sh --all

stage "arm64: unit and API tests under emulation"
(cd build-arm64 && ctest --output-on-failure --timeout 900 -j 1)
end_stage

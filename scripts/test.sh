set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's wall time, and the tests that passed only when run again, are
# listed at the end, whether the run passes or stops at a failing stage.
stage_names=() stage_seconds=() second_tries=()
stage_name='' stage_started=$SECONDS run_started=$SECONDS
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
summary() {
  local status=$? i
  local failed=$stage_name
  end_stage
  echo
  echo "Stages (wall time):"
  for i in "${!stage_names[@]}"; do
    printf '  %-44s %5d s %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" \
      "$([ "${stage_names[$i]}" = "$failed" ] && echo '  FAILED' || true)"
  done
  printf '  %-44s %5d s\n' "whole run" $((SECONDS - run_started))
  if [ ${#second_tries[@]} -gt 0 ]; then
    echo "Passed only on their second try (a fault to look at):"
    printf '  %s\n' "${second_tries[@]}"
  else
    echo "Passed only on their second try: none"
  fi
  if [ "$status" = 0 ]; then echo "All stages passed"; else echo "Stopped by a failure in: $failed"; fi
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

stage "Build"
bash scripts/build.sh

stage "CTest"
ctest_twice build "all tests" ctest --output-on-failure --timeout 900 -j 1

# Sanitizer runtimes write their reports into one folder; any report there
# fails the run, whether or not the test itself noticed.
sanitizer_reports() {
  if compgen -G "$1/*" >/dev/null; then
    cat "$1"/* >&2
    echo "sanitizer reports above ($2)" >&2
    exit 1
  fi
}

stage "ASan/UBSan: build"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$(nproc)" --target kestrova_unit_tests kestrova-display
stage "ASan/UBSan: unit tests"
# GLib and GTK keep their type system and caches for the life of the process:
# leak reports would be theirs, not ours.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-sanitize/tests/kestrova_unit_tests --gtest_brief=1

stage "ASan/UBSan: the program through its API"
reports=$(mktemp -d)
(cd build-sanitize && \
  ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan" KESTROVA_SLOW=4 \
  ctest --output-on-failure --timeout 900 -R '^(e2e\.program|metrics\.program|page\.screens)$')
sanitizer_reports "$reports" "the program under ASan/UBSan"

stage "TSan: build"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_TSAN=ON >/dev/null
cmake --build build-tsan -j "$(nproc)" --target kestrova_unit_tests webrtc_display
stage "TSan: server and streaming tests"
reports=$(mktemp -d)
# GLib and GStreamer lock with futexes in code built without the sanitizer,
# which it cannot see: accesses from those libraries are left out, and the
# suppressions name what they order for us.
tsan="ignore_noninstrumented_modules=1:suppressions=$PWD/tests/sanitize/tsan.supp:log_path=$reports/tsan"
# As above, a test that fails under the sanitizer's slowdown gets one more
# run; a report it wrote stays and fails the step all the same.
TSAN_OPTIONS="$tsan" ctest_twice build-tsan TSan setarch -R ctest --output-on-failure --timeout 900 \
  -R '^(ApiServer|StartupTest|WorkerPool|FetchBinaryFromURL|Webrtc).*|^webrtc\.(signaling|streaming)$'
sanitizer_reports "$reports" "the server and streaming under TSan"

stage "Fuzz: build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j 2 --target fuzz_targets
stage "Fuzz: a short run each"
(cd build-fuzz && ctest --output-on-failure -j 2 -R '^fuzz\.')

stage "Packages (amd64, arm64)"
bash scripts/package.sh

stage "Install test"
python3 tests/install/test_install.py build/packages/kestrova-display_*_amd64.deb

stage "Guest root"
guest=$(bash tests/vm/guest-root.sh amd64 build/packages/kestrova-display_*_amd64.deb)

stage "Booted gate (amd64)"
python3 tests/vm/test_guest_tools.py "$guest"
bash tests/vm/run.sh --all

stage "arm64: unit and API tests under emulation"
cmake --build build-arm64 -j "$(nproc)" --target kestrova_unit_tests
(cd build-arm64 && ctest --output-on-failure --timeout 900 -j 1)
end_stage

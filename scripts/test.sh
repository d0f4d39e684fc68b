#!/usr/bin/env bash
# Builds everything and runs every test: C++ unit and integration tests, the
# page's tests, and the real program under Xvfb (all registered with CTest),
# then the C++ unit and integration tests and the program itself (through its
# API tests) again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# server and streaming tests under ThreadSanitizer, and each fuzz target for a
# short time; then builds
# the gate packages, installs the amd64 one into a fresh Debian root and runs
# it there, boots a virtual gate with it (tests/vm: install, first screen,
# recoveries, reboot, upgrade, purge), and runs the arm64 build's unit and
# API tests under qemu-aarch64-static.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# Tests that drive real WebKit and Chromium under Xvfb are timing-sensitive on a
# loaded machine: a failing test gets one more run, and fails only if both do.
(cd build && ctest --output-on-failure --timeout 900 -j 1 --repeat until-pass:2)

# Sanitizer runtimes write their reports into one folder; any report there
# fails the run, whether or not the test itself noticed.
sanitizer_reports() {
  if compgen -G "$1/*" >/dev/null; then
    cat "$1"/* >&2
    echo "sanitizer reports above ($2)" >&2
    exit 1
  fi
}

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$(nproc)" --target kestrova_unit_tests kestrova-display
# GLib and GTK keep their type system and caches for the life of the process:
# leak reports would be theirs, not ours.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-sanitize/tests/kestrova_unit_tests --gtest_brief=1

echo "== The program under AddressSanitizer and UndefinedBehaviorSanitizer, driven through its API"
reports=$(mktemp -d)
(cd build-sanitize && \
  ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan" KESTROVA_SLOW=4 \
  ctest --output-on-failure --timeout 900 -R '^(e2e\.program|metrics\.program|page\.screens)$')
sanitizer_reports "$reports" "the program under ASan/UBSan"

echo "== Server and streaming tests under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_TSAN=ON >/dev/null
cmake --build build-tsan -j "$(nproc)" --target kestrova_unit_tests webrtc_display
reports=$(mktemp -d)
# GLib and GStreamer lock with futexes in code built without the sanitizer,
# which it cannot see: accesses from those libraries are left out, and the
# suppressions name what they order for us.
tsan="ignore_noninstrumented_modules=1:suppressions=$PWD/tests/sanitize/tsan.supp:log_path=$reports/tsan"
# As above, a test that fails under the sanitizer's slowdown gets one more
# run; a report it wrote stays and fails the step all the same.
(cd build-tsan && TSAN_OPTIONS="$tsan" setarch -R ctest --output-on-failure --timeout 900 \
  --repeat until-pass:2 \
  -R '^(ApiServer|StartupTest|WorkerPool|FetchBinaryFromURL|Webrtc).*|^webrtc\.(signaling|streaming)$')
sanitizer_reports "$reports" "the server and streaming under TSan"

echo "== Fuzz targets, a short run each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j 2 --target fuzz_targets
(cd build-fuzz && ctest --output-on-failure -j 2 -R '^fuzz\.')

echo "== Gate packages and the arm64 tests under emulation"
bash scripts/package.sh
python3 tests/install/test_install.py build/packages/kestrova-display_*_amd64.deb
echo "== The amd64 package on a booted gate (a virtual machine with systemd, a VT and an X server)"
bash tests/vm/run.sh --all
cmake --build build-arm64 -j "$(nproc)" --target kestrova_unit_tests
(cd build-arm64 && ctest --output-on-failure --timeout 900 -j 1)

#!/usr/bin/env bash
# Builds everything and runs every test: C++ unit and integration tests, the
# page's tests, and the real program under Xvfb (all registered with CTest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
ctest --output-on-failure --timeout 900 -j 1

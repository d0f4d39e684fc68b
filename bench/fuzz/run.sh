#!/usr/bin/env bash
# Runs every fuzz target for a million executions (FUZZ_RUNS) from its seed
# corpus and prints, per target, the executions done, the time taken and the
# outcome. Builds the targets first (clang, in build-fuzz/). Fails when any
# target finds a crash, leak, undefined behaviour or an input slower than 10 s;
# the input that shows it is kept in build-fuzz/bench-fuzz/<target>-*.
# FUZZ_JOBS targets run at once (default 1; the machine is shared). Names given
# as arguments run only those targets.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${FUZZ_RUNS:-1000000}
jobs=${FUZZ_JOBS:-1}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j 2 --target fuzz_targets
out=build-fuzz/bench-fuzz
mkdir -p "$out"
targets=(records_fuzz form_fuzz config_fuzz base64_fuzz annexb_fuzz url_host_fuzz signaling_fuzz)
[ $# -eq 0 ] || targets=("$@")

run_one() {
  local target=$1 out=$2 runs=$3
  rm -rf "$out/$target".* "$out/$target"-*
  mkdir -p "$out/$target.corpus"
  local start=$SECONDS status=0 suppressions="tests/fuzz/$target.lsan.supp"
  [ -f "$suppressions" ] || suppressions=/dev/null
  LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0" "build-fuzz/tests/fuzz/$target" -runs="$runs" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/$target-" "$out/$target.corpus" "tests/fuzz/corpus/$target" \
    >"$out/$target.log" 2>&1 || status=$?
  local done
  done=$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$out/$target.log" | grep -oE '[0-9]+$' || echo 0)
  local verdict="no crash, leak or hang found"
  [ "$status" -eq 0 ] || verdict="FAILED (exit $status): see $out/$target.log"
  printf '%-16s %10s executions %6s s  %s\n' "$target" "$done" "$((SECONDS - start))" "$verdict"
  return "$status"
}
export -f run_one

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$out" "$runs"

# Keeps every core busy at normal priority, as a newcomer's machine or CI's
# is while it does something else. Sourced; busy_start starts one loop a core,
# busy_stop (also run on exit) ends them.
busy_loops=()
busy_start() {
  local _
  for _ in $(seq "$(nproc)"); do
    nice -n "$((-$(nice)))" bash -c 'while :; do :; done' &
    busy_loops+=($!)
  done
  trap busy_stop EXIT
  echo "Busy: ${#busy_loops[@]} loops keep every core busy at normal priority until the end"
}
busy_stop() {
  if [ ${#busy_loops[@]} -gt 0 ]; then kill "${busy_loops[@]}" 2>/dev/null || true; fi
  busy_loops=()
}

#!/usr/bin/env bash
# Builds everything and runs the display program from the repository root,
# with config.yaml there (made from the example when missing). Without a
# display it runs under Xvfb, so the API can be tried on port 6000.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
[ -f config.yaml ] || cp config.example.yaml config.yaml
if [ -n "${DISPLAY:-}" ]; then
  exec ./build/kestrova-display
fi
echo "No DISPLAY: running under Xvfb (1368x768); try: curl http://127.0.0.1:6000/health"
exec xvfb-run -a -s "-screen 0 1368x768x24" ./build/kestrova-display

#!/usr/bin/env bash
# The test command: installs what is missing, builds every target and runs every test,
# natively and, for the Windows builds, under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

presets=(native native-sanitize win32 win64)
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  # The figures of the reliability runs (Windows builds): calls, outcomes, memory growth.
  if compgen -G "build/$preset/figures/*.txt" >/dev/null; then cat "build/$preset/figures/"*.txt; fi
done
echo "All tests passed: ${presets[*]}"

#!/usr/bin/env bash
# The estimators' benchmarks: Google Benchmark natively, then the plain timing harness
# natively and for the 32-bit Windows build under Wine, and a table of both harness
# runs side by side (ns per kernel factor; the same method on both builds).
#
#   scripts/bench.sh [FILTER [SECONDS]]
#       FILTER: a case-name substring such as "n=4000/d=2" (also the Google Benchmark filter)
#       SECONDS: how long the timer repeats each case, keeping the fastest run (0.5)
#
# Results go to build/bench-results/. One thread; the whole set takes about 30 minutes,
# most of it the system-exp and scalar references at n = 16000 under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

filter=${1:-}
seconds=${2:-0.5}
out=build/bench-results
mkdir -p "$out"
jobs=8

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target gavrel_bench gavrel_bench_timer
cmake --preset win32 -B build/win32-bench -DGAVREL_BUILD_BENCH=ON -DGAVREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/win32-bench -j "$jobs" --target gavrel_bench_timer

echo "== Google Benchmark, native"
build/native/bench/gavrel_bench ${filter:+--benchmark_filter="$filter"} | tee "$out/gbench-native.txt"
echo "== timer, native"
build/native/bench/gavrel_bench_timer "$filter" "$seconds" | tee "$out/timer-native.txt"
echo "== timer, win32 under Wine"
scripts/wine-run build/win32-bench/wineprefix build/win32-bench/bench/gavrel_bench_timer.exe "$filter" "$seconds" |
  tr -d '\r' | tee "$out/timer-win32.txt"

# case -> ns/factor and peak for both builds; speed-up against system-exp of the same
# estimator, n and d on the native build.
awk '
  FNR == 1 { file++; next }
  {
    split($1, part, "/"); key = part[1] "/" part[3] "/" part[4]
    if (file == 1) { native[$1] = $3; peak[$1] = $4; order[++count] = $1; if (part[2] == "system-exp") ref[key] = $3 }
    else win32[$1] = $3
  }
  END {
    print "| case | native ns/factor | vs system-exp | win32 ns/factor | win32 / native | peak MiB |"
    print "|---|---:|---:|---:|---:|---:|"
    for (i = 1; i <= count; i++) {
      c = order[i]; split(c, part, "/"); key = part[1] "/" part[3] "/" part[4]
      speed = (key in ref) ? sprintf("%.1fx", ref[key] / native[c]) : "-"
      w = (c in win32) ? win32[c] : "-"
      ratio = (c in win32) ? sprintf("%.2f", win32[c] / native[c]) : "-"
      printf "| %s | %.3f | %s | %s | %s | %s |\n", c, native[c], speed, w, ratio, peak[c]
    }
  }' "$out/timer-native.txt" "$out/timer-win32.txt" | tee "$out/table.md"

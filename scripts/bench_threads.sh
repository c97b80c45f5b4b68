#!/usr/bin/env bash
# The bandwidth search on threads, as ratios measured in one run against --threads 1:
# the 32-bit demo under Wine, pinned with taskset to the same cores for every run, on
# quakes (constant and linear) and on a generated file of 20,000 rows with two
# predictors (constant), made under build/bench-threads/ and not kept in the repository.
# Prints the machine's logical processors (nproc), the search's time (as the demo
# reports it) for 1 and N threads, and their ratio.
#
#   scripts/bench_threads.sh [N [CASES]]
#       N: threads of the second run (default min(nproc, 8)), pinned to cores 0..N-1
#       CASES: a substring of the case names to run (default all: quakes, quakes_linear, rows20000)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cores=$(nproc)
threads=${1:-$(( cores < 8 ? cores : 8 ))}
filter=${2:-}
out=build/bench-threads
mkdir -p "$out"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "${GAVREL_BUILD_JOBS:-$cores}" --target Gavrel GavrelMethods gavrel_demo >/dev/null

# y = sin(3 x1) + x2^2 + noise, x1 and x2 uniform on [0, 2), rounded to 4 decimals.
rows=$out/rows20000.csv
/usr/bin/python3 - "$rows" <<'PY'
import math, random, sys
random.seed(20000)
with open(sys.argv[1], "w") as f:
    f.write('"x1","x2","y"\n')
    for _ in range(20000):
        x1, x2 = 2 * random.random(), 2 * random.random()
        y = math.sin(3 * x1) + x2 * x2 + random.gauss(0, 0.2)
        f.write(f"{x1:.4f},{x2:.4f},{y:.4f}\n")
PY

demo=build/win32/examples/demo/gavrel_demo.exe
pin="taskset -c 0-$((threads - 1))"
search_seconds() {  # case threads: the search's seconds as the demo prints them
  local name=$1 t=$2 args
  case "$name" in
    quakes) args=(--data examples/data/quakes.csv --response mag --predictors lat,long,depth) ;;
    quakes_linear) args=(--data examples/data/quakes.csv --response mag --predictors lat,long,depth --method linear) ;;
    rows20000) args=(--data "$rows" --response y --predictors x1,x2) ;;
  esac
  $pin scripts/wine-run build/win32/wineprefix "$demo" --dll "Z:$PWD/dist/x86/Gavrel.dll" \
    --out "$out/$name-$t" --threads "$t" --quiet "${args[@]}" | tr -d '\r' |
    awk '/candidates scored by GavrelMethodBandwidth/ { print $1, $(NF - 1) }'
}

echo "nproc $cores; the second run on $threads threads, every run pinned to cores 0-$((threads - 1))"
echo "| case | calls | 1 thread | $threads threads | speed-up |"
echo "|---|---:|---:|---:|---:|"
for name in quakes quakes_linear rows20000; do
  case "$name" in *"$filter"*) ;; *) continue ;; esac
  read -r calls one < <(search_seconds "$name" 1)
  read -r _ many < <(search_seconds "$name" "$threads")
  awk -v n="$name" -v c="$calls" -v a="$one" -v b="$many" -v t="$threads" \
    'BEGIN { printf "| %s | %d | %.3f s | %.3f s | %.2f |\n", n, c, a, b, a / b }'
done

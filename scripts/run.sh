#!/usr/bin/env bash
# The main job: installs what is missing, builds Gavrel.dll and the demo host for Windows,
# and runs the demo under Wine on a CSV file (by default the bundled motorcycle data):
# bandwidth by leave-one-out cross-validation, the fit, predictions on a fine grid, a
# summary, CSV files and a PNG plot in out/<name of the data file>/ in the current folder.
#
#   scripts/run.sh [--arch x86|x64] [--data FILE] [--response NAME] [--predictors A,B,...]
#                  [--out DIR] [--method constant|linear] [--grid-size N] [--lower H] [--upper H]
#                  [--per-column | --common] [--points N] [--along NAME] [--predict-at FILE]
#                  [--bandwidth H[,H...]] [--level L] [--replicates B] [--seed S]
#                  [--missing error|omit] [--threads N] [--workbook-dir PATH] [--quiet]
#
# Defaults: --arch x86, --data examples/data/mcycle.csv, --response the last column,
# --predictors the first column, --method constant, --grid-size 30, --lower/--upper from
# the first predictor's spread, --per-column, --points 400, --along the first predictor,
# the bandwidth from the search (no --bandwidth), --level 0.95, --replicates 999, --seed 1,
# --missing error, --threads the machine's logical processors (at most 8), and --out
# out/<name of the data file>, with -linear for the linear method and -x64 for the 64-bit
# build (out/mcycle, out/mcycle-linear-x64), in the current folder. A run into a folder
# that holds another data file's results, or another method's, says that it replaced them.
#
# Output: fit.csv, curve.csv, cv.csv, search.csv, bandwidth.csv, run.txt, plot.gp and
# plot.png (and predicted.csv with --predict-at). fit.csv, curve.csv and predicted.csv hold
# the band (lower, upper) and the slopes (slope_<predictor>) beside the fit; fit.csv's last
# column is each row's status (ok, omitted, flagged). A value that is not a finite number
# is an empty field (pandas and R read it as missing, Excel as blank); the summary counts
# them.
#
# --along NAME: the predictor along which the curve is drawn, the others at their
# medians. --predict-at FILE: predicts at the rows of a CSV file whose columns are named
# as the predictors (other columns are ignored), into predicted.csv.
#
# --missing omit: rows with an empty, NA or #N/A field in a column used are left out of
# the fit and the search, counted in the summary, and marked omitted in fit.csv.
#
# --method: constant (the default; Nadaraya-Watson, a weighted mean at each point) or
# linear (local-linear, a weighted least-squares line at each point: less bias at the edges
# and on slopes; up to 10 predictors, each call averaging 1 + 2d + d(d+1)/2 derived
# columns). With one predictor the plot draws both methods' curves, each at its own CV
# bandwidth. A predictor whose linear bandwidth exceeds 100 times its spread is reported
# as "linear in" it: the search widens up to 10^4 times the spread.
#
# The bandwidth: leave-one-out CV over a grid of --grid-size common factors of the
# predictors' spreads (2 to 10000, default 30; --lower/--upper bound the first predictor's
# bandwidth), that factor refined by golden section, then with several predictors each
# one's bandwidth refined on its own (--per-column, the default; it stops by 100 calls of
# Gavrel_Cross per predictor, the grid's included). --common stops after the common
# factor, keeping the bandwidths in the ratio of the spreads (predictors in the same units).
#
# A search estimated, from its first candidate's time, at more than about 2 s prints the
# estimate and its progress on stderr; --quiet prints neither.
#
# --bandwidth H[,H...]: fit at these bandwidths (one for every predictor, or one each)
# instead of searching. The fit's pointwise band (lower and upper in fit.csv and curve.csv,
# shaded in the plot) is the wild bootstrap of the residuals: --level (default 0.95),
# --replicates (default 999; each costs about one more column of a fit), --seed (default 1).
#
# --workbook-dir PATH: find Gavrel.dll as the VBA module does from a workbook's path (a
# Windows folder or a OneDrive address), instead of taking dist/<arch>/Gavrel.dll.
#
# Examples: three predictors; the local-linear method on data linear in x1:
#   scripts/run.sh --data examples/data/quakes.csv --response mag --predictors lat,long,depth
#   scripts/run.sh --data examples/data/trend.csv --predictors x1,x2 --method linear
set -euo pipefail

usage() {
  # The comment block at the top of this file, without its '#'.
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}

root=$(realpath "$(dirname "$0")/..")
here=$PWD
# Paths are kept absolute, and given to the demo (which runs in the user's folder, so
# that what it prints works there) relative to that folder when they lie inside it.
user_path() { realpath -m -- "$1"; }
shown() { realpath -m --relative-base="$here" -- "$1"; }

arch=x86
data=$root/examples/data/mcycle.csv
out=""
demo_args=()
module_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --per-column|--common|--quiet) demo_args+=("$1"); shift ;;
    --arch|--data|--out|--response|--predictors|--method|--grid-size|--lower|--upper|--points|--workbook-dir|\
    --along|--predict-at|--threads|--bandwidth|--level|--replicates|--seed|--missing)
      if [ $# -lt 2 ]; then echo "run.sh: option $1 needs a value" >&2; exit 2; fi
      case "$1" in
        --arch) arch=$2 ;;
        --data) data=$(user_path "$2") ;;
        --out) out=$(user_path "$2") ;;
        --predict-at) demo_args+=("$1" "$(shown "$(user_path "$2")")") ;;
        --workbook-dir) module_args=(--workbook-dir "$2") ;;
        *) demo_args+=("$1" "$2") ;;
      esac
      shift 2 ;;
    *) echo "run.sh: unknown option $1 (see scripts/run.sh --help)" >&2; exit 2 ;;
  esac
done
case "$arch" in
  x86) preset=win32 ;;
  x64) preset=win64 ;;
  *) echo "run.sh: --arch is x86 or x64, not '$arch'" >&2; exit 2 ;;
esac

if [ ! -f "$data" ]; then
  echo "run.sh: no data file at $(shown "$data")" >&2
  exit 1
fi

"$root/scripts/deps.sh"
build=$root/build/$preset
mkdir -p "$build"
log=$build/run-build.log
echo "Building Gavrel.dll and the demo host ($arch) ..."
if ! (cd "$root" && cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(nproc)" \
    --target Gavrel gavrel_demo) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build failed; the whole log is in $(shown "$log")" >&2
  exit 1
fi

[ ${#module_args[@]} -gt 0 ] || module_args=(--dll "$(shown "$root/dist/$arch/Gavrel.dll")")
# Without --out the demo names the folder (out/<name>[-linear][-x64]); its summary's
# "wrote" line says which, and the plot is drawn there.
[ -z "$out" ] || demo_args+=(--out "$(shown "$out")")
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
"$root/scripts/wine-run" "$build/wineprefix" "$build/examples/demo/gavrel_demo.exe" \
  "${module_args[@]}" --data "$(shown "$data")" "${demo_args[@]}" | tee "$summary"
out=$(sed -n 's/^  wrote       \(.*\): fit\.csv.*/\1/p' "$summary")
(cd "$out" && gnuplot plot.gp)
echo "  plot        $(shown "$(user_path "$out")")/plot.png"

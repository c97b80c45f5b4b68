"""What the demo writes, read as an analyst reads it: every CSV file of some demo runs
through pandas, each numeric column with a numeric dtype (float64, or int64 for whole
numbers) and never object, the text columns as strings, values that are not finite as
empty fields (missing, NaN); and the plot scripts' parts that the figures rely on.

    demo_csv_test.py DEMO_OUT
DEMO_OUT holds the folders of the demo's run cases (tests/distribution/CMakeLists.txt).
"""
import pathlib
import sys

import pandas

TEXT_COLUMNS = {"stage", "status", "predictor"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def check_folder(folder):
    files = sorted(folder.glob("*.csv"))
    check(files, f"{folder}: no CSV file")
    for path in files:
        text = path.read_text()
        check("#NUM!" not in text, f"{path}: holds #NUM!")
        frame = pandas.read_csv(path)
        for name, dtype in frame.dtypes.items():
            if name in TEXT_COLUMNS:
                check(dtype == object, f"{path}: text column {name} read as {dtype}")
            else:
                check(dtype.kind in "fi", f"{path}: column {name} read as {dtype}, not as numbers")
    return {path.name: pandas.read_csv(path) for path in files}


out = pathlib.Path(sys.argv[1])
for name in ["mcycle", "mcycle_linear", "trend", "quakes_along", "gap", "mcycle_given", "airquality_omit"]:
    check_folder(out / name)

# Rows and points left out for a missing value: empty fields, numbers still, and status
# omitted; fit.csv's status the last column, and every row of the file there.
air = check_folder(out / "airquality_omit")
fit = air["fit.csv"]
check(list(fit.columns)[-1] == "status" and len(fit) == 153, "airquality_omit: fit.csv's rows or last column")
omitted = fit["status"] == "omitted"
check(omitted.sum() == 42 and fit.loc[omitted, ["fitted", "lower", "upper"]].isna().all().all(),
      "airquality_omit: fit.csv's omitted rows")
check(fit.loc[~omitted, ["fitted", "loo_fitted", "lower", "upper"]].notna().all().all(),
      "airquality_omit: a used row without a value")
points = air["predicted.csv"]
check(points["status"].tolist() == ["ok", "omitted", "omitted", "ok"], "airquality_omit: predicted.csv's status")
check(points.loc[[1, 2], ["predicted", "lower", "upper", "slope_Wind"]].isna().all().all(),
      "airquality_omit: an omitted point has a value")
check("eq 'omitted' ? NaN" in (out / "airquality_omit" / "plot.gp").read_text(),
      "airquality_omit: the plot draws rows left out as data")

# Given bandwidths: no grid (no cv.csv), one candidate of stage 'given', no CV panel.
given = check_folder(out / "mcycle_given")
check("cv.csv" not in given and given["search.csv"]["stage"].tolist() == ["given"],
      "mcycle_given: a grid or another stage")
script = (out / "mcycle_given" / "plot.gp").read_text()
check("layout 1,1 " in script and "cv.csv" not in script, "mcycle_given: plot.gp draws a CV panel")
check("title '90 % band'" in script, "mcycle_given: the band's key does not name its level")

# Points beyond the kernel's reach: empty fields, read as missing, and counted as such.
gap = check_folder(out / "gap")
check(gap["curve.csv"]["predicted"].isna().sum() > 0, "gap: curve.csv has no missing prediction")
check("using 1:(strcol(2) eq '' ? NaN : column(2)) with lines" in (out / "gap" / "plot.gp").read_text(),
      "gap: the curve's line would bridge the points beyond the kernel's reach")

# --along depth and --predict-at: the curve runs along depth, the other predictors held;
# predicted.csv has the predictors in the data's order, a finite prediction per row, its
# band and slopes, and each point's status.
quakes = check_folder(out / "quakes_along")
curve = quakes["curve.csv"]
check(list(curve.columns)[:2] == ["depth", "predicted"], f"quakes_along: curve.csv columns {list(curve.columns)}")
check(curve["lat"].nunique() == 1 and curve["depth"].nunique() == len(curve), "quakes_along: curve not along depth")
predicted = quakes["predicted.csv"]
check(list(predicted.columns) == ["lat", "long", "depth", "predicted", "lower", "upper", "slope_lat", "slope_long",
                                  "slope_depth", "status"], f"predicted.csv columns {list(predicted.columns)}")
check(predicted[["lat", "long", "depth"]].values.tolist() == [[-20, 180, 100], [-30, 170, 600]],
      "predicted.csv: not the rows of the points file")
check(predicted["predicted"].notna().all(), "predicted.csv: a prediction is missing")
check((predicted["status"] == "ok").all(), "predicted.csv: a point is not ok")
profile = quakes["profile.csv"]
check(sorted(profile["predictor"].unique()) == ["depth", "lat", "long"], "profile.csv: not one profile per predictor")

# The plots: keys below the data, labelled log ticks, and with several predictors the
# profiles and the chosen bandwidths as the title gives them.
for name in ["mcycle", "trend", "quakes_along"]:
    script = (out / name / "plot.gp").read_text()
    check("set key at graph 0, graph -0.13" in script, f"{name}: a key is not below the panel")
    check("set xtics ('" in script, f"{name}: the log axis has no labelled ticks")
    check(script.count("with filledcurves") == 1 and "title '95 % band'" in script,
          f"{name}: not one band, keyed with its level")
    band = script.index("with filledcurves")
    check(band < script.index("with lines", script.rindex("plot ", 0, band)),
          f"{name}: the band is not drawn under the curve")
script = (out / "quakes_along" / "plot.gp").read_text()
check("'profile.csv' using" in script, "quakes_along: plot.gp draws no profile")
bandwidths = pandas.read_csv(out / "quakes_along" / "bandwidth.csv")
for predictor, h in zip(bandwidths["predictor"], bandwidths["bandwidth"]):
    mark = f"chosen {predictor} {h:.4g}"
    check(mark in script, f"quakes_along: no mark '{mark}' in plot.gp")
    check(f"{predictor} {h:.4g}" in script.splitlines()[5], f"quakes_along: the title lacks {predictor} {h:.4g}")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)

// Factor columns at GavrelMethods.dll's boundary: the "factors" option's positions, the
// predictors and points tables whose factor columns hold levels, and #N/A in the rows
// of a result whose point has a level that the training rows do not.
//
// A factor column's cell is a level: text, compared exactly (case and blanks count;
// method/factors.hpp), or a number, whose level is the shortest decimal text that reads
// back as it ("2", "0.5"; -0 is "0"), so that the number 2 and the text "2" are one
// level. An empty text, an empty cell, a boolean, an error and a number that is not
// finite are #VALUE!. Every other column is read as without factors: a text there is
// #VALUE!, never a level.
//
// Missing cells (missing_cells.hpp: Empty, an error value, a text of only blanks, "NA" or
// "#N/A") are never levels. Read without a list of missing rows (the option "missing"
// "error") such a cell is #VALUE!, as in a numeric column; with one ("omit") it marks its
// row, which is then left out, and the levels are those of the rows that remain.
#ifndef GAVREL_AUTOMATION_FACTOR_COLUMNS_HPP
#define GAVREL_AUTOMATION_FACTOR_COLUMNS_HPP

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "factors.hpp"
#include "marshalling.hpp"

namespace gavrel::automation {

// The value of "factors": one number or an array of numbers (a range's Value, a VBA
// Array), each a whole number >= 1, none twice: positions within the predictors,
// counted from 1. False for anything else. Whether they lie within the predictors'
// columns is checked once the table is known (FactorLayout).
bool ReadFactorPositions(const VARIANT& value, std::vector<int>& positions);

// What a table's factor columns hold: each factor column's levels, in order of first
// appearance (empty for a numeric column).
using LevelNames = std::vector<std::vector<std::string>>;

// Reads the predictors (rows x cols of `table`) with the columns at `positions` (from
// 1) as factors: `values` gets the numbers and each factor's codes, `levels` each
// column's kind (method::PredictorLevels), `names` the levels. Value for a position
// beyond the columns or a cell that is neither (see the top of this file); Num when the
// kernel's columns (the numeric ones and one per level) at every row would exceed
// MaxWorkingDoubles. With `missing` (at least rows entries; entries already set stay
// set, so a call's tables mark one list) a missing cell sets its row's entry and is NaN
// in `values`, and the levels are coded over the rows not marked once every column is
// read: the predictors are the last table whose missing cells omit a training row.
Outcome ReadFactorPredictors(const Table& table, const std::vector<int>& positions, Matrix& values,
                             method::PredictorLevels& levels, LevelNames& names, std::vector<bool>* missing = nullptr);

// The predictors as ReadFactorPredictors reads them, or without `positions` as every
// table is read (ReadTable, or ReadTableMarkingMissing with `missing`; `levels` and
// `names` then empty).
Outcome ReadPredictorTable(const Table& table, const std::vector<int>& positions, Matrix& values,
                           method::PredictorLevels& levels, LevelNames& names, std::vector<bool>* missing = nullptr);

// Points read as ReadFactorPoints reads them, or as every table is without factors.
Outcome ReadPointTable(const Table& table, const method::PredictorLevels& levels, const LevelNames& names,
                       Matrix& values, std::vector<bool>* missing = nullptr);

// Reads points with the predictors' factor columns: a level that `names` does not hold
// is coded method::UnseenLevel; missing cells as for ReadFactorPredictors.
Outcome ReadFactorPoints(const Table& table, const method::PredictorLevels& levels, const LevelNames& names,
                         Matrix& values, std::vector<bool>* missing = nullptr);

// `result` (an array of ResultOf or ResultWithOmittedRows) with #N/A in every cell of
// the rows `rows` and of the columns `columns`, counted from 0: the points with a level
// the training rows lack, the factors' columns of the slopes. A sheet error is returned
// as it is; #NUM! when a cell cannot be put.
VARIANT WithNotAvailable(VARIANT result, const std::vector<int>& rows, const std::vector<int>& columns);

}  // namespace gavrel::automation

#endif  // GAVREL_AUTOMATION_FACTOR_COLUMNS_HPP

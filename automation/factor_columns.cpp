// Factor columns at the boundary; see factor_columns.hpp.
#include "factor_columns.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "boundary.hpp"
#include "missing_cells.hpp"

namespace gavrel::automation {
namespace {

// Owns the VARIANT an element is fetched into.
struct Fetched {
    VARIANT v;
    Fetched() { VariantInit(&v); }
    ~Fetched() { VariantClear(&v); }
    Fetched(const Fetched&) = delete;
    Fetched& operator=(const Fetched&) = delete;
};

Outcome FailedCall(HRESULT hr) { return hr == E_OUTOFMEMORY ? Outcome::Num : Outcome::Value; }

// The shortest "%.*g" text of a finite number that reads back as it; "0" for -0.
std::string NumberText(double v) {
    if (v == 0) return "0";
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

// A BSTR's UTF-16 text as UTF-8 (unpaired surrogates kept as their own three bytes, so
// that distinct texts stay distinct).
std::string Utf8Of(const OLECHAR* s, UINT length) {
    std::string out;
    for (UINT i = 0; i < length; ++i) {
        std::uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A level cell's text: a non-empty string (also by reference), or a finite number.
Outcome LevelOf(const VARIANT& cell, std::string& level) {
    BSTR s = nullptr;
    bool text = false;
    if (V_VT(&cell) == VT_BSTR) {
        s = V_BSTR(&cell);
        text = true;
    } else if (V_VT(&cell) == (VT_BYREF | VT_BSTR) && V_BSTRREF(&cell) != nullptr) {
        s = *V_BSTRREF(&cell);
        text = true;
    }
    if (text) {
        if (SysStringLen(s) == 0) return Outcome::Value;
        level = Utf8Of(s, SysStringLen(s));
        return Outcome::Ok;
    }
    double v = 0;
    if (CellToDouble(cell, v) != Outcome::Ok || !std::isfinite(v)) return Outcome::Value;
    level = NumberText(v);
    return Outcome::Ok;
}

// Element (r, c) of `table`, counted from 0, as a VARIANT.
Outcome FetchCell(const Table& table, std::int32_t r, std::int32_t c, Fetched& cell) {
    VariantClear(&cell.v);
    if (table.array == nullptr) {
        V_VT(&cell.v) = VT_R8;
        V_R8(&cell.v) = table.scalar;
        return Outcome::Ok;
    }
    LONG index[2] = {static_cast<LONG>(table.row_lower + static_cast<std::int64_t>(r)),
                     static_cast<LONG>(table.col_lower + static_cast<std::int64_t>(c))};
    HRESULT hr;
    if (table.element == VT_R8) {
        double x = 0;
        hr = SafeArrayGetElement(table.array, index, &x);
        V_VT(&cell.v) = VT_R8;
        V_R8(&cell.v) = x;
    } else {
        hr = SafeArrayGetElement(table.array, index, &cell.v);
    }
    return FAILED(hr) ? FailedCall(hr) : Outcome::Ok;
}

// The whole table: numbers in the numeric columns, levels' texts in the factor ones; a
// missing cell marks its row in `missing` (NaN, no text), or without it is Value.
Outcome ReadCells(const Table& table, const method::PredictorLevels& factor, Matrix& values,
                  std::vector<std::vector<std::string>>& texts, std::vector<bool>* missing) {
    const auto rows = static_cast<std::int32_t>(table.rows), cols = static_cast<std::int32_t>(table.cols);
    const Outcome readable = CheckReadable(table, rows, cols);
    if (readable != Outcome::Ok) return readable;
    Matrix read(rows, cols);
    texts.assign(cols, {});
    Fetched cell;
    for (std::int32_t c = 0; c < cols; ++c) {
        if (factor[c] != 0) texts[c].resize(rows);
        for (std::int32_t r = 0; r < rows; ++r) {
            Outcome outcome = FetchCell(table, r, c, cell);
            if (outcome == Outcome::Ok && IsMissingCell(cell.v)) {
                if (missing == nullptr) return Outcome::Value;
                (*missing)[r] = true;
                read.at(r, c) = std::nan("");
                continue;
            }
            if (outcome == Outcome::Ok) {
                outcome = factor[c] != 0 ? LevelOf(cell.v, texts[c][r]) : CellToDouble(cell.v, read.at(r, c));
            }
            if (outcome != Outcome::Ok) return outcome;
        }
    }
    values = std::move(read);
    return Outcome::Ok;
}

// Whether row r is marked missing.
bool Marked(const std::vector<bool>* missing, std::int32_t r) { return missing != nullptr && (*missing)[r]; }

}  // namespace

bool ReadFactorPositions(const VARIANT& value, std::vector<int>& positions) {
    Table table;
    Matrix numbers;
    if (TableShape(value, table) != Outcome::Ok || table.rows * table.cols < 1) return false;
    if (ReadTable(table, static_cast<std::int32_t>(table.rows), static_cast<std::int32_t>(table.cols), numbers) !=
        Outcome::Ok)
        return false;
    std::vector<int> read;
    for (double p : numbers.values) {
        if (!(p >= 1 && p <= MaxWorkingDoubles) || p != std::floor(p)) return false;
        for (int q : read)
            if (q == static_cast<int>(p)) return false;
        read.push_back(static_cast<int>(p));
    }
    positions = read;
    return true;
}

Outcome ReadFactorPredictors(const Table& table, const std::vector<int>& positions, Matrix& values,
                             method::PredictorLevels& levels, LevelNames& names, std::vector<bool>* missing) {
    method::PredictorLevels kinds(static_cast<std::size_t>(table.cols), 0);
    for (int p : positions) {
        if (p > table.cols) return Outcome::Value;
        kinds[p - 1] = -1;  // a factor, its levels not yet counted
    }
    Matrix read;
    std::vector<std::vector<std::string>> texts;
    const Outcome outcome = ReadCells(table, kinds, read, texts, missing);
    if (outcome != Outcome::Ok) return outcome;
    LevelNames found(kinds.size());
    std::int64_t kernel_columns = 0;
    for (std::size_t c = 0; c < kinds.size(); ++c) {
        if (kinds[c] == 0) {
            ++kernel_columns;
            continue;
        }
        // The levels of the rows kept only: a level seen only in an omitted row is none.
        std::vector<std::string> kept;
        for (std::int32_t r = 0; r < read.rows; ++r)
            if (!Marked(missing, r)) kept.push_back(texts[c][r]);
        method::FactorCoding coding = method::CodeFactor(kept);
        std::size_t k = 0;
        for (std::int32_t r = 0; r < read.rows; ++r)
            if (!Marked(missing, r)) read.at(r, static_cast<std::int32_t>(c)) = coding.codes[k++];
        kinds[c] = static_cast<int>(coding.levels.size());
        kernel_columns += kinds[c];
        found[c] = std::move(coding.levels);
    }
    if (kernel_columns * read.rows > MaxWorkingDoubles) return Outcome::Num;
    values = std::move(read);
    levels = std::move(kinds);
    names = std::move(found);
    return Outcome::Ok;
}

Outcome ReadFactorPoints(const Table& table, const method::PredictorLevels& levels, const LevelNames& names,
                         Matrix& values, std::vector<bool>* missing) {
    Matrix read;
    std::vector<std::vector<std::string>> texts;
    const Outcome outcome = ReadCells(table, levels, read, texts, missing);
    if (outcome != Outcome::Ok) return outcome;
    for (std::size_t c = 0; c < levels.size(); ++c) {
        if (levels[c] == 0) continue;
        const method::Column codes = method::CodesAmong(names[c], texts[c]);
        for (std::int32_t r = 0; r < read.rows; ++r)
            if (!Marked(missing, r)) read.at(r, static_cast<std::int32_t>(c)) = codes[r];
    }
    values = std::move(read);
    return Outcome::Ok;
}

Outcome ReadPredictorTable(const Table& table, const std::vector<int>& positions, Matrix& values,
                           method::PredictorLevels& levels, LevelNames& names, std::vector<bool>* missing) {
    if (!positions.empty()) return ReadFactorPredictors(table, positions, values, levels, names, missing);
    return ReadWholeTable(table, values, missing);
}

Outcome ReadPointTable(const Table& table, const method::PredictorLevels& levels, const LevelNames& names,
                       Matrix& values, std::vector<bool>* missing) {
    if (method::HasFactors(levels)) return ReadFactorPoints(table, levels, names, values, missing);
    return ReadWholeTable(table, values, missing);
}

VARIANT WithNotAvailable(VARIANT result, const std::vector<int>& rows, const std::vector<int>& columns) {
    if (V_VT(&result) != (VT_ARRAY | VT_VARIANT) || (rows.empty() && columns.empty())) return result;
    SAFEARRAY* array = V_ARRAY(&result);
    LONG row_count = 0, col_count = 0;
    SafeArrayGetUBound(array, 1, &row_count);
    SafeArrayGetUBound(array, 2, &col_count);
    const VARIANT na = ErrorVariant(GAVREL_SCODE_NA);
    const auto put = [&](LONG r, LONG c) {
        LONG index[2] = {r + 1, c + 1};
        return SafeArrayPutElement(array, index, const_cast<VARIANT*>(&na));
    };
    HRESULT hr = S_OK;
    for (int r : rows)
        for (LONG c = 0; c < col_count && SUCCEEDED(hr); ++c) hr = put(r, c);
    for (int c : columns)
        for (LONG r = 0; r < row_count && SUCCEEDED(hr); ++r) hr = put(r, c);
    if (FAILED(hr)) {
        VariantClear(&result);
        return SheetError(Outcome::Num);
    }
    return result;
}

}  // namespace gavrel::automation

// Reading table arguments and building result arrays; see marshalling.hpp.
//
// Nothing here may fault on a well-formed VARIANT of any type: every array is checked
// (element type, element size, feature flags, dimensions, bounds, data pointer) before
// an element is fetched, and every element is fetched through SafeArrayGetElement at
// an index inside the bounds just checked.
#include "marshalling.hpp"

#include <cstring>
#include <limits>

#include "scaled_integer.hpp"

namespace gavrel::automation {

VARIANT ErrorVariant(SCODE code) {
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = code;
    return v;
}

VARIANT SheetError(Outcome outcome) {
    return ErrorVariant(outcome == Outcome::Num ? NumErrorCode : ValueErrorCode);
}

Outcome Worse(Outcome a, Outcome b) {
    if (a == Outcome::Value || b == Outcome::Value) return Outcome::Value;
    if (a == Outcome::Num || b == Outcome::Num) return Outcome::Num;
    return Outcome::Ok;
}

namespace {

double FromDecimal(const DECIMAL& d, bool& valid) {
    valid = d.scale <= MaxDecimalScale && (d.sign & ~DECIMAL_NEG) == 0;
    const std::uint32_t words[3] = {static_cast<std::uint32_t>(d.Lo64), static_cast<std::uint32_t>(d.Lo64 >> 32),
                                    d.Hi32};
    return valid ? DoubleFromScaledInteger(words, 3, d.scale, d.sign != 0) : 0.0;
}

template <class T>
T Load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The number a numeric cell holds, `p` pointing to its value (in the VARIANT or,
// for VT_BYREF, wherever the reference leads). False for a non-numeric type.
bool NumberAt(VARTYPE type, const void* p, double& value) {
    switch (type) {
        case VT_R8:
        case VT_DATE: value = Load<double>(p); return true;
        case VT_R4: value = static_cast<double>(Load<float>(p)); return true;
        case VT_I1: value = static_cast<double>(Load<signed char>(p)); return true;
        case VT_UI1: value = static_cast<double>(Load<unsigned char>(p)); return true;
        case VT_I2: value = static_cast<double>(Load<std::int16_t>(p)); return true;
        case VT_UI2: value = static_cast<double>(Load<std::uint16_t>(p)); return true;
        case VT_I4:
        case VT_INT: value = DoubleFromInt64(Load<std::int32_t>(p)); return true;
        case VT_UI4:
        case VT_UINT: value = DoubleFromUint64(Load<std::uint32_t>(p)); return true;
        case VT_I8: value = DoubleFromInt64(Load<std::int64_t>(p)); return true;
        case VT_UI8: value = DoubleFromUint64(Load<std::uint64_t>(p)); return true;
        case VT_CY: value = DoubleFromCurrency(Load<CY>(p).int64); return true;
        case VT_DECIMAL: {
            bool valid = false;
            value = FromDecimal(Load<DECIMAL>(p), valid);
            return valid;
        }
        default: return false;
    }
}

}  // namespace

Outcome CellToDouble(const VARIANT& cell, double& value) {
    const VARTYPE vt = V_VT(&cell);
    const VARTYPE type = vt & VT_TYPEMASK;
    if (vt == type) {
        // A decimal fills the whole VARIANT, its own first word being the type tag.
        const void* p = type == VT_DECIMAL ? static_cast<const void*>(&V_DECIMAL(&cell))
                                           : static_cast<const void*>(&V_UI1(&cell));
        return NumberAt(type, p, value) ? Outcome::Ok : Outcome::Value;
    }
    if (vt == (VT_BYREF | type) && V_BYREF(&cell) != nullptr)
        return NumberAt(type, V_BYREF(&cell), value) ? Outcome::Ok : Outcome::Value;
    return Outcome::Value;
}

namespace {

constexpr USHORT TypedFeatures = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT | FADF_RECORD;

// Whether the array really holds `element`s: SafeArrayGetElement copies VARIANT
// elements as VARIANTs only when the array says so, and the element size must match.
bool HoldsElements(SAFEARRAY* array, VARTYPE element) {
    VARTYPE declared = VT_EMPTY;
    const bool has_declared = SUCCEEDED(SafeArrayGetVartype(array, &declared));
    const UINT size = SafeArrayGetElemsize(array);
    if (element == VT_VARIANT)
        return (array->fFeatures & TypedFeatures) == FADF_VARIANT && size == sizeof(VARIANT) &&
               (!has_declared || declared == VT_VARIANT);
    return (array->fFeatures & TypedFeatures) == 0 && size == sizeof(double) &&
           (!has_declared || declared == VT_R8);
}

// Element count and lower bound of dimension `dim` (1-based), when every index of it
// fits in a LONG.
bool DimensionOf(SAFEARRAY* array, UINT dim, std::int64_t& count, LONG& lower) {
    LONG upper = 0;
    if (FAILED(SafeArrayGetLBound(array, dim, &lower)) || FAILED(SafeArrayGetUBound(array, dim, &upper)))
        return false;
    // A dimension whose last index would pass LONG's range reports a wrapped upper
    // bound, and so a negative count here.
    count = static_cast<std::int64_t>(upper) - lower + 1;
    return count >= 0 && count <= std::numeric_limits<std::int32_t>::max();
}

Outcome ArrayShape(SAFEARRAY* array, VARTYPE element, Table& table) {
    if (array == nullptr || (element != VT_VARIANT && element != VT_R8)) return Outcome::Value;
    const UINT dims = SafeArrayGetDim(array);
    if ((dims != 1 && dims != 2) || !HoldsElements(array, element)) return Outcome::Value;
    Table t;
    t.array = array;
    t.element = element;
    t.dims = dims;
    t.cols = 1;
    if (!DimensionOf(array, 1, t.rows, t.row_lower)) return Outcome::Value;
    if (dims == 2 && !DimensionOf(array, 2, t.cols, t.col_lower)) return Outcome::Value;
    if (t.rows * t.cols > 0 && array->pvData == nullptr) return Outcome::Value;
    table = t;
    return Outcome::Ok;
}

}  // namespace

Outcome TableShape(const VARIANT& argument, Table& table) {
    const VARIANT* v = &argument;
    if (V_VT(v) == (VT_BYREF | VT_VARIANT)) {
        v = V_VARIANTREF(v);
        if (v == nullptr || V_VT(v) == (VT_BYREF | VT_VARIANT)) return Outcome::Value;
    }
    const VARTYPE vt = V_VT(v);
    if ((vt & VT_ARRAY) != 0) {
        if ((vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK)) != 0) return Outcome::Value;
        SAFEARRAY* array = nullptr;
        if ((vt & VT_BYREF) == 0)
            array = V_ARRAY(v);
        else if (V_ARRAYREF(v) != nullptr)
            array = *V_ARRAYREF(v);
        return ArrayShape(array, vt & VT_TYPEMASK, table);
    }
    Table t;
    if (CellToDouble(*v, t.scalar) != Outcome::Ok) return Outcome::Value;
    t.rows = 1;
    t.cols = 1;
    table = t;
    return Outcome::Ok;
}

Outcome CheckReadable(const Table& table, std::int64_t rows, std::int64_t cols) {
    if (rows < 0 || cols < 0 || rows > table.rows || cols > table.cols) return Outcome::Value;
    if (rows > MaxWorkingDoubles || cols > MaxWorkingDoubles || rows * cols > MaxWorkingDoubles)
        return Outcome::Num;
    return Outcome::Ok;
}

namespace {

// Releases whatever the reading VARIANT holds when the reading ends, however it ends.
struct ReadingVariant {
    VARIANT v;
    ReadingVariant() { VariantInit(&v); }
    ~ReadingVariant() { VariantClear(&v); }
    ReadingVariant(const ReadingVariant&) = delete;
    ReadingVariant& operator=(const ReadingVariant&) = delete;
};

Outcome FailedCall(HRESULT hr) { return hr == E_OUTOFMEMORY ? Outcome::Num : Outcome::Value; }

// The platform's index list for table element (r, c), counted from 0: the row first.
struct IndexList {
    LONG at[2];
};

IndexList IndexOf(const Table& t, std::int32_t r, std::int32_t c) {
    // In range: DimensionOf ensured lower + count - 1 fits in a LONG.
    return IndexList{{static_cast<LONG>(t.row_lower + static_cast<std::int64_t>(r)),
                      static_cast<LONG>(t.col_lower + static_cast<std::int64_t>(c))}};
}

Outcome ReadDoubles(const Table& t, Matrix& values) {
    for (std::int32_t r = 0; r < values.rows; ++r)
        for (std::int32_t c = 0; c < values.cols; ++c) {
            IndexList index = IndexOf(t, r, c);
            double x = 0.0;
            const HRESULT hr = SafeArrayGetElement(t.array, index.at, &x);
            if (FAILED(hr)) return FailedCall(hr);
            values.at(r, c) = x;
        }
    return Outcome::Ok;
}

Outcome ReadVariants(const Table& t, Matrix& values) {
    ReadingVariant reading;
    for (std::int32_t r = 0; r < values.rows; ++r)
        for (std::int32_t c = 0; c < values.cols; ++c) {
            IndexList index = IndexOf(t, r, c);
            const HRESULT hr = SafeArrayGetElement(t.array, index.at, &reading.v);
            if (FAILED(hr)) return FailedCall(hr);
            if (CellToDouble(reading.v, values.at(r, c)) != Outcome::Ok) return Outcome::Value;
        }
    return Outcome::Ok;
}

}  // namespace

Outcome ReadTable(const Table& table, std::int32_t rows, std::int32_t cols, Matrix& values) {
    const Outcome readable = CheckReadable(table, rows, cols);
    if (readable != Outcome::Ok) return readable;
    Matrix read(rows, cols);
    Outcome outcome = Outcome::Ok;
    if (table.array == nullptr) {
        if (rows > 0 && cols > 0) read.at(0, 0) = table.scalar;
    } else if (table.element == VT_R8) {
        outcome = ReadDoubles(table, read);
    } else {
        outcome = ReadVariants(table, read);
    }
    if (outcome == Outcome::Ok) values = std::move(read);
    return outcome;
}

Outcome MakeResultArray(const Matrix& values, VARIANT& result) {
    SAFEARRAYBOUND bounds[2];
    bounds[0].cElements = static_cast<ULONG>(values.rows);
    bounds[0].lLbound = 1;
    bounds[1].cElements = static_cast<ULONG>(values.cols);
    bounds[1].lLbound = 1;
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (array == nullptr) return Outcome::Num;

    VARIANT writing;
    std::memset(&writing, 0, sizeof writing);
    V_VT(&writing) = VT_R8;
    for (std::int32_t r = 0; r < values.rows; ++r)
        for (std::int32_t c = 0; c < values.cols; ++c) {
            V_R8(&writing) = values.at(r, c);
            LONG index[2] = {r + 1, c + 1};
            const HRESULT hr = SafeArrayPutElement(array, index, &writing);
            if (FAILED(hr)) {
                SafeArrayDestroy(array);
                return FailedCall(hr);
            }
        }
    std::memset(&result, 0, sizeof result);
    V_VT(&result) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&result) = array;
    return Outcome::Ok;
}

}  // namespace gavrel::automation

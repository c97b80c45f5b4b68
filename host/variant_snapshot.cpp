/*
 * Flattens a VARIANT and what it refers to into one byte string, so that snapshots taken before
 * and after a call can be compared for equality. AddVariant and AddArray call each other,
 * appending raw bytes first and then following the pointers in them, with `depth` bounding the
 * recursion. Pointers are recorded as well as contents, so a string or array moved to a new
 * address shows as a change even if its contents are equal.
 */
#include "variant_snapshot.hpp"

#include <cstddef>
#include <cstdint>

namespace gavrel::host {

namespace {

constexpr int MaxDepth = 6;
constexpr std::uint64_t MaxElements = std::uint64_t(1) << 20;

void Append(std::string& out, const void* p, std::size_t size) { out.append(static_cast<const char*>(p), size); }

void AddVariant(std::string& out, const VARIANT& v, int depth);
void AddArray(std::string& out, const SAFEARRAY* array, int depth);

// The length is in bytes, not up to a terminator, so embedded nulls are recorded too.
void AddString(std::string& out, BSTR s) {
    if (s == nullptr) return;
    const UINT bytes = SysStringByteLen(s);
    Append(out, &bytes, sizeof bytes);
    Append(out, s, bytes);
}

void AddVariant(std::string& out, const VARIANT& v, int depth) {
    Append(out, &v, sizeof v);
    if (depth >= MaxDepth) return;
    const VARTYPE vt = V_VT(&v), type = vt & VT_TYPEMASK;
    // References come first because VT_BYREF | VT_ARRAY holds the address of an array pointer,
    // while VT_ARRAY alone holds the array pointer itself.
    if ((vt & VT_BYREF) != 0) {
        const void* target = V_BYREF(&v);
        if (target == nullptr) return;
        if ((vt & VT_ARRAY) != 0) {
            const SAFEARRAY* array = *static_cast<SAFEARRAY* const*>(target);
            Append(out, &array, sizeof array);
            AddArray(out, array, depth + 1);
        } else if (type == VT_VARIANT) {
            AddVariant(out, *static_cast<const VARIANT*>(target), depth + 1);
        } else {
            // A type unknown to ReferredSize adds 0 bytes here, leaving only the reference itself
            // on record.
            Append(out, target, ReferredSize(type));
            if (type == VT_BSTR) AddString(out, *static_cast<const BSTR*>(target));
        }
        return;
    }
    if ((vt & VT_ARRAY) != 0)
        AddArray(out, V_ARRAY(&v), depth + 1);
    else if (vt == VT_BSTR)
        AddString(out, V_BSTR(&v));
}

void AddArray(std::string& out, const SAFEARRAY* array, int depth) {
    if (array == nullptr) return;
    // SAFEARRAY declares a single bound but is followed by one per dimension, so sizeof would be
    // short. In a 64-bit build, two dimensions make 24 + 2 * 8 = 40 bytes.
    const std::size_t descriptor = offsetof(SAFEARRAY, rgsabound) + array->cDims * sizeof(SAFEARRAYBOUND);
    // With this flag set, the element type is stored in the 4 bytes before the descriptor.
    if ((array->fFeatures & FADF_HAVEVARTYPE) != 0) Append(out, reinterpret_cast<const char*>(array) - 4, 4);
    Append(out, array, descriptor);
    std::uint64_t count = array->cDims == 0 ? 0 : 1;
    // Stopping once the limit is passed keeps the product from overflowing: at most 2^20 is
    // multiplied by a 32-bit count.
    for (USHORT i = 0; i < array->cDims && count <= MaxElements; ++i) count *= array->rgsabound[i].cElements;
    if (array->pvData == nullptr || count > MaxElements || depth >= MaxDepth) return;
    const char* data = static_cast<const char*>(array->pvData);
    // The element size is checked as well as the flag, since the cast steps through the data in
    // units of VARIANT.
    if ((array->fFeatures & FADF_VARIANT) != 0 && array->cbElements == sizeof(VARIANT)) {
        for (std::uint64_t i = 0; i < count; ++i) AddVariant(out, reinterpret_cast<const VARIANT*>(data)[i], depth + 1);
    } else {
        Append(out, data, static_cast<std::size_t>(count * array->cbElements));
        // The block above holds only the string pointers; the texts follow it.
        if ((array->fFeatures & FADF_BSTR) != 0 && array->cbElements == sizeof(BSTR))
            for (std::uint64_t i = 0; i < count; ++i) AddString(out, reinterpret_cast<const BSTR*>(data)[i]);
    }
}

}  // namespace

std::size_t ReferredSize(VARTYPE type) {
    switch (type) {
        case VT_I1:
        case VT_UI1: return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR: return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE: return 8;
        case VT_DECIMAL: return sizeof(DECIMAL);
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN: return sizeof(void*);
        default: return 0;
    }
}

std::string Snapshot(const VARIANT& v) {
    std::string out;
    AddVariant(out, v, 0);
    return out;
}

// The pointer goes in first, so a null array still leaves a record and a replaced array is
// noticed.
std::string SnapshotArray(const SAFEARRAY* array) {
    std::string out;
    Append(out, &array, sizeof array);
    AddArray(out, array, 0);
    return out;
}

}  // namespace gavrel::host

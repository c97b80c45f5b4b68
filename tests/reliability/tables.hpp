// What the reliability programs compare and measure, beside the host library's tables
// and results (host/table.hpp), whose names they use plainly.
#ifndef GAVREL_TESTS_RELIABILITY_TABLES_HPP
#define GAVREL_TESTS_RELIABILITY_TABLES_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <vector>

#include "matrix.hpp"
#include "table.hpp"
#include "value_object.hpp"

namespace gavrel::reliability {

using host::ArrayForm;
using host::ArrayVariant;
using host::NewArray;
using host::ReadResult;
using host::Result;
using host::ValueBehaviour;
using host::ValueObject;

// The bits of a result, for comparing calls exactly: a VT_ERROR's scode, or the shape
// and the bits of every element (a #N/A cell its own marker); anything else gives one
// marker word.
std::vector<std::uint64_t> ResultBits(const VARIANT& result);

// A table argument, or an object whose "Value" it is, for one call. HandOver gives the
// call the argument's reference to the object, as a host's argument passing does. With
// `nan_missing` (a table of VARIANTs), a NaN of `values` is a missing value in its cell
// instead: in turn a blank, the text "NA", the error value #N/A and the text " ".
struct HeldTable {
    SAFEARRAY* table = nullptr;
    ValueObject* object = nullptr;
    VARIANT argument;

    HeldTable(const Matrix& values, VARTYPE element, bool as_object, bool nan_missing = false);
    ~HeldTable();
    HeldTable(const HeldTable&) = delete;
    HeldTable& operator=(const HeldTable&) = delete;

    void HandOver() const;
    // Calls on another thread, calls with a host's arguments wrong, references unbalanced.
    long Faults() const;
};

// The process's private bytes (commit charge).
std::uint64_t PrivateBytes();

}  // namespace gavrel::reliability

#endif  // GAVREL_TESTS_RELIABILITY_TABLES_HPP

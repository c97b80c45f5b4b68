// Ordinary tables as a host passes them, and result tables read back, for the tests
// that load Gavrel.dll.
#ifndef GAVREL_TESTS_RELIABILITY_TABLES_HPP
#define GAVREL_TESTS_RELIABILITY_TABLES_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <vector>

#include "matrix.hpp"

namespace gavrel::reliability {

// A new rows x cols array with lower bounds 1 holding `values`: VT_R8 VARIANTs for
// element VT_VARIANT (a range's "Value"), plain doubles for VT_R8. Null when the
// platform cannot create it.
SAFEARRAY* NewTable(const Matrix& values, VARTYPE element);

// A VARIANT referring to `table` (not owning it: the test destroys the array).
VARIANT ArrayArgument(SAFEARRAY* table);

// The values of a result: true, with `values` filled, for a 2-D array of VT_R8
// VARIANTs with lower bounds 1.
bool ReadResult(const VARIANT& result, Matrix& values);

// The bits of a result, for comparing calls exactly: a VT_ERROR's scode, or the shape
// and the bits of every element; anything else gives one marker word.
std::vector<std::uint64_t> ResultBits(const VARIANT& result);

// The process's private bytes (commit charge).
std::uint64_t PrivateBytes();

}  // namespace gavrel::reliability

#endif  // GAVREL_TESTS_RELIABILITY_TABLES_HPP

// The exports of GavrelMethods.dll as a host relies on them, written out here once for
// every test that checks them: the name, the ordinal (gavrel_methods.def), and the bytes
// of the stdcall frame that the callee removes on 32-bit x86 (a VARIANT by value is 16
// bytes, a pointer 4, the hidden result pointer 4).
#ifndef GAVREL_TESTS_DLL_METHODS_EXPORT_TABLE_HPP
#define GAVREL_TESTS_DLL_METHODS_EXPORT_TABLE_HPP

#include "export_table.hpp"

namespace gavrel::host {

constexpr ExportFacts MethodsExportTable[] = {
    {"GavrelMethodVersion", 1, 4},     // result pointer 4
    {"GavrelMethodFit", 2, 68},        // result 4, responses, predictors, bandwidth, options 16 each
    {"GavrelMethodLooFit", 3, 68},     // as GavrelMethodFit
    {"GavrelMethodPredict", 4, 84},    // as GavrelMethodFit, and points 16
    {"GavrelMethodCvScore", 5, 68},    // as GavrelMethodFit
    {"GavrelMethodBandwidth", 6, 60},  // result 4, responses 16, predictors 16, progress 4, context 4, options 16
    {"GavrelMethodCvGrid", 7, 52},     // result 4, responses 16, predictors 16, options 16
    {"GavrelMethodBand", 8, 84},       // as GavrelMethodPredict
    {"GavrelMethodSlope", 9, 84},      // as GavrelMethodPredict
};

}  // namespace gavrel::host

#endif  // GAVREL_TESTS_DLL_METHODS_EXPORT_TABLE_HPP

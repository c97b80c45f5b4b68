// The exports of Gavrel.dll as a host relies on them, written out here once for every
// test that checks them: the name, the ordinal (gavrel.def), and the bytes of the
// stdcall frame that the callee removes on 32-bit x86 (a VARIANT by value is 16 bytes,
// a double 8, the hidden result pointer 4). The declarations in exports.hpp, the
// module's export table, its frames and the VBA module's Declares are all held to it.
#ifndef GAVREL_TESTS_DLL_EXPORT_TABLE_HPP
#define GAVREL_TESTS_DLL_EXPORT_TABLE_HPP

#include <windows.h>

namespace gavrel::host {

struct ExportFacts {
    const char* name;
    WORD ordinal;
    int frame_bytes;  // on 32-bit x86
};

constexpr ExportFacts ExportTable[] = {
    {"CheckAndRetVariant", 1, 20},  // result pointer 4, v 16
    {"NormDist", 2, 16},            // x 8, h 8
    {"Gavrel", 3, 44},              // result pointer 4, responses 16, predictors 16, bandwidth 8
    {"GavrelVali", 4, 60},          // as Gavrel, and points 16
    {"Gavrel_Cross", 5, 44},        // as Gavrel
};

}  // namespace gavrel::host

#endif  // GAVREL_TESTS_DLL_EXPORT_TABLE_HPP

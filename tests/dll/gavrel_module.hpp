// Gavrel.dll loaded the way a host loads it: LoadLibrary, then GetProcAddress by
// name, the functions called through the types of exports.hpp.
#ifndef GAVREL_TESTS_RELIABILITY_GAVREL_MODULE_HPP
#define GAVREL_TESTS_RELIABILITY_GAVREL_MODULE_HPP

#include <windows.h>

#include "exports.hpp"

namespace gavrel::reliability {

struct GavrelModule {
    HMODULE module = nullptr;
    decltype(&::CheckAndRetVariant) check_and_ret_variant = nullptr;
    decltype(&::NormDist) norm_dist = nullptr;
    decltype(&::Gavrel) gavrel = nullptr;
    decltype(&::GavrelVali) gavrel_vali = nullptr;
    decltype(&::Gavrel_Cross) gavrel_cross = nullptr;
};

// Loads the module at `path`; false, with a message on stderr, when the module or one
// of the five exports is missing.
bool LoadGavrel(const char* path, GavrelModule& module);

}  // namespace gavrel::reliability

#endif  // GAVREL_TESTS_RELIABILITY_GAVREL_MODULE_HPP

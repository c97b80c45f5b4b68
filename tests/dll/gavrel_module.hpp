// Gavrel.dll loaded the way a host loads it: LoadLibrary, then GetProcAddress by
// name, the functions called through the types of exports.hpp. Shared by every test
// program that calls the module.
#ifndef GAVREL_TESTS_DLL_GAVREL_MODULE_HPP
#define GAVREL_TESTS_DLL_GAVREL_MODULE_HPP

#include <windows.h>

#include "exports.hpp"

namespace gavrel::host {

struct Module {
    HMODULE handle = nullptr;
    decltype(&::CheckAndRetVariant) check_and_ret_variant = nullptr;
    decltype(&::NormDist) norm_dist = nullptr;
    decltype(&::Gavrel) gavrel = nullptr;
    decltype(&::GavrelVali) gavrel_vali = nullptr;
    decltype(&::Gavrel_Cross) gavrel_cross = nullptr;
};

// Loads the module at `path`; false, with a message on stderr, when the module or one
// of the five exports is missing.
bool LoadModule(const char* path, Module& module);

}  // namespace gavrel::host

#endif  // GAVREL_TESTS_DLL_GAVREL_MODULE_HPP

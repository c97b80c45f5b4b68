// Gavrel.dll loaded the way a host loads it: LoadLibrary, then GetProcAddress by name,
// the functions called through the types of exports.hpp. Shared by the demo host and
// every test program that calls the module.
#ifndef GAVREL_HOST_MODULE_HPP
#define GAVREL_HOST_MODULE_HPP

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

// Binds the five exports of a loaded module by name: the name of the first one that
// is missing, or nullptr when all are there.
const char* BindExports(HMODULE handle, Module& module);

// Loads the module at `path` and binds its exports; false, with a message on stderr,
// when the module or one of the five exports is missing. For test programs.
bool LoadModule(const char* path, Module& module);

}  // namespace gavrel::host

#endif  // GAVREL_HOST_MODULE_HPP

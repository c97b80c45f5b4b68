// GavrelMethods.dll loaded the way a host loads it: LoadLibrary, then GetProcAddress by
// name, the functions called through the types of methods_exports.hpp. It sits in the
// folder of Gavrel.dll.
#ifndef GAVREL_HOST_METHODS_MODULE_HPP
#define GAVREL_HOST_METHODS_MODULE_HPP

#include <windows.h>

#include <string>

#include "methods_exports.hpp"

namespace gavrel::host {

struct MethodsModule {
    HMODULE handle = nullptr;
    decltype(&::GavrelMethodVersion) version = nullptr;
    decltype(&::GavrelMethodFit) fit = nullptr;
    decltype(&::GavrelMethodLooFit) loo_fit = nullptr;
    decltype(&::GavrelMethodPredict) predict = nullptr;
    decltype(&::GavrelMethodCvScore) cv_score = nullptr;
    decltype(&::GavrelMethodBandwidth) bandwidth = nullptr;
    decltype(&::GavrelMethodCvGrid) cv_grid = nullptr;
    decltype(&::GavrelMethodSlope) slope = nullptr;
    decltype(&::GavrelMethodBand) band = nullptr;
};

// The file name of the methods module.
constexpr const char* MethodsModuleName = "GavrelMethods.dll";

// The path of GavrelMethods.dll beside the module at `gavrel_path` (same folder).
std::string MethodsModuleBeside(const std::string& gavrel_path);

// Binds the exports of a loaded module by name: the name of the first one that
// is missing, or nullptr when all are there.
const char* BindMethodsExports(HMODULE handle, MethodsModule& module);

// Loads the module at `path` and binds its exports; false, with a message on stderr,
// when the module or one of its exports is missing. For test programs.
bool LoadMethodsModule(const char* path, MethodsModule& module);

}  // namespace gavrel::host

#endif  // GAVREL_HOST_METHODS_MODULE_HPP

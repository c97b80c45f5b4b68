#include "module.hpp"

#include <cstdio>

namespace gavrel::host {

namespace {

template <class Function>
bool Find(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

}  // namespace

const char* BindExports(HMODULE handle, Module& module) {
    module.handle = handle;
    if (!Find(handle, "CheckAndRetVariant", module.check_and_ret_variant)) return "CheckAndRetVariant";
    if (!Find(handle, "NormDist", module.norm_dist)) return "NormDist";
    if (!Find(handle, "Gavrel", module.gavrel)) return "Gavrel";
    if (!Find(handle, "GavrelVali", module.gavrel_vali)) return "GavrelVali";
    if (!Find(handle, "Gavrel_Cross", module.gavrel_cross)) return "Gavrel_Cross";
    return nullptr;
}

bool LoadModule(const char* path, Module& module) {
    const HMODULE handle = LoadLibraryA(path);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return false;
    }
    if (const char* missing = BindExports(handle, module)) {
        std::fprintf(stderr, "Gavrel.dll has no export %s\n", missing);
        FreeLibrary(handle);
        module = Module{};
        return false;
    }
    return true;
}

}  // namespace gavrel::host

/*
 * Binds a loaded Gavrel.dll to typed function pointers: LoadModule opens the module, then passes
 * one name after another to Find, which looks it up and reports a missing one on stderr.
 */
#include "gavrel_module.hpp"

#include <cstdio>

namespace gavrel::host {

namespace {

template <class Function>
bool Find(HMODULE module, const char* name, Function& function) {
    // Going through void* avoids the compiler's warning about casting FARPROC to an unrelated
    // function type.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr) std::fprintf(stderr, "Gavrel.dll has no export %s\n", name);
    return function != nullptr;
}

}  // namespace

bool LoadModule(const char* path, Module& module) {
    module.handle = LoadLibraryA(path);
    if (module.handle == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return false;
    }
    // && stops at the first missing export, so the pointers after it keep their old values.
    return Find(module.handle, "CheckAndRetVariant", module.check_and_ret_variant) &&
           Find(module.handle, "NormDist", module.norm_dist) && Find(module.handle, "Gavrel", module.gavrel) &&
           Find(module.handle, "GavrelVali", module.gavrel_vali) &&
           Find(module.handle, "Gavrel_Cross", module.gavrel_cross);
}

}  // namespace gavrel::host

#include "gavrel_module.hpp"

#include <cstdio>

namespace gavrel::reliability {

namespace {

template <class Function>
bool Find(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr) std::fprintf(stderr, "Gavrel.dll has no export %s\n", name);
    return function != nullptr;
}

}  // namespace

bool LoadGavrel(const char* path, GavrelModule& module) {
    module.module = LoadLibraryA(path);
    if (module.module == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return false;
    }
    return Find(module.module, "CheckAndRetVariant", module.check_and_ret_variant) &&
           Find(module.module, "NormDist", module.norm_dist) && Find(module.module, "Gavrel", module.gavrel) &&
           Find(module.module, "GavrelVali", module.gavrel_vali) &&
           Find(module.module, "Gavrel_Cross", module.gavrel_cross);
}

}  // namespace gavrel::reliability

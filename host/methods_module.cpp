#include "methods_module.hpp"

#include "binding.hpp"

namespace gavrel::host {

std::string MethodsModuleBeside(const std::string& gavrel_path) {
    const std::string::size_type slash = gavrel_path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : gavrel_path.substr(0, slash + 1)) + MethodsModuleName;
}

const char* BindMethodsExports(HMODULE handle, MethodsModule& module) {
    module.handle = handle;
    if (!BindByName(handle, "GavrelMethodVersion", module.version)) return "GavrelMethodVersion";
    if (!BindByName(handle, "GavrelMethodFit", module.fit)) return "GavrelMethodFit";
    if (!BindByName(handle, "GavrelMethodLooFit", module.loo_fit)) return "GavrelMethodLooFit";
    if (!BindByName(handle, "GavrelMethodPredict", module.predict)) return "GavrelMethodPredict";
    if (!BindByName(handle, "GavrelMethodCvScore", module.cv_score)) return "GavrelMethodCvScore";
    if (!BindByName(handle, "GavrelMethodBandwidth", module.bandwidth)) return "GavrelMethodBandwidth";
    if (!BindByName(handle, "GavrelMethodCvGrid", module.cv_grid)) return "GavrelMethodCvGrid";
    if (!BindByName(handle, "GavrelMethodSlope", module.slope)) return "GavrelMethodSlope";
    if (!BindByName(handle, "GavrelMethodBand", module.band)) return "GavrelMethodBand";
    return nullptr;
}

bool LoadMethodsModule(const char* path, MethodsModule& module) { return LoadAndBind(path, MethodsModuleName, BindMethodsExports, module); }

}  // namespace gavrel::host

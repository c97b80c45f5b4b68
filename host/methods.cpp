#include "methods.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include "text.hpp"

namespace gavrel::host {

namespace {

// The host's progress function behind the export's stdcall callback; an exception it
// throws is kept for after the call, and cancels the search.
struct ProgressContext {
    const ProgressFunction* function = nullptr;
    std::exception_ptr failure;
};

int __stdcall Report(void* context, int stage, int calls, int budget, double best_score,
                     const double* best_bandwidths, int d) {
    auto* c = static_cast<ProgressContext*>(context);
    try {
        SearchProgress now{stage, calls, budget, best_score, {}};
        if (best_bandwidths != nullptr) now.best_bandwidths.assign(best_bandwidths, best_bandwidths + d);
        return (*c->function)(now) ? 1 : 0;
    } catch (...) {
        c->failure = std::current_exception();
        return 1;
    }
}

// Frees a module unless it is handed over.
struct Loaded {
    HMODULE handle;
    ~Loaded() {
        if (handle != nullptr) FreeLibrary(handle);
    }
    HMODULE Release() { return std::exchange(handle, nullptr); }
};

}  // namespace

std::string LoadedPath(HMODULE module) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 4);
    return Utf8(std::wstring(path, length));
}

bool ReadMethodsVersion(const MethodsModule& module, std::string& version, int& frames) {
    OwnedVariant result;
    if (!CallExport(module.version, result.v) || V_VT(&result.v) != (VT_ARRAY | VT_VARIANT)) return false;
    SAFEARRAY* array = V_ARRAY(&result.v);
    LONG lower = 0, upper = 0;
    if (array == nullptr || SafeArrayGetDim(array) != 2 || FAILED(SafeArrayGetLBound(array, 2, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 2, &upper)) || upper - lower != 1)
        return false;
    LONG first[2] = {1, lower}, second[2] = {1, lower + 1};
    OwnedVariant text, revision;
    if (FAILED(SafeArrayGetElement(array, first, &text.v)) || FAILED(SafeArrayGetElement(array, second, &revision.v)) ||
        V_VT(&text.v) != VT_BSTR || FAILED(VariantChangeType(&revision.v, &revision.v, 0, VT_I4)))
        return false;
    version = Utf8(std::wstring(V_BSTR(&text.v), SysStringLen(V_BSTR(&text.v))));
    frames = static_cast<int>(V_I4(&revision.v));
    return true;
}

Modules BindModules(HMODULE gavrel) {
    Loaded first{gavrel};
    Modules m;
    m.gavrel_path = LoadedPath(gavrel);
    if (const char* missing = BindExports(gavrel, m.gavrel))
        throw ModuleError(m.gavrel_path + " does not export " + missing + ": is it Gavrel.dll?");
    m.methods_path = MethodsModuleBeside(m.gavrel_path);
    // Its own folder searched for what it imports, as for Gavrel.dll.
    Loaded second{LoadLibraryExW(Wide(m.methods_path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)};
    if (second.handle == nullptr) {
        throw ModuleError(std::string(MethodsModuleName) + " not found beside Gavrel.dll: cannot load " +
                          m.methods_path + " (error " + std::to_string(GetLastError()) + ")");
    }
    if (const char* missing = BindMethodsExports(second.handle, m.methods))
        throw ModuleError(m.methods_path + " does not export " + missing + ": is it " + MethodsModuleName + "?");
    int frames = 0;
    if (!ReadMethodsVersion(m.methods, m.methods_version, frames))
        throw ModuleError(m.methods_path + " gives no version in the expected form: is it " + MethodsModuleName + "?");
    if (frames != GAVREL_METHODS_FRAMES) {
        throw ModuleError(m.methods_path + " is version " + m.methods_version + ", with export frames of revision " +
                          std::to_string(frames) + "; this host calls revision " +
                          std::to_string(GAVREL_METHODS_FRAMES) + ": install the " + MethodsModuleName +
                          " that came with this Gavrel.dll");
    }
    first.Release();
    second.Release();
    return m;
}

Result MethodFit(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                 const VARIANT& bandwidths, const VARIANT& options) {
    return Call(m.fit, responses, predictors, bandwidths, options);
}

Result MethodLooFit(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                    const VARIANT& bandwidths, const VARIANT& options) {
    return Call(m.loo_fit, responses, predictors, bandwidths, options);
}

Result MethodPredict(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                     const VARIANT& bandwidths, const VARIANT& points, const VARIANT& options) {
    return Call(m.predict, responses, predictors, bandwidths, points, options);
}

Result MethodBand(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                  const VARIANT& bandwidths, const VARIANT& points, const VARIANT& options) {
    return Call(m.band, responses, predictors, bandwidths, points, options);
}

Result MethodCvScore(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                     const VARIANT& bandwidths, const VARIANT& options) {
    return Call(m.cv_score, responses, predictors, bandwidths, options);
}

Result MethodCvGrid(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                    const VARIANT& options) {
    return Call(m.cv_grid, responses, predictors, options);
}

Result MethodSlope(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                   const VARIANT& bandwidths, const VARIANT& points, const VARIANT& options) {
    return Call(m.slope, responses, predictors, bandwidths, points, options);
}

Result MethodBandwidth(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                       const ProgressFunction& progress, const VARIANT& options) {
    ProgressContext context{&progress, nullptr};
    const GavrelProgress callback = progress ? &Report : nullptr;
    Result result = Call(m.bandwidth, responses, predictors, callback, static_cast<void*>(&context), options);
    if (context.failure) std::rethrow_exception(context.failure);
    return result;
}

}  // namespace gavrel::host

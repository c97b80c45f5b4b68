// The methods module in the test programs; see methods_host.hpp.
#include "methods_host.hpp"

#include <cstdlib>

namespace gavrel::fixture {

namespace {

// Looks for the module beside the running binary's own path, so the working directory plays no
// part in which one is loaded.
MethodsModule Load() {
    MethodsModule m;
    // Aborts the whole test program, since without the module's function pointers no wrapper below
    // could make its call.
    if (!LoadMethodsModule(MethodsModuleBeside(ModulePath()).c_str(), m)) std::abort();
    return m;
}

}  // namespace

// The wrappers below reach the exports through this reference, so the first of them to run
// triggers the load.
const MethodsModule& MethodsDll() {
    // A function-local static is initialised once, even with concurrent first calls; later calls
    // reuse the same module.
    static const MethodsModule module = Load();
    return module;
}

// A refused input comes back as is_error and error in the Result, so check those before reading
// values.
Result CallMethodFit(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& options) {
    return Call(MethodsDll().fit, y, x, h, options);
}

Result CallMethodLooFit(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& options) {
    return Call(MethodsDll().loo_fit, y, x, h, options);
}

Result CallMethodPredict(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& points,
                             const VARIANT& options) {
    return Call(MethodsDll().predict, y, x, h, points, options);
}

// With an empty VARIANT as points, the band has a row for each data row instead of each point.
Result CallMethodBand(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& points,
                      const VARIANT& options) {
    return Call(MethodsDll().band, y, x, h, points, options);
}

Result CallMethodCvScore(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& options) {
    return Call(MethodsDll().cv_score, y, x, h, options);
}

// Both progress and context may be null, which runs the search without a callback.
Result CallMethodBandwidth(const VARIANT& y, const VARIANT& x, GavrelProgress progress, void* context,
                               const VARIANT& options) {
    return Call(MethodsDll().bandwidth, y, x, progress, context, options);
}

Result CallMethodCvGrid(const VARIANT& y, const VARIANT& x, const VARIANT& options) {
    return Call(MethodsDll().cv_grid, y, x, options);
}

Result CallMethodSlope(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& points,
                       const VARIANT& options) {
    return Call(MethodsDll().slope, y, x, h, points, options);
}

}  // namespace gavrel::fixture

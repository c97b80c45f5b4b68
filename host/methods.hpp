// The two modules as a front end uses them: Gavrel.dll, and GavrelMethods.dll from the
// same folder, loaded and bound by name, the methods module's version checked before
// anything else of it is called; and the methods module's calls, their optional
// arguments passed as the trailing `options` VARIANT of name/value pairs
// (option_pairs.hpp).
#ifndef GAVREL_HOST_METHODS_HPP
#define GAVREL_HOST_METHODS_HPP

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "methods_module.hpp"
#include "module.hpp"
#include "option_pairs.hpp"
#include "table.hpp"

namespace gavrel::host {

// A module that cannot be used: not found, an export missing, or a methods module of
// other export frames. The message names the file and is meant for the user.
struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Modules {
    Module gavrel;          // Gavrel.dll's five exports
    MethodsModule methods;  // GavrelMethods.dll's
    std::string gavrel_path, methods_path;  // full paths as loaded
    std::string methods_version;            // as GavrelMethodVersion gives it
};

// The full path of a loaded module.
std::string LoadedPath(HMODULE module);

// Binds Gavrel.dll's exports in `gavrel` (loaded by the caller, who gives it over), then
// loads GavrelMethods.dll from the same folder, binds its exports and checks that its
// frames are of revision GAVREL_METHODS_FRAMES. ModuleError naming the file otherwise;
// nothing stays loaded then.
Modules BindModules(HMODULE gavrel);

// The methods module's version and the revision of its frames, from GavrelMethodVersion
// (a 1 x 2 array: text, then a whole number); false when its result has another form.
bool ReadMethodsVersion(const MethodsModule& module, std::string& version, int& frames);

// The search's progress, as GavrelMethodBandwidth reports it after each candidate.
struct SearchProgress {
    int stage = 0;  // GAVREL_STAGE_*
    int calls = 0, budget = 0;
    double best_score = 0;             // NaN while nothing is scored
    std::vector<double> best_bandwidths;  // empty while nothing is scored
};
// Returns true to cancel the search.
using ProgressFunction = std::function<bool(const SearchProgress&)>;

// The methods module's exports called through the host, their results taken apart.
Result MethodFit(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                 const VARIANT& bandwidths, const VARIANT& options);
Result MethodLooFit(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                    const VARIANT& bandwidths, const VARIANT& options);
Result MethodPredict(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                     const VARIANT& bandwidths, const VARIANT& points, const VARIANT& options);
// `points` Empty for the band at the fitted rows; the result is rows x 2 (lower, upper).
Result MethodBand(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                  const VARIANT& bandwidths, const VARIANT& points, const VARIANT& options);
Result MethodCvScore(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                     const VARIANT& bandwidths, const VARIANT& options);
Result MethodCvGrid(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                    const VARIANT& options);
// `points` Empty for the slopes at the training rows.
Result MethodSlope(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                   const VARIANT& bandwidths, const VARIANT& points, const VARIANT& options);
// `progress` may be empty; an exception it throws cancels the search and is thrown
// again once the export has returned.
Result MethodBandwidth(const MethodsModule& m, const VARIANT& responses, const VARIANT& predictors,
                       const ProgressFunction& progress, const VARIANT& options);

}  // namespace gavrel::host

#endif  // GAVREL_HOST_METHODS_HPP

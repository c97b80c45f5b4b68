// GavrelMethods.dll in the test programs: loaded once from the folder of the Gavrel.dll
// given on the command line, its exports called with VARIANT arguments as a host builds
// them (the options argument: option_pairs.hpp).
#ifndef GAVREL_TESTS_DLL_METHODS_HOST_HPP
#define GAVREL_TESTS_DLL_METHODS_HOST_HPP

#include <windows.h>
#include <oleauto.h>

#include "module_fixture.hpp"
#include "methods_module.hpp"
#include "option_pairs.hpp"

namespace gavrel::fixture {

// The methods module beside the module of ModulePath(), loaded once.
const MethodsModule& MethodsDll();

// Each export called into a fresh result, taken apart; the arguments are only read.
Result CallMethodFit(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& options);
Result CallMethodLooFit(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& options);
Result CallMethodPredict(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& points,
                             const VARIANT& options);
Result CallMethodCvScore(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& options);
Result CallMethodBandwidth(const VARIANT& y, const VARIANT& x, GavrelProgress progress, void* context,
                               const VARIANT& options);
Result CallMethodBand(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& points,
                      const VARIANT& options);
Result CallMethodCvGrid(const VARIANT& y, const VARIANT& x, const VARIANT& options);
Result CallMethodSlope(const VARIANT& y, const VARIANT& x, const VARIANT& h, const VARIANT& points,
                       const VARIANT& options);

}  // namespace gavrel::fixture

#endif  // GAVREL_TESTS_DLL_METHODS_HOST_HPP

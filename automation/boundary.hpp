// What every export of both modules does at its edge: runs its body so that no C++
// exception leaves it, writes the result through the hidden result pointer, resolves
// object arguments in place and clears what resolution fetched, and turns a matrix of
// results into the result array.
//
// Ownership: every object argument carries one reference, which resolution releases;
// the values fetched from objects are cleared before the export returns. The caller's
// own VARIANTs and arrays are only read. The result belongs to the caller.
#ifndef GAVREL_AUTOMATION_BOUNDARY_HPP
#define GAVREL_AUTOMATION_BOUNDARY_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <new>

#include "marshalling.hpp"
#include "matrix.hpp"
#include "resolution.hpp"

namespace gavrel::automation {

// Runs `body`, turning any exception into the sheet error for it: exhausted memory
// #NUM!, anything else #VALUE!.
template <class Body>
VARIANT Guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return SheetError(Outcome::Num);
    } catch (...) {
        return SheetError(Outcome::Value);
    }
}

// Writes the whole result VARIANT through the hidden result pointer and returns it.
// Without a result pointer, a value the call owns (`owned`) is cleared so as not to
// leak it; one that is the caller's own (CheckAndRetVariant's unresolved argument)
// is left alone.
inline VARIANT* Deliver(VARIANT* result, VARIANT value, bool owned = true) {
    if (result == nullptr) {
        if (owned) VariantClear(&value);
        return nullptr;
    }
    std::memcpy(result, &value, sizeof value);
    return result;
}

// A resolver of one argument with CheckAndRetVariant's frame and contract: `v`
// resolved (ResolveArgument) into *result, guarded; returns `result`.
using Resolver = VARIANT* (__stdcall*)(VARIANT* result, VARIANT v);

// A table argument resolved in place by `Resolve`, as the export's own copy. On
// leaving the export it clears the value fetched from an object, if resolution
// fetched one.
template <Resolver Resolve>
class ResolvedArgument {
public:
    explicit ResolvedArgument(VARIANT& argument)
        : argument_(argument), fetched_(V_VT(&argument) == VT_DISPATCH) {
        Resolve(&argument, argument);
    }
    ~ResolvedArgument() {
        if (fetched_) VariantClear(&argument_);
    }
    ResolvedArgument(const ResolvedArgument&) = delete;
    ResolvedArgument& operator=(const ResolvedArgument&) = delete;

private:
    VARIANT& argument_;
    bool fetched_;
};

// Whether an optional argument is not given: Empty, or missing (VT_ERROR
// DISP_E_PARAMNOTFOUND, as VBA passes an omitted Optional Variant).
inline bool ArgumentNotGiven(const VARIANT& v) {
    return V_VT(&v) == VT_EMPTY || (V_VT(&v) == VT_ERROR && V_ERROR(&v) == DISP_E_PARAMNOTFOUND);
}

// The result array of `values`, or #NUM! when it cannot be made.
inline VARIANT ResultOf(const Matrix& values) {
    VARIANT result;
    const Outcome built = MakeResultArray(values, result);
    return built == Outcome::Ok ? result : SheetError(built);
}

}  // namespace gavrel::automation

#endif  // GAVREL_AUTOMATION_BOUNDARY_HPP

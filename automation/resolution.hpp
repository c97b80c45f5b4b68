// Resolving an argument that is an automation object into the value of its "Value"
// property, as a host's range or cell object gives its contents.
#ifndef GAVREL_AUTOMATION_RESOLUTION_HPP
#define GAVREL_AUTOMATION_RESOLUTION_HPP

#include <windows.h>
#include <oleauto.h>

namespace gavrel::automation {

// For a VT_DISPATCH argument: looks up "Value" (GetIDsOfNames with IID_NULL and
// LOCALE_SYSTEM_DEFAULT), fetches it (Invoke, DISPATCH_PROPERTYGET, no arguments),
// releases the object exactly once whatever those calls returned, and gives the
// fetched VARIANT, which then belongs to the caller. The strings of an EXCEPINFO the
// object filled are freed. On failure: a VT_ERROR VARIANT whose scode is the failing
// HRESULT (E_POINTER for a null object, or a value by reference that leads nowhere).
// Any other argument, VT_BYREF | VT_DISPATCH included, is returned unchanged and
// nothing is called.
VARIANT ResolveArgument(const VARIANT& argument);

}  // namespace gavrel::automation

#endif  // GAVREL_AUTOMATION_RESOLUTION_HPP

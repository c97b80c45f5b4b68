// The trailing options argument of GavrelMethods.dll's exports, as a host builds it:
// name/value pairs in a 1-D array of VARIANTs (methods_exports.hpp), and the values
// that go into it.
#ifndef GAVREL_HOST_OPTION_PAIRS_HPP
#define GAVREL_HOST_OPTION_PAIRS_HPP

#include <windows.h>
#include <oleauto.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace gavrel::host {

// A text value (VT_BSTR, owned by the VARIANT) and a boolean.
VARIANT Text(const wchar_t* text);
VARIANT Boolean(bool value);

// A missing optional argument, as VBA passes it (VT_ERROR DISP_E_PARAMNOTFOUND).
VARIANT Missing();

// A 1-D 1-based array of VARIANTs holding name, value, name, value... in a VARIANT that
// belongs to the caller. The values are copied; the caller still owns the ones it
// passed.
VARIANT Options(std::initializer_list<std::pair<const wchar_t*, VARIANT>> pairs);
// The same for pairs gathered at run time.
VARIANT Options(const std::vector<std::pair<const wchar_t*, VARIANT>>& pairs);

}  // namespace gavrel::host

#endif  // GAVREL_HOST_OPTION_PAIRS_HPP

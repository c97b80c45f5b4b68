#include "option_pairs.hpp"

namespace gavrel::host {

VARIANT Text(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(text);
    return v;
}

VARIANT Boolean(bool value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
    return v;
}

VARIANT Options(std::initializer_list<std::pair<const wchar_t*, VARIANT>> pairs) {
    return Options(std::vector<std::pair<const wchar_t*, VARIANT>>(pairs));
}

VARIANT Options(const std::vector<std::pair<const wchar_t*, VARIANT>>& pairs) {
    SAFEARRAYBOUND bound = {static_cast<ULONG>(2 * pairs.size()), 1};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    VARIANT options;
    VariantInit(&options);
    if (array == nullptr) return options;
    LONG index = 1;
    for (const auto& [name, value] : pairs) {
        VARIANT name_cell = Text(name);
        SafeArrayPutElement(array, &index, &name_cell);
        VariantClear(&name_cell);
        ++index;
        SafeArrayPutElement(array, &index, const_cast<VARIANT*>(&value));
        ++index;
    }
    V_VT(&options) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&options) = array;
    return options;
}

}  // namespace gavrel::host

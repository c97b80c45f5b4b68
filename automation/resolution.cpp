// Argument resolution; see resolution.hpp.
#include "resolution.hpp"

#include "marshalling.hpp"

namespace gavrel::automation {

namespace {

// Under COM's rules the strings of an EXCEPINFO belong to the caller of Invoke.
void FreeExceptionStrings(EXCEPINFO& info) {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    info.bstrSource = info.bstrDescription = info.bstrHelpFile = nullptr;
}

// The "Value" property of `object`, or the failing HRESULT.
HRESULT FetchValue(IDispatch* object, VARIANT& value) {
    wchar_t name[] = L"Value";
    LPOLESTR names[] = {name};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS no_arguments = {nullptr, nullptr, 0, 0};
    EXCEPINFO info = {};
    UINT argument_error = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &no_arguments, &value, &info,
                        &argument_error);
    FreeExceptionStrings(info);
    return hr;
}

// Whether VariantCopyInd can follow the reference of `value`: it reads through the
// pointer, and for a VARIANT by reference through that VARIANT's own reference too,
// testing neither for null.
bool ReferenceLeadsSomewhere(const VARIANT& value) {
    if (V_BYREF(&value) == nullptr) return false;
    if (V_VT(&value) != (VT_BYREF | VT_VARIANT)) return true;
    const VARIANT* target = V_VARIANTREF(&value);
    return !V_ISBYREF(target) || V_BYREF(target) != nullptr;
}

}  // namespace

VARIANT ResolveArgument(const VARIANT& argument) {
    if (V_VT(&argument) != VT_DISPATCH) return argument;
    IDispatch* object = V_DISPATCH(&argument);
    if (object == nullptr) return ErrorVariant(E_POINTER);
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = FetchValue(object, value);
    // A value by reference may point into the object itself, which the Release below
    // can free: take our own copy of what it refers to while the object still lives.
    // A null reference has nothing to copy: a failed fetch.
    if (SUCCEEDED(hr) && V_ISBYREF(&value) && !ReferenceLeadsSomewhere(value)) hr = E_POINTER;
    if (SUCCEEDED(hr) && V_ISBYREF(&value)) {
        VARIANT copy;
        VariantInit(&copy);
        hr = VariantCopyInd(&copy, &value);
        VariantClear(&value);
        value = copy;
    }
    object->Release();
    // After a failed Invoke the VARIANT is not ours to clear: a conforming object
    // leaves it empty, and a faulty one may still own what it wrote there.
    if (FAILED(hr)) return ErrorVariant(hr);
    return value;
}

}  // namespace gavrel::automation

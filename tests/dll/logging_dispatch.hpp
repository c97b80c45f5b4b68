// A hand-written automation object for the tests: its "Value" property yields a fresh
// VARIANT on every property get, and every call made on it is written to a shared
// log, together with any argument that differs from what a host's range object is
// asked for (IID_NULL, the one name "Value", locale 0x0800, a property get without
// arguments). The object is owned by the test, not by its reference count, so that
// the count can be inspected after the last Release.
#ifndef GAVREL_TESTS_DLL_LOGGING_DISPATCH_HPP
#define GAVREL_TESTS_DLL_LOGGING_DISPATCH_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace gavrel::host {

using CallLog = std::vector<std::string>;

class LoggingDispatch final : public IDispatch {
public:
    enum class Fault {
        None,
        UnknownName,      // GetIDsOfNames fails with DISP_E_UNKNOWNNAME
        RaisesException,  // Invoke fills the EXCEPINFO and fails with DISP_E_EXCEPTION
    };

    // `name` prefixes the log entries; `value` makes what each property get returns.
    LoggingDispatch(std::string name, CallLog* log, std::function<VARIANT()> value, Fault fault = Fault::None)
        : name_(std::move(name)), log_(log), value_(std::move(value)), fault_(fault) {}

    // The length of each string an RaisesException object puts into the EXCEPINFO.
    void SetExceptionTextLength(UINT length) { exception_text_length_ = length; }

    // References held: 1 at construction, the one a VT_DISPATCH argument carries.
    ULONG references() const { return references_; }
    void SetReferences(ULONG count) { references_ = count; }

    // A VT_DISPATCH VARIANT referring to this object (no reference is added).
    VARIANT AsArgument() {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_DISPATCH;
        V_DISPATCH(&v) = this;
        return v;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        Log("QueryInterface");
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        ++references_;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        Log("AddRef");
        return ++references_;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        Log("Release");
        if (references_ == 0) {
            Log("Release below zero");
            return 0;
        }
        return --references_;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        Log("GetTypeInfoCount");
        if (count != nullptr) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
        Log("GetTypeInfo");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        Log("GetIDsOfNames");
        if (riid != IID_NULL) Log("GetIDsOfNames: interface not IID_NULL");
        if (count != 1 || names == nullptr || names[0] == nullptr || std::wstring(names[0]) != L"Value")
            Log("GetIDsOfNames: names not {\"Value\"}");
        if (locale != 0x0800) Log("GetIDsOfNames: locale " + std::to_string(locale));
        if (ids == nullptr) return E_POINTER;
        if (fault_ == Fault::UnknownName) {
            ids[0] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = ValueId;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argument_error) override {
        Log("Invoke");
        if (id != ValueId) Log("Invoke: DISPID " + std::to_string(id));
        if (riid != IID_NULL) Log("Invoke: interface not IID_NULL");
        if (locale != 0x0800) Log("Invoke: locale " + std::to_string(locale));
        if (flags != DISPATCH_PROPERTYGET) Log("Invoke: flags " + std::to_string(flags));
        if (params == nullptr || params->cArgs != 0 || params->cNamedArgs != 0) Log("Invoke: arguments passed");
        if (result == nullptr) return E_POINTER;
        if (V_VT(result) != VT_EMPTY) Log("Invoke: result VARIANT not empty");
        (void)argument_error;
        if (fault_ == Fault::RaisesException) {
            if (exception == nullptr) {
                Log("Invoke: no EXCEPINFO");
                return DISP_E_EXCEPTION;
            }
            std::memset(exception, 0, sizeof *exception);
            exception->bstrSource = Text(L'S');
            exception->bstrDescription = Text(L'D');
            exception->bstrHelpFile = Text(L'H');
            exception->scode = E_FAIL;
            return DISP_E_EXCEPTION;
        }
        *result = value_();
        return S_OK;
    }

private:
    static constexpr DISPID ValueId = 7;

    void Log(const std::string& what) { log_->push_back(name_ + "." + what); }
    BSTR Text(wchar_t fill) const {
        BSTR s = SysAllocStringLen(nullptr, exception_text_length_);
        for (UINT i = 0; i < exception_text_length_; ++i) s[i] = fill;
        return s;
    }

    std::string name_;
    CallLog* log_;
    std::function<VARIANT()> value_;
    Fault fault_;
    ULONG references_ = 1;
    UINT exception_text_length_ = 16;
};

}  // namespace gavrel::host

#endif  // GAVREL_TESTS_DLL_LOGGING_DISPATCH_HPP

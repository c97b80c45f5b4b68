// Calling Gavrel.dll the way a spreadsheet host does: the module is loaded by its full
// path, its exports are bound by name, and tables travel as VARIANTs passed by value,
// each a 2-D array (rows first, bounds from 1) of VT_R8 variants, or an automation
// object whose "Value" property yields one, as a worksheet range does.
#ifndef GAVREL_DEMO_GAVREL_MODULE_HPP
#define GAVREL_DEMO_GAVREL_MODULE_HPP

#include <windows.h>
#include <oleauto.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bandwidth.hpp"

namespace gavrel::demo {

// A failure of the module itself (not found, an export missing, an error value
// returned); the message is meant for the user.
struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The C signatures of the exports (stdcall on 32-bit Windows; one convention on 64-bit).
using EstimatorFn = VARIANT*(__stdcall*)(VARIANT* result, VARIANT responses, VARIANT predictors, double bandwidth);
using PredictFn = VARIANT*(__stdcall*)(VARIANT* result, VARIANT responses, VARIANT predictors, double bandwidth,
                                       VARIANT points);
using NormDistFn = double(__stdcall*)(double x, double h);

struct GavrelModule {
    HMODULE handle = nullptr;
    std::string path;  // full path as loaded
    EstimatorFn gavrel = nullptr;
    PredictFn gavrel_vali = nullptr;
    EstimatorFn gavrel_cross = nullptr;
    NormDistFn norm_dist = nullptr;
};

// Loads the module from `path` (made absolute first, so no search path is consulted)
// and binds the exports by name; throws ModuleError naming what is missing.
GavrelModule LoadGavrel(const std::string& path);

// Where the demo looks when no path is given: beside the program, flat or in the
// folder for its own bitness (x86\ or x64\), as the VBA module looks beside the workbook.
std::vector<std::string> DefaultModulePaths();

// A VARIANT that clears itself.
struct OwnedVariant {
    VARIANT value;
    OwnedVariant() { VariantInit(&value); }
    ~OwnedVariant() { VariantClear(&value); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
};

// Columns -> a VT_ARRAY|VT_VARIANT table of rows x columns VT_R8 variants, bounds 1.
void MakeTable(const std::vector<Column>& columns, OwnedVariant& table);

// A result VARIANT -> its columns. A VT_ERROR result throws ModuleError naming the
// export and the sheet error (#VALUE!, #NUM!); so does any other unexpected form.
std::vector<Column> ResultColumns(const VARIANT& result, const char* export_name);

// A minimal automation object with a read-only "Value" property holding a table, as a
// worksheet range is seen by the library. Reference-counted; created with one reference.
class RangeObject final : public IDispatch {
public:
    static RangeObject* Create(const std::vector<Column>& columns);
    // A VT_DISPATCH argument carrying one new reference, which the callee releases.
    VARIANT AsArgument();
    ULONG references() const { return references_; }
    ULONG value_reads() const { return value_reads_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

private:
    RangeObject() = default;
    ~RangeObject() = default;
    OwnedVariant table_;
    ULONG references_ = 1;
    ULONG value_reads_ = 0;
};

// Calls an estimator export and returns its first result column; checks that the
// export returned the hidden result pointer it was given.
Column CallEstimator(EstimatorFn fn, const char* name, const VARIANT& responses, const VARIANT& predictors,
                     double bandwidth);
Column CallPredict(PredictFn fn, const VARIANT& responses, const VARIANT& predictors, double bandwidth,
                   const VARIANT& points);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_GAVREL_MODULE_HPP

#include "gavrel_module.hpp"

#include <cstdio>

#include "module_search.hpp"

namespace gavrel::demo {
namespace {

std::wstring Widen(const std::string& s) {
    if (s.empty()) return L"";
    const int size = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), size);
    return w;
}

std::string Narrow(const std::wstring& w) {
    if (w.empty()) return "";
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), size, nullptr, nullptr);
    return s;
}

template <class Fn>
Fn Bind(HMODULE module, const char* name, const std::string& path) {
    FARPROC address = GetProcAddress(module, name);
    if (!address) throw ModuleError(path + " does not export " + name + ": is it Gavrel.dll?");
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

std::string ModuleFileName(HMODULE module) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 4);
    return Narrow(std::wstring(path, length));
}

GavrelModule Bound(HMODULE handle) {
    GavrelModule m;
    m.handle = handle;
    m.path = ModuleFileName(handle);
    m.gavrel = Bind<EstimatorFn>(m.handle, "Gavrel", m.path);
    m.gavrel_vali = Bind<PredictFn>(m.handle, "GavrelVali", m.path);
    m.gavrel_cross = Bind<EstimatorFn>(m.handle, "Gavrel_Cross", m.path);
    m.norm_dist = Bind<NormDistFn>(m.handle, "NormDist", m.path);
    return m;
}

std::string BitnessFolder() { return sizeof(void*) == 8 ? "x64" : "x86"; }

std::string Variable(const wchar_t* name) {
    wchar_t value[MAX_PATH * 4];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return "";
    return Narrow(std::wstring(value, length));
}

SearchEnvironment ProcessEnvironment() {
    return {Variable(L"OneDrive"), Variable(L"OneDriveCommercial"), Variable(L"OneDriveConsumer"),
            Variable(L"LOCALAPPDATA")};
}

// A load failure in words: the system's text, and for the one a user can mend at once
// (ERROR_BAD_EXE_FORMAT, 193) what it means here.
std::string LoadErrorText(DWORD error) {
    if (error == ERROR_BAD_EXE_FORMAT) {
        return "error 193, a module of the other bitness (this host is " + std::to_string(sizeof(void*) * 8) +
               "-bit)";
    }
    wchar_t text[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, text, 512, nullptr);
    std::wstring words(text, length);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                              words.back() == L'.')) {
        words.pop_back();
    }
    return "error " + std::to_string(error) + (words.empty() ? "" : ", " + Narrow(words));
}

}  // namespace

GavrelModule LoadGavrel(const std::string& path) {
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(Widen(path).c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 4) throw ModuleError("bad module path '" + path + "'");
    const std::string shown = Narrow(full);
    if (GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES) throw ModuleError("no module at " + shown);
    // The full path, with the search limited to the module's own folder for anything it
    // imports: the same module is found whatever the current directory or PATH hold.
    const HMODULE handle = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle) throw ModuleError("cannot load " + shown + ": " + LoadErrorText(GetLastError()));
    return Bound(handle);
}

GavrelModule FindGavrel(const std::string& workbook_path) {
    const SearchEnvironment env = ProcessEnvironment();
    const WorkbookFolder workbook = FolderOfWorkbook(workbook_path, env);
    const std::string note = WorkbookPathNote(workbook);
    std::string tried;
    for (const std::string& candidate : ModuleCandidates(workbook, env, BitnessFolder())) {
        const HMODULE handle = LoadLibraryExW(Widen(candidate).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (handle) {
            GavrelModule m = Bound(handle);
            m.note = note;
            return m;
        }
        tried += "\n    " + candidate + ": " + LoadErrorText(GetLastError());
    }
    // The usual Windows search, which a host's first call through its declarations makes.
    const HMODULE handle = LoadLibraryExW(L"Gavrel.dll", nullptr, 0);
    if (handle) {
        GavrelModule m = Bound(handle);
        m.note = note;
        return m;
    }
    tried += "\n    Gavrel.dll by the Windows search: " + LoadErrorText(GetLastError());
    throw ModuleError("Gavrel.dll (" + std::to_string(sizeof(void*) * 8) + "-bit) not found" +
                      (note.empty() ? "" : "; " + note) + "; tried:" + tried);
}

std::string ProgramFolder() {
    wchar_t exe[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    std::wstring folder(exe, length);
    folder.erase(folder.find_last_of(L"\\/"));
    return Narrow(folder);
}

std::string SheetErrorText(SCODE code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    const char* shown = "an error value";
    switch (code) {
        case GAVREL_SCODE_NULL: shown = "#NULL!"; break;
        case GAVREL_SCODE_DIV0: shown = "#DIV/0!"; break;
        case GAVREL_SCODE_VALUE: shown = "#VALUE!"; break;
        case GAVREL_SCODE_REF: shown = "#REF!"; break;
        case GAVREL_SCODE_NAME: shown = "#NAME?"; break;
        case GAVREL_SCODE_NUM: shown = "#NUM!"; break;
        case GAVREL_SCODE_NA: shown = "#N/A"; break;
        default: break;
    }
    return std::string(shown) + " (" + hex + ")";
}

void MakeTable(const std::vector<Column>& columns, OwnedVariant& table) {
    const LONG cols = static_cast<LONG>(columns.size());
    const LONG rows = cols == 0 ? 0 : static_cast<LONG>(columns[0].size());
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows), 1}, {static_cast<ULONG>(cols), 1}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!array) throw ModuleError("out of memory for a table of " + std::to_string(rows) + " rows");
    VARIANT cell;
    VariantInit(&cell);
    cell.vt = VT_R8;
    for (LONG r = 0; r < rows; ++r) {
        for (LONG c = 0; c < cols; ++c) {
            LONG index[2] = {r + 1, c + 1};
            cell.dblVal = columns[c][r];
            SafeArrayPutElement(array, index, &cell);
        }
    }
    VariantClear(&table.value);
    table.value.vt = VT_ARRAY | VT_VARIANT;
    table.value.parray = array;
}

std::vector<Column> ResultColumns(const VARIANT& result, const char* export_name) {
    if (result.vt == VT_ERROR) throw ModuleError(std::string(export_name) + " returned " + SheetErrorText(result.scode));
    if (result.vt != (VT_ARRAY | VT_VARIANT) || !result.parray || SafeArrayGetDim(result.parray) != 2) {
        throw ModuleError(std::string(export_name) + " returned a VARIANT of type " + std::to_string(result.vt) +
                          ", not a table");
    }
    LONG low[2], high[2];
    for (UINT dim = 1; dim <= 2; ++dim) {
        SafeArrayGetLBound(result.parray, dim, &low[dim - 1]);
        SafeArrayGetUBound(result.parray, dim, &high[dim - 1]);
    }
    std::vector<Column> columns(high[1] - low[1] + 1, Column(high[0] - low[0] + 1));
    VARIANT cell;
    VariantInit(&cell);
    for (LONG r = low[0]; r <= high[0]; ++r) {
        for (LONG c = low[1]; c <= high[1]; ++c) {
            LONG index[2] = {r, c};
            SafeArrayGetElement(result.parray, index, &cell);
            if (cell.vt != VT_R8) {
                throw ModuleError(std::string(export_name) + " returned a cell of type " + std::to_string(cell.vt));
            }
            columns[c - low[1]][r - low[0]] = cell.dblVal;
        }
    }
    VariantClear(&cell);
    return columns;
}

RangeObject* RangeObject::Create(const std::vector<Column>& columns) {
    auto* object = new RangeObject;
    MakeTable(columns, object->table_);
    return object;
}

VARIANT RangeObject::AsArgument() {
    AddRef();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = this;
    return v;
}

HRESULT STDMETHODCALLTYPE RangeObject::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE RangeObject::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE RangeObject::Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE RangeObject::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RangeObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE RangeObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (count != 1 || !names || !ids) return E_INVALIDARG;
    if (lstrcmpiW(names[0], L"Value") != 0) {
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    ids[0] = DISPID_VALUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RangeObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                              VARIANT* result, EXCEPINFO*, UINT*) {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_PROPERTYGET) || (params && params->cArgs != 0)) return DISP_E_BADPARAMCOUNT;
    if (!result) return E_POINTER;
    ++value_reads_;
    VariantInit(result);
    return VariantCopy(result, &table_.value);
}

std::vector<Column> CallEstimatorColumns(EstimatorFn fn, const char* name, const VARIANT& responses,
                                         const VARIANT& predictors, double bandwidth) {
    OwnedVariant result;
    VARIANT* returned = fn(&result.value, responses, predictors, bandwidth);
    if (returned != &result.value) throw ModuleError(std::string(name) + " did not return its result pointer");
    return ResultColumns(result.value, name);
}

Column CallEstimator(EstimatorFn fn, const char* name, const VARIANT& responses, const VARIANT& predictors,
                     double bandwidth) {
    return CallEstimatorColumns(fn, name, responses, predictors, bandwidth).at(0);
}

Column CallPredict(PredictFn fn, const VARIANT& responses, const VARIANT& predictors, double bandwidth,
                   const VARIANT& points) {
    OwnedVariant result;
    VARIANT* returned = fn(&result.value, responses, predictors, bandwidth, points);
    if (returned != &result.value) throw ModuleError("GavrelVali did not return its result pointer");
    return ResultColumns(result.value, "GavrelVali").at(0);
}

}  // namespace gavrel::demo

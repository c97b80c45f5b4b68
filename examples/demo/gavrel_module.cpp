/*
 * Loads the Gavrel module, binds its exports and carries tables of doubles to and from them as
 * VARIANTs. LoadGavrel and FindGavrel each obtain a handle and pass it to Bound, which turns it
 * into a GavrelModule or throws. A caller then builds arguments with MakeTable or a RangeObject
 * and hands them to one of the Call functions, which unpack the answer through ResultColumns. Text
 * is UTF-8 throughout and becomes UTF-16 only around Windows calls.
 */
#include "gavrel_module.hpp"

#include <cstdio>

#include "module_search.hpp"

namespace gavrel::demo {
namespace {

std::wstring Widen(const std::string& s) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text returns early. Otherwise
    // the first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted: the two bytes of "é" give a size of 1.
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

// The buffer size is counted in characters, not bytes, and the returned length excludes the
// terminator. A failed call returns 0 and so gives an empty string.
std::string ModuleFileName(HMODULE module) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 4);
    return Narrow(std::wstring(path, length));
}

// Takes over the handle: on success it stays loaded for the returned module, on a missing export
// it is freed before the throw. The path is read first, because the handle can no longer be asked
// for it after FreeLibrary.
GavrelModule Bound(HMODULE handle) {
    GavrelModule m;
    m.path = ModuleFileName(handle);
    if (const char* missing = host::BindExports(handle, m.exports)) {
        FreeLibrary(handle);
        throw ModuleError(m.path + " does not export " + missing + ": is it Gavrel.dll?");
    }
    return m;
}

std::string BitnessFolder() { return sizeof(void*) == 8 ? "x64" : "x86"; }

std::string Variable(const wchar_t* name) {
    wchar_t value[MAX_PATH * 4];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 4);
    // 0 means unset or empty. A value too long for the buffer returns the size it would need, with
    // nothing usable in the buffer, so both cases count as absent.
    if (length == 0 || length >= MAX_PATH * 4) return "";
    return Narrow(std::wstring(value, length));
}

SearchEnvironment ProcessEnvironment() {
    // The values are matched by position, so this order has to follow SearchEnvironment's.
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
    // No insert arguments are supplied, so IGNORE_INSERTS is needed to leave placeholders such as
    // %1 as they are.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, text, 512, nullptr);
    std::wstring words(text, length);
    // System messages usually end in a full stop and a line break. Both are trimmed so that the
    // text can stand inside a longer message; if no text was found, the number alone is reported.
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
    // A length at or above the buffer size is the size required, not a path, so it is refused
    // along with 0.
    if (length == 0 || length >= MAX_PATH * 4) throw ModuleError("bad module path '" + path + "'");
    const std::string shown = Narrow(full);
    // Checked apart from the load, since Windows can also report "module not found" when the file
    // exists but something it imports does not.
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
        // The first candidate that loads ends the search. If it lacks an export, Bound throws from
        // here and the later candidates are not tried.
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

std::string Utf8(const std::wstring& text) { return Narrow(text); }

std::string ProgramFolder() {
    wchar_t exe[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    std::wstring folder(exe, length);
    // Drops the last separator and the file name: C:\demo\run.exe becomes C:\demo.
    folder.erase(folder.find_last_of(L"\\/"));
    return Narrow(folder);
}

std::string SheetErrorText(SCODE code) {
    char hex[16];
    // SCODE is signed, so it is cast to print as eight plain hex digits; with "0x" and the
    // terminator that takes 11 of the 16 characters.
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

// The row count comes from the first column, so the others must be at least as long. Values are
// interleaved by row: columns {1, 2} and {3, 4} become 1, 3, 2, 4.
void MakeTable(const std::vector<Column>& columns, OwnedVariant& table) {
    const std::int32_t cols = static_cast<std::int32_t>(columns.size());
    const std::int32_t rows = cols == 0 ? 0 : static_cast<std::int32_t>(columns[0].size());
    std::vector<double> row_major(static_cast<std::size_t>(rows) * cols);
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < cols; ++c) row_major[static_cast<std::size_t>(r) * cols + c] = columns[c][r];
    }
    // Whatever the variant held is released first; the assignment below would otherwise leak it.
    VariantClear(&table.v);
    table.v = host::NewTable(rows, cols, row_major.data());
    if (table.v.vt == VT_EMPTY) throw ModuleError("out of memory for a table of " + std::to_string(rows) + " rows");
}

std::vector<Column> ResultColumns(const VARIANT& result, const char* export_name) {
    const host::ResultTable table = host::ReadResult(result);
    // The error value is tested before the general problem text, so that the message can name the
    // sheet error.
    if (table.is_error) throw ModuleError(std::string(export_name) + " returned " + SheetErrorText(table.error));
    if (!table.problem.empty()) throw ModuleError(std::string(export_name) + " returned " + table.problem);
    std::vector<Column> columns(table.cols, Column(table.rows));
    for (std::int32_t r = 0; r < table.rows; ++r) {
        for (std::int32_t c = 0; c < table.cols; ++c) {
            // Undoes MakeTable's layout: with 2 columns, row 1 of column 0 is read from index 2.
            columns[c][r] = table.values[static_cast<std::size_t>(r) * table.cols + c];
        }
    }
    return columns;
}

RangeObject* RangeObject::Create(const std::vector<Column>& columns) {
    auto* object = new RangeObject;
    MakeTable(columns, object->table_);
    return object;
}

// The added reference belongs to the returned VARIANT: the count is 1 after Create and 2 after
// this call. The creator still has to give back its own with Release.
VARIANT RangeObject::AsArgument() {
    AddRef();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = this;
    return v;
}

// Both interfaces yield the same pointer, as COM identity expects. Success adds a reference for
// the caller; failure nulls the output.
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
    // The count is copied because the object, and references_ with it, is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// A count of 0 tells automation callers that there is no type information, in line with
// GetTypeInfo's refusal, so they go through GetIDsOfNames and Invoke.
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
    // Compared without regard to case, as automation names are. DISPID_VALUE marks the default
    // member, so a caller that reads the object without naming a property reaches the same value.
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
    // The flag is tested as a bit because callers may combine a property read with a method call.
    if (!(flags & DISPATCH_PROPERTYGET) || (params && params->cArgs != 0)) return DISP_E_BADPARAMCOUNT;
    if (!result) return E_POINTER;
    ++value_reads_;
    // The result is taken as uninitialised. VariantCopy clears its destination first, so it must
    // be made empty before the copy. The copy includes the array, and the caller clears it.
    VariantInit(result);
    return VariantCopy(result, &table_.v);
}

std::vector<Column> CallEstimatorColumns(EstimatorFn fn, const char* name, const VARIANT& responses,
                                         const VARIANT& predictors, double bandwidth) {
    // Owns the export's answer, so it is cleared on the throwing paths as well as after the
    // columns are copied out.
    OwnedVariant result;
    if (!host::CallExport(fn, result.v, responses, predictors, bandwidth)) {
        throw ModuleError(std::string(name) + " did not return its result pointer");
    }
    return ResultColumns(result.v, name);
}

Column CallEstimator(EstimatorFn fn, const char* name, const VARIANT& responses, const VARIANT& predictors,
                     double bandwidth) {
    // at(0) makes a result without columns throw instead of reading past the end.
    return CallEstimatorColumns(fn, name, responses, predictors, bandwidth).at(0);
}

Column CallPredict(PredictFn fn, const VARIANT& responses, const VARIANT& predictors, double bandwidth,
                   const VARIANT& points) {
    OwnedVariant result;
    if (!host::CallExport(fn, result.v, responses, predictors, bandwidth, points)) {
        throw ModuleError("GavrelVali did not return its result pointer");
    }
    return ResultColumns(result.v, "GavrelVali").at(0);
}

}  // namespace gavrel::demo

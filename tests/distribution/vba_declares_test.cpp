// The Declare statements of vba/Gavrel.bas against Gavrel.dll and GavrelMethods.dll: for
// each branch of the module that runs on this build's bitness (64-bit: the VBA7 lines;
// 32-bit: the VBA7 and the VBA6 lines), every export of automation/exports.hpp and
// automation/methods_exports.hpp is declared once, from its module's file, with the
// parameters of the header in their order and of types whose VBA passing matches the C
// types, and on 32-bit x86 with the frame of the export table (tests/dll/export_table.hpp,
// tests/dll/methods_export_table.hpp), which the C declaration has too. Every name
// declared is in the built module's export table, and the constants the module takes
// from the headers (the sheet errors, the frames revision) are the headers' values.
//
//   vba_declares_test PATH\Gavrel.dll PATH\GavrelMethods.dll PATH\Gavrel.bas
//                     PATH\exports.hpp PATH\methods_exports.hpp
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export_table.hpp"
#include "methods_export_table.hpp"
#include "module_image.hpp"
#include "exports.hpp"
#include "methods_exports.hpp"

namespace {

std::wstring gavrel_path, methods_path;
std::string bas_path, exports_header_path, methods_header_path;

// How one argument (or the result) travels, as both sides describe it.
enum class Passing { VariantByValue, VariantPointer, Double, Int32, PointerSized, Other };

const char* NameOf(Passing p) {
    switch (p) {
        case Passing::VariantByValue: return "VARIANT by value";
        case Passing::VariantPointer: return "VARIANT*";
        case Passing::Double: return "double";
        case Passing::Int32: return "32-bit integer";
        case Passing::PointerSized: return "pointer-sized";
        case Passing::Other: return "other";
    }
    return "?";
}

int StackBytes(Passing p) {  // on 32-bit x86, in 4-byte slots
    switch (p) {
        case Passing::VariantByValue: return 16;
        case Passing::Double: return 8;
        default: return 4;
    }
}

// An export's interface: the result and the arguments, hidden result pointer included.
struct Signature {
    Passing result = Passing::Other;
    std::vector<Passing> arguments;
    std::vector<std::string> names;  // of the visible arguments, in order
};

// ---- The C side: types from the declarations themselves, names from the header text.

template <class T>
constexpr Passing PassingOf() {
    if constexpr (std::is_same_v<T, VARIANT>) return Passing::VariantByValue;
    else if constexpr (std::is_same_v<T, VARIANT*>) return Passing::VariantPointer;
    else if constexpr (std::is_same_v<T, double>) return Passing::Double;
    else if constexpr (std::is_same_v<T, int>) return Passing::Int32;
    else if constexpr (std::is_pointer_v<T>) return Passing::PointerSized;  // data or a callback
    else return Passing::Other;
}

template <class R, class... A>
Signature SignatureOf(R (__stdcall*)(A...)) {
    return {PassingOf<R>(), {PassingOf<A>()...}, {}};
}

template <class R, class... A>
int CStackBytes(R (__stdcall*)(A...)) {
    return (0 + ... + static_cast<int>((sizeof(A) + 3) / 4 * 4));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parameter names of `name` in the header: the last identifier of each parameter; none
// when the header declares no such function.
std::optional<std::vector<std::string>> HeaderParameterNames(const std::string& header, const std::string& name) {
    const std::regex declaration("__stdcall\\s+" + name + "\\s*\\(([^)]*)\\)");
    std::smatch match;
    if (!std::regex_search(header, match, declaration)) return std::nullopt;
    std::vector<std::string> names;
    const std::string parameters = match[1];
    const std::regex last_identifier("(\\w+)\\s*(,|$)");
    for (auto it = std::sregex_iterator(parameters.begin(), parameters.end(), last_identifier);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

struct Export {
    std::string name;
    Signature signature;
    int stack_bytes;  // of the C declaration, on 32-bit x86
    int frame_bytes;  // of the export table
};

// One module as the VBA module declares it: the file name its Declares give as Lib, the
// built module, the header and its exports.
struct Library {
    const char* lib;
    std::wstring path;
    std::string header_path;
    std::vector<Export> exports;
};

template <class F>
Export Declared(const char* name, F* function_type) {
    return {name, SignatureOf(function_type), CStackBytes(function_type), 0};
}

// The parameter names of each export from its header's text; the hidden result pointer
// is no parameter of the VBA declaration.
void NameParameters(std::vector<Export>& exports, const std::string& header_path) {
    const std::string header = ReadFile(header_path);
    for (Export& e : exports) {
        const auto names = HeaderParameterNames(header, e.name);
        EXPECT_TRUE(names.has_value()) << e.name << " not found in " << header_path;
        if (!names) continue;
        e.signature.names = *names;
        if (e.signature.result == Passing::VariantPointer && !e.signature.names.empty()) {
            e.signature.names.erase(e.signature.names.begin());
        }
    }
}

// The declarations of a header, one for each entry of its module's export table, with
// the table's frames; every export that the header declares is among them.
template <std::size_t N, std::size_t M>
std::vector<Export> ExportsOfTable(const Export (&declared)[N], const gavrel::host::ExportFacts (&table)[M],
                                   const std::string& header_path) {
    std::vector<Export> exports;
    for (const gavrel::host::ExportFacts& facts : table) {
        bool found = false;
        for (const Export& e : declared) {
            if (e.name != facts.name) continue;
            exports.push_back(e);
            exports.back().frame_bytes = facts.frame_bytes;
            found = true;
        }
        EXPECT_TRUE(found) << facts.name << " has no declaration in this test";
    }
    const std::string header = ReadFile(header_path);
    const std::regex any_export("__stdcall\\s+(\\w+)\\s*\\(");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), any_export); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        EXPECT_TRUE(std::any_of(exports.begin(), exports.end(), [&](const Export& e) { return e.name == name; }))
            << name << " of " << header_path << " is not in the export table";
    }
    NameParameters(exports, header_path);
    return exports;
}

std::vector<Export> GavrelExportsOfHeader() {
    const Export declared[] = {
        Declared("CheckAndRetVariant", decltype (&CheckAndRetVariant){}),
        Declared("NormDist", decltype (&NormDist){}),
        Declared("Gavrel", decltype (&Gavrel){}),
        Declared("GavrelVali", decltype (&GavrelVali){}),
        Declared("Gavrel_Cross", decltype (&Gavrel_Cross){}),
    };
    return ExportsOfTable(declared, gavrel::host::ExportTable, exports_header_path);
}

std::vector<Export> MethodsExportsOfHeader() {
    const Export declared[] = {
        Declared("GavrelMethodVersion", decltype (&GavrelMethodVersion){}),
        Declared("GavrelMethodFit", decltype (&GavrelMethodFit){}),
        Declared("GavrelMethodLooFit", decltype (&GavrelMethodLooFit){}),
        Declared("GavrelMethodPredict", decltype (&GavrelMethodPredict){}),
        Declared("GavrelMethodCvScore", decltype (&GavrelMethodCvScore){}),
        Declared("GavrelMethodBandwidth", decltype (&GavrelMethodBandwidth){}),
        Declared("GavrelMethodCvGrid", decltype (&GavrelMethodCvGrid){}),
        Declared("GavrelMethodSlope", decltype (&GavrelMethodSlope){}),
        Declared("GavrelMethodBand", decltype (&GavrelMethodBand){}),
    };
    return ExportsOfTable(declared, gavrel::host::MethodsExportTable, methods_header_path);
}

std::vector<Library> Libraries() {
    return {{"Gavrel.dll", gavrel_path, exports_header_path, GavrelExportsOfHeader()},
            {"GavrelMethods.dll", methods_path, methods_header_path, MethodsExportsOfHeader()}};
}


// ---- The VBA side.

enum class Branch { Always, Vba7, Vba6 };  // where a line sits under #If VBA7 ... #Else

struct Declaration {
    int line;
    Branch branch;
    bool ptr_safe;
    std::string name, lib, alias;
    Signature signature;
    std::string text;
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A Declare of one of the project's modules, not of Windows.
bool IsModuleLib(const std::string& lib) {
    return Lower(lib) == "gavrel.dll" || Lower(lib) == "gavrelmethods.dll";
}

// How VBA passes a declared parameter or returns a declared result, on this bitness.
Passing VbaPassing(const std::string& mode, const std::string& type) {
    const std::string t = Lower(type.empty() ? "Variant" : type);
    if (Lower(mode) != "byval") return Passing::PointerSized;  // ByRef: an address
    if (t == "variant") return Passing::VariantByValue;
    if (t == "double") return Passing::Double;
    if (t == "long") return Passing::Int32;
    if (t == "longptr") return Passing::PointerSized;
    return Passing::Other;
}

// Logical lines (continuations joined) with the line number each starts on.
std::vector<std::pair<int, std::string>> LogicalLines(const std::string& text) {
    std::vector<std::pair<int, std::string>> lines;
    std::istringstream in(text);
    std::string physical, joined;
    int number = 0, start = 0;
    while (std::getline(in, physical)) {
        ++number;
        if (!physical.empty() && physical.back() == '\r') physical.pop_back();
        if (joined.empty()) start = number;
        const std::string trimmed = Trim(physical);
        if (trimmed.size() >= 2 && trimmed.compare(trimmed.size() - 2, 2, " _") == 0) {
            joined += trimmed.substr(0, trimmed.size() - 1);
            continue;
        }
        joined += trimmed;
        lines.emplace_back(start, joined);
        joined.clear();
    }
    return lines;
}

std::vector<Declaration> BasDeclarations(const std::string& text) {
    const std::regex declare(
        "^(?:(?:Public|Private)\\s+)?Declare\\s+(PtrSafe\\s+)?(Function|Sub)\\s+(\\w+)\\s+Lib\\s+\"([^\"]*)\""
        "(?:\\s+Alias\\s+\"([^\"]*)\")?\\s*\\((.*)\\)(?:\\s+As\\s+(\\w+))?$",
        std::regex::icase);
    const std::regex parameter("^(?:(ByVal|ByRef)\\s+)?(\\w+)(?:\\s+As\\s+(\\w+))?$", std::regex::icase);
    std::vector<Declaration> found;
    std::vector<std::pair<bool, bool>> conditions;  // (is the VBA7 test, in its #Else)
    for (const auto& [number, line] : LogicalLines(text)) {
        const std::string lower = Lower(line);
        if (lower.rfind("#if ", 0) == 0) {
            conditions.emplace_back(std::regex_match(lower, std::regex("#if\\s+vba7\\s+then")), false);
            continue;
        }
        if (lower.rfind("#else", 0) == 0 && !conditions.empty()) {
            conditions.back().second = true;
            continue;
        }
        if (lower.rfind("#end if", 0) == 0 && !conditions.empty()) {
            conditions.pop_back();
            continue;
        }
        if (!std::regex_search(lower, std::regex("^((public|private)\\s+)?declare\\s"))) continue;
        std::smatch m;
        if (!std::regex_match(line, m, declare)) {
            ADD_FAILURE() << "line " << number << ": Declare not understood: " << line;
            continue;
        }
        Declaration d{number, Branch::Always, m[1].matched, m[3], m[4], m[5], {}, line};
        for (const auto& [is_vba7, in_else] : conditions) {
            if (is_vba7) d.branch = in_else ? Branch::Vba6 : Branch::Vba7;
        }
        const bool function = Lower(m[2]) == "function";
        d.signature.result = function ? VbaPassing("ByVal", m[7]) : Passing::Other;
        if (d.signature.result == Passing::VariantByValue) {
            // A Variant result comes back through a hidden pointer ahead of the arguments.
            d.signature.result = Passing::VariantPointer;
            d.signature.arguments.push_back(Passing::VariantPointer);
        }
        std::stringstream parameters(m[6].str());
        std::string item;
        while (std::getline(parameters, item, ',')) {
            std::smatch p;
            const std::string trimmed = Trim(item);
            if (trimmed.empty()) continue;
            if (!std::regex_match(trimmed, p, parameter)) {
                ADD_FAILURE() << "line " << number << ": parameter not understood: " << trimmed;
                continue;
            }
            d.signature.arguments.push_back(VbaPassing(p[1].matched ? p[1].str() : "ByRef", p[3]));
            d.signature.names.push_back(p[2]);
        }
        found.push_back(d);
    }
    return found;
}

std::string Describe(const std::vector<Passing>& arguments) {
    std::string s;
    for (Passing p : arguments) s += (s.empty() ? "" : ", ") + std::string(NameOf(p));
    return s;
}

int VbaStackBytes(const Signature& s) {
    int bytes = 0;
    for (Passing p : s.arguments) bytes += StackBytes(p);
    return bytes;
}

// Whether VBA passes an argument as the C prototype takes it. In VBA6, 32-bit only, a
// pointer is declared As Long: both are 4 bytes there.
bool Agrees(Passing vba, Passing c, Branch branch) {
    if (vba == c) return true;
    const auto four_bytes = [](Passing p) { return p == Passing::Int32 || p == Passing::PointerSized; };
    return branch == Branch::Vba6 && four_bytes(vba) && four_bytes(c);
}

// The declarations of each module that VBA sees in one branch, against the headers.
void CheckBranch(const std::vector<Declaration>& all, Branch branch, const char* label) {
    SCOPED_TRACE(label);
    for (const Library& library : Libraries()) {
        SCOPED_TRACE(library.lib);
        std::map<std::string, const Declaration*> declared;
        for (const Declaration& d : all) {
            if (d.branch != Branch::Always && d.branch != branch) continue;
            EXPECT_EQ(d.ptr_safe, branch == Branch::Vba7) << "line " << d.line << ": PtrSafe in VBA7 only";
            if (Lower(d.lib) != Lower(library.lib)) continue;
            EXPECT_EQ(d.lib, library.lib) << "line " << d.line;
            const std::string entry = d.alias.empty() ? d.name : d.alias;
            EXPECT_TRUE(declared.emplace(entry, &d).second) << "line " << d.line << ": " << entry << " declared twice";
            EXPECT_TRUE(std::any_of(library.exports.begin(), library.exports.end(),
                                    [&](const Export& e) { return e.name == entry; }))
                << "line " << d.line << ": " << library.header_path << " declares no " << entry;
        }

        for (const Export& e : library.exports) {
            SCOPED_TRACE(e.name);
            const auto found = declared.find(e.name);
            ASSERT_NE(found, declared.end()) << "no Declare";
            const Declaration& d = *found->second;
            EXPECT_EQ(d.signature.result, e.signature.result)
                << "line " << d.line << ": result " << NameOf(d.signature.result) << ", the export returns "
                << NameOf(e.signature.result);
            const bool agree = d.signature.arguments.size() == e.signature.arguments.size() &&
                               std::equal(d.signature.arguments.begin(), d.signature.arguments.end(),
                                          e.signature.arguments.begin(),
                                          [&](Passing vba, Passing c) { return Agrees(vba, c, branch); });
            EXPECT_TRUE(agree) << "line " << d.line << ": VBA passes (" << Describe(d.signature.arguments)
                               << "), the export takes (" << Describe(e.signature.arguments) << ")\n  " << d.text;
            std::vector<std::string> vba_names, c_names;
            for (const auto& n : d.signature.names) vba_names.push_back(Lower(n));
            for (const auto& n : e.signature.names) c_names.push_back(Lower(n));
            EXPECT_EQ(vba_names, c_names) << "line " << d.line << ": parameter order";
            if (sizeof(void*) == 4) {
                EXPECT_EQ(VbaStackBytes(d.signature), e.frame_bytes) << "line " << d.line << ": stack bytes";
                EXPECT_EQ(e.stack_bytes, e.frame_bytes) << "the declaration in " << library.header_path << ": stack bytes";
            }
        }
    }
}

TEST(VbaDeclares, MatchTheExportsInVba7) {
    CheckBranch(BasDeclarations(ReadFile(bas_path)), Branch::Vba7, "#If VBA7 (PtrSafe)");
}

TEST(VbaDeclares, MatchTheExportsInVba6) {
    if (sizeof(void*) == 8) GTEST_SKIP() << "VBA6 is 32-bit only";
    CheckBranch(BasDeclarations(ReadFile(bas_path)), Branch::Vba6, "#Else (VBA6)");
}

// Every name declared from a module is in the built module's export table, so that no
// Declare fails at its first call.
void CheckExported(const Library& library) {
    HMODULE module = LoadLibraryW(library.path.c_str());
    ASSERT_NE(module, nullptr) << "cannot load " << library.lib;
    std::set<std::string> exported;
    for (const gavrel::fixture::ExportedName& e : gavrel::fixture::ExportedNames(module)) exported.insert(e.name);
    FreeLibrary(module);
    for (const Declaration& d : BasDeclarations(ReadFile(bas_path))) {
        if (Lower(d.lib) != Lower(library.lib)) continue;
        const std::string entry = d.alias.empty() ? d.name : d.alias;
        EXPECT_TRUE(exported.count(entry)) << "line " << d.line << ": " << library.lib << " exports no " << entry;
    }
}

TEST(VbaDeclares, ExportedByTheBuiltModules) {
    for (const Library& library : Libraries()) CheckExported(library);
}

// The Windows functions the module calls for itself are declared in both branches, so
// that VBA6 and VBA7 hosts find the same ones.
TEST(VbaDeclares, WindowsFunctionsInBothBranches) {
    std::map<std::string, std::vector<Branch>> branches;
    for (const Declaration& d : BasDeclarations(ReadFile(bas_path))) {
        if (IsModuleLib(d.lib)) continue;
        branches[Lower(d.lib) + "!" + d.name].push_back(d.branch);
    }
    EXPECT_FALSE(branches.empty());
    for (const auto& [name, found] : branches) {
        const bool both = std::count(found.begin(), found.end(), Branch::Always) == 1 ||
                          (std::count(found.begin(), found.end(), Branch::Vba7) == 1 &&
                           std::count(found.begin(), found.end(), Branch::Vba6) == 1 && found.size() == 2);
        EXPECT_TRUE(both) << name << " is not declared once in each branch";
    }
}

// The value of a module-level constant of the module: the text after "=" on its logical
// line; none if the module has no such constant.
std::optional<std::string> ConstantText(const std::string& bas, const std::string& name) {
    const std::regex line("^Private Const " + name + " As \\w+ = (.*)$", std::regex::icase);
    for (const auto& [number, text] : LogicalLines(bas)) {
        std::smatch m;
        if (std::regex_match(text, m, line)) return m[1].str();
    }
    return std::nullopt;
}

// The numbers the module takes from the headers: the CVErr numbers it gives, and the
// revision of GavrelMethods.dll's frames that its Declares are written for.
TEST(VbaDeclares, ConstantsOfTheHeaders) {
    const std::string bas = ReadFile(bas_path);
    const struct {
        const char* constant;
        int number;
    } constants[] = {
        {"ErrValue", GAVREL_CVERR_VALUE},
        {"ErrNum", GAVREL_CVERR_NUM},
        {"MethodsFrames", GAVREL_METHODS_FRAMES},
    };
    for (const auto& c : constants) {
        const auto text = ConstantText(bas, c.constant);
        ASSERT_TRUE(text.has_value()) << c.constant << " not found";
        ASSERT_TRUE(std::regex_match(*text, std::regex("\\d+"))) << c.constant << " = " << *text;
        EXPECT_EQ(std::stoi(*text), c.number) << c.constant;
    }
}

// GavrelInfo checks each module for the names of its Declares: the lists it checks
// (string constants, names separated by spaces) are exactly the names declared.
TEST(VbaDeclares, GavrelInfoChecksEveryDeclaredName) {
    const std::string bas = ReadFile(bas_path);
    const std::vector<Declaration> all = BasDeclarations(bas);
    const struct {
        const char* constant;
        const char* lib;
    } lists[] = {{"GavrelExports", "Gavrel.dll"}, {"MethodsExports", "GavrelMethods.dll"}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.constant);
        const auto text = ConstantText(bas, list.constant);
        ASSERT_TRUE(text.has_value()) << list.constant << " not found";
        std::string joined;  // the string literals joined with "&"
        const std::regex literal("\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(text->begin(), text->end(), literal); it != std::sregex_iterator(); ++it) {
            joined += (*it)[1];
        }
        std::set<std::string> checked, declared;
        std::istringstream words(joined);
        for (std::string w; words >> w;) EXPECT_TRUE(checked.insert(w).second) << w << " listed twice";
        for (const Declaration& d : all) {
            if (Lower(d.lib) == Lower(list.lib)) declared.insert(d.alias.empty() ? d.name : d.alias);
        }
        EXPECT_EQ(checked, declared);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: vba_declares_test PATH\\Gavrel.dll PATH\\GavrelMethods.dll PATH\\Gavrel.bas "
                     "PATH\\exports.hpp PATH\\methods_exports.hpp\n");
        return 2;
    }
    gavrel_path = argv[1];
    methods_path = argv[2];
    auto narrow = [](const wchar_t* w) {
        std::string s;
        for (; *w; ++w) s += static_cast<char>(*w);
        return s;
    };
    bas_path = narrow(argv[3]);
    exports_header_path = narrow(argv[4]);
    methods_header_path = narrow(argv[5]);
    return RUN_ALL_TESTS();
}

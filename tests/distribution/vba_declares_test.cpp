// The Declare statements of vba/Gavrel.bas against Gavrel.dll: for each branch of the
// module that runs on this build's bitness (64-bit: the VBA7 lines; 32-bit: the VBA7 and
// the VBA6 lines), every export is declared once, by a name the module exports, from
// "Gavrel.dll", with the parameters of automation/exports.hpp in their order and of
// types whose VBA passing matches the C types, and on 32-bit x86 with the frame of the
// export table (tests/dll/export_table.hpp), which the C declaration has too.
//
//   vba_declares_test PATH\Gavrel.dll PATH\Gavrel.bas PATH\exports.hpp
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export_table.hpp"
#include "exports.hpp"

namespace {

std::wstring module_path;
std::string bas_path, header_path;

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

// Parameter names of `name` in the header: the last identifier of each parameter.
std::vector<std::string> HeaderParameterNames(const std::string& header, const std::string& name) {
    const std::regex declaration("__stdcall\\s+" + name + "\\s*\\(([^)]*)\\)");
    std::smatch match;
    if (!std::regex_search(header, match, declaration)) return {};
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

template <class F>
Export Declared(const char* name, F* function_type) {
    return {name, SignatureOf(function_type), CStackBytes(function_type), 0};
}

// The declarations of exports.hpp, one for each entry of the export table.
std::vector<Export> ExportsOfHeader() {
    const Export declared[] = {
        Declared("CheckAndRetVariant", decltype (&CheckAndRetVariant){}),
        Declared("NormDist", decltype (&NormDist){}),
        Declared("Gavrel", decltype (&Gavrel){}),
        Declared("GavrelVali", decltype (&GavrelVali){}),
        Declared("Gavrel_Cross", decltype (&Gavrel_Cross){}),
    };
    std::vector<Export> exports;
    for (const gavrel::host::ExportFacts& facts : gavrel::host::ExportTable) {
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
    for (Export& e : exports) {
        e.signature.names = HeaderParameterNames(header, e.name);
        // The hidden result pointer is no parameter of the VBA declaration.
        if (e.signature.result == Passing::VariantPointer && !e.signature.names.empty()) {
            e.signature.names.erase(e.signature.names.begin());
        }
    }
    return exports;
}

// ---- The names in the module's export table, read from the loaded image.

std::set<std::string> ExportedNames(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (entry.Size == 0) return names;
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* name_rvas = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    for (DWORD k = 0; k < directory->NumberOfNames; ++k) names.insert(reinterpret_cast<const char*>(base + name_rvas[k]));
    return names;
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

// The declarations of Gavrel.dll that VBA sees in one branch.
void CheckBranch(const std::vector<Declaration>& all, Branch branch, const char* label) {
    SCOPED_TRACE(label);
    const std::vector<Export> exports = ExportsOfHeader();
    HMODULE module = LoadLibraryW(module_path.c_str());
    ASSERT_NE(module, nullptr) << "cannot load the module";
    const std::set<std::string> exported = ExportedNames(module);

    std::map<std::string, const Declaration*> declared;
    for (const Declaration& d : all) {
        if (d.branch != Branch::Always && d.branch != branch) continue;
        EXPECT_EQ(d.ptr_safe, branch == Branch::Vba7) << "line " << d.line << ": PtrSafe in VBA7 only";
        if (Lower(d.lib) != "gavrel.dll") continue;
        EXPECT_EQ(d.lib, "Gavrel.dll") << "line " << d.line;
        const std::string entry = d.alias.empty() ? d.name : d.alias;
        EXPECT_TRUE(declared.emplace(entry, &d).second) << "line " << d.line << ": " << entry << " declared twice";
        EXPECT_TRUE(exported.count(entry)) << "line " << d.line << ": the module exports no " << entry;
    }

    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        const auto found = declared.find(e.name);
        ASSERT_NE(found, declared.end()) << "no Declare";
        const Declaration& d = *found->second;
        EXPECT_EQ(d.signature.result, e.signature.result)
            << "line " << d.line << ": result " << NameOf(d.signature.result) << ", the export returns "
            << NameOf(e.signature.result);
        EXPECT_EQ(d.signature.arguments, e.signature.arguments)
            << "line " << d.line << ": VBA passes (" << Describe(d.signature.arguments) << "), the export takes ("
            << Describe(e.signature.arguments) << ")\n  " << d.text;
        ASSERT_FALSE(e.signature.names.empty()) << "parameter names not found in " << header_path;
        std::vector<std::string> vba_names, c_names;
        for (const auto& n : d.signature.names) vba_names.push_back(Lower(n));
        for (const auto& n : e.signature.names) c_names.push_back(Lower(n));
        EXPECT_EQ(vba_names, c_names) << "line " << d.line << ": parameter order";
        if (sizeof(void*) == 4) {
            EXPECT_EQ(VbaStackBytes(d.signature), e.frame_bytes) << "line " << d.line << ": stack bytes";
            EXPECT_EQ(e.stack_bytes, e.frame_bytes) << "the declaration in exports.hpp: stack bytes";
        }
    }
    FreeLibrary(module);
}

TEST(VbaDeclares, MatchTheExportsInVba7) {
    CheckBranch(BasDeclarations(ReadFile(bas_path)), Branch::Vba7, "#If VBA7 (PtrSafe)");
}

TEST(VbaDeclares, MatchTheExportsInVba6) {
    if (sizeof(void*) == 8) GTEST_SKIP() << "VBA6 is 32-bit only";
    CheckBranch(BasDeclarations(ReadFile(bas_path)), Branch::Vba6, "#Else (VBA6)");
}

// The Windows functions the module calls for itself are declared in both branches, so
// that VBA6 and VBA7 hosts find the same ones.
TEST(VbaDeclares, WindowsFunctionsInBothBranches) {
    std::map<std::string, std::vector<Branch>> branches;
    for (const Declaration& d : BasDeclarations(ReadFile(bas_path))) {
        if (Lower(d.lib) == "gavrel.dll") continue;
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

// The CVErr numbers the module gives are those of the header.
TEST(VbaDeclares, SheetErrorNumbers) {
    const std::string bas = ReadFile(bas_path);
    const struct {
        const char* constant;
        int number;
    } errors[] = {{"ErrValue", GAVREL_CVERR_VALUE}, {"ErrNum", GAVREL_CVERR_NUM}};
    for (const auto& e : errors) {
        std::smatch m;
        const std::regex line("Private Const " + std::string(e.constant) + " As Long = (\\d+)");
        ASSERT_TRUE(std::regex_search(bas, m, line)) << e.constant << " not found";
        EXPECT_EQ(std::stoi(m[1]), e.number) << e.constant;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: vba_declares_test PATH\\Gavrel.dll PATH\\Gavrel.bas PATH\\exports.hpp\n");
        return 2;
    }
    module_path = argv[1];
    auto narrow = [](const wchar_t* w) {
        std::string s;
        for (; *w; ++w) s += static_cast<char>(*w);
        return s;
    };
    bas_path = narrow(argv[2]);
    header_path = narrow(argv[3]);
    return RUN_ALL_TESTS();
}

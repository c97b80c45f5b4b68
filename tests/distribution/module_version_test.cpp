// The version resource of Gavrel.dll, as Windows shows it in the file's properties:
// it must be linked into the module and carry the build's version and bitness.
//
//   module_version_test PATH\Gavrel.dll
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Set by wmain before the tests run and read by VersionBlock, which copies the file's version
// resource into a buffer. The test queries that buffer for the text strings and for the binary
// VS_FIXEDFILEINFO, since the two are stored separately and could disagree. VerQueryValueW returns
// pointers into the buffer, so it must outlive them.
const wchar_t* module_path = nullptr;

std::vector<char> VersionBlock() {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(module_path, &ignored);
    std::vector<char> block(size);
    // An empty block stands for either call failing.
    if (size == 0 || !GetFileVersionInfoW(module_path, 0, size, block.data())) block.clear();
    return block;
}

std::wstring StringValue(std::vector<char>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    // A placeholder instead of a failure lets the comparison show the gap and the remaining
    // strings still be checked.
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return L"(missing)";
    return static_cast<const wchar_t*>(value);
}

std::wstring Widen(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

TEST(VersionResource, NamesTheProductVersionAndBitness) {
    std::vector<char> block = VersionBlock();
    ASSERT_FALSE(block.empty()) << "no version resource";
    EXPECT_EQ(StringValue(block, L"ProductName"), L"Gavrel");
    EXPECT_EQ(StringValue(block, L"ProductVersion"), Widen(GAVREL_VERSION));
    EXPECT_EQ(StringValue(block, L"FileVersion"), Widen(GAVREL_VERSION));
    EXPECT_EQ(StringValue(block, L"OriginalFilename"), L"Gavrel.dll");
    // The test's own pointer size stands for the module's, so both must be built for the same
    // bitness.
    const std::wstring bits = sizeof(void*) == 8 ? L"(64-bit)" : L"(32-bit)";
    EXPECT_NE(StringValue(block, L"FileDescription").find(bits), std::wstring::npos);

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // Each DWORD packs two 16-bit parts: 1.2.3 is MS 0x00010002 and LS 0x0003 in its high word.
    // The low word of LS is not compared.
    const unsigned major = HIWORD(fixed->dwFileVersionMS), minor = LOWORD(fixed->dwFileVersionMS);
    const unsigned patch = HIWORD(fixed->dwFileVersionLS);
    EXPECT_EQ(std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(patch),
              Widen(GAVREL_VERSION));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags from argc, leaving the program name and the
    // path.
    if (argc != 2) {
        std::fprintf(stderr, "usage: module_version_test PATH\\Gavrel.dll\n");
        return 2;
    }
    module_path = argv[1];
    return RUN_ALL_TESTS();
}

#include "reliability_main.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gavrel::reliability {

namespace {

host::Module loaded;
std::FILE* figures = nullptr;

// An access violation inside a call is a failure to report, not a silent exit.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "\nFAULT: exception 0x%08lX at %p in %s.%s\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress, test ? test->test_suite_name() : "?",
                 test ? test->name() : "?");
    std::fflush(stderr);
    ExitProcess(3);
}

}  // namespace

const host::Module& Module() { return loaded; }

void Figure(const char* format, ...) {
    char line[512];
    va_list list;
    va_start(list, format);
    std::vsnprintf(line, sizeof line, format, list);
    va_end(list);
    std::printf("%s\n", line);
    if (figures != nullptr) {
        std::fprintf(figures, "%s\n", line);
        std::fflush(figures);
    }
}

}  // namespace gavrel::reliability

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using namespace gavrel::reliability;
    if (argc < 2) {
        std::fprintf(stderr, "usage: reliability_tests MODULE [--figures FILE] [GoogleTest options]\n");
        return 2;
    }
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--figures") == 0) figures = std::fopen(argv[i + 1], "w");
    if (!gavrel::host::LoadModule(argv[1], loaded)) return 2;
    SetUnhandledExceptionFilter(CrashFilter);
    const int status = RUN_ALL_TESTS();
    if (figures != nullptr) std::fclose(figures);
    return status;
}

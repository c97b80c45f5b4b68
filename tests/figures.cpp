/*
 * Formats each figure once, prints it on stdout and copies it to a file whose handle all calls
 * share.
 */
#include "figures.hpp"

#include <cstdarg>
#include <cstdio>

namespace gavrel::figures {

const char* BuildName() {
#if defined(_WIN32)
    return sizeof(void*) == 8 ? "64-bit Windows" : "32-bit Windows";
#else
    return "native";
#endif
}

namespace {

std::FILE* figures_file = nullptr;
// Set even when fopen fails, so Figure opens the default file at most once and never replaces a
// path chosen earlier.
bool figures_file_chosen = false;

}  // namespace

void WriteFiguresTo(const char* path) {
    if (figures_file != nullptr) std::fclose(figures_file);
    figures_file = std::fopen(path, "w");
    figures_file_chosen = true;
}

void Figure(const char* format, ...) {
    char line[512];
    va_list list;
    va_start(list, format);
    // Longer text is cut to 511 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, list);
    va_end(list);
    std::printf("%s\n", line);
#ifdef GAVREL_FIGURES_FILE
    if (!figures_file_chosen) WriteFiguresTo(GAVREL_FIGURES_FILE);
#endif
    if (figures_file != nullptr) {
        std::fprintf(figures_file, "%s\n", line);
        // Flushed per line, so figures already written survive a later abort.
        std::fflush(figures_file);
    }
}

}  // namespace gavrel::figures

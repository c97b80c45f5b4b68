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

void Figure(const char* format, ...) {
    char line[512];
    va_list list;
    va_start(list, format);
    std::vsnprintf(line, sizeof line, format, list);
    va_end(list);
    std::printf("%s\n", line);
#ifdef GAVREL_FIGURES_FILE
    static std::FILE* file = std::fopen(GAVREL_FIGURES_FILE, "w");
    if (file != nullptr) {
        std::fprintf(file, "%s\n", line);
        std::fflush(file);
    }
#endif
}

}  // namespace gavrel::figures

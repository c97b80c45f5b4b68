# Shared by the Windows toolchains: a static runtime, so that no mingw DLL has to sit
# beside the module or the test programs, and Wine as the emulator, with a prefix of
# its own inside the build folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
get_filename_component(_gavrel_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_gavrel_source_dir}/scripts/wine-run;${CMAKE_BINARY_DIR}/wineprefix")

# Cross-builds for Windows x64 with Debian's mingw-w64 (the posix-threads flavour, GCC 12).
# The programs carry libstdc++, winpthread and libgcrypt inside them, so they import only
# system DLLs. Tests run through wine as the cross-compiling emulator (see cmake/windows_deps.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# GCC 12 in C++23 mode emits std::type_info::operator== inline in every object that compares
# types, and the static libstdc++ defines it once more; the definitions are the same, so the
# linker may keep either. (The Linux build still catches our own duplicate definitions.)
# The linker leaves the link's time out of the headers (0), so that two builds of one commit
# make the same programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")


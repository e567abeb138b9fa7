# SPDX-License-Identifier: MIT
# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix):
# the compilers of its posix thread model, whose std::thread the library's threads need.
#   cmake --preset windows      (or: cmake --toolchain cmake/mingw-w64-x86_64.cmake ...)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRACMELD_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRACMELD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRACMELD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TRACMELD_MINGW_TRIPLET}-windres)

# Headers and libraries of the target alone; the build's own tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TRACMELD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

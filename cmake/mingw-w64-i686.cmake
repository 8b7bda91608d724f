# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain.
#
# The posix thread model is used: the win32 one of GCC 12 has no std::thread or std::mutex. The
# GCC runtime, the C++ library and winpthread are linked statically, so the programs need only
# the DLLs every Windows has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(BEX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${BEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BEX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib as a static library, not the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# so that std::thread and std::mutex work). The programs are linked
# statically: they need nothing on the Windows machine but Windows' own DLLs.
# Libraries built for Windows are looked up only under CMAKE_FIND_ROOT_PATH
# (the cross toolchain's own folder and the prefix given on the command line).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SG_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${SG_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SG_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SG_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${SG_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run (and are listed) through wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()

# Cross-build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
# The win32 thread model is pinned (the -win32 compilers): the filter needs no
# std::thread or std::mutex, and with it the DLL imports no libwinpthread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUIB_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUIB_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QUIB_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${QUIB_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUIB_MINGW_TRIPLET}-gcc-ar-win32 CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUIB_MINGW_TRIPLET}-gcc-ranlib-win32 CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QUIB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

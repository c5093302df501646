# The cross compilers of the Windows build: mingw-w64's x86_64 g++ with POSIX threads (std::thread and
# std::mutex need them), programs linked statically so that each is one file importing only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZARVEK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZARVEK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARVEK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARVEK_MINGW}-windres)
set(CMAKE_AR ${ZARVEK_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZARVEK_MINGW}-ranlib CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and headers only from the mingw tree and the libraries' prefix, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZARVEK_MINGW} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

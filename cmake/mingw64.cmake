# The Windows build: `cmake --preset win`. The compilers of cmake/mingw64-deps.cmake, the libraries that
# scripts/win-deps.sh builds, and Wine to run the test programs on this machine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw64-deps.cmake)

if(NOT ZARVEK_WIN_DEPS)
  if(DEFINED ENV{ZARVEK_WIN_DEPS})
    set(ZARVEK_WIN_DEPS "$ENV{ZARVEK_WIN_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(ZARVEK_WIN_DEPS "$ENV{XDG_CACHE_HOME}/zarvek/win-deps")
  else()
    set(ZARVEK_WIN_DEPS "$ENV{HOME}/.cache/zarvek/win-deps")
  endif()
endif()
set(ZARVEK_WIN_DEPS "${ZARVEK_WIN_DEPS}" CACHE PATH "The libraries of the Windows build (scripts/win-deps.sh)")
list(APPEND CMAKE_FIND_ROOT_PATH ${ZARVEK_WIN_DEPS})
# try_compile projects see the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZARVEK_WIN_DEPS)

# Unicode W functions everywhere; Windows 10 is the oldest system the launcher supports.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# zlib from Debian's mingw package, the static library (its import library would need zlib1.dll).
set(ZLIB_INCLUDE_DIR /usr/${ZARVEK_MINGW}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${ZARVEK_MINGW}/lib/libz.a CACHE FILEPATH "")
set(OPENSSL_ROOT_DIR ${ZARVEK_WIN_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)

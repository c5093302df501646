# One curated warning list for every target of ours.
add_library(zarvek_warnings INTERFACE)
target_compile_options(zarvek_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang checks the lock annotations of base/thread_safety.h.
  target_compile_options(zarvek_warnings INTERFACE -Wshadow-uncaptured-local -Wthread-safety)
else()
  target_compile_options(zarvek_warnings INTERFACE -Wshadow=local)
endif()
# -Wnull-dereference is left out: at -O2 it reports false positives inside libstdc++ streams.
if(ZARVEK_WERROR)
  target_compile_options(zarvek_warnings INTERFACE -Werror)
endif()

# One curated warning list for every target of ours.
add_library(zarvek_warnings INTERFACE)
target_compile_options(zarvek_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
# -Wnull-dereference is left out: at -O2 it reports false positives inside libstdc++ streams.
if(ZARVEK_WERROR)
  target_compile_options(zarvek_warnings INTERFACE -Werror)
endif()

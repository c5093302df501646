# One curated warning list for every target of ours.
add_library(zarvek_warnings INTERFACE)
target_compile_options(zarvek_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(ZARVEK_WERROR)
  target_compile_options(zarvek_warnings INTERFACE -Werror)
endif()

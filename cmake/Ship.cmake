# The build that players download (the `ship` preset, injected after project() as CMAKE_PROJECT_INCLUDE):
# every executable is linked optimised with its debug information, which is then moved into NAME.debug
# beside it and replaced by a link to that file (a CRC-checked .gnu_debuglink section). The shipped file
# carries no debug sections and no symbol table; a crash report's addresses are read back with the
# .debug file kept from the same build (gdb and eu-addr2line find it through the link).
#
# The split runs in the link step itself, so the target's file is the stripped one: the tests of this
# tree read and start the very file that is shipped, and a relink always splits again.
if(NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY objcopy REQUIRED)
endif()

foreach(lang C CXX)
  if(NOT CMAKE_${lang}_LINK_EXECUTABLE)
    message(FATAL_ERROR "Ship.cmake: no link rule for ${lang} yet; it must be included after project()")
  endif()
  # --only-keep-debug first, while the sections still exist; the link's CRC is that of the .debug file.
  string(APPEND CMAKE_${lang}_LINK_EXECUTABLE
    " && \"${CMAKE_OBJCOPY}\" --only-keep-debug <TARGET> <TARGET>.debug"
    " && \"${CMAKE_OBJCOPY}\" --strip-debug --strip-unneeded --add-gnu-debuglink=<TARGET>.debug <TARGET>")
endforeach()

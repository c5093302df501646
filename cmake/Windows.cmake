# What the Windows build adds to the project: the header-only libraries from the libraries' prefix and
# Wine as the way to run test programs here.

# The executable's manifest, icon and version block.
enable_language(RC)

# Boost.JSON is compiled once, into the base layer (src/base/win32/boost_json.cpp); CLI11 is headers only.
add_library(Boost::json INTERFACE IMPORTED)
set_target_properties(Boost::json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ZARVEK_WIN_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;BOOST_JSON_NO_LIB")
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZARVEK_WIN_DEPS}/include)

# Every program one self-contained file, whatever linker flags a preset adds; the prefix's own
# libstdc++.a (see scripts/win-deps.sh) comes before the compiler's.
add_link_options(-static -L${ZARVEK_WIN_DEPS}/lib)

# The statically linked libraries name the system libraries they need only in part.
link_libraries(ws2_32 crypt32 bcrypt secur32 iphlpapi)

if(CMAKE_CROSSCOMPILING)
  find_program(ZARVEK_WINE wine REQUIRED)
  find_program(ZARVEK_WINESERVER wineserver REQUIRED)
  # Every test program runs under Wine in a prefix of this build's own.
  set(ZARVEK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

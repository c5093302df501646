# The file index parser (included from fuzz/CMakeLists.txt).
add_executable(fuzz_index ${CMAKE_CURRENT_LIST_DIR}/fuzz_index.cpp)
target_compile_options(fuzz_index PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_index PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_index PRIVATE zarvek_content)

# Checks zarvek_test_folders on small trees in a temporary folder: run as `cmake -P` by CTest. With ROOT
# set it only lists ROOT's test folders, which is how the check runs it on each tree.
include(${CMAKE_CURRENT_LIST_DIR}/test_folders.cmake)
if(DEFINED ROOT)
  zarvek_test_folders(${ROOT} found)
  foreach(folder ${found})
    get_filename_component(name ${folder} NAME)
    message("folder: ${name}")
  endforeach()
  return()
endif()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp "$ENV{TMPDIR}")
else()
  set(temp "/tmp")
endif()
string(RANDOM LENGTH 12 id)
set(work "${temp}/zarvek-test-folders-${id}")

# Lists ROOT's folders in a separate cmake; sets code and output in the caller.
function(list_folders root)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(code ${result} PARENT_SCOPE)
  set(output "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
# A whole tree: every folder is listed, support/ and plain files are not.
file(WRITE ${work}/whole/base/CMakeLists.txt "")
file(WRITE ${work}/whole/game/CMakeLists.txt "")
file(WRITE ${work}/whole/support/helper.h "")
file(WRITE ${work}/whole/CMakeLists.txt "")
list_folders(${work}/whole)
if(NOT code EQUAL 0 OR NOT output MATCHES "folder: base" OR NOT output MATCHES "folder: game"
   OR output MATCHES "folder: support")
  string(APPEND failures "a whole tree: exit ${code}, ${output}\n")
endif()
# A folder of tests without its CMakeLists.txt stops the configure and is named.
file(WRITE ${work}/stray/base/CMakeLists.txt "")
file(WRITE ${work}/stray/orphan/orphan_test.cpp "")
list_folders(${work}/stray)
if(code EQUAL 0 OR NOT output MATCHES "tests/orphan has no CMakeLists.txt")
  string(APPEND failures "a folder without CMakeLists.txt: exit ${code}, ${output}\n")
endif()

file(REMOVE_RECURSE ${work})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()

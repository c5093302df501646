# zarvek_test_folders(ROOT OUT): the test folders under ROOT, support/ aside. Every test folder mirrors a
# layer or a tool and has its own CMakeLists.txt; a folder without one would be passed over in silence,
# its tests never built nor run, so that is an error here, not a skip.
function(zarvek_test_folders root out)
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB entries LIST_DIRECTORIES true ${root}/*)
  else()
    file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/*)
  endif()
  set(folders "")
  foreach(entry ${entries})
    get_filename_component(name ${entry} NAME)
    if(NOT IS_DIRECTORY ${entry} OR name STREQUAL "support")
      continue()
    endif()
    if(NOT EXISTS ${entry}/CMakeLists.txt)
      message(FATAL_ERROR "tests/${name} has no CMakeLists.txt, so its tests would never be built: "
                          "add one (see the other test folders) or move the folder's files elsewhere")
    endif()
    list(APPEND folders ${entry})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Sources of the zarvek-publish commands sign, verify, manifest and prune. The tool's CMakeLists includes this
# file and adds ${ZARVEK_PUBLISH_CONTENT_SOURCES} to its executable, which links zarvek_content.
set(ZARVEK_PUBLISH_CONTENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_sign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_prune.cpp
  ${CMAKE_CURRENT_LIST_DIR}/publish_site.cpp)

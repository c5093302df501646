# Builds the 4096-byte defaults block from the ZARVEK_* cache variables at configure time, in the same
# layout and compact JSON form as MakeBlob (content/defaults.cpp); a test compares the two byte for byte.

function(zarvek_json_string out text)
  foreach(bad "\n" "\r" "\t")
    string(FIND "${text}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "defaults block: control character in \"${text}\"")
    endif()
  endforeach()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# zarvek_defaults_block(OUTPUT file TEMPLATE file VERSION v CONFIG_URLS url... PUBKEY key SETUP on|off)
function(zarvek_defaults_block)
  cmake_parse_arguments(D "" "OUTPUT;TEMPLATE;VERSION;PUBKEY;SETUP" "CONFIG_URLS" ${ARGN})

  # 32 bytes in strict standard base64: 42 free characters, one whose low two bits are zero, one "=".
  string(LENGTH "${D_PUBKEY}" key_length)
  if(NOT key_length EQUAL 44 OR NOT D_PUBKEY MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "ZARVEK_PUBKEY must be a 32-byte key in base64 (44 characters), got \"${D_PUBKEY}\"")
  endif()

  zarvek_json_string(version "${D_VERSION}")
  set(urls "")
  foreach(url IN LISTS D_CONFIG_URLS)
    zarvek_json_string(quoted "${url}")
    if(urls STREQUAL "")
      set(urls "${quoted}")
    else()
      string(APPEND urls ",${quoted}")
    endif()
  endforeach()
  zarvek_json_string(pubkey "${D_PUBKEY}")
  set(json "{\"version\":${version},\"config_urls\":[${urls}],\"pubkey\":${pubkey}")
  if(D_SETUP)
    string(APPEND json ",\"setup\":true")
  endif()
  string(APPEND json "}")

  string(LENGTH "${json}" json_length)
  if(json_length GREATER 4056)
    message(FATAL_ERROR "defaults block: the settings take ${json_length} bytes, at most 4056 fit")
  endif()
  math(EXPR padding "4056 - ${json_length}")
  string(REPEAT " " ${padding} spaces)
  set(block "<<ZARVEK-LAUNCHER-DEFAULTS:${json}${spaces}:ZARVEK-END>>")

  # Sixteen bytes a line, as hexadecimal initialisers.
  string(HEX "${block}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
         "    \\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ZARVEK_BLOCK_BYTES "${hex}")
  string(REGEX REPLACE "\n$" "" ZARVEK_BLOCK_BYTES "${ZARVEK_BLOCK_BYTES}")
  configure_file(${D_TEMPLATE} ${D_OUTPUT} @ONLY)
endfunction()

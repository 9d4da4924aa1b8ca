# Values of the token family that the library and the tokens share. The
# defaults are development values; a build for real tokens passes the family's
# own values, for example -DVELMORA_LINE_MASTER_KEY=<16 hex digits>.
set(VELMORA_LINE_MASTER_KEY "0123456789ABCDEF" CACHE STRING "LineMasterKey, 8 bytes as 16 hex digits")
set(VELMORA_LINE_KEY_BLOCK "FEDCBA9876543210" CACHE STRING "LineKeyBlock, 8 bytes as 16 hex digits")
set(VELMORA_TOKEN_VENDOR_ID "1D5A" CACHE STRING "USB vendor ID of the HID tokens, 4 hex digits")

function(velmora_hex_bytes out_var hex_text byte_count name)
  string(LENGTH "${hex_text}" len)
  math(EXPR want "${byte_count} * 2")
  if(NOT len EQUAL want OR NOT hex_text MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${name} must be ${want} hex digits, got '${hex_text}'")
  endif()
  set(list "")
  math(EXPR last "${byte_count} - 1")
  foreach(i RANGE 0 ${last})
    math(EXPR pos "${i} * 2")
    string(SUBSTRING "${hex_text}" ${pos} 2 pair)
    list(APPEND list "0x${pair}")
  endforeach()
  string(REPLACE ";" ", " list "${list}")
  set(${out_var} "${list}" PARENT_SCOPE)
endfunction()

velmora_hex_bytes(VELMORA_LINE_MASTER_KEY_BYTES "${VELMORA_LINE_MASTER_KEY}" 8 VELMORA_LINE_MASTER_KEY)
velmora_hex_bytes(VELMORA_LINE_KEY_BLOCK_BYTES "${VELMORA_LINE_KEY_BLOCK}" 8 VELMORA_LINE_KEY_BLOCK)
velmora_hex_bytes(VELMORA_TOKEN_VENDOR_ID_BYTES "${VELMORA_TOKEN_VENDOR_ID}" 2 VELMORA_TOKEN_VENDOR_ID)
set(VELMORA_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/provisioned.h.in ${VELMORA_GENERATED_INCLUDE_DIR}/velmora/provisioned.h @ONLY)

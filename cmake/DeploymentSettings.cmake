# Deployment settings of the write-ID cipher and the unlock check.
#   READER_DES_KEY          the write-ID DES key: 16 hexadecimal digits (8 key bytes)
#   READER_UNLOCK_PASSCODE  the four-character unlock passcode
# A build for the reader must be given both; the dev and test presets pass test values.
set(READER_DES_KEY "" CACHE STRING "Write-ID DES key, 16 hex digits")
set(READER_UNLOCK_PASSCODE "" CACHE STRING "Unlock passcode, 4 characters")
option(READER_REQUIRE_DEPLOYMENT "Fail the configure when a deployment setting is missing" ON)

if(READER_DES_KEY STREQUAL "" OR READER_UNLOCK_PASSCODE STREQUAL "")
  if(READER_REQUIRE_DEPLOYMENT)
    message(FATAL_ERROR
      "Deployment settings missing: configure with -DREADER_DES_KEY=<16 hex digits> "
      "and -DREADER_UNLOCK_PASSCODE=<4 characters> (the values of the devices in the field), "
      "or use the dev preset for test values.")
  endif()
endif()

if(NOT READER_DES_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "READER_DES_KEY must be 16 hexadecimal digits")
endif()
string(LENGTH "${READER_DES_KEY}" _des_len)
if(NOT _des_len EQUAL 16)
  message(FATAL_ERROR "READER_DES_KEY must be 16 hexadecimal digits, got ${_des_len}")
endif()
string(LENGTH "${READER_UNLOCK_PASSCODE}" _pass_len)
if(NOT _pass_len EQUAL 4)
  message(FATAL_ERROR "READER_UNLOCK_PASSCODE must be exactly 4 characters")
endif()
if(READER_UNLOCK_PASSCODE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "READER_UNLOCK_PASSCODE must not contain quotes or backslashes")
endif()

# defkey in the bit-array form: 64 elements, most significant bit of the first byte first.
set(_bits "")
string(TOUPPER "${READER_DES_KEY}" _hex)
foreach(_i RANGE 0 15)
  string(SUBSTRING "${_hex}" ${_i} 1 _digit)
  string(FIND "0123456789ABCDEF" "${_digit}" _value)
  foreach(_b 8 4 2 1)
    math(EXPR _bit "(${_value} / ${_b}) % 2")
    string(APPEND _bits "${_bit}, ")
  endforeach()
endforeach()
set(READER_DEFKEY_BITS "${_bits}")

set(READER_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_settings.h.in
  ${READER_GENERATED_DIR}/deployment_settings.h @ONLY)
add_library(deployment_settings INTERFACE)
target_include_directories(deployment_settings INTERFACE ${READER_GENERATED_DIR})

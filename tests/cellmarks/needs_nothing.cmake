# SPDX-License-Identifier: MIT
# The library must stand alone: no undefined symbols at all (so no C++
# runtime, no C library, no allocator) and no start-up code.
#   NM, OBJDUMP, LIBRARY
execute_process(COMMAND ${NM} -u ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed")
endif()
string(REGEX REPLACE "[^\n]*:\n" "" undefined "${out}") # member headers
string(STRIP "${undefined}" undefined)
if(NOT undefined STREQUAL "")
  message(FATAL_ERROR "undefined symbols:\n${undefined}")
endif()

execute_process(COMMAND ${OBJDUMP} -h ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed")
endif()
if(out MATCHES "\\.(init_array|ctors|init)[ \n]")
  message(FATAL_ERROR "the library has start-up code:\n${out}")
endif()

# SPDX-License-Identifier: MIT
# Builds the C test program with the C compiler alone and runs it.
#   CC, SOURCE, INCLUDE, LIBRARY, OUTPUT; FLAGS: extra compiler flags (a list)
execute_process(
  COMMAND ${CC} -std=c11 -pedantic -Wall -Wextra -Werror -Wstrict-prototypes
          ${FLAGS} -I${INCLUDE} ${SOURCE} ${LIBRARY} -o ${OUTPUT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the C program failed")
endif()
execute_process(COMMAND ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C program failed (${rc})")
endif()

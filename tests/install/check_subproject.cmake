# SPDX-License-Identifier: MIT
# Configures the subproject consumer on this source tree, builds its two
# programs and runs them; ctest there must know only the consumer's own test.
# Called with -DSOURCE=... (the consumer) -DBUILD=... -DDESKUTILS=... -DCC=...
# -DCXX=... -DCTEST=...
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${BUILD}")
run("configuring the consumer" "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}"
  -DDESKUTILS_SOURCE_DIR=${DESKUTILS} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
run("building the consumer" "${CMAKE_COMMAND}" --build "${BUILD}" --target host consumer)
run("listing the consumer's tests" "${CTEST}" --test-dir "${BUILD}" -N)
if(NOT run_output MATCHES "Total Tests: 1\n")
  message(FATAL_ERROR "ctest in the consumer lists tests of deskutils:\n${run_output}")
endif()
run("running the cellmarks consumer" "${BUILD}/consumer")
run("running the example host" "${BUILD}/host" -d /tmp -t 100 -n 1)

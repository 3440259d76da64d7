# Installs the build tree into a scratch prefix, checks what lands there,
# and builds a small project against it, finding deskstatus both through
# pkg-config and through its CMake package.
# Called with -DBUILD_DIR=... -DPREFIX=... -DHIDDEN_FILE=..., the build's
# install directories (-DBINDIR, LIBDIR, INCLUDEDIR, MANDIR, DATADIR), and
# -DCONSUMER_SOURCE=... -DCONSUMER_BUILD=... -DCC=... -DCONSUMER_FLAGS=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(expected
  "${BINDIR}/stowin"
  "${MANDIR}/man1/stowin.1"
  "${DATADIR}/bash-completion/completions/stowin"
  "${DATADIR}/zsh/vendor-completions/_stowin"
  "${DATADIR}/fish/vendor_completions.d/stowin.fish"
  "${LIBDIR}/libdeskstatus.a"
  "${LIBDIR}/pkgconfig/deskstatus.pc"
  "${LIBDIR}/cmake/deskstatus/deskstatusConfig.cmake"
  "${LIBDIR}/cmake/deskstatus/deskstatusConfigVersion.cmake"
  "${INCLUDEDIR}/deskstatus.h"
  "${INCLUDEDIR}/deskstatus_host.h"
  "${LIBDIR}/libcellmarks.a"
  "${LIBDIR}/cmake/cellmarks/cellmarksConfig.cmake"
  "${LIBDIR}/cmake/cellmarks/cellmarksConfigVersion.cmake"
  "${INCLUDEDIR}/cellmarks.h")
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# Only the real program is installed, never its build-tree twin.
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
foreach(path IN LISTS installed)
  if(path MATCHES "stowin-")
    message(FATAL_ERROR "build-only program installed: ${path}")
  endif()
endforeach()

# The man page names the history file the program was built with.
file(READ "${PREFIX}/${MANDIR}/man1/stowin.1" page)
string(FIND "${page}" ".I ${HIDDEN_FILE}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "man page does not name ${HIDDEN_FILE}")
endif()

# run WHAT COMMAND...: runs COMMAND, failing with its output if it fails.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
endfunction()

foreach(mode pkgconfig config)
  set(build "${CONSUMER_BUILD}-${mode}")
  file(REMOVE_RECURSE "${build}")
  # The .pc file names the build's prefix; pkg-config moves it to the scratch one.
  run("configuring the consumer (${mode})"
    "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig"
    "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${build}"
      -DFIND_WITH=${mode}
      "-DCMAKE_PREFIX_PATH=${PREFIX}"
      "-DPKG_CONFIG_ARGN=--define-variable=prefix=${PREFIX}"
      "-DCMAKE_C_COMPILER=${CC}"
      "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
  # Found in the scratch prefix, not anywhere else on the machine.
  file(STRINGS "${build}/CMakeCache.txt" found REGEX "^(deskstatus|cellmarks)_DIR:|^pkgcfg_lib_deskstatus_deskstatus:")
  foreach(line IN LISTS found)
    string(REGEX REPLACE "^[^=]*=" "" path "${line}")
    cmake_path(IS_PREFIX PREFIX "${path}" NORMALIZE inside)
    if(NOT inside)
      message(FATAL_ERROR "the consumer (${mode}) found ${line}, outside ${PREFIX}")
    endif()
  endforeach()
  run("building the consumer (${mode})" "${CMAKE_COMMAND}" --build "${build}")
  run("running the consumer (${mode})" "${build}/consumer")
  run("running the example host (${mode})" "${build}/statusline" -d /tmp -t 100 -n 1)
endforeach()

# Installs the build tree into a scratch prefix and checks what lands there.
# Called with -DBUILD_DIR=... -DPREFIX=... -DHIDDEN_FILE=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

include(GNUInstallDirs)
set(expected
  "${CMAKE_INSTALL_BINDIR}/stowin"
  "${CMAKE_INSTALL_MANDIR}/man1/stowin.1"
  "${CMAKE_INSTALL_DATADIR}/bash-completion/completions/stowin"
  "${CMAKE_INSTALL_LIBDIR}/libdeskstatus.a"
  "${CMAKE_INSTALL_LIBDIR}/pkgconfig/deskstatus.pc"
  "${CMAKE_INSTALL_INCLUDEDIR}/deskstatus.h"
  "${CMAKE_INSTALL_INCLUDEDIR}/deskstatus_host.h"
  "${CMAKE_INSTALL_LIBDIR}/libcellmarks.a"
  "${CMAKE_INSTALL_INCLUDEDIR}/cellmarks.h")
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
file(READ "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/stowin.1" page)
string(FIND "${page}" ".I ${HIDDEN_FILE}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "man page does not name ${HIDDEN_FILE}")
endif()

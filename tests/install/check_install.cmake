# SPDX-License-Identifier: MIT
# Installs the build tree into scratch prefixes, none of them the configured
# one, and checks what lands there: the whole tree once, then each install
# component alone, which must hold exactly its own files. Each library's
# component is then moved to another directory and a small project is built
# against it there, finding the library through pkg-config and through its
# CMake package.
# Called with -DBUILD_DIR=... -DSCRATCH=... -DCONFIGURED_PREFIX=...
# -DHIDDEN_FILE=... -DVERSION=... -DRELEASE_DATE=..., the build's install
# directories (-DBINDIR, LIBDIR, INCLUDEDIR, MANDIR, DATADIR), and
# -DCONSUMER_SOURCE=... -DCONSUMER_BUILD=... -DCC=... -DCONSUMER_FLAGS=...

# Each component's files, as regular expressions over paths in the prefix.
set(stowin_files
  "${BINDIR}/stowin"
  "${MANDIR}/man1/stowin\\.1"
  "${DATADIR}/bash-completion/completions/stowin"
  "${DATADIR}/zsh/vendor-completions/_stowin"
  "${DATADIR}/fish/vendor_completions\\.d/stowin\\.fish")
set(stowin-tray_files
  "${BINDIR}/stowin-tray"
  "${MANDIR}/man1/stowin-tray\\.1"
  "${DATADIR}/applications/stowin-tray\\.desktop"
  "${DATADIR}/stowin-tray/stowin-tray-autostart\\.desktop")
foreach(library deskstatus cellmarks)
  set(${library}_files
    "${LIBDIR}/lib${library}\\.a"
    "${LIBDIR}/pkgconfig/${library}\\.pc"
    "${LIBDIR}/cmake/${library}/${library}Config\\.cmake"
    "${LIBDIR}/cmake/${library}/${library}ConfigVersion\\.cmake"
    "${LIBDIR}/cmake/${library}/${library}Targets\\.cmake"
    "${LIBDIR}/cmake/${library}/${library}Targets-[a-z]+\\.cmake")
endforeach()
list(APPEND deskstatus_files "${INCLUDEDIR}/deskstatus\\.h" "${INCLUDEDIR}/deskstatus_host\\.h")
foreach(page deskstatus netspeed_rx netspeed_tx ledflags entrycount sysdemand)
  list(APPEND deskstatus_files "${MANDIR}/man3/${page}\\.3")
endforeach()
list(APPEND cellmarks_files "${INCLUDEDIR}/cellmarks\\.h"
  "${MANDIR}/man3/diacritic_to_num\\.3" "${MANDIR}/man3/cellmarks\\.3")
set(components stowin stowin-tray deskstatus cellmarks)

# run WHAT COMMAND...: runs COMMAND, failing with its output if it fails;
# its standard output lands in run_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# install_into(PREFIX [COMPONENT]): a fresh PREFIX holding the whole tree, or
# the one component; the files it holds land in installed_files, sorted.
function(install_into prefix)
  if(prefix STREQUAL CONFIGURED_PREFIX)
    message(FATAL_ERROR "${prefix} is the configured prefix")
  endif()
  file(REMOVE_RECURSE "${prefix}")
  set(component)
  if(ARGC GREATER 1)
    set(component --component ${ARGV1})
  endif()
  run("installing ${ARGV1} into ${prefix}"
    "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${component})
  set(files)
  if(EXISTS "${prefix}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
    list(SORT files)
  endif()
  set(installed_files "${files}" PARENT_SCOPE)
endfunction()

# expect_exactly(WHAT FILES PATTERN...): every pattern matches one of FILES,
# and every file matches a pattern.
function(expect_exactly what files)
  set(left ${files})
  foreach(pattern IN LISTS ARGN)
    set(matched)
    foreach(path IN LISTS files)
      if(path MATCHES "^${pattern}$")
        set(matched "${path}")
        list(REMOVE_ITEM left "${path}")
      endif()
    endforeach()
    if(NOT matched)
      message(FATAL_ERROR "${what}: not installed: ${pattern}")
    endif()
  endforeach()
  if(left)
    message(FATAL_ERROR "${what}: installed as well: ${left}")
  endif()
endfunction()

# ---- The whole tree ---------------------------------------------------------

install_into("${SCRATCH}/all")
set(all_files "${installed_files}")
expect_exactly("the whole tree" "${all_files}"
  ${stowin_files} ${stowin-tray_files} ${deskstatus_files} ${cellmarks_files})

# The man page names the history file the program was built with, and the
# project's version and release date.
file(READ "${SCRATCH}/all/${MANDIR}/man1/stowin.1" page)
foreach(expected ".I ${HIDDEN_FILE}\n" ".TH STOWIN 1 ${RELEASE_DATE} \"deskutils ${VERSION}\" ")
  string(FIND "${page}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the man page lacks: ${expected}")
  endif()
endforeach()

# ---- One component at a time ------------------------------------------------

set(union)
foreach(component IN LISTS components)
  install_into("${SCRATCH}/${component}" ${component})
  expect_exactly("component ${component}" "${installed_files}" ${${component}_files})
  list(APPEND union ${installed_files})
endforeach()
list(SORT union)
if(NOT union STREQUAL all_files)
  message(FATAL_ERROR "the components together differ from the whole tree:\n${union}\n${all_files}")
endif()
# Nothing falls outside the named components.
install_into("${SCRATCH}/unspecified" Unspecified)
if(installed_files)
  message(FATAL_ERROR "installed without a component: ${installed_files}")
endif()

# ---- Each library, moved, from a consumer -----------------------------------

foreach(library deskstatus cellmarks)
  # No path is written into the files: the tree works wherever it is put.
  set(moved "${SCRATCH}/${library}-moved")
  file(REMOVE_RECURSE "${moved}")
  file(RENAME "${SCRATCH}/${library}" "${moved}")

  file(READ "${moved}/${LIBDIR}/pkgconfig/${library}.pc" pc)
  foreach(place "${SCRATCH}" "${CONFIGURED_PREFIX}")
    string(FIND "${pc}" "${place}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${library}.pc names ${place}:\n${pc}")
    endif()
  endforeach()
  set(pkg_config "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${moved}/${LIBDIR}/pkgconfig" pkg-config)
  run("pkg-config ${library}" ${pkg_config} --modversion ${library})
  if(NOT run_output STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "${library}.pc has version ${run_output}, not ${VERSION}")
  endif()

  foreach(mode pkgconfig config)
    set(build "${CONSUMER_BUILD}-${library}-${mode}")
    file(REMOVE_RECURSE "${build}")
    run("configuring the consumer of ${library} (${mode})"
      "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${moved}/${LIBDIR}/pkgconfig"
      "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${build}"
        -DLIBRARIES=${library}
        -DFIND_WITH=${mode}
        -DEXPECTED_VERSION=${VERSION}
        "-DCMAKE_PREFIX_PATH=${moved}"
        "-DCMAKE_C_COMPILER=${CC}"
        "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
    # Found in the moved prefix, not anywhere else on the machine.
    file(STRINGS "${build}/CMakeCache.txt" found
      REGEX "^${library}_DIR:|^pkgcfg_lib_${library}_${library}:")
    if(NOT found)
      message(FATAL_ERROR "the consumer of ${library} (${mode}) records no place it found it")
    endif()
    foreach(line IN LISTS found)
      string(REGEX REPLACE "^[^=]*=" "" path "${line}")
      cmake_path(IS_PREFIX moved "${path}" NORMALIZE inside)
      if(NOT inside)
        message(FATAL_ERROR "the consumer of ${library} (${mode}) found ${line}, outside ${moved}")
      endif()
    endforeach()
    run("building the consumer of ${library} (${mode})" "${CMAKE_COMMAND}" --build "${build}")
    if(library STREQUAL "deskstatus")
      run("running the example host (${mode})" "${build}/statusline" -d /tmp -t 100 -n 1)
    else()
      run("running the consumer (${mode})" "${build}/consumer")
    endif()
  endforeach()
endforeach()

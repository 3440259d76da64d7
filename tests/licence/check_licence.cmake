# SPDX-License-Identifier: MIT
# Checks the licence files, and that each source file names the licence in
# an SPDX-License-Identifier line at its top: its first line, or its second
# after a "#!" or "#compdef" line.
# Called with -DSOURCE_DIR=... -DBINARY_DIR=...
cmake_minimum_required(VERSION 3.25)

set(grant "Permission is hereby granted, free of charge, to any person obtaining a copy")

file(STRINGS "${SOURCE_DIR}/LICENSE" licence)
list(GET licence 0 title)
list(GET licence 2 holder)
if(NOT title STREQUAL "MIT License" OR NOT holder STREQUAL "Copyright (c) 2026 the deskutils team")
  message(FATAL_ERROR "LICENSE does not start as the MIT licence of the deskutils team")
endif()
file(READ "${SOURCE_DIR}/LICENSE" text)
string(FIND "${text}" "${grant}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "LICENSE lacks the MIT licence's grant")
endif()

file(READ "${SOURCE_DIR}/debian/copyright" copyright)
foreach(expected
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "\nFiles: *\nCopyright: 2026 the deskutils team\nLicense: Expat\n"
    "\nLicense: Expat\n ${grant}\n")
  string(FIND "${copyright}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "debian/copyright lacks:\n${expected}")
  endif()
endforeach()

# Every file in the source folders, and the build and packaging files at the
# top; what stays out has a format without comments (the changelog, the
# copyright file, the source format, the tests' control file,
# CMakePresets.json) or is a document (LICENSE, README.md, NEWS.md). The
# fuzz corpora are data.
set(sources)
foreach(folder .ci bench cellmarks examples fuzz scripts status stowin tests)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*")
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "^fuzz/corpus/")
file(GLOB found LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/debian/*.install" "${SOURCE_DIR}/debian/*.examples")
list(APPEND sources ${found} CMakeLists.txt .clang-format .clang-tidy .editorconfig .gitignore
  debian/.gitignore debian/control debian/rules debian/tests/installed
  debian/tests/stowin-suite)

set(missing)
foreach(path IN LISTS sources)
  # A build tree inside a source folder is no source.
  cmake_path(IS_PREFIX BINARY_DIR "${SOURCE_DIR}/${path}" NORMALIZE in_build)
  if(in_build)
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${path}" head LIMIT_COUNT 2)
  list(LENGTH head lines)
  set(named FALSE)
  if(lines GREATER 0)
    list(GET head 0 first)
    if(first MATCHES "SPDX-License-Identifier: MIT$")
      set(named TRUE)
    elseif(lines GREATER 1 AND first MATCHES "^#(!|compdef )")
      list(GET head 1 second)
      if(second MATCHES "SPDX-License-Identifier: MIT$")
        set(named TRUE)
      endif()
    endif()
  endif()
  if(NOT named)
    list(APPEND missing "${path}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "no SPDX-License-Identifier line at the top of:\n  ${missing}")
endif()

# SPDX-License-Identifier: MIT
# Checks that the newest entries of debian/changelog and NEWS.md are the
# release that CMake's project() names, on its release date.
# Called with -DVERSION=... -DRELEASE_DATE=YYYY-MM-DD -DCHANGELOG=... -DNEWS=...
cmake_policy(SET CMP0007 NEW) # lists keep their empty elements

# The changelog's first line: "source (epoch:upstream-revision) suite; ...".
file(STRINGS "${CHANGELOG}" lines)
list(GET lines 0 head)
if(NOT head MATCHES "^[a-z0-9.+-]+ \\(([0-9]+:)?([^ )]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: cannot read the version from: ${head}")
endif()
set(debian_version "${CMAKE_MATCH_2}")
# The upstream version is all before the last hyphen; a native package has none.
string(REGEX REPLACE "-[^-]*$" "" upstream "${debian_version}")
if(NOT upstream STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog is at ${upstream} (${debian_version}), the project at ${VERSION}")
endif()

# The first entry's trailer: " -- name <address>  Www, DD Mmm YYYY HH:MM:SS +ZZZZ".
set(trailer)
foreach(line IN LISTS lines)
  if(line MATCHES "^ -- ")
    set(trailer "${line}")
    break()
  endif()
endforeach()
if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${CHANGELOG}: cannot read the date from: ${trailer}")
endif()
set(day "${CMAKE_MATCH_1}")
set(month_name "${CMAKE_MATCH_2}")
set(year "${CMAKE_MATCH_3}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${month_name}" month)
math(EXPR month "${month} + 1")
foreach(part month day)
  string(LENGTH "${${part}}" length)
  if(length EQUAL 1)
    set(${part} "0${${part}}")
  endif()
endforeach()
set(changelog_date "${year}-${month}-${day}")
if(NOT changelog_date STREQUAL RELEASE_DATE)
  message(FATAL_ERROR "debian/changelog dates ${VERSION} ${changelog_date}, the project ${RELEASE_DATE}")
endif()

# NEWS.md: the first "## " heading is "## VERSION (YYYY-MM-DD)", after an
# "## Unreleased" one for what has come since, when there is such.
file(STRINGS "${NEWS}" headings REGEX "^## ")
list(GET headings 0 newest)
if(newest STREQUAL "## Unreleased")
  list(GET headings 1 newest)
endif()
if(NOT newest STREQUAL "## ${VERSION} (${RELEASE_DATE})")
  message(FATAL_ERROR "NEWS.md starts with \"${newest}\", not \"## ${VERSION} (${RELEASE_DATE})\"")
endif()

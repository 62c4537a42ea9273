# Included before each generator. Every package carries one time stamp,
# that of its sources, so that two builds of one commit are the same bytes:
# SOURCE_DATE_EPOCH when it is set and not empty, else the last commit's
# time, else (in a tree without .git) the date of the newest entry in
# packaging/changelog.in, the one Debian's own tools would take. Exported,
# it reaches CPack's own archivers, rpmbuild and dpkg-deb alike.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()

set(epoch "")
include(${CMAKE_CURRENT_LIST_DIR}/checkout.cmake)
hello_checkout("${CPACK_HELLO_SOURCE_DIR}")
if(hello_in_git)
  execute_process(COMMAND "${HELLO_GIT}" -C "${CPACK_HELLO_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(from "the last commit")
endif()

if(NOT epoch MATCHES "^[0-9]+$")
  file(STRINGS "${CPACK_HELLO_CHANGELOG}" trailer REGEX "^ -- .*  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*  " "" date "${trailer}")
  execute_process(COMMAND date -u -d "${date}" +%s
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(from "the changelog's newest entry")
endif()

message(STATUS "Packages dated ${epoch}, from ${from}")
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

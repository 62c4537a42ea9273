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
set(source "${CPACK_HELLO_SOURCE_DIR}")
find_program(HELLO_GIT git)
if(NOT HELLO_GIT AND EXISTS "${source}/.git")
  message(FATAL_ERROR "git is not installed (it is in the Debian package git), so the packages "
    "cannot take the last commit's time from ${source}. Install it, or set SOURCE_DATE_EPOCH "
    "(git log -1 --format=%ct gives it).")
endif()
set(failed 1)
if(HELLO_GIT)
  # Only this project's own repository counts, not one it was unpacked inside.
  execute_process(COMMAND "${HELLO_GIT}" -C "${source}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_VARIABLE why)
endif()
# A checkout git will not read (another user's, say) must not quietly take
# the changelog's date and so give other bytes than its commit does.
if(failed AND EXISTS "${source}/.git")
  string(STRIP "${why}" why)
  message(FATAL_ERROR "git cannot read ${source}, so the packages cannot take the last "
    "commit's time: ${why}\nBuild as the checkout's owner, or set SOURCE_DATE_EPOCH "
    "(git log -1 --format=%ct gives it).")
endif()
if(NOT failed)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source}" source_real)
  if(top STREQUAL source_real)
    execute_process(COMMAND "${HELLO_GIT}" -C "${source}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(from "the last commit")
  endif()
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

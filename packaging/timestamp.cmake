# Included before each generator. Every package carries one time stamp, that
# of its sources, so that two builds of one release are the same bytes
# wherever they are made, in a clone or in the source release unpacked:
# SOURCE_DATE_EPOCH when it is set and not empty, else the date of the
# newest entry in the Debian changelog made from CHANGELOG.md, as Debian's
# own tools take it.
# Exported, it reaches CPack's own archivers, rpmbuild and dpkg-deb alike.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()

file(STRINGS "${CPACK_HELLO_CHANGELOG}" trailer REGEX "^ -- .*  " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*  " "" date "${trailer}")
execute_process(COMMAND date -u -d "${date}" +%s
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Packages dated ${epoch}, from the changelog's newest entry")
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

# Packages: a .deb for Debian and its derivatives, an .rpm for the RPM
# family, and a .tar.gz for the rest.
# Why it is not hello: README.md, Packages.
set(HELLO_PACKAGE_NAME hello-loop)

# The .rpm and the .tar.gz go to systems whose C library may be older than
# this one's, so they carry the program as a static PIE, built beside the
# dynamic one that cmake --install and the .deb keep.
if(HELLO_PACKAGE_STATIC)
  add_executable(hello_static ${PROJECT_SOURCE_DIR}/main.cpp)
  target_link_libraries(hello_static PRIVATE hello_warnings hello_static_pie)
  set_target_properties(hello_static PROPERTIES OUTPUT_NAME ${HELLO_PROGRAM_NAME}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/static)
endif()

# Debian's copyright format wants the license text indented, with blank lines
# written as a lone dot; LICENSE stays the one copy of that text.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(HELLO_LICENSE_TEXT "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^MIT License$|^Copyright ")
    continue()
  endif()
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND HELLO_LICENSE_TEXT " ${line}\n")
endforeach()
string(REGEX REPLACE "^( \\.\n)+" "" HELLO_LICENSE_TEXT "${HELLO_LICENSE_TEXT}")
string(STRIP "${HELLO_LICENSE_TEXT}" HELLO_LICENSE_TEXT)
string(PREPEND HELLO_LICENSE_TEXT " ")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in packaging/copyright @ONLY)

set(CPACK_PACKAGE_NAME ${HELLO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${HELLO_VERSION})
set(CPACK_PACKAGE_VENDOR "the hello authors")
set(CPACK_PACKAGE_CONTACT "hello authors <hello-loop@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write hello to standard output without end")
set(CPACK_PACKAGE_DESCRIPTION
  "hello writes the five-character word hello to standard output again and
again, with nothing between the words and no line break, until a signal ends
it or a write fails. Its output is unbuffered and leaves in large blocks of
whole words, each block sized for the kind of output.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB RPM TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Both would own /usr/bin/hello, unless the command is named otherwise.
# Conflicts without Replaces makes dpkg refuse to install either beside the
# other, instead of taking over its files.
if(HELLO_PROGRAM_NAME STREQUAL "hello")
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS "hello, hello-traditional")
  set(CPACK_RPM_PACKAGE_CONFLICTS hello)
endif()

# The .rpm: RPM's own file name, and metadata of its own rather than CPack's
# placeholders. rpmlint's statically-linked-binary is its point, and
# no-signature stands: nothing here signs packages.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/Text)
# Debian's synopsis starts in lower case, RPM's Summary in capitals.
set(CPACK_RPM_PACKAGE_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# It carries the static program, which needs nothing; rpm would still ask
# for rtld(GNU_HASH), having seen the hash table every PIE has.
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
# CPack makes it relocatable by default; the page and PATH expect /usr.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# The system owns these folders; the package only puts its files in them.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1)
# rpmbuild stamps its host and the time into every package, and would add
# /usr/lib/.build-id links, which serve only debuginfo packages (none here).
set(CPACK_RPM_SPEC_MORE_DEFINE
  "%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define packager ${CPACK_PACKAGE_CONTACT}")

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" hello_platform)
# Names the archive and the staging folders; the .deb keeps Debian's own name.
set(CPACK_PACKAGE_FILE_NAME "${HELLO_PACKAGE_NAME}-${HELLO_VERSION}-${hello_platform}")

# CHANGELOG.md is the one changelog; Debian's and RPM's are made from it.
# A released entry is dated by its day, at midnight UTC, so that a release
# made today is not dated in the future. Debian wants each entry dated after
# the one below it: one released the same day, or the unreleased one, takes
# a second more than that.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog)
set(entries 0)
foreach(line IN LISTS changelog)
  if(line MATCHES "^## ([^ ]+) \\(([^)]+)\\)$")
    math(EXPR entries "${entries} + 1")
    set(entry_${entries}_version ${CMAKE_MATCH_1})
    set(entry_${entries}_date ${CMAKE_MATCH_2})
    set(entry_${entries}_deb "")
    set(entry_${entries}_rpm "")
  elseif(entries EQUAL 0)
    continue()
  elseif(line MATCHES "^- (.*)")
    string(APPEND entry_${entries}_deb "  * ${CMAKE_MATCH_1}\n")
    string(APPEND entry_${entries}_rpm "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)")
    string(APPEND entry_${entries}_deb "    ${CMAKE_MATCH_1}\n")
    string(APPEND entry_${entries}_rpm "  ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(entries EQUAL 0 OR NOT entry_1_version STREQUAL HELLO_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest entry is not ${HELLO_VERSION}, the version of CMakeLists.txt")
endif()
set(deb_changelog "")
set(rpm_changelog "")
set(epoch -1)
foreach(n RANGE ${entries} 1 -1)
  math(EXPR epoch "${epoch} + 1")
  if(entry_${n}_date STREQUAL "unreleased")
    if(NOT n EQUAL 1 OR entries EQUAL 1)
      message(FATAL_ERROR "CHANGELOG.md: only the newest entry may be unreleased, above a released one")
    endif()
  else()
    execute_process(COMMAND date -u -d "${entry_${n}_date}" +%s OUTPUT_VARIABLE day
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(day GREATER epoch)
      set(epoch ${day})
    endif()
  endif()
  execute_process(COMMAND env LC_ALL=C date -u -d @${epoch} -R OUTPUT_VARIABLE deb_date
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND env LC_ALL=C date -u -d @${epoch} "+%a %b %d %Y" OUTPUT_VARIABLE rpm_date
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # Built newest first, each entry put before the older ones.
  string(PREPEND deb_changelog "${HELLO_PACKAGE_NAME} (${entry_${n}_version}) unstable; urgency=medium\n\n"
         "${entry_${n}_deb}\n -- ${CPACK_PACKAGE_CONTACT}  ${deb_date}\n\n")
  string(PREPEND rpm_changelog "* ${rpm_date} ${CPACK_PACKAGE_CONTACT} - ${entry_${n}_version}-1\n"
         "${entry_${n}_rpm}\n")
endforeach()
string(STRIP "${deb_changelog}" deb_changelog)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian "${deb_changelog}\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/rpm-changelog "${rpm_changelog}")
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md packaging/changelog COPYONLY)
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaging/rpm-changelog)

# The staged tree gets what only packages carry: the manual page compressed
# the way Debian wants it, and the copyright file and changelogs in the
# package's doc folder, the .deb's own beside the upstream one.
set(CPACK_HELLO_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${HELLO_PACKAGE_NAME}")
set(CPACK_HELLO_DOC_FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright)
set(CPACK_HELLO_COMPRESSED_DOC_FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
set(CPACK_HELLO_DEB_COMPRESSED_DOC_FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian)
set(CPACK_HELLO_PROGRAM_NAME ${HELLO_PROGRAM_NAME})
set(CPACK_HELLO_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_HELLO_STRIP "${CMAKE_STRIP}")
set(CPACK_HELLO_STATIC_GENERATORS RPM TGZ)
set(CPACK_HELLO_STATIC_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/static/${HELLO_PROGRAM_NAME})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/finish.cmake)
set(CPACK_HELLO_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_HELLO_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/generator.cmake)

include(CPack)

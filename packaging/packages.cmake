# Packages: a .deb for Debian and its derivatives, a .tar.gz for the rest.
# Debian already has an unrelated package named hello that installs the same
# /usr/bin/hello and hello.1, so ours needs a name of its own.
set(HELLO_PACKAGE_NAME hello-loop)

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
set(CPACK_PACKAGE_VENDOR "the hello authors")
set(CPACK_PACKAGE_CONTACT "hello authors <hello-loop@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write hello to standard output without end")
set(CPACK_PACKAGE_DESCRIPTION
  "hello writes the five-character word hello to standard output again and
again, with nothing between the words and no line break, until a signal ends
it. Its output is unbuffered and leaves in large blocks of whole words, so
it can feed a pipe, a file or a device about as fast as the kernel takes it.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Both would own /usr/bin/hello. Conflicts without Replaces makes dpkg refuse
# to install either beside the other, instead of taking over its files.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "hello, hello-traditional")

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" hello_platform)
# Names the archive and the staging folders; the .deb keeps Debian's own name.
set(CPACK_PACKAGE_FILE_NAME "${HELLO_PACKAGE_NAME}-${PROJECT_VERSION}-${hello_platform}")

# Debian wants a changelog even in a package that is its own upstream; its
# entry takes the version from project() like everything else.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in packaging/changelog @ONLY)

# The staged tree gets what only packages carry: the manual page compressed
# the way Debian wants it, and the copyright file and changelog in the
# package's doc folder.
set(CPACK_HELLO_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${HELLO_PACKAGE_NAME}")
set(CPACK_HELLO_DOC_FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright)
set(CPACK_HELLO_COMPRESSED_DOC_FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
set(CPACK_HELLO_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/finish.cmake)
set(CPACK_HELLO_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_HELLO_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/timestamp.cmake)

include(CPack)

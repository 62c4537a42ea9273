# Run by cpack before each generator. CPack makes a .deb without Depends when
# dpkg-shlibdeps is missing, and says nothing; refuse instead.
# A program counts as found only if it can be run, as in CPack's own lookup.
cmake_policy(SET CMP0109 NEW)
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(HELLO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT HELLO_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is not installed (it is in the Debian package dpkg-dev), "
      "and without it the .deb would not say which libraries it needs (no Depends).")
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/timestamp.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/source.cmake)

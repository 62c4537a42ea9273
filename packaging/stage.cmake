# Run by CPack on each staged tree before it is packed; plain installs keep
# the uncompressed page and no doc folder.
# The prefix is absolute (/usr for the .deb, / for the archive), so join by hand.
set(root "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}")
cmake_path(NORMAL_PATH root)
set(doc "${root}/${CPACK_HELLO_DOC_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/tree.cmake)

# Installed as the dynamic program; the generators that carry the static
# one get it here, stripped as CPack strips the other.
list(FIND CPACK_HELLO_STATIC_GENERATORS "${CPACK_GENERATOR}" static)
if(static GREATER -1)
  if(NOT EXISTS "${CPACK_HELLO_STATIC_PROGRAM}")
    message(FATAL_ERROR "${CPACK_GENERATOR} carries the static program, which is not built: "
                        "configure with -DHELLO_PACKAGE_STATIC=ON (the package preset does)")
  endif()
  set(program "${root}/bin/${CPACK_HELLO_PROGRAM_NAME}")
  file(COPY_FILE "${CPACK_HELLO_STATIC_PROGRAM}" "${program}")
  execute_process(COMMAND "${CPACK_HELLO_STRIP}" "${program}" COMMAND_ERROR_IS_FATAL ANY)
endif()

# Debian wants these compressed at the highest level, without the name and
# time stamp that would make two builds of the same file differ.
function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(GLOB_RECURSE pages LIST_DIRECTORIES false "${root}/share/man/man[1-9]/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "no manual page staged under ${root}")
endif()
foreach(page IN LISTS pages)
  compress("${page}")
endforeach()

# file(COPY), as file(INSTALL) would add the DESTDIR the .deb is staged with.
set(mode FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${CPACK_HELLO_DOC_FILES} DESTINATION "${doc}" ${mode})
set(compressed ${CPACK_HELLO_COMPRESSED_DOC_FILES})
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND compressed ${CPACK_HELLO_DEB_COMPRESSED_DOC_FILES})
endif()
foreach(file IN LISTS compressed)
  file(COPY "${file}" DESTINATION "${doc}" ${mode})
  cmake_path(GET file FILENAME name)
  compress("${doc}/${name}")
endforeach()

# Stripping leaves the compiler's version notes, which nothing at run time reads.
if(CPACK_HELLO_OBJCOPY)
  file(GLOB programs LIST_DIRECTORIES false "${root}/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_HELLO_OBJCOPY}" --remove-section=.comment "${program}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

hello_normalise_tree("${CPACK_TEMPORARY_DIRECTORY}")

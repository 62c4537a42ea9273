# Included before each generator, once the time stamp is known: the source
# release NAME-VERSION.tar.gz in the package folder, every member under
# NAME-VERSION/. It holds the files git tracks, as they are in the tree, or,
# in a tree without .git (an unpacked release), every file but build/; so a
# release unpacked and built again gives the same release, and the same
# packages. Each generator makes it anew, the same bytes each time.
include(${CMAKE_CURRENT_LIST_DIR}/tree.cmake)
set(source "${CPACK_HELLO_SOURCE_DIR}")
set(name "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}")

include(${CMAKE_CURRENT_LIST_DIR}/checkout.cmake)
hello_checkout("${source}")

if(hello_in_git)
  execute_process(COMMAND "${HELLO_GIT}" -C "${source}" ls-files
                  OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" files "${listed}")
else()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${source}" "${source}/*")
  list(FILTER files EXCLUDE REGEX "^(build|\\.git)(/|$)")
endif()

set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/source")
file(REMOVE_RECURSE "${work}")
foreach(file IN LISTS files)
  # Removed from the tree, not yet from git's index.
  if(NOT EXISTS "${source}/${file}")
    continue()
  endif()
  cmake_path(GET file PARENT_PATH dir)
  file(MAKE_DIRECTORY "${work}/${name}/${dir}")
  file(COPY_FILE "${source}/${file}" "${work}/${name}/${file}")
endforeach()
hello_normalise_tree("${work}")
execute_process(COMMAND tar --sort=name --format=ustar --owner=root:0 --group=root:0
                        --mtime=@$ENV{SOURCE_DATE_EPOCH} -C "${work}" -cf - "${name}"
                COMMAND gzip -9n
                OUTPUT_FILE "${CPACK_PACKAGE_DIRECTORY}/${name}.tar.gz" COMMAND_ERROR_IS_FATAL ANY)

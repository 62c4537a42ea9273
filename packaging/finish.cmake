# Run by CPack on each package it made, before it copies them to the package
# folder. CPack's own archives still depend on the filesystem the tree was
# staged on: the .deb's Installed-Size adds up the sizes of directories
# (4096 bytes each on ext4, 60 to 80 on tmpfs), and the .tar.gz lists its
# members in the order the filesystem returns them. Both are mended here
# with Debian's and GNU's tools, which sort and count the same way anywhere.
include(${CMAKE_CURRENT_LIST_DIR}/tree.cmake)
set(epoch "$ENV{SOURCE_DATE_EPOCH}")

# The tree as dpkg-gencontrol measures it: each file in whole KiB, rounded
# up, and one KiB for each directory.
function(installed_size dir out)
  set(size 1)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${dir}/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}")
      math(EXPR size "${size} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  set(${out} ${size} PARENT_SCOPE)
endfunction()

function(mend_deb package)
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/mend")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/tree")
  execute_process(COMMAND dpkg-deb --fsys-tarfile "${package}"
                  COMMAND tar -xpf - -C "${work}/tree" COMMAND_ERROR_IS_FATAL ANY)
  installed_size("${work}/tree" size)
  execute_process(COMMAND dpkg-deb --control "${package}" "${work}/tree/DEBIAN"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${work}/tree/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  file(WRITE "${work}/tree/DEBIAN/control" "${control}")
  hello_normalise_tree("${work}/tree")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build "${work}/tree" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(repack_tarball package)
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/repack")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND tar -xpzf "${package}" -C "${work}" COMMAND_ERROR_IS_FATAL ANY)
  hello_normalise_tree("${work}")
  execute_process(COMMAND tar --sort=name --format=ustar --owner=root:0 --group=root:0
                          --mtime=@${epoch} -C "${work}" -cf - "${CPACK_PACKAGE_FILE_NAME}"
                  COMMAND gzip -9n
                  OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    mend_deb("${package}")
  elseif(package MATCHES "\\.tar\\.gz$")
    repack_tarball("${package}")
  endif()
endforeach()

# SHA256SUMS covers this version's packages and source release in the
# package folder, where this run's packages are not yet copied: their sums
# are taken where they are now.
set(names "")
set(prefix "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}")
file(GLOB made LIST_DIRECTORIES false RELATIVE "${CPACK_PACKAGE_DIRECTORY}"
     "${prefix}[-_]${CPACK_PACKAGE_VERSION}[-_]*" "${prefix}-${CPACK_PACKAGE_VERSION}.tar.gz")
foreach(name IN LISTS made)
  set(path_${name} "${CPACK_PACKAGE_DIRECTORY}/${name}")
  list(APPEND names "${name}")
endforeach()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  cmake_path(GET package FILENAME name)
  set(path_${name} "${package}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  cmake_path(GET path_${name} PARENT_PATH dir)
  execute_process(COMMAND sha256sum -- "${name}" WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE sum COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND sums "${sum}")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")

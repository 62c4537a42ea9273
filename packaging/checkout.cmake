# Whether the source folder is a git checkout of its own, not a tree unpacked
# inside another one: the source release then takes its list of files from
# git. A checkout that git cannot read (no git, another user's) stops the
# build rather than quietly give other bytes than its commit does. Sets
# HELLO_GIT and hello_in_git.
function(hello_checkout source)
  set(hello_in_git FALSE PARENT_SCOPE)
  find_program(HELLO_GIT git)
  set(failed 1)
  set(why "git is not installed (it is in the Debian package git)")
  if(HELLO_GIT)
    execute_process(COMMAND "${HELLO_GIT}" -C "${source}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_VARIABLE why)
  endif()
  if(failed)
    if(EXISTS "${source}/.git")
      string(STRIP "${why}" why)
      message(FATAL_ERROR "${source} is a git checkout, but ${why}.\nInstall git, or build as "
        "the checkout's owner.")
    endif()
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source}" source_real)
  if(top STREQUAL source_real)
    set(hello_in_git TRUE PARENT_SCOPE)
  endif()
endfunction()

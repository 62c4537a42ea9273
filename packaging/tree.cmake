# Whoever builds, with whatever umask, on whichever day: the packed tree
# gets the same modes and time stamps.
function(hello_normalise_tree dir)
  execute_process(COMMAND chmod -R u=rwX,go=rX "${dir}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find "${dir}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Run by CPack between its install into the staging folder and the packing
# (CPACK_PRE_BUILD_SCRIPTS): every staged file and folder, and the archive
# itself, get one date, so that two builds of a commit give the same archive. The date is the
# caller's SOURCE_DATE_EPOCH, else the time of the source tree's last commit,
# else (a tree without git) the time of its CMakeLists.txt.
set(lanewire_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(lanewire_epoch STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_LANEWIRE_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE lanewire_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE lanewire_git ERROR_QUIET)
  if(NOT lanewire_git EQUAL 0)
    file(TIMESTAMP "${CPACK_LANEWIRE_SOURCE_DIR}/CMakeLists.txt" lanewire_epoch "%s" UTC)
  endif()
endif()
if(NOT lanewire_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${lanewire_epoch}', not a number of seconds")
endif()
# The packing runs in this process: its gzip header takes the date from here.
set(ENV{SOURCE_DATE_EPOCH} "${lanewire_epoch}")
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@${lanewire_epoch}" {} +
  COMMAND_ERROR_IS_FATAL ANY)

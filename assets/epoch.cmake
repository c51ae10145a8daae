# Records the modification time that every asset of the store carries, in
# seconds since 1970, in OUTPUT; the file is rewritten only when the time
# changes, so that an unchanged time does not regenerate the store.
#
# The time is SOURCE_DATE_EPOCH when set, else the committer time of the
# checked-out commit (the same in full and shallow clones), else FALLBACK
# outside a git checkout. Never the clock of the build machine.
#
#   cmake -DSOURCE_DIR=... -DGIT=... -DFALLBACK=... -DOUTPUT=... -P epoch.cmake

set(epoch "")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
elseif(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(STATUS "assets: no SOURCE_DATE_EPOCH and no git commit time; "
                 "the assets carry the fixed time ${FALLBACK}")
  set(epoch "${FALLBACK}")
endif()

file(WRITE "${OUTPUT}.tmp" "${epoch}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

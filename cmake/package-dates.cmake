# Run by cpack on the staged files before it archives them: every file and
# folder gets the date of SOURCE_DATE_EPOCH (the release script passes the
# commit's), or 1980-01-01, the first date a ZIP archive can hold.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  set(epoch 315532800)
endif()
execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d @${epoch} {} +
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot date the staged files in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()

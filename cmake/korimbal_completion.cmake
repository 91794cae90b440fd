# cmake -P: writes OUTPUT, the bash completion, from PROGRAM --bash-completion.
execute_process(COMMAND "${PROGRAM}" --bash-completion OUTPUT_FILE "${OUTPUT}.part" RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "${PROGRAM} --bash-completion failed: ${failed}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")

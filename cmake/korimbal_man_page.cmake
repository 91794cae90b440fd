# cmake -P: writes the manual OUTPUT with HELP2MAN from PROGRAM's --help,
# with one section per subcommand holding that subcommand's --help, so the
# page lists every option the program takes. The page names the release
# VERSION, not the revision, which would date it at every commit.
function(run_program)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} OUTPUT_VARIABLE out RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} failed: ${failed}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run_program(--help)
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${out}")
string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" names "${listing}")

# roff: a backslash is \e, a minus \-, and a line that begins with . or ' is text.
set(include "[SUBCOMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  run_program(${name} --help)
  string(REPLACE "\\" "\\e" out "${out}")
  string(REPLACE "-" "\\-" out "${out}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" out "${out}")
  string(APPEND include ".SS \"korimbal ${name}\"\n.nf\n${out}.fi\n")
endforeach()
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/korimbal.h2m" "${include}")

execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
    "--name=music transcription with the korimbal library" "--version-string=${VERSION}"
    "--include=${dir}/korimbal.h2m" "--output=${OUTPUT}" "${PROGRAM}"
  RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "help2man failed: ${failed}")
endif()

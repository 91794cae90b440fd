# cmake -P, at every build: writes OUTPUT, a C++ source that defines
# korimbal::cli::SourceRevision(), from `git describe` of SOURCE_DIR, or
# "unknown" when SOURCE_DIR is not a git work tree of its own (a tarball,
# perhaps unpacked inside another repository). The file is rewritten only
# when the revision changes, so a build without changes recompiles nothing.
set(revision "unknown")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
        OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
        ERROR_QUIET)
      if(NOT failed AND described MATCHES "^[A-Za-z0-9._+-]+$")
        set(revision "${described}")
      endif()
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [=[
// Written by cmake/korimbal_revision.cmake at build time.
#include "version.h"

const char* korimbal::cli::SourceRevision() { return "@revision@"; }
]=] @ONLY)

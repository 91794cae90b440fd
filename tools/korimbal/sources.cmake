# The command line's sources but main() and the versions (version.cpp and
# the revision, tools/CMakeLists.txt), beside this file: the program and the
# Python package's `korimbal` command build the same run from them.
set(KORIMBAL_COMMAND_LINE_SOURCES
  command_line.cpp
  commands.cpp
  completion.cpp
  progress.cpp
  scoring.cpp
  synthesis.cpp
  transcribe_command.cpp
)
list(TRANSFORM KORIMBAL_COMMAND_LINE_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")

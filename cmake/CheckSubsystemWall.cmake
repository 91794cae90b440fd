# The subsystem wall, run as a test: no file of src/<a>/ includes a header of
# src/<b>/ other than src/core/, and the engine, the tools and the Python
# bindings reach the library through korimbal.h only, as any host does.
# Usage: cmake -DSOURCE_DIR=<project root> -P CheckSubsystemWall.cmake
cmake_minimum_required(VERSION 3.25)
set(violations "")
file(GLOB_RECURSE library_files "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
foreach(path IN LISTS library_files)
  file(RELATIVE_PATH relative "${SOURCE_DIR}/src" "${path}")
  string(REGEX REPLACE "/.*" "" subsystem "${relative}")
  file(STRINGS "${path}" includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
    if(NOT target STREQUAL subsystem AND NOT target STREQUAL "core")
      list(APPEND violations "src/${relative}: ${line}")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE host_files "${SOURCE_DIR}/transcription/*.cpp" "${SOURCE_DIR}/transcription/*.h"
     "${SOURCE_DIR}/tools/*.cpp" "${SOURCE_DIR}/tools/*.h"
     "${SOURCE_DIR}/python/src/*.cpp" "${SOURCE_DIR}/python/src/*.h")
file(GLOB library_folders RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*")
foreach(path IN LISTS host_files)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${path}")
  file(STRINGS "${path}" includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
    if(target IN_LIST library_folders)
      list(APPEND violations "${relative}: ${line} (hosts see only korimbal.h)")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes across the subsystem wall:\n  ${text}")
endif()
message(STATUS "The subsystem wall holds")

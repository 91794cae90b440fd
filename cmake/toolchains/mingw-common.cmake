# Shared part of the MinGW-w64 toolchain files; KORIMBAL_MINGW_TRIPLET names
# the target. The posix thread model gives std::thread to the tests; every
# program and the DLL link libgcc, libstdc++ and winpthread statically, so
# they need nothing but system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
if(KORIMBAL_MINGW_TRIPLET MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

set(CMAKE_C_COMPILER ${KORIMBAL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORIMBAL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORIMBAL_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KORIMBAL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(KORIMBAL_WINE wine)
if(KORIMBAL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KORIMBAL_WINE}")
endif()

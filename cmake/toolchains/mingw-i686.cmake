# Cross-compiling korimbal.dll for 32-bit Windows with Debian's MinGW-w64;
# tests run under wine (wine32).
set(KORIMBAL_MINGW_TRIPLET i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

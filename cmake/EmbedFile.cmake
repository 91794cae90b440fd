# Writes OUTPUT, a C++ source that defines the bytes of INPUT as
#   const std::uint8_t NAME[]; const std::size_t NAME_SIZE;
# in namespace korimbal::transcription.
# Usage: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedFile.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.new" "// Written by cmake/EmbedFile.cmake from ${INPUT}: do not edit.
#include <cstddef>
#include <cstdint>

namespace korimbal::transcription {

extern const std::uint8_t ${NAME}[] = {
  ${bytes}
};
extern const std::size_t ${NAME}_SIZE = ${size};

}  // namespace korimbal::transcription
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

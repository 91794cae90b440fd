# KORIMBAL_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first report; =thread with
# ThreadSanitizer. GCC's "undefined" leaves out the conversion of a double
# that an integer cannot hold (NaN, or beyond its range), which clang's
# includes: it is asked for by name.
if(KORIMBAL_SANITIZE STREQUAL "address")
  set(_korimbal_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
elseif(KORIMBAL_SANITIZE STREQUAL "thread")
  set(_korimbal_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KORIMBAL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORIMBAL_SANITIZE must be '', 'address' or 'thread'")
endif()
# clang also checks implicit conversions that cut an integer short and
# change its value (-Wconversion refuses them in our code at compile time;
# this sees those of the templates we instantiate). Its sign-change check
# does not fit: bytes pass between char and unsigned char everywhere.
if(KORIMBAL_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND _korimbal_san -fsanitize=implicit-integer-truncation)
endif()
if(DEFINED _korimbal_san)
  add_compile_options(${_korimbal_san})
  add_link_options(${_korimbal_san})
endif()

# KORIMBAL_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first report; =thread with
# ThreadSanitizer.
if(KORIMBAL_SANITIZE STREQUAL "address")
  set(_korimbal_san -fsanitize=address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
elseif(KORIMBAL_SANITIZE STREQUAL "thread")
  set(_korimbal_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KORIMBAL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORIMBAL_SANITIZE must be '', 'address' or 'thread'")
endif()
if(DEFINED _korimbal_san)
  add_compile_options(${_korimbal_san})
  add_link_options(${_korimbal_san})
endif()

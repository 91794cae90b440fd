# Warning set of the project's own code: korimbal_warnings(<target>).
function(korimbal_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(KORIMBAL_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
    if(KORIMBAL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# Results are defined to the last bit: no contraction of a*b+c into a fused
# multiply-add, and no fast-math anywhere in the project.
if(NOT MSVC)
  add_compile_options(-ffp-contract=off -fno-fast-math)
  # 32-bit x86 must compute doubles in SSE2 registers: the x87 unit's 80-bit
  # intermediates would change results.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    add_compile_options(-msse2 -mfpmath=sse)
  endif()
endif()

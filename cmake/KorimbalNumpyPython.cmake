# Debian's python3-numpy serves Debian's interpreter, which need not be the
# first python3 on PATH: Python_EXECUTABLE becomes the first candidate that
# imports NumPy, unless it is given.
macro(korimbal_numpy_python)
  if(NOT DEFINED Python_EXECUTABLE)
    find_program(KORIMBAL_PATH_PYTHON NAMES python3)
    foreach(candidate IN ITEMS "${KORIMBAL_PATH_PYTHON}" /usr/bin/python3)
      if(candidate AND EXISTS "${candidate}")
        execute_process(COMMAND "${candidate}" -c "import numpy"
          RESULT_VARIABLE numpy_missing OUTPUT_QUIET ERROR_QUIET)
        if(numpy_missing EQUAL 0)
          set(Python_EXECUTABLE "${candidate}" CACHE FILEPATH "Interpreter of the korimbal Python module")
          break()
        endif()
      endif()
    endforeach()
  endif()
endmacro()

# cmake -DOUTPUT=FILE -P WriteOutput.cmake -- PROGRAM ARGS...
# Runs the program and writes its standard output to FILE: a build step that needs a
# redirection, which build commands do not have.
set(command)
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
execute_process(COMMAND ${command} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${command}: ${rc}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

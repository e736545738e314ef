# What the package checks share: a step that must succeed, and the README's program.

# Runs a command; its output is left in step_output. Any failure ends the check.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# Writes the C++ program under the README's "Using the library" to FILE.
function(write_readme_program readme file)
  file(READ ${readme} text)
  string(FIND "${text}" "## Using the library" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README: no section \"Using the library\"")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "```cpp\n" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "README: no C++ program under \"Using the library\"")
  endif()
  math(EXPR begin "${begin} + 7")
  string(SUBSTRING "${text}" ${begin} -1 text)
  string(FIND "${text}" "```" end)
  string(SUBSTRING "${text}" 0 ${end} program)
  file(WRITE ${file} "${program}")
endfunction()

# A CMake project in DIR that builds DIR/main.cpp against the installed package.
function(write_readme_project dir)
  file(WRITE ${dir}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.22)\nproject(Readme LANGUAGES CXX)\nset(CMAKE_CXX_STANDARD 20)\n"
    "find_package(OndrelXB 0.1 REQUIRED)\nadd_executable(hello main.cpp)\n"
    "target_compile_options(hello PRIVATE -Wall -Wextra -Werror)\n"
    "target_link_libraries(hello PRIVATE ondrelxb::ondrelxb)\n")
endfunction()

# Installs the build into WORK_DIR/prefix, builds the consumer against it and runs it
# against the simulated server XBSIM.
file(REMOVE_RECURSE ${WORK_DIR})
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=${CONFIG})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${WORK_DIR}/build/consumer ${XBSIM})

# The examples and the README's hello world, built the same way against the installed package.
step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/../../examples -B ${WORK_DIR}/examples -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=${CONFIG})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
file(READ ${SOURCE_DIR}/../../README.md readme)
string(FIND "${readme}" "## Using the library" at)
string(SUBSTRING "${readme}" ${at} -1 readme)
string(FIND "${readme}" "```cpp\n" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "README: no C++ program under \"Using the library\"")
endif()
math(EXPR begin "${begin} + 7")
string(SUBSTRING "${readme}" ${begin} -1 readme)
string(FIND "${readme}" "```" end)
string(SUBSTRING "${readme}" 0 ${end} program)
file(WRITE ${WORK_DIR}/readme/main.cpp "${program}")
file(WRITE ${WORK_DIR}/readme/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.22)\nproject(Readme LANGUAGES CXX)\nset(CMAKE_CXX_STANDARD 20)\n"
  "find_package(OndrelXB 0.1 REQUIRED)\nadd_executable(hello main.cpp)\n"
  "target_compile_options(hello PRIVATE -Wall -Wextra -Werror)\n"
  "target_link_libraries(hello PRIVATE ondrelxb::ondrelxb)\n")
step(${CMAKE_COMMAND} -S ${WORK_DIR}/readme -B ${WORK_DIR}/readme/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=${CONFIG})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/readme/build)

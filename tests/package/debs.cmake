# Makes the Debian packages from the build, unpacks them into a scratch root with dpkg -x,
# runs the unpacked xbclient, and builds the README's program against the unpacked -dev
# both with CMake and with pkg-config.
# -D: BUILD_DIR WORK_DIR CONFIG GENERATOR VERSION CPACK CXX PKG_CONFIG README BROWSER
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)
file(REMOVE_RECURSE ${WORK_DIR})

# gzip rather than xz: the same files, packed in a third of the time.
step(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -C ${CONFIG} -B ${WORK_DIR}/debs
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip)
set(expected ondrelxb-dev xbclient xbsim)
if(BROWSER)
  list(APPEND expected ondrelxb-browser)
endif()
file(GLOB debs ${WORK_DIR}/debs/*.deb)
list(LENGTH debs count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  message(FATAL_ERROR "packages made: ${debs}; wanted: ${expected}")
endif()

# Each package by name: its version and the dependencies a user's machine needs.
set(needs_ondrelxb-dev "libpugixml-dev" "libssl-dev")
set(needs_xbclient "libssl3" "libpugixml1v5" "libstdc\\+\\+6")
set(needs_xbsim "libssl3" "libpugixml1v5")
set(needs_ondrelxb-browser "libqt6widgets6" "libqt6charts6" "qt6-qpa-plugins" "libqt6svg6")
set(root ${WORK_DIR}/root)
foreach(package ${expected})
  set(deb ${WORK_DIR}/debs/${package}_${VERSION}-1_)
  file(GLOB deb ${deb}*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no package ${package} ${VERSION}-1 among ${debs}")
  endif()
  step(dpkg-deb --field ${deb} Depends)
  foreach(need ${needs_${package}})
    if(NOT step_output MATCHES "(^|, )${need}( |,|\n)")
      message(FATAL_ERROR "${package} does not depend on ${need}: ${step_output}")
    endif()
  endforeach()
  step(dpkg -x ${deb} ${root})
  if(NOT EXISTS ${root}/usr/share/doc/${package}/copyright OR NOT EXISTS ${root}/usr/share/doc/${package}/changelog.Debian.gz)
    message(FATAL_ERROR "${package} lacks its copyright file or changelog")
  endif()
endforeach()

step(${root}/usr/bin/xbclient --version)
if(NOT step_output STREQUAL "xbclient ${VERSION}\n")
  message(FATAL_ERROR "xbclient --version printed \"${step_output}\"")
endif()
step(gzip -dc ${root}/usr/share/man/man1/xbclient.1.gz)
if(NOT step_output MATCHES "^\\.TH XBCLIENT 1 \"\" \"xbclient ${VERSION}\"")
  message(FATAL_ERROR "xbclient's manual page does not begin with its title and version")
endif()
# The completion is found where bash-completion looks for it, and loads.
step(bash --norc --noprofile -c
  "source ${root}/usr/share/bash-completion/completions/xbclient && complete -p xbclient")
if(NOT step_output STREQUAL "complete -F _xbclient xbclient\n")
  message(FATAL_ERROR "the installed completion registers \"${step_output}\"")
endif()
if(BROWSER)
  foreach(file usr/share/applications/ondrelxb-browser.desktop usr/share/icons/hicolor/scalable/apps/ondrelxb-browser.svg
      usr/share/man/man1/ondrelxb-browser.1.gz)
    if(NOT EXISTS ${root}/${file})
      message(FATAL_ERROR "ondrelxb-browser lacks ${file}")
    endif()
  endforeach()
endif()

set(readme ${WORK_DIR}/readme)
write_readme_program(${README} ${readme}/main.cpp)
write_readme_project(${readme})
step(${CMAKE_COMMAND} -S ${readme} -B ${readme}/cmake -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_CXX_COMPILER=${CXX})
step(${CMAKE_COMMAND} --build ${readme}/cmake)

# pkg-config finds the unpacked tree from where its file lies, as if it were /usr.
file(GLOB_RECURSE pc ${root}/usr/lib/ondrelxb.pc)
get_filename_component(pc_dir "${pc}" DIRECTORY)
step(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --static --cflags --libs ondrelxb)
separate_arguments(flags UNIX_COMMAND "${step_output}")
set(own_dirs 0)
foreach(flag ${flags})
  if(flag MATCHES "^-[IL](.*)")
    file(REAL_PATH ${CMAKE_MATCH_1} dir)
    string(FIND "${dir}" "${root}/usr/" at)
    if(at EQUAL 0)
      math(EXPR own_dirs "${own_dirs} + 1")
    endif()
  endif()
endforeach()
if(NOT own_dirs EQUAL 3)  # the two include directories and the library directory
  message(FATAL_ERROR "pkg-config's flags do not point into ${root}: ${flags}")
endif()
step(${CXX} -std=c++20 -Wall -Wextra -Werror ${readme}/main.cpp ${flags} -o ${readme}/hello-pkg-config)

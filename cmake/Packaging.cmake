# Debian packages made by CPack from the install rules: ondrelxb-dev, xbclient, xbsim and
# ondrelxb-browser, one install component each (dev, xbclient, xbsim, browser).
# `cpack` in a build tree makes them; scripts/package makes the release ones.
set(ONDRELXB_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ONDRELXB_PACKAGING_BINARY_DIR ${PROJECT_BINARY_DIR}/packaging)
set(ONDRELXB_MAINTAINER "Seed a9f76e56 maintainers <maintainers@users.noreply.c-seed-a9f76e56.example>")

# The library's install rules name no component: what names none is development files.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME dev)

find_program(ONDRELXB_GZIP gzip REQUIRED)

# FILE.gz beside FILE, compressed as Debian ships documentation: best, without a time stamp.
function(ondrelxb_gzip file)
  execute_process(COMMAND ${ONDRELXB_GZIP} -9nc ${file} OUTPUT_FILE ${file}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${rc}")
  endif()
endfunction()

# packaging/NAME.1.in with the project's version, installed as a section 1 manual page.
function(ondrelxb_install_man_page name component)
  set(page ${ONDRELXB_PACKAGING_BINARY_DIR}/${name}.1)
  configure_file(${ONDRELXB_PACKAGING_DIR}/${name}.1.in ${page} @ONLY)
  ondrelxb_gzip(${page})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# The pkg-config file finds the headers and libraries from where it lies, so a tree
# unpacked anywhere (dpkg -x) works as well as /usr.
function(ondrelxb_install_pkg_config)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(ONDRELXB_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
    set(ONDRELXB_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
    set(ONDRELXB_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
  else()
    file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(ONDRELXB_PC_PREFIX "\${pcfiledir}/${up}")
    set(ONDRELXB_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(ONDRELXB_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file(${ONDRELXB_PACKAGING_DIR}/ondrelxb.pc.in ${ONDRELXB_PACKAGING_BINARY_DIR}/ondrelxb.pc @ONLY)
  install(FILES ${ONDRELXB_PACKAGING_BINARY_DIR}/ondrelxb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endfunction()

# Every package carries its copyright file and a Debian changelog.
function(ondrelxb_install_package_docs component package)
  set(PACKAGE ${package})
  set(VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  set(MAINTAINER ${ONDRELXB_MAINTAINER})
  set(changelog ${ONDRELXB_PACKAGING_BINARY_DIR}/${package}/changelog.Debian)
  configure_file(${ONDRELXB_PACKAGING_DIR}/changelog.in ${changelog} @ONLY)
  ondrelxb_gzip(${changelog})
  install(FILES ${ONDRELXB_PACKAGING_DIR}/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# Called once every install rule is known: a package for each program that is built.
function(ondrelxb_debian_packages)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(components dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ondrelxb-dev)
  set(CPACK_DEBIAN_XBCLIENT_PACKAGE_NAME xbclient)
  set(CPACK_DEBIAN_XBSIM_PACKAGE_NAME xbsim)
  set(CPACK_DEBIAN_BROWSER_PACKAGE_NAME ondrelxb-browser)
  foreach(program xbclient xbsim browser)
    set(target ${program})
    if(program STREQUAL "browser")
      set(target ondrelxb-browser)
    endif()
    if(TARGET ${target})
      list(APPEND components ${program})
    endif()
  endforeach()
  foreach(component ${components})
    string(TOUPPER ${component} upper)
    ondrelxb_install_package_docs(${component} ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  endforeach()
  ondrelxb_install_pkg_config()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${components})
  set(CPACK_PACKAGE_CONTACT ${ONDRELXB_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ONDRELXB_MAINTAINER})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  # Static libraries only: a program built on them links pugixml and OpenSSL itself.
  set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libpugixml-dev, libssl-dev")
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake, pkgconf")
  set(CPACK_DEBIAN_DEV_DESCRIPTION [=[C++20 client library for a message server (development files)
The library speaks an xmlBlaster server's SOCKET protocol over TCP or TLS:
login, publish, get, subscribe, erase and the administrative queries, with a
small C++ layer (xb::Client) over the protocol handler.
.
This package holds the headers, the static libraries, a CMake package
(find_package(OndrelXB)) and a pkg-config file (ondrelxb).]=])

  set(CPACK_DEBIAN_XBCLIENT_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_XBCLIENT_DESCRIPTION [=[console client for a message server
xbclient logs in to an xmlBlaster server over its SOCKET protocol and runs one
command: get, publish, subscribe, erase or peek at a topic, show the
administrative view once or live (top), end a session, or measure latency and
throughput. Output is text or JSON; exit codes suit scripts.]=])

  set(CPACK_DEBIAN_XBSIM_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_XBSIM_DESCRIPTION [=[simulated message server for tests and demos
xbsim speaks an xmlBlaster server's SOCKET protocol on loopback only, with a
seeded administrative model, TLS, sessions kept across reconnects and fault
injection (late, missing or broken replies, closed connections, a slow link).]=])

  set(CPACK_DEBIAN_BROWSER_PACKAGE_SECTION net)
  # Plugins, which no library link shows: the window's platform, and the SVG icons' engine.
  set(CPACK_DEBIAN_BROWSER_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
  set(CPACK_DEBIAN_BROWSER_DESCRIPTION [=[desktop administration browser for message servers
The browser logs in to one or more xmlBlaster servers over their SOCKET
protocol and shows each server's node values, clients with their sessions,
topics and subscriptions, with a live console of sortable tables and charts.]=])

  include(CPack)
endfunction()

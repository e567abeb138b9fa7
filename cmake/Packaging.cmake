# SPDX-License-Identifier: MIT
# Debian packages built by `cpack -G DEB` from the same install rules as
# `cmake --install`: one package per install component, named as the
# component is.
#
#   package (component)   what it holds
#   tracmeld              the command in /usr/bin and its manual page
#   libtracmeld1          the shared library libtracmeld.so.1
#   libtracmeld-dev       the header, the static library, the link
#                         libtracmeld.so, tracmeld.pc and the CMake package
#   python3-tracmeld      the Python module, where pybind11 is found (python/)
#
# Every package declared here also gets /usr/share/doc/PACKAGE/copyright (in
# Debian's machine-readable form, made from LICENSE) and changelog.gz (made
# from CHANGELOG.md), and takes its version from project(VERSION).
#
# Adding a package, python3-tracmeld for example:
#
# 1. Give its install rules the package's name as their component, wherever
#    they are:
#        install(TARGETS tracmeld_python LIBRARY DESTINATION ... COMPONENT python3-tracmeld)
#    A rule without COMPONENT belongs to no package, and the package test
#    (tests/system/install_test.sh) fails, naming the file.
# 2. Declare the package below, beside the others, with tracmeld_debian_package(),
#    and add what only it needs as CPACK_DEBIAN_<PACKAGE>_* or
#    CPACK_COMPONENT_<PACKAGE>_* settings (PACKAGE in capitals, hyphens kept:
#    CPACK_COMPONENT_PYTHON3-TRACMELD_DEPENDS):
#        tracmeld_debian_package(python3-tracmeld SECTION python
#            SUMMARY "..." DESCRIPTION "...")
#    - sections: libs for a library, libdevel for its -dev package, python for
#      a Python module, sound for a command; every package's priority is
#      optional.
#    - a package of the same build that another one needs:
#      CPACK_COMPONENT_PYTHON3-TRACMELD_DEPENDS libtracmeld1 gives
#      "Depends: libtracmeld1 (= VERSION)" (CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS
#      is on). dpkg-shlibdeps stops at a library of the same build that no
#      installed package holds: for a program or module linked against
#      libtracmeld.so.1, also add the build directory that holds it to
#      CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS.
#    - dependencies on other Debian packages: CPACK_DEBIAN_<PACKAGE>_PACKAGE_DEPENDS
#      (python3 (>= 3.11), say); dpkg-shlibdeps adds those of the binaries.
#    - a shared library: nothing more. cmake/debian/ldconfig_trigger.cmake
#      replaces the maintainer scripts that cpack writes to call ldconfig with
#      the ldconfig trigger, and CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS (on)
#      writes the package's shlibs file. The package name follows the SONAME
#      (libtracmeld.so.1: libtracmeld1).
# 3. Build: the package test then runs lintian on the new .deb, installs every
#    .deb together and compares their files with `cmake --install`; the
#    version test checks the new package's Version and changelog.
#
# Every CPACK_ setting goes in this file, before include(CPack) at its end:
# cpack sees only what is set by then.

set(TRACMELD_PACKAGE_MAINTAINER "tracmeld maintainers <maintainers@tracmeld.invalid>"
    CACHE STRING "Maintainer field of the Debian packages: Full Name <address>")
# Debian wants a name and a mail address here, and the changelog's trailer
# lines repeat it. The default names no one who reads mail (.invalid never
# resolves): set the cache entry to a real one for packages that are handed out.
if(NOT TRACMELD_PACKAGE_MAINTAINER MATCHES "^[^<>@\n]*[^<>@ \n] <[^<>@ \n]+@[^<>@ \n]+\\.[^<>@ \n]+>$")
    message(FATAL_ERROR "TRACMELD_PACKAGE_MAINTAINER must read \"Full Name <address@domain.example>\", "
                        "not \"${TRACMELD_PACKAGE_MAINTAINER}\"")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(TRACMELD_GZIP gzip REQUIRED)

# The files every package carries in /usr/share/doc/PACKAGE/, built once.
set(TRACMELD_DEBIAN_DOC_DIR ${PROJECT_BINARY_DIR}/debian)
set(tracmeld_debian_docs ${CMAKE_CURRENT_LIST_DIR}/debian/debian_docs.py)
add_custom_command(
    OUTPUT ${TRACMELD_DEBIAN_DOC_DIR}/copyright
    COMMAND ${Python3_EXECUTABLE} ${tracmeld_debian_docs} copyright
            ${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${PROJECT_SOURCE_DIR}/LICENSE
            ${TRACMELD_DEBIAN_DOC_DIR}/copyright
    DEPENDS ${tracmeld_debian_docs} ${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
            ${PROJECT_SOURCE_DIR}/LICENSE
    COMMENT "Writing the Debian copyright file from LICENSE"
    VERBATIM)
add_custom_command(
    OUTPUT ${TRACMELD_DEBIAN_DOC_DIR}/changelog.gz
    COMMAND ${Python3_EXECUTABLE} ${tracmeld_debian_docs} changelog
            ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_NAME} ${PROJECT_VERSION}
            ${TRACMELD_PACKAGE_MAINTAINER} ${TRACMELD_DEBIAN_DOC_DIR}/changelog
    COMMAND ${TRACMELD_GZIP} -9nf ${TRACMELD_DEBIAN_DOC_DIR}/changelog
    DEPENDS ${tracmeld_debian_docs} ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    COMMENT "Writing the Debian changelog from CHANGELOG.md"
    VERBATIM)
add_custom_target(debian-docs ALL
    DEPENDS ${TRACMELD_DEBIAN_DOC_DIR}/copyright ${TRACMELD_DEBIAN_DOC_DIR}/changelog.gz)

# tracmeld_manual_page(PAGE.in COMPONENT component)
# Configures the manual page PAGE.in (@PROJECT_VERSION@ in its .TH line) into
# build/doc/PAGE, compresses it as Debian wants (gzip -9n) and installs the
# compressed page into the section its name ends in.
function(tracmeld_manual_page template)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
    get_filename_component(page ${template} NAME_WLE)
    string(REGEX MATCH "[^.]+$" section ${page})
    set(plain ${PROJECT_BINARY_DIR}/doc/${page})
    configure_file(${template} ${plain} @ONLY)
    add_custom_command(
        OUTPUT ${plain}.gz
        COMMAND ${TRACMELD_GZIP} -9nkf ${plain}
        DEPENDS ${plain}
        COMMENT "Compressing the manual page ${page}"
        VERBATIM)
    add_custom_target(manual-page-${page} ALL DEPENDS ${plain}.gz)
    install(FILES ${plain}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${arg_COMPONENT})
endfunction()

# tracmeld_debian_package(NAME SECTION section SUMMARY line DESCRIPTION text)
# Declares the Debian package that install component NAME becomes: its name,
# section, description (a summary line of at most 80 characters, and the
# text below it), and its copyright and changelog files.
set(CPACK_COMPONENTS_ALL "")
function(tracmeld_debian_package name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SECTION;SUMMARY;DESCRIPTION" "")
    string(TOUPPER ${name} var)
    set(CPACK_DEBIAN_${var}_PACKAGE_NAME ${name} PARENT_SCOPE)
    set(CPACK_DEBIAN_${var}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
    set(CPACK_DEBIAN_${var}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}" PARENT_SCOPE)
    set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${name} PARENT_SCOPE)
    install(FILES ${TRACMELD_DEBIAN_DOC_DIR}/copyright ${TRACMELD_DEBIAN_DOC_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${name})
endfunction()

tracmeld_debian_package(tracmeld SECTION sound
    SUMMARY "convert Standard MIDI Files of format 1 into format 0"
    DESCRIPTION "tracmeld merges the tracks of a Standard MIDI File of format 1 into the\n\
one track of a format 0 file, in time order, for players and instruments\n\
that only take format 0. It can write running status and Note Off events\n\
as Note On with velocity 0, copies files that are already of format 0,\n\
and never leaves a damaged output file behind. tracmeld-batch converts\n\
every MIDI file below a folder at once, on every core, with a progress bar\n\
and a report.")

set(tracmeld_library_description "libtracmeld merges the tracks of a Standard MIDI File of format 1 into\n\
the one track of a format 0 file, in time order, over bytes in memory, with\n\
the same output byte for byte as the command tracmeld. Every call keeps its\n\
state to itself and prints nothing, so that programs may convert many files\n\
at once in threads.")
tracmeld_debian_package(libtracmeld1 SECTION libs
    SUMMARY "library to convert Standard MIDI Files of format 1 into format 0"
    DESCRIPTION "${tracmeld_library_description}\n\nThis package holds the shared library.")
tracmeld_debian_package(libtracmeld-dev SECTION libdevel
    SUMMARY "library to convert Standard MIDI Files of format 1 into format 0 (development)"
    DESCRIPTION "${tracmeld_library_description}\n\nThis package holds the header tracmeld/tracmeld.h, the static library,\n\
and what the C compiler, pkg-config and CMake's find_package(tracmeld) need\n\
to link against the shared library.")
set(CPACK_COMPONENT_LIBTRACMELD-DEV_DEPENDS libtracmeld1)

if(TRACMELD_PYTHON_MODULE)
    tracmeld_debian_package(python3-tracmeld SECTION python
        SUMMARY "Python module to convert Standard MIDI Files of format 1 into format 0"
        DESCRIPTION "The module tracmeld merges the tracks of a Standard MIDI File of format 1\n\
into the one track of a format 0 file, in time order, in memory\n\
(tracmeld.convert) or file to file (tracmeld.convert_file), with the same\n\
output byte for byte as the command tracmeld. Conversions run without the\n\
global interpreter lock, so threads convert at once; failures raise\n\
exceptions that carry the reason.")
    # The module is built for this interpreter's version (its file name says
    # cpython-3XY); the library is linked into it.
    math(EXPR tracmeld_python_next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON3-TRACMELD_PACKAGE_DEPENDS
        "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${tracmeld_python_next_minor})")
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tracmeld developers")
set(CPACK_PACKAGE_CONTACT "${TRACMELD_PACKAGE_MAINTAINER}")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY (nor project(DESCRIPTION)): cpack would
# put that one line above every package's own description.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on the shared libraries the binaries link against (the C and
# C++ runtimes), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shared library's package tells dpkg-shlibdeps of other packages what to
# depend on, and activates the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/ldconfig_trigger.cmake)
# The modes dpkg and lintian expect, whatever the umask of the one who packs:
# 0755 for directories, 0644 for control files.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/directory_modes.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

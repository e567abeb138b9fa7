# SPDX-License-Identifier: MIT
# Debian package built by `cpack -G DEB` from the same install rules as
# `cmake --install`: the program in /usr/bin and its manual page.

set(CPACK_PACKAGE_NAME tracmeld)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tracmeld maintainers")
set(TRACMELD_PACKAGE_MAINTAINER "tracmeld maintainers <maintainers@tracmeld.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TRACMELD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Standard MIDI Files of format 1 into format 0")
set(CPACK_PACKAGE_DESCRIPTION
    "tracmeld merges the tracks of a Standard MIDI File of format 1 into the\n\
one track of a format 0 file, in time order, for players and instruments\n\
that only take format 0. It can write running status and Note Off events\n\
as Note On with velocity 0, copies files that are already of format 0,\n\
and never leaves a damaged output file behind.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ runtime libraries the program links against, found by
# dpkg-shlibdeps in the built binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

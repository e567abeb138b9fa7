# SPDX-License-Identifier: MIT
# Installs the library as C and C++ programs find it: the header, the shared and
# static libraries, tracmeld.pc for pkg-config and a CMake package that gives
# find_package(tracmeld) the targets tracmeld::tracmeld and tracmeld::tracmeld_static.

include(CMakePackageConfigHelpers)

set(TRACMELD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tracmeld)

install(TARGETS tracmeld_shared EXPORT tracmeldTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libtracmeld1
        NAMELINK_COMPONENT libtracmeld-dev)
install(TARGETS tracmeld_static EXPORT tracmeldTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libtracmeld-dev)
install(FILES include/tracmeld/tracmeld.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tracmeld
    COMPONENT libtracmeld-dev)

install(EXPORT tracmeldTargets NAMESPACE tracmeld:: DESTINATION ${TRACMELD_CMAKE_DIR}
    COMPONENT libtracmeld-dev)
configure_package_config_file(cmake/tracmeldConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/tracmeldConfig.cmake INSTALL_DESTINATION ${TRACMELD_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tracmeldConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tracmeldConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/tracmeldConfigVersion.cmake
    DESTINATION ${TRACMELD_CMAKE_DIR} COMPONENT libtracmeld-dev)

# pkg-config: the paths are taken from where the .pc file lies, so an install under
# any prefix (cmake --install --prefix, the Debian package) finds its own files.
file(RELATIVE_PATH TRACMELD_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
set(TRACMELD_PC_PREFIX "\${pcfiledir}/${TRACMELD_PC_UP}")
set(TRACMELD_PC_URL "")
if(TRACMELD_REPOSITORY)
    set(TRACMELD_PC_URL "URL: ${TRACMELD_REPOSITORY}\n")
endif()
configure_file(cmake/tracmeld.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tracmeld.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tracmeld.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libtracmeld-dev)

# The library's manual page, man 3 tracmeld: each function, its errors and an example.
tracmeld_manual_page(doc/tracmeld.3.in COMPONENT libtracmeld-dev)

# SPDX-License-Identifier: MIT
# Run by cpack (CPACK_POST_BUILD_SCRIPTS) on the packages it has made. For a
# package with a shared library in /usr/lib, cpack writes a postinst and a
# postrm that do nothing but call ldconfig, where Debian asks for the ldconfig
# trigger instead (lintian: maintscript-calls-ldconfig). Such a package is
# unpacked, those two scripts are replaced by a triggers file, and it is
# packed again; every other package is left as it is.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
find_program(dpkg_deb dpkg-deb REQUIRED)

# True when script is one that cpack writes to call ldconfig on ACTION.
function(calls_only_ldconfig script action result)
    set(${result} FALSE PARENT_SCOPE)
    if(EXISTS "${script}")
        file(READ "${script}" text)
        string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
        if(text STREQUAL "#!/bin/sh set -e if [ \"$1\" = \"${action}\" ]; then ldconfig fi ")
            set(${result} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND ${dpkg_deb} --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    calls_only_ldconfig("${tree}/DEBIAN/postinst" configure postinst_ldconfig)
    calls_only_ldconfig("${tree}/DEBIAN/postrm" remove postrm_ldconfig)
    if(postinst_ldconfig AND postrm_ldconfig)
        file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
        file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
        file(CHMOD "${tree}/DEBIAN/triggers" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip --build "${tree}" "${deb}"
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        message(STATUS "ldconfig trigger instead of maintainer scripts: ${deb}")
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()

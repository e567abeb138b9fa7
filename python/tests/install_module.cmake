# SPDX-License-Identifier: MIT
# Installs the component python3-tracmeld afresh into PREFIX, as the tests of
# the module use it:  cmake -DBUILD_DIR=... -DPREFIX=... -P install_module.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(
    COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component python3-tracmeld
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install of python3-tracmeld failed: ${status}")
endif()

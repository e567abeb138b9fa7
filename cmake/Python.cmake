# SPDX-License-Identifier: MIT
# Whether the Python module (python/) is built, TRACMELD_PYTHON_MODULE: where
# pybind11 and Python's headers are found, and not in the sanitizer builds,
# whose runtimes python3 does not load. And where it is installed,
# TRACMELD_PYTHON_INSTALL_DIR, and where its tests install it. Whether the tests of
# the pip package run, TRACMELD_PYTHON_PACKAGE_TESTS, and where they put it.

set(TRACMELD_PYTHON_MODULE OFF)
set(tracmeld_python_missing "")
if(TRACMELD_BUILD_PYTHON)
    if(TRACMELD_SANITIZE OR TRACMELD_SANITIZE_THREAD OR TRACMELD_FUZZ)
        set(tracmeld_python_missing "a sanitizer build, whose runtimes python3 does not load")
    else()
        find_package(Python3 COMPONENTS Interpreter Development.Module)
        if(Python3_Development.Module_FOUND)
            find_package(pybind11 CONFIG QUIET)
        endif()
        if(NOT Python3_Development.Module_FOUND OR NOT pybind11_FOUND)
            set(tracmeld_python_missing
                "pybind11 or Python's headers not found (Debian: pybind11-dev, python3-dev)")
        else()
            set(TRACMELD_PYTHON_MODULE ON)
        endif()
    endif()
    if(NOT TRACMELD_PYTHON_MODULE)
        message(STATUS "The Python module is skipped: ${tracmeld_python_missing}")
    endif()
endif()

if(TRACMELD_PYTHON_MODULE)
    # The folder below the install prefix: the interpreter's platform library
    # folder for that prefix, in Debian's scheme where it has one
    # (lib/python3/dist-packages), else in the ordinary one (lib/python3.X/site-packages).
    execute_process(
        COMMAND ${Python3_EXECUTABLE} -c "if True:
            import os, sysconfig
            scheme = 'deb_system' if 'deb_system' in sysconfig.get_scheme_names() else 'posix_prefix'
            folder = sysconfig.get_path('platlib', scheme, vars={'base': '/P', 'platbase': '/P'})
            print(os.path.relpath(folder, '/P'), end='')"
        OUTPUT_VARIABLE tracmeld_python_folder
        RESULT_VARIABLE tracmeld_python_status)
    if(NOT tracmeld_python_status EQUAL 0 OR tracmeld_python_folder STREQUAL "")
        message(FATAL_ERROR "${Python3_EXECUTABLE} did not tell its package folder")
    endif()
    set(TRACMELD_PYTHON_INSTALL_DIR ${tracmeld_python_folder} CACHE STRING
        "Folder below the install prefix that the Python package tracmeld goes into")
    # The tests import the module from here, installed by the test python_install.
    set(TRACMELD_PYTHON_TEST_PREFIX ${PROJECT_BINARY_DIR}/python/tests/prefix)
    set(TRACMELD_PYTHON_TEST_PATH ${TRACMELD_PYTHON_TEST_PREFIX}/${TRACMELD_PYTHON_INSTALL_DIR})
    # python3 -m build's sdist and wheel, and a venv with the wheel installed.
    set(TRACMELD_PYTHON_DIST ${PROJECT_BINARY_DIR}/python/dist)
    set(TRACMELD_PYTHON_WHEEL_VENV ${PROJECT_BINARY_DIR}/python/wheel-venv)
    # -I: a folder named build in the working directory is no package build.
    execute_process(COMMAND ${Python3_EXECUTABLE} -I -c "import build, ensurepip, venv"
        RESULT_VARIABLE tracmeld_python_build_status OUTPUT_QUIET ERROR_QUIET)
    if(tracmeld_python_build_status EQUAL 0)
        set(TRACMELD_PYTHON_PACKAGE_TESTS ON)
    else()
        set(TRACMELD_PYTHON_PACKAGE_TESTS OFF)
    endif()
endif()

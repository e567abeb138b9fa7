# SPDX-License-Identifier: MIT
# The Windows build, cross-built with MinGW-w64 (cmake/mingw-w64-x86_64.cmake, the
# windows preset): tracmeld.exe, tracmeld-batch.exe, tracmeld.dll with its import
# library and .def, and their zip with the header, README, LICENSE and the manual
# pages as text.
# The units that touch files, save and clean up take their Windows halves here; the
# programs and the DLL are linked statically, so that they need no DLL beside them.

# The POSIX halves out, the Windows halves in, keeping every other source.
function(tracmeld_windows_sources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "REMOVE;ADD")
    get_target_property(sources ${target} SOURCES)
    list(REMOVE_ITEM sources ${arg_REMOVE})
    list(APPEND sources ${arg_ADD})
    set_property(TARGET ${target} PROPERTY SOURCES ${sources})
endfunction()

tracmeld_windows_sources(tracmeld_files_objects
    REMOVE files/input_file.cpp ADD files/input_file_windows.cpp files/wide_paths.cpp)
# The saving functions of the C API are compiled into each library on its own, so that
# only the DLL's copy exports them.
tracmeld_windows_sources(tracmeld_save_objects
    REMOVE save/save.cpp save/folders.cpp save/save_api.cpp
    ADD save/save_windows.cpp save/folders_windows.cpp)
target_sources(tracmeld_static PRIVATE save/save_api.cpp)
target_sources(tracmeld_shared PRIVATE save/save_api.cpp)

# Hidden inline functions mean -fno-keep-inline-dllexport to MinGW's g++, an option
# that clang-tidy does not know; no inline function is exported.
foreach(target tracmeld_core_objects tracmeld_files_objects tracmeld_save_objects tracmeld_static
               tracmeld_shared)
    set_target_properties(${target} PROPERTIES VISIBILITY_INLINES_HIDDEN OFF)
endforeach()

# Calls inside the libraries are plain calls; only the DLL exports its names, and a
# program linked with the static library imports none.
foreach(objects tracmeld_core_objects tracmeld_files_objects tracmeld_save_objects)
    target_compile_definitions(${objects} PRIVATE TRACMELD_STATIC)
endforeach()
target_compile_definitions(tracmeld_static PUBLIC TRACMELD_STATIC)
target_compile_definitions(tracmeld_shared PRIVATE TRACMELD_BUILDING_DLL)
target_compile_definitions(tracmeld_frontend PRIVATE TRACMELD_STATIC)

# tracmeld.dll, libtracmeld.dll.a and tracmeld.def: the names marked TRACMELD_API alone
# (a dllexport switches off the export of every other name). The version script of
# the Linux library has no meaning here.
set(TRACMELD_DEF ${PROJECT_BINARY_DIR}/tracmeld.def)
set_target_properties(tracmeld_shared PROPERTIES PREFIX "" LINK_OPTIONS "")
target_link_options(tracmeld_shared PRIVATE -static -s -Wl,--no-undefined
    -Wl,--output-def,${TRACMELD_DEF})

# The command: wmain takes the arguments as UTF-16 and hands them on as UTF-8 to the
# main of app/main.cpp, which is renamed so that wmain can call it.
tracmeld_windows_sources(tracmeld REMOVE app/cores.cpp app/error_line.cpp
    ADD app/cores_windows.cpp app/error_line_windows.cpp)
target_sources(tracmeld PRIVATE app/main_windows.cpp files/wide_arguments.cpp files/wide_paths.cpp)
set_source_files_properties(app/main.cpp TARGET_DIRECTORY tracmeld
    PROPERTIES COMPILE_DEFINITIONS main=tracmeld_command_main)
target_link_options(tracmeld PRIVATE -municode -static -s)

# tracmeld-batch: its sources as on Linux, over the POSIX calls they make, which
# batch/windows/ gives them on Windows (a header read first, and poll.h, dirent.h and
# sys/ioctl.h in place of the system's); its main renamed for wmain as the command's.
target_sources(tracmeld-batch PRIVATE batch/main_windows.cpp batch/posix_windows.cpp
    files/wide_arguments.cpp files/wide_paths.cpp)
set_source_files_properties(batch/main.cpp TARGET_DIRECTORY tracmeld-batch
    PROPERTIES COMPILE_DEFINITIONS main=tracmeld_batch_main)
foreach(target tracmeld-batch tracmeld_frontend)
    target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/batch/windows)
    target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/batch/windows/posix.hpp)
endforeach()
target_compile_definitions(tracmeld-batch PRIVATE TRACMELD_STATIC NO_OLDNAMES)
target_compile_definitions(tracmeld_frontend PRIVATE NO_OLDNAMES)
target_link_options(tracmeld-batch PRIVATE -municode -static -s)

# The zip: programs at its top, the DLL kit in include/ and lib/, the texts beside.
install(TARGETS tracmeld tracmeld-batch RUNTIME DESTINATION . COMPONENT windows)
install(TARGETS tracmeld_shared RUNTIME DESTINATION . ARCHIVE DESTINATION lib
    COMPONENT windows)
install(FILES ${TRACMELD_DEF} DESTINATION lib COMPONENT windows)
install(FILES include/tracmeld/tracmeld.h DESTINATION include/tracmeld COMPONENT windows)
install(FILES README.md DESTINATION . COMPONENT windows)
# The README links the Windows page.
install(FILES docs/windows.md DESTINATION docs COMPONENT windows)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT windows)

# The manual pages as plain UTF-8 text, for a system without man.
find_program(TRACMELD_GROFF groff REQUIRED)
foreach(page tracmeld.1 tracmeld-batch.1 tracmeld.3)
    configure_file(doc/${page}.in ${PROJECT_BINARY_DIR}/doc/${page} @ONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/${page}.txt
        COMMAND ${TRACMELD_GROFF} -man -rHY=0 -Tutf8 -P-cbou ${PROJECT_BINARY_DIR}/doc/${page}
                >${PROJECT_BINARY_DIR}/doc/${page}.txt
        DEPENDS ${PROJECT_BINARY_DIR}/doc/${page}
        COMMENT "Writing the manual page ${page} as text")
    add_custom_target(manual-text-${page} ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/${page}.txt)
    install(FILES ${PROJECT_BINARY_DIR}/doc/${page}.txt DESTINATION doc COMPONENT windows)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tracmeld)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tracmeld-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL windows)
include(CPack)

# SPDX-License-Identifier: MIT
# The npm side of the build, which stays in the build folder: the WebAssembly build that
# the ordinary build makes (TRACMELD_WASM_BUILD_DIR), the page put together there, and the
# npm packages of the tests and the page installed below the build folder.
set(TRACMELD_WASM_BUILD_DIR ${CMAKE_BINARY_DIR}/wasm)

# Installs the npm packages of SOURCE_FOLDER exactly as its package-lock.json pins them, into
# BUILD_FOLDER/node_modules (package.json and package-lock.json copied there first); the
# stamp npm writes, BUILD_FOLDER/node_modules/.package-lock.json, is what targets depend on.
function(tracmeld_npm_ci source_folder build_folder what)
    add_custom_command(
        OUTPUT ${build_folder}/node_modules/.package-lock.json
        COMMAND ${CMAKE_COMMAND} -E make_directory ${build_folder}
        COMMAND ${CMAKE_COMMAND} -E copy ${source_folder}/package.json
                ${source_folder}/package-lock.json ${build_folder}
        COMMAND ${TRACMELD_NPM} ci --prefix ${build_folder} --no-audit --no-fund
        DEPENDS ${source_folder}/package.json ${source_folder}/package-lock.json
        COMMENT "Installing ${what} in ${build_folder}"
        VERBATIM)
endfunction()
# Node.js 20 or later runs Playwright (the browser tests) and the npm package, whose
# engines field asks for it; Debian 12's nodejs is 18, Debian 13's is 20.
# TRACMELD_NODE_TOO_OLD tells why those tests are skipped, or is empty.
find_program(TRACMELD_NODE node)
set(TRACMELD_NODE_TOO_OLD "")
if(TRACMELD_NODE)
    execute_process(COMMAND ${TRACMELD_NODE} --version OUTPUT_VARIABLE tracmeld_node_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tracmeld_node_status)
    if(NOT tracmeld_node_status EQUAL 0 OR NOT tracmeld_node_version MATCHES "^v([0-9]+)\\."
       OR CMAKE_MATCH_1 LESS 20)
        set(TRACMELD_NODE_TOO_OLD "Node.js 20 or later is needed, and ${TRACMELD_NODE} is \
${tracmeld_node_version} (Debian 12 has 18, Debian 13 has 20)")
    endif()
endif()

# A test that only says why it is skipped, where what it needs is missing.
function(tracmeld_skipped_test name label why)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${why}")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped:" LABELS ${label})
endfunction()

# SPDX-License-Identifier: MIT
# Installs the npm packages of a folder exactly as its package-lock.json pins them;
# the stamp npm writes, FOLDER/node_modules/.package-lock.json, is what targets depend on.
function(tracmeld_npm_ci folder what)
    add_custom_command(
        OUTPUT ${folder}/node_modules/.package-lock.json
        COMMAND ${TRACMELD_NPM} ci --prefix ${folder} --no-audit --no-fund
        DEPENDS ${folder}/package-lock.json
        COMMENT "Installing ${what}"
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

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

# SPDX-License-Identifier: MIT
# The one table of outcome, reason and track-ending words (words/words.json), written
# out for the front ends when the build is configured, and again whenever the table or
# its generator changes:
#   TRACMELD_WORDS_DIR/words/library_words.hpp  the library's names and texts (api/)
#   TRACMELD_WORDS_DIR/_words.py                the Python package's enums (python/)
# The library hands the words on to every other front end at run time.
set(TRACMELD_WORDS_TABLE ${CMAKE_CURRENT_LIST_DIR}/words.json CACHE FILEPATH
    "The table of outcome, reason and track-ending words the front ends are made from")
set(TRACMELD_WORDS_DIR ${CMAKE_BINARY_DIR}/generated)
set(tracmeld_words_generator ${CMAKE_CURRENT_LIST_DIR}/generate.cmake)
execute_process(
    COMMAND ${CMAKE_COMMAND} -DTABLE=${TRACMELD_WORDS_TABLE}
            -DCXX=${TRACMELD_WORDS_DIR}/words/library_words.hpp
            -DPYTHON=${TRACMELD_WORDS_DIR}/_words.py -P ${tracmeld_words_generator}
    RESULT_VARIABLE tracmeld_words_status)
if(NOT tracmeld_words_status EQUAL 0)
    message(FATAL_ERROR "The words could not be made from ${TRACMELD_WORDS_TABLE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${TRACMELD_WORDS_TABLE} ${tracmeld_words_generator})

# SPDX-License-Identifier: MIT
# Writes the front ends' words from the one table, words/words.json:
#
#   cmake -DTABLE=words.json -DCXX=library_words.hpp -DPYTHON=_words.py -P generate.cmake
#
# CXX: the library's tables of names and texts, with a static_assert for every
# code of the public header, so that the header and the table cannot part.
# PYTHON: the Python package's Outcome, Reason and TrackEnding enums.
# Either output may be left out. A file is rewritten only when its text changes.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED TABLE)
    message(FATAL_ERROR "generate.cmake: TABLE is not given")
endif()
file(READ "${TABLE}" table)

set(generated_by "Generated from words/words.json by words/generate.cmake: edit the table")

# A text as the inside of a double-quoted C++ or Python string.
function(quoted text out)
    if(text MATCHES "[\n\r\t]")
        message(FATAL_ERROR "${TABLE}: a text with a line end or tab: ${text}")
    endif()
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The entries of a list of the table, checked: codes 0, 1, 2... in order, names
# made of letters, digits and underscores, and the fields each needs.
function(read_list list fields out_count)
    string(JSON count LENGTH "${table}" ${list})
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON code GET "${table}" ${list} ${index} code)
        if(NOT code EQUAL index)
            message(FATAL_ERROR "${TABLE}: ${list}[${index}] has code ${code}, not ${index}")
        endif()
        foreach(field name ${fields})
            string(JSON value ERROR_VARIABLE missing GET "${table}" ${list} ${index} ${field})
            if(missing OR value STREQUAL "")
                message(FATAL_ERROR "${TABLE}: ${list}[${index}] has no ${field}")
            endif()
            if(field STREQUAL "name" AND NOT value MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
                message(FATAL_ERROR "${TABLE}: ${list}[${index}]: \"${value}\" is no name")
            endif()
            set(${list}_${index}_${field} "${value}" PARENT_SCOPE)
        endforeach()
    endforeach()
    set(${out_count} ${count} PARENT_SCOPE)
endfunction()

read_list(outcomes "about" outcome_count)
read_list(reasons "text" reason_count)
read_list(track_endings "about" ending_count)

function(write_if_changed path text)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${text}")
endfunction()

if(DEFINED CXX)
    set(asserts "")
    set(text "// ${generated_by}.\n#pragma once\n\n#include \"tracmeld/tracmeld.h\"\n\n")
    string(APPEND text "namespace words\n{\n\nstruct ReasonWords {\n    const char* name;\n"
                       "    const char* text;\n};\n\n// Indexed by tracmeld_reason.\n"
                       "inline constexpr ReasonWords REASONS[] = {\n")
    math(EXPR last "${reason_count} - 1")
    foreach(index RANGE ${last})
        set(name "${reasons_${index}_name}")
        quoted("${reasons_${index}_text}" words)
        string(APPEND text "    {\"${name}\", \"${words}\"},\n")
        string(APPEND asserts "static_assert(TRACMELD_REASON_${name} == ${index}, \"the table's code\");\n")
    endforeach()
    string(APPEND text "};\n\n// Indexed by tracmeld_outcome.\ninline constexpr const char* OUTCOMES[] = {\n")
    math(EXPR last "${outcome_count} - 1")
    foreach(index RANGE ${last})
        set(name "${outcomes_${index}_name}")
        string(TOUPPER "${name}" upper)
        string(APPEND text "    \"${name}\",\n")
        string(APPEND asserts "static_assert(TRACMELD_${upper} == ${index}, \"the table's code\");\n")
    endforeach()
    string(APPEND text "};\n\n// Indexed by tracmeld_track_ending.\n"
                       "inline constexpr const char* TRACK_ENDINGS[] = {\n")
    math(EXPR last "${ending_count} - 1")
    foreach(index RANGE ${last})
        set(name "${track_endings_${index}_name}")
        string(TOUPPER "${name}" upper)
        string(APPEND text "    \"${name}\",\n")
        string(APPEND asserts "static_assert(TRACMELD_TRACK_${upper} == ${index}, \"the table's code\");\n")
    endforeach()
    string(APPEND text "};\n\n// The header's codes are the table's.\n${asserts}\n} // namespace words\n")
    write_if_changed("${CXX}" "${text}")
endif()

if(DEFINED PYTHON)
    set(text "# ${generated_by}.\n\"\"\"The library's outcomes, reasons and track endings, by its codes.\"\"\"\n\n")
    string(APPEND text "import enum\n\n\nclass Outcome(enum.Enum):\n"
                       "    \"\"\"What a conversion did with the file.\"\"\"\n\n")
    math(EXPR last "${outcome_count} - 1")
    foreach(index RANGE ${last})
        set(name "${outcomes_${index}_name}")
        string(TOUPPER "${name}" upper)
        string(APPEND text "    ${upper} = \"${name}\"  # ${outcomes_${index}_about}\n")
    endforeach()
    string(APPEND text "\n\nclass Reason(enum.IntEnum):\n"
                       "    \"\"\"Why a conversion was refused or failed: the library's reason codes.\"\"\"\n\n")
    math(EXPR last "${reason_count} - 1")
    foreach(index RANGE ${last})
        string(APPEND text "    ${reasons_${index}_name} = ${index}  # ${reasons_${index}_text}\n")
    endforeach()
    string(APPEND text "\n\nclass TrackEnding(enum.IntEnum):\n"
                       "    \"\"\"How one input track of a merge ended.\"\"\"\n\n")
    math(EXPR last "${ending_count} - 1")
    foreach(index RANGE ${last})
        set(name "${track_endings_${index}_name}")
        string(TOUPPER "${name}" upper)
        string(APPEND text "    ${upper} = ${index}  # ${track_endings_${index}_about}\n")
    endforeach()
    write_if_changed("${PYTHON}" "${text}")
endif()

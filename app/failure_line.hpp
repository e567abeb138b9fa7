// SPDX-License-Identifier: MIT
// The front end's last line after a failed conversion, shared by the command-line tool and
// the web page's module so that both print the same bytes.
#pragma once

// Ends in "conversion failed" in Shift_JIS, written as its bytes.
inline constexpr const char* FAILURE_LINE =
    "\n!SMF Format type 1->0 \x83\x52\x83\x93\x83\x6F\x81\x5B\x83\x67\x8E\xB8\x94\x73";

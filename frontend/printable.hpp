// SPDX-License-Identifier: MIT
// The lines of a console message: names from outside kept on their line, and
// the library's words for why a file was not converted.
#pragma once

#include "tracmeld/tracmeld.h"

#include <string>

// The path for a console line: control characters and the backslash are
// escaped as in C (\n, \t, \\, \x1b), so a name never breaks its line; other
// bytes are kept.
std::string printable_path(const std::string& path);

// The words for a conversion that was refused or failed: the library's reason
// text, and the number of the track it is about, e.g.
// "track chunk missing or not "MTrk" (track 3)".
std::string reason_words(const tracmeld_report& report);

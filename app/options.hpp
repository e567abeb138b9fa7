// SPDX-License-Identifier: MIT
// The option argument of the command line.
#pragma once

// When the first argument behind the program name begins with "-", reads its
// letters into the option flags (r or R: running status; o or O: Note Off as
// Note On with velocity 0; any other letter is passed over) and removes it from
// argv. Returns the argument count that remains.
int take_option_argument(int argc, char** argv);

// SPDX-License-Identifier: MIT
// The option argument of the command line.
#pragma once

// When the first argument behind the program name begins with "-", reads its
// letters into *flags (r or R: TRACMELD_RUNNING_STATUS; o or O:
// TRACMELD_NOTE_OFF_AS_ON; any other letter is passed over) and removes it from
// argv. Returns the argument count that remains.
int take_option_argument(int argc, char** argv, unsigned* flags);

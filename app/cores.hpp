// SPDX-License-Identifier: MIT
#pragma once

// The cores the process may run on (at least 1): a large file is merged on all of them.
unsigned usable_cores();

// SPDX-License-Identifier: MIT
#include "app/cores.hpp"

#include <thread>
#include <windows.h>

// Counts the process's affinity mask, or takes the hardware thread count when there is no usable
// mask.
unsigned usable_cores()
{
    DWORD_PTR mine = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) == 0 || mine == 0) {
        // Beyond 64 processors the mask tells one group only.
        const unsigned count = std::thread::hardware_concurrency();
        return count > 1 ? count : 1;
    }
    unsigned count = 0;
    // Each step clears the lowest set bit: 1011, 1010, 1000, 0 counts 3.
    for (DWORD_PTR left = mine; left != 0; left &= left - 1) {
        ++count;
    }
    return count > 1 ? count : 1;
}
